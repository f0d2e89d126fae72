/*
 * Turns the bytes of a CSV file or an XLSX workbook into rows of trimmed text cells, so callers
 * get the same shape from either format. CSV text is first repaired to valid UTF-8 and then split
 * in one pass. A workbook is opened as a zip archive held in memory; its workbook part names the
 * active sheet, and the shared strings and styles must be loaded before that sheet, because its
 * cells refer to both by index. Both readers drop rows whose cells are all empty, so a row's index
 * is not its line or row number in the file. Workbook problems that stop the reading are thrown as
 * BadRequest with a sentence for the user.
 */
#include "imports/sheets.h"

#include <zip.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "core/date.h"
#include "core/error.h"
#include "core/text.h"

namespace imports::sheets {

namespace {

[[noreturn]] void bad(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

// A row with no cells at all counts as blank too.
bool all_blank(const std::vector<std::string>& row) {
  for (const auto& c : row)
    if (!c.empty()) return false;
  return true;
}

}  // namespace

// Copies well-formed sequences and puts U+FFFD in place of each byte that cannot start or complete
// one. Only one byte is skipped per failure, so reading resumes at the very next byte and valid
// text after a bad byte survives: "caf", 0xE9, ",x" becomes "caf", U+FFFD, ",x".
std::string valid_utf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  const char* kReplacement = "\xef\xbf\xbd";
  std::size_t i = 0;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // Refuses a sequence cut off by the end of the input, two-byte leads 0xC0 and 0xC1, which
    // could only encode ASCII in overlong form, and leads above 0xF4, which lie past U+10FFFF. The
    // length test must come first, since the later checks read the following bytes.
    bool ok = n > 0 && i + n <= b.size() && !(n == 2 && c < 0xc2) && !(n == 4 && c > 0xf4);
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(b[i + k]) & 0xc0) == 0x80;
    if (ok && n == 3) {
      unsigned char c1 = static_cast<unsigned char>(b[i + 1]);
      // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one from 0xA0 up
      // encodes a UTF-16 surrogate.
      ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
    }
    if (ok && n == 4) {
      unsigned char c1 = static_cast<unsigned char>(b[i + 1]);
      // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 up goes past
      // U+10FFFF.
      ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
    }
    if (!ok) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(b.data() + i, n);
    i += n;
  }
  return out;
}

// Splits on commas and on LF, CR or CRLF, with double quotes protecting all of these. Rows keep
// their own lengths and are not padded to a common width. A quote that is never closed takes the
// rest of the text into its field.
Rows read_csv(std::string_view bytes) {
  // The byte order mark has to go first, or it would stick to the first cell and keep a quote
  // there from opening a quoted field.
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  const std::string text = valid_utf8(bytes);
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  // Set once the field has a quote or a non-space character. A quote opens quoting only before
  // that, so in 5" pipe it stays a plain character, while spaces ahead of an opening quote are
  // tolerated and trimmed later.
  bool field_started = false;
  auto end_field = [&] {
    row.emplace_back(core::trim(field));
    field.clear();
    field_started = false;
  };
  auto end_row = [&] {
    end_field();
    if (!all_blank(row)) rows.push_back(std::move(row));
    // The row may just have been moved from; clearing it gives a known empty state for the next
    // one.
    row.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one: "a ""b""" reads as a "b".
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      field += c;
      if (!core::is_space(c)) field_started = true;
    }
  }
  // The last line may lack a line break. Testing the row as well as the field keeps the empty last
  // cell of a line ending in a comma.
  if (!field.empty() || !row.empty()) end_row();
  return rows;
}

// ---- XLSX ----

namespace {

// Discarding closes the archive without writing anything back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns the open archive and unpacks entries on request, each limited to the cap. The archive reads
// straight from the caller's bytes without copying them, so those must outlive this object.
class Workbook {
 public:
  Workbook(std::string_view bytes, std::size_t cap) : cap_(cap) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) bad("The file is not a readable workbook.");
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
      // A successful open hands the source over to the archive; after a failed one it still
      // belongs to this code and must be freed here.
      zip_source_free(src);
      bad("The file is not a readable workbook (neither .csv nor a valid .xlsx).");
    }
    zip_.reset(z);
  }

  // Looks the name up without regard to case. A missing entry gives nullopt, leaving the caller to
  // decide whether it is required; an unreadable or oversized one throws.
  std::optional<std::string> entry(const std::string& name) const {
    zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry that admits to being too large is refused before any of it is unpacked.
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > cap_)
      too_large(name);
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!f) bad("The workbook entry " + name + " cannot be read.");
    std::string out;
    char buf[65536];
    while (true) {
      zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) bad("The workbook entry " + name + " cannot be read.");
      if (n == 0) break;
      // The declared size may lie: the count of what really inflates decides.
      if (out.size() + static_cast<std::size_t>(n) > cap_) too_large(name);
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  [[noreturn]] void too_large(const std::string& name) const {
    bad("The workbook entry " + name + " unpacks to more than " + std::to_string(cap_ >> 20) +
        " MB; the file is refused.");
  }
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::size_t cap_;
};

