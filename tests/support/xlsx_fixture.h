#pragma once
// A hand-written XLSX workbook for reader tests: the sheets' row XML, shared strings (raw <si>
// content), a styles part whose style 1 shows dates, and the active tab.
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

struct XlsxFixture {
  std::vector<std::string> sheets;  // the <sheetData> content of each sheet
  std::vector<std::string> shared;  // each <si>'s inner XML; plain text is wrapped in <t>
  unsigned active_tab = 0;
  std::string bytes() const;  // the zipped workbook
};

// A zip archive of the given (name, content) members, deflated, in memory.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace qvtest
