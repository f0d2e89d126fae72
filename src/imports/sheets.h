#pragma once
// Tables read from uploaded files as rows of trimmed text: CSV in the common spreadsheet dialect
// (UTF-8, a leading byte-order mark dropped, undecodable bytes replaced) and the active sheet of
// an XLSX workbook (shared and inline strings, cached formula values, date cells as ISO dates).
// Rows whose cells are all blank are left out.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace imports::sheets {

using Rows = std::vector<std::vector<std::string>>;

// The largest uncompressed size a workbook entry may inflate to: a small file must not unpack
// into gigabytes of XML.
inline constexpr std::size_t kMaxEntryBytes = 64u << 20;

// Comma-separated, fields optionally in double quotes, a doubled quote standing for one.
Rows read_csv(std::string_view bytes);
// BadRequest with the reason for a file that is no readable workbook, or whose entry would
// inflate past max_entry_bytes.
Rows read_xlsx(std::string_view bytes, std::size_t max_entry_bytes = kMaxEntryBytes);

// Text as valid UTF-8: every byte that does not belong to a well-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace imports::sheets
