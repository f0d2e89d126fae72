#pragma once
// Every statement on the settings table of the open database. What the keys mean, their
// defaults and validation sit in settings/; the schema bookkeeping of db/ (markers) and the
// restore's reading of a backup file are the only other readers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/value.h"

namespace db {
class Session;
}

namespace model::settings {

// Whether the table exists yet: settings are read during schema upkeep too.
bool table_present(db::Session& s);
// The stored value (possibly null); nothing without a row.
std::optional<db::Value> value(db::Session& s, std::string_view key);
// An upsert, not INSERT OR REPLACE: the change shows as an update of the row.
void put(db::Session& s, std::string_view key, std::string_view value);
// Inserts unless the key has a row.
void put_if_absent(db::Session& s, std::string_view key, std::string_view value);
// Sets the key to `to` where it now holds `from`.
void replace_value(db::Session& s, std::string_view key, std::string_view from, std::string_view to);
std::vector<std::string> keys(db::Session& s);
// Every row in insertion order.
std::vector<std::pair<std::string, std::optional<std::string>>> all_in_order(db::Session& s);
// The rows of the given keys, null values as empty text.
std::map<std::string, std::string> of_keys(db::Session& s, const std::vector<std::string_view>& keys);
// The rows whose key starts with the prefix, null values as empty text.
std::map<std::string, std::string> with_prefix(db::Session& s, std::string_view prefix);
void remove(db::Session& s, std::string_view key);
void remove_prefix(db::Session& s, std::string_view prefix);

}  // namespace model::settings
