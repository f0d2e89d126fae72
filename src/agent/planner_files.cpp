/*
 * Turns an uploaded .txt, .docx or .pdf file into text for a brief, choosing the reader by the
 * file name's extension and not by the content. Plain text has its broken UTF-8 replaced, a Word
 * file is unzipped and its XML walked into Markdown blocks, and a PDF gives up its text page by
 * page. The Word helpers report trouble as DocxError, which docx_to_markdown turns into the
 * BadRequest that refuse raises for the other readers.
 */
#include "agent/planner_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <pugixml.hpp>
#include <zip.h>

#include "core/error.h"
#include "core/text.h"

namespace agent::planner {

namespace {

[[noreturn]] void refuse(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

// ---- Word documents ----

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which suits one opened for
  // reading.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Stays inside the Word code: docx_to_markdown catches it and puts its text in brackets at the end
// of the message the user sees.
class DocxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One member of the archive, at most `limit` bytes unpacked; nullopt when it is absent.
std::optional<std::string> read_member(zip_t* z, const char* name, std::size_t limit) {
  zip_int64_t index = zip_name_locate(z, name, 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) throw DocxError("unreadable member");
  // Refuses early, before anything is unpacked, when the archive states a size. The shift turns
  // bytes into whole megabytes: 3145728 >> 20 is 3.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
    throw DocxError(std::string(name) + " unpacks to more than " + std::to_string(limit >> 20) + " MB");
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) throw DocxError(zip_strerror(z));
  std::string out;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      // The handle is a plain pointer, so each way out of the loop has to close it by hand.
      zip_fclose(f);
      throw DocxError("damaged member");
    }
    if (n == 0) break;
    // The stated size may lie: the unpacked bytes themselves are counted.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      zip_fclose(f);
      throw DocxError(std::string(name) + " unpacks to more than " + std::to_string(limit >> 20) + " MB");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

// An element that is present without w:val counts as on, so a bare w:b means bold while w:val="0"
// switches it off. Missing run properties are an empty node and read as off.
bool flag_on(const pugi::xml_node& props, const char* name) {
  pugi::xml_node n = props.child(name);
  if (!n) return false;
  std::string v = n.attribute("w:val").as_string("true");
  v = core::lower_ascii(v);
  return !(v == "0" || v == "false" || v == "off" || v == "none");
}

// Other children of a run, such as drawings, add nothing to the text.
void run_text(const pugi::xml_node& run, std::string& out) {
  for (pugi::xml_node c : run.children()) {
    std::string_view n = c.name();
    if (n == "w:t") out += c.text().get();
    else if (n == "w:tab") out += '\t';
    else if (n == "w:br" || n == "w:cr") out += '\n';
  }
}

// The runs of a paragraph, hyperlinks' runs included, in order.
std::vector<pugi::xml_node> runs_of(const pugi::xml_node& p) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : p.children()) {
    std::string_view n = c.name();
    // Looks one level into the wrappers named here and no deeper. Tracked insertions are included
    // while w:del is not followed, so the text reads as if the changes had been accepted.
    if (n == "w:r") out.push_back(c);
    else if (n == "w:hyperlink" || n == "w:smartTag" || n == "w:ins")
      for (pugi::xml_node r : c.children("w:r")) out.push_back(r);
  }
  return out;
}

std::string paragraph_text(const pugi::xml_node& p) {
  std::string out;
  for (const auto& r : runs_of(p)) run_text(r, out);
  return out;
}