pugi::xml_document parse_xml(const std::string& text, const std::string& name) {
  pugi::xml_document doc;
  auto ok = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!ok) bad("The workbook entry " + name + " is not valid XML.");
  return doc;
}

// Local names: workbooks written by different tools use different namespace prefixes.
const char* local(const pugi::xml_node& n) {
  const char* name = n.name();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// With no match the result is a null node, which pugixml treats as having no children and empty
// text, so callers can chain calls without checking.
pugi::xml_node child(const pugi::xml_node& n, const char* name) {
  for (auto c : n.children())
    if (std::strcmp(local(c), name) == 0) return c;
  return {};
}

std::string attr_local(const pugi::xml_node& n, const char* name) {
  for (auto a : n.attributes()) {
    const char* an = a.name();
    const char* colon = std::strrchr(an, ':');
    if (std::strcmp(colon ? colon + 1 : an, name) == 0) return a.value();
  }
  return "";
}

// The text of a string item: its own <t>, or the <t> of every run (phonetic runs left out).
std::string string_item(const pugi::xml_node& si) {
  std::string out;
  for (auto c : si.children()) {
    const char* n = local(c);
    if (std::strcmp(n, "t") == 0) {
      out += c.text().get();
    } else if (std::strcmp(n, "r") == 0) {
      out += child(c, "t").text().get();
    }
  }
  return out;
}

// Built-in number formats that show dates, and custom ones whose code has day, month or year
// letters outside quotes and brackets.
bool is_date_format(int id, const std::string& code) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
    return true;
  if (code.empty()) return false;
  bool in_quote = false, in_bracket = false;
  // So yyyy-mm-dd is a date format, while [Red]0.00 and 0 "days" are not: their letters sit inside
  // brackets or quotes.
  for (char c : code) {
    if (c == '"') in_quote = !in_quote;
    else if (!in_quote && c == '[') in_bracket = true;
    else if (!in_quote && c == ']') in_bracket = false;
    else if (!in_quote && !in_bracket && (c == 'd' || c == 'D' || c == 'y' || c == 'Y' || c == 'm' || c == 'M'))
      return true;
  }
  return false;
}

// Turns a relationship target into an archive entry name. A leading slash means the path starts at
// the archive root; otherwise it is relative to base_dir, which must end in a slash. With "xl/",
// the target "../xl/worksheets/sheet2.xml" gives "xl/worksheets/sheet2.xml".
std::string resolve_target(const std::string& base_dir, std::string target) {
  if (!target.empty() && target.front() == '/') return target.substr(1);
  std::string path = base_dir + target;
  // Fold "dir/../" away.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "BC12" → column 54 (0-based 54 for "BC"); -1 when there are no letters.
int column_of(const std::string& ref) {
  int col = 0;
  bool any = false;
  for (char c : ref) {
    if (c >= 'A' && c <= 'Z') col = col * 26 + (c - 'A' + 1);
    else if (c >= 'a' && c <= 'z') col = col * 26 + (c - 'a' + 1);
    else break;
    any = true;
    // 16384 is column XFD, the last one an XLSX sheet can have. Stopping here keeps a long run of
    // letters from overflowing the int and bounds how wide a row can grow.
    if (col > 16384) return -1;
  }
  return any ? col - 1 : -1;
}

std::string number_text(const std::string& v) { return std::string(core::trim(v)); }

// Converts a day count to an ISO date, dropping the time of day: 45292.75 gives 2024-01-01. Text
// that is not a number, or a value outside 1 up to 200000, such as a bare time of 0.5, is returned
// as it stands.
std::string serial_date(const std::string& v) {
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end == v.c_str() || !std::isfinite(d) || d < 1 || d >= 200000) return number_text(v);
  // Counting from 30 December 1899 allows for the 29 February 1900 that spreadsheets number
  // although it never existed.
  return core::Date(1899, 12, 30).add_days(static_cast<long long>(std::floor(d))).iso();
}

}  // namespace

