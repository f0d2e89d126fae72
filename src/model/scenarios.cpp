/*
 * Gives the scenarios table its named reads and writes, leaving whole rows to the row mapping and
 * using direct SQL for narrow checks.
 */
#include "model/scenarios.h"

#include "db/session.h"

namespace model::scenarios {

namespace {

const Mapping<Scenario>& m() { return Scenario::mapping(); }

}  // namespace

bool exists(db::Session& s, std::int64_t id) { return s.query_one("SELECT 1 FROM scenarios WHERE id = ?", id).has_value(); }

std::optional<Scenario> find(db::Session& s, std::int64_t id) { return m().find(s, id); }

std::vector<Scenario> all(db::Session& s) { return m().where(s, ""); }

std::vector<Scenario> demos(db::Session& s) { return m().where(s, "is_demo = 1"); }

// Leaves out the row except_id, so scenario 3 can be saved under its own unchanged name.
bool name_taken(db::Session& s, const std::string& name, std::int64_t except_id) {
  return s.query_one("SELECT 1 FROM scenarios WHERE name = ? AND id != ?", name, except_id).has_value();
}

// The column list becomes part of the SQL text, so it must come from code and not from user input.
// Values follow the order of that list.
std::optional<std::vector<db::Value>> stored_values(db::Session& s, std::int64_t id, const std::string& columns) {
  auto row = s.query_one("SELECT " + columns + " FROM scenarios WHERE id = ?", id);
  if (!row) return std::nullopt;
  return row->values();
}

std::int64_t insert(db::Session& s, Scenario& row) { return m().insert(s, row); }

void update(db::Session& s, const Scenario& row) { m().update(s, row); }

void remove(db::Session& s, std::int64_t id) { m().remove(s, id); }

}  // namespace model::scenarios