// Built-in styles are stored lower-case ("heading 1"); they are shown as Word names them.
std::string ui_style_name(std::string name) {
  // paragraph_block compares against the capitalised forms, so "heading 2" must become "Heading 2"
  // here to be seen as a heading. The cast matters because toupper is undefined for negative char
  // values.
  if (name.rfind("heading ", 0) == 0 || name.rfind("list ", 0) == 0 || name == "title" || name == "normal")
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// Maps style ids to names. A missing or unparsable styles part gives an empty map, not an error,
// and the document is still converted.
std::map<std::string, std::string> style_names(const std::optional<std::string>& styles_xml) {
  std::map<std::string, std::string> out;
  if (!styles_xml) return out;
  pugi::xml_document doc;
  if (!doc.load_buffer(styles_xml->data(), styles_xml->size())) return out;
  for (pugi::xml_node st : doc.child("w:styles").children("w:style")) {
    std::string id = st.attribute("w:styleId").as_string();
    std::string name = st.child("w:name").attribute("w:val").as_string();
    if (!id.empty() && !name.empty()) out[id] = ui_style_name(name);
  }
  return out;
}

std::string paragraph_block(const pugi::xml_node& p, const std::map<std::string, std::string>& styles) {
  std::string style_id = p.child("w:pPr").child("w:pStyle").attribute("w:val").as_string();
  std::string style = "Normal";
  if (!style_id.empty()) {
    auto it = styles.find(style_id);
    // An id with no known name stands in for the name. An id like "Heading1" has no space, so it
    // fails the heading test below and the paragraph becomes ordinary text.
    style = it != styles.end() ? it->second : style_id;
  }
  // Nine characters are "Heading " plus one digit, and that digit is the number of hash signs.
  // Levels above 6, which Markdown lacks, fall through to ordinary text.
  if (style.size() == 9 && style.rfind("Heading ", 0) == 0 && style[8] >= '1' && style[8] <= '6') {
    const std::string text = paragraph_text(p);
    return std::string(static_cast<std::size_t>(style[8] - '0'), '#') + " " + text;
  }
  // Numbered and bulleted list styles both get a dash, and nesting is not kept. Headings and list
  // items take plain text, without bold or italic marks.
  if (style.rfind("List ", 0) == 0) {
    const std::string text = paragraph_text(p);
    return core::is_blank(text) ? std::string() : "- " + text;
  }
  std::string out;
  for (const auto& r : runs_of(p)) {
    std::string t;
    run_text(r, t);
    // Skipping empty runs keeps stray emphasis marks with nothing between them out of the text.
    if (t.empty()) continue;
    pugi::xml_node props = r.child("w:rPr");
    const bool bold = flag_on(props, "w:b"), italic = flag_on(props, "w:i");
    if (bold && italic) out += "**_" + t + "_**";
    else if (bold) out += "**" + t + "**";
    else if (italic) out += "_" + t + "_";
    else out += t;
  }
  return core::is_blank(out) ? std::string() : out;
}

std::string cell_text(const pugi::xml_node& tc) {
  std::string out;
  bool first = true;
  for (pugi::xml_node p : tc.children("w:p")) {
    if (!first) out += '\n';
    first = false;
    out += paragraph_text(p);
  }
  std::string clean;
  // A table row must stay on one line and a bare pipe would start a new cell, so line breaks
  // become spaces and a|b becomes a\|b.
  for (char c : out) {
    if (c == '|') clean += "\\|";
    else if (c == '\n' || c == '\r') clean += ' ';
    else clean += c;
  }
  return clean;
}

std::string table_block(const pugi::xml_node& tbl) {
  std::string out;
  bool first = true;
  for (pugi::xml_node tr : tbl.children("w:tr")) {
    std::vector<std::string> cells;
    for (pugi::xml_node tc : tr.children("w:tc")) cells.push_back(cell_text(tc));
    if (!out.empty()) out += '\n';
    out += "|";
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? " | " : " ") + cells[i];
    out += " |";
    // Markdown needs a separator under the header, so the first row serves as the header and sets
    // the column count: two cells give "| a | b |" followed by "| --- | --- |".
    if (first) {
      out += "\n|";
      for (std::size_t i = 0; i < cells.size(); ++i) out += " --- |";
      first = false;
    }
  }
  return out;
}

std::string docx_markdown(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The zero leaves ownership of the buffer with the caller, so bytes must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    // The message is copied out first because zip_error_fini may free the text it points to.
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw DocxError(m);
  }
  zip_t* raw = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!raw) {
    // The archive takes over the source only when opening succeeds, so after a failure it has to
    // be freed here.
    zip_source_free(src);
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw DocxError(m);
  }
  zip_error_fini(&err);
  std::unique_ptr<zip_t, ZipCloser> z(raw);
  // The main part is required, while the styles part may be absent. Either one going over the
  // limit refuses the whole file.
  auto document = read_member(z.get(), "word/document.xml", kDocxPartLimit);
  if (!document) throw DocxError("There is no item named 'word/document.xml' in the archive");
  auto styles = style_names(read_member(z.get(), "word/styles.xml", kDocxPartLimit));
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(document->data(), document->size());
  if (!parsed) throw DocxError(parsed.description());
  pugi::xml_node body = doc.child("w:document").child("w:body");
  std::vector<std::string> blocks, tables;
  for (pugi::xml_node c : body.children()) {
    std::string_view n = c.name();
    if (n == "w:p") {
      std::string b = paragraph_block(c, styles);
      if (!b.empty()) blocks.push_back(std::move(b));
    } else if (n == "w:tbl") {
      std::string t = table_block(c);
      if (!t.empty()) tables.push_back(std::move(t));
    }
  }
  // Tables go after all paragraphs and not where they stood: paragraph, table, paragraph comes out
  // as paragraph, paragraph, table.
  blocks.insert(blocks.end(), tables.begin(), tables.end());
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n\n" : "") + blocks[i];
  return out;
}

