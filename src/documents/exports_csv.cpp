// The CSV archive: one file per sheet inside a deflate ZIP built in memory.
#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "documents/exports.h"
#include "documents/exports_flat.h"

namespace documents::exports {

namespace {

using flat::Cell;

[[noreturn]] void archive_failed(const std::string& what) {
  throw core::Error(core::ErrorKind::Internal, "Could not build the CSV archive: " + what);
}

// A spreadsheet program would run a text starting like a formula; the apostrophe keeps it text.
// Names come guarded from the document (so references match them); this catches the other texts.

void append_field(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_cell(std::string& out, const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty:
      return;
    case Cell::Kind::Text:
      append_field(out, looks_like_formula(c.text) ? "'" + c.text : c.text);
      return;
    case Cell::Kind::Integer:
      out += std::to_string(c.integer);
      return;
    case Cell::Kind::Number:
      out += flat::shortest_decimal(c.number);
      return;
    case Cell::Kind::Boolean:
      out += c.boolean ? "True" : "False";
      return;
  }
}

// Every file starts with the UTF-8 byte-order mark, so spreadsheet programs read the accents right.
std::string csv_text(const flat::Sheet& sheet) {
  std::string out;
  if (sheet.header.empty()) return out;
  out += "\xEF\xBB\xBF";
  bool first = true;
  for (const auto& h : sheet.header) {
    if (!first) out += ',';
    first = false;
    append_field(out, h);
  }
  out += "\r\n";
  for (const auto& row : sheet.rows) {
    first = true;
    for (const auto& c : row) {
      if (!first) out += ',';
      first = false;
      append_cell(out, c);
    }
    out += "\r\n";
  }
  return out;
}

struct SourceDeleter {
  void operator()(zip_source_t* src) const { zip_source_free(src); }
};

}  // namespace

std::string csv_archive(const Json& document) {
  auto sheets = flat::sheets(document);
  // The texts must live until the archive is closed: libzip reads the buffers only then.
  std::vector<std::string> files;
  files.reserve(sheets.size());
  for (const auto& sheet : sheets) files.push_back(csv_text(sheet));

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) archive_failed(zip_error_strerror(&error));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) archive_failed(zip_error_strerror(&error));
  // From here the archive holds the buffer; keep our reference so the bytes survive the close.
  zip_source_keep(buffer.get());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string name = sheets[i].name + ".csv";
    zip_source_t* src = zip_source_buffer(archive, files[i].data(), files[i].size(), 0);
    if (!src) {
      std::string why = zip_strerror(archive);
      zip_discard(archive);
      archive_failed(why);
    }
    zip_int64_t index = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      std::string why = zip_strerror(archive);
      zip_discard(archive);
      archive_failed(why);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      std::string why = zip_strerror(archive);
      zip_discard(archive);
      archive_failed(why);
    }
  }
  if (zip_close(archive) != 0) {
    std::string why = zip_strerror(archive);
    zip_discard(archive);
    archive_failed(why);
  }

  std::string out;
  if (zip_source_open(buffer.get()) != 0) archive_failed(zip_error_strerror(zip_source_error(buffer.get())));
  zip_source_seek(buffer.get(), 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer.get());
  zip_source_seek(buffer.get(), 0, SEEK_SET);
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    if (zip_source_read(buffer.get(), out.data(), static_cast<zip_uint64_t>(size)) != size) {
      zip_source_close(buffer.get());
      archive_failed("short read of the finished archive");
    }
  }
  zip_source_close(buffer.get());
  return out;
}

}  // namespace documents::exports
