#pragma once
// Row counts over the whole database (every scenario), for the diagnostics figures. A table the
// registry does not know is refused (core::Error NotFound) rather than probed.
#include <cstdint>
#include <string>
#include <string_view>

namespace db {
class Session;
}

namespace model {

std::int64_t count_rows(db::Session& s, std::string_view table);
// The version of the SQLite library the connection runs on.
std::string sqlite_version(db::Session& s);

}  // namespace model