void quiet_poppler(const std::string&, void*) {}

}  // namespace

// At each position len becomes the length of a well-formed sequence, or 0 if there is none. Valid
// text passes through unchanged.
std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = cont(i + 1) ? 2 : 0;
    else if (c >= 0xE0 && c <= 0xEF) {
      // After E0 a second byte below A0 would be overlong, and after ED one above 9F would encode
      // a surrogate half.
      bool second = i + 1 < n && (c == 0xE0   ? (p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF)
                                  : c == 0xED ? (p[i + 1] >= 0x80 && p[i + 1] <= 0x9F)
                                              : cont(i + 1));
      len = second && cont(i + 2) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // The same idea for four bytes: F0 needs at least 90 to avoid an overlong form, and F4 at
      // most 8F to stay within U+10FFFF.
      bool second = i + 1 < n && (c == 0xF0   ? (p[i + 1] >= 0x90 && p[i + 1] <= 0xBF)
                                  : c == 0xF4 ? (p[i + 1] >= 0x80 && p[i + 1] <= 0x8F)
                                              : cont(i + 1));
      len = second && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    if (len == 0) {
      // Writes U+FFFD and moves on by a single byte, so a good character after a broken one
      // survives: 41 E2 82 42 gives A, two replacement marks, B.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string docx_to_markdown(std::string_view bytes) {
  try {
    return docx_markdown(bytes);
  } catch (const DocxError& e) {
    refuse(std::string("Could not open the .docx file — it may be corrupted or encrypted. (") + e.what() + ")");
  } catch (const std::bad_alloc&) {
    refuse("Could not open the .docx file — it may be corrupted or encrypted. (out of memory)");
  }
}

std::string pdf_to_text(std::string_view bytes) {
  // A static initialiser runs once, even with several threads, so Poppler's process-wide message
  // handler is set before the first document loads.
  static const bool quiet = [] {
    poppler::set_debug_error_function(quiet_poppler, nullptr);
    return true;
  }();
  (void)quiet;
  const std::string fail = "Could not read the PDF file — it may be corrupted or unsupported. (";
  // Poppler reads from the caller's buffer without copying it, so bytes must stay alive as long as
  // doc.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    // A file encrypted with a user password does not even load without it.
    if (bytes.find("/Encrypt") != std::string_view::npos)
      refuse("The PDF is encrypted/password-protected and cannot be read. Please save an unencrypted copy and try again.");
    refuse(fail + "the file is not a readable PDF)");
  }
  // This also turns away a file that opens without a password but is still encrypted.
  if (doc->is_locked() || doc->is_encrypted())
    refuse("The PDF is encrypted/password-protected and cannot be read. Please save an unencrypted copy and try again.");
  std::string out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    std::string text;
    if (page) {
      auto utf8 = page->text().to_utf8();
      text.assign(utf8.begin(), utf8.end());
      // Poppler ends every page with a line break and a form feed.
      while (!text.empty() && (text.back() == '\f' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    // The rule is written even around a page that gave no text, so the separators still show where
    // each page began.
    if (i) out += "\n\n---\n\n";
    out += text;
  }
  return out;
}

std::string file_to_markdown(std::string_view file_name, std::string_view bytes) {
  std::string name = core::lower_ascii(file_name);
  std::string ext;
  // A dot followed later by a slash belongs to a folder, so "notes.d/readme" has no extension and
  // is refused below, while "Plan.DOCX" gives ".docx".
  if (auto dot = name.rfind('.'); dot != std::string::npos && name.find('/', dot) == std::string::npos) ext = name.substr(dot);
  if (ext == ".txt") return repair_utf8(bytes);
  if (ext == ".docx") return docx_to_markdown(bytes);
  if (ext == ".pdf") return pdf_to_text(bytes);
  refuse("Unsupported file type '" + ext + "'. Please upload a .txt, .docx, or .pdf file.");
}

}  // namespace agent::planner
