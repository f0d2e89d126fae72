/*
 * Runs the SQL on the settings table, one statement per function, on the session the caller passes
 * in. Nothing is cached, so a read goes to the table each time. A stored null stays visible
 * through value and all_in_order, while of_keys and with_prefix turn it into empty text.
 */
#include "model/settings.h"

#include "db/migrations.h"
#include "db/session.h"

namespace model::settings {

bool table_present(db::Session& s) { return db::table_exists(s, "settings"); }

std::optional<db::Value> value(db::Session& s, std::string_view key) {
  return s.query_value("SELECT value FROM settings WHERE key = ?", key);
}

void put(db::Session& s, std::string_view key, std::string_view value) {
  s.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value", key,
         value);
}

// DO NOTHING looks at the key alone, so a row holding null counts as present and stays as it is.
void put_if_absent(db::Session& s, std::string_view key, std::string_view value) {
  s.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO NOTHING", key, value);
}

// Test and write are one statement, so no other write falls between them. A stored null never
// equals `from`, and a missing key is not created.
void replace_value(db::Session& s, std::string_view key, std::string_view from, std::string_view to) {
  s.exec("UPDATE settings SET value = ? WHERE key = ? AND value = ?", to, key, from);
}

std::vector<std::string> keys(db::Session& s) {
  std::vector<std::string> out;
  for (const auto& r : s.query("SELECT key FROM settings")) out.push_back(r.get<std::string>(0));
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> all_in_order(db::Session& s) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& r : s.query("SELECT key, value FROM settings ORDER BY rowid"))
    out.emplace_back(r.get<std::string>(0), r.get<std::optional<std::string>>(1));
  return out;
}

std::map<std::string, std::string> of_keys(db::Session& s, const std::vector<std::string_view>& keys) {
  std::map<std::string, std::string> out;
  if (keys.empty()) return out;
  std::string sql = "SELECT key, value FROM settings WHERE key IN (";
  std::vector<db::Value> params;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Three keys build IN (?, ?, ?), with params in the same order; a key without a row is absent
    // from the result.
    sql += i ? ", ?" : "?";
    params.emplace_back(std::string(keys[i]));
  }
  sql += ")";
  for (const auto& r : s.query_values(sql, params))
    out[r.get<std::string>(0)] = r.get<std::optional<std::string>>(1).value_or("");
  return out;
}

std::map<std::string, std::string> with_prefix(db::Session& s, std::string_view prefix) {
  std::map<std::string, std::string> out;
  // substr keeps % and _ in the prefix as plain text, where LIKE would read them as wildcards.
  for (const auto& r : s.query("SELECT key, value FROM settings WHERE substr(key, 1, ?2) = ?1", prefix,
                               static_cast<std::int64_t>(prefix.size())))
    out[r.get<std::string>(0)] = r.get<std::optional<std::string>>(1).value_or("");
  return out;
}

void remove(db::Session& s, std::string_view key) { s.exec("DELETE FROM settings WHERE key = ?", key); }

void remove_prefix(db::Session& s, std::string_view prefix) {
  s.exec("DELETE FROM settings WHERE substr(key, 1, ?2) = ?1", prefix, static_cast<std::int64_t>(prefix.size()));
}

}  // namespace model::settings
