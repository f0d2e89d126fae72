/*
 * Writes the parts of a small XLSX package as XML text and packs them into a zip in memory with
 * libzip. bytes() collects one worksheet part for each entry of sheets, then the workbook, its
 * relationships, the shared strings and the styles, and hands them to zip_archive, which tests can
 * also call directly. Nothing is escaped, so callers must supply text that is valid XML.
 */
#include "support/xlsx_fixture.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace qvtest {

std::string XlsxFixture::bytes() const {
  std::vector<std::pair<std::string, std::string>> files;
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string wb = "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rns +
                   "\"><bookViews><workbookView activeTab=\"" + std::to_string(active_tab) + "\"/></bookViews><sheets>";
  std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The same number ties the parts together: index 0 becomes sheet S1, rId1 and data1.xml.
    // active_tab, by contrast, counts from 0.
    const std::string n = std::to_string(i + 1);
    // Sheets live under a name of their own: the reader must follow the relationship.
    wb += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rns + "/worksheet\" Target=\"worksheets/data" + n + ".xml\"/>";
    files.emplace_back("xl/worksheets/data" + n + ".xml",
                       "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" + sheets[i] +
                           "</sheetData></worksheet>");
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  files.emplace_back("xl/workbook.xml", wb);
  files.emplace_back("xl/_rels/workbook.xml.rels", rels);
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">";
  // An entry that starts with "<" goes in unchanged, for instance as rich text runs; "Ada" becomes
  // <si><t>Ada</t></si>.
  for (const auto& s : shared) sst += "<si>" + (s.rfind("<", 0) == 0 ? s : "<t>" + s + "</t>") + "</si>";
  files.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  // A cell refers to a style by its position in cellXfs, so s="1" picks format 14, a built-in date
  // format.
  files.emplace_back("xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + ns +
                                          "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>");

  return zip_archive(files);
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Takes an extra reference, because zip_close drops the archive's own and the finished bytes are
  // read from the buffer after that.
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open_from_source failed");
  for (const auto& [name, content] : files) {
    // The final 0 leaves ownership with the caller. libzip reads the data only at zip_close, so
    // files must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(z) < 0) throw std::runtime_error("zip_close failed");
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

}  // namespace qvtest