Rows read_xlsx(std::string_view bytes, std::size_t max_entry_bytes) {
  Workbook wb(bytes, max_entry_bytes);

  // The active sheet: workbookView's activeTab, through the workbook's relationships.
  auto wb_xml = wb.entry("xl/workbook.xml");
  if (!wb_xml) bad("The file is not a readable workbook (no xl/workbook.xml).");
  auto wb_doc = parse_xml(*wb_xml, "xl/workbook.xml");
  pugi::xml_node workbook = wb_doc.document_element();
  std::size_t active = 0;
  if (auto views = child(workbook, "bookViews"))
    if (auto view = child(views, "workbookView")) active = view.attribute("activeTab").as_uint(0);
  std::vector<std::string> sheet_rids;
  if (auto sheets = child(workbook, "sheets"))
    for (auto sh : sheets.children())
      if (std::strcmp(local(sh), "sheet") == 0) sheet_rids.push_back(attr_local(sh, "id"));
  if (sheet_rids.empty()) bad("The workbook has no sheet.");
  // An activeTab past the end falls back to the first sheet.
  if (active >= sheet_rids.size()) active = 0;

  // The conventional name serves when the relationships are absent or do not list the sheet's id.
  std::string sheet_path = "xl/worksheets/sheet" + std::to_string(active + 1) + ".xml";
  if (auto rels = wb.entry("xl/_rels/workbook.xml.rels")) {
    auto rels_doc = parse_xml(*rels, "xl/_rels/workbook.xml.rels");
    for (auto rel : rels_doc.document_element().children())
      if (rel.attribute("Id").value() == sheet_rids[active])
        sheet_path = resolve_target("xl/", rel.attribute("Target").value());
  }

  std::vector<std::string> shared;
  if (auto sst = wb.entry("xl/sharedStrings.xml")) {
    auto doc = parse_xml(*sst, "xl/sharedStrings.xml");
    // Cells refer to these by position, so an empty item still takes its place.
    for (auto si : doc.document_element().children())
      if (std::strcmp(local(si), "si") == 0) shared.push_back(string_item(si));
  }

  // Styles whose number format shows a date.
  std::vector<bool> date_style;
  if (auto styles = wb.entry("xl/styles.xml")) {
    auto doc = parse_xml(*styles, "xl/styles.xml");
    auto root = doc.document_element();
    std::map<int, std::string> codes;
    if (auto fmts = child(root, "numFmts"))
      for (auto f : fmts.children()) codes[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
    if (auto xfs = child(root, "cellXfs"))
      for (auto xf : xfs.children()) {
        int id = xf.attribute("numFmtId").as_int(0);
        auto it = codes.find(id);
        // One flag per cell format, in file order, because a cell's s attribute is an index into
        // this list.
        date_style.push_back(is_date_format(id, it == codes.end() ? std::string() : it->second));
      }
  }

  auto sheet_xml = wb.entry(sheet_path);
  if (!sheet_xml) bad("The workbook's active sheet (" + sheet_path + ") is missing.");
  auto sheet_doc = parse_xml(*sheet_xml, sheet_path);
  // The parsed tree holds its own copy, so the raw text can be freed before the rows are built.
  sheet_xml.reset();
  Rows rows;
  pugi::xml_node data = child(sheet_doc.document_element(), "sheetData");
  for (auto r : data.children()) {
    if (std::strcmp(local(r), "row") != 0) continue;
    std::vector<std::string> row;
    int next = 0;
    for (auto c : r.children()) {
      if (std::strcmp(local(c), "c") != 0) continue;
      int col = column_of(c.attribute("r").value());
      // A cell without a usable reference follows the one before it. Files may omit empty cells,
      // so A1 followed by D1 makes a row of four with two empty strings between.
      if (col < 0) col = next;
      if (col >= static_cast<int>(row.size())) row.resize(static_cast<std::size_t>(col) + 1);
      next = col + 1;
      const std::string type = c.attribute("t").value();
      const std::string v = child(c, "v").text().get();
      std::string text;
      if (type == "s") {
        char* end = nullptr;
        long idx = std::strtol(v.c_str(), &end, 10);
        // An index that is not a number or is out of range leaves the cell empty rather than
        // failing the file.
        if (end != v.c_str() && idx >= 0 && static_cast<std::size_t>(idx) < shared.size()) text = shared[static_cast<std::size_t>(idx)];
      } else if (type == "inlineStr") {
        text = string_item(child(c, "is"));
      } else if (type == "b") {
        text = v == "1" ? "True" : v.empty() ? "" : "False";
      } else if (type == "str" || type == "e") {
        // The stored text of a formula's result, or an error value such as #N/A, is taken as it
        // is.
        text = v;
      } else if (!v.empty()) {
        std::size_t style = c.attribute("s").as_uint(0);
        // Only date formats affect the text; other numbers come out as stored, so a cell shown as
        // 50% reads 0.5.
        text = style < date_style.size() && date_style[style] ? serial_date(v) : number_text(v);
      }
      row[static_cast<std::size_t>(col)] = std::string(core::trim(text));
    }
    if (!all_blank(row)) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace imports::sheets
