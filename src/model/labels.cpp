/*
 * Runs the lookups on the labels table by name, id list or scenario. A label without a scenario is
 * global, and only name_taken can reach those by scope; the two scenario queries leave them out.
 */
#include "model/labels.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::labels {

namespace {

using detail::placeholders;
using detail::values_of;

std::vector<std::int64_t> first_column(const std::vector<db::Row>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.get<std::int64_t>(0));
  return out;
}

}  // namespace

bool name_taken(db::Session& s, const std::string& name, std::optional<std::int64_t> scenario_id,
                std::optional<std::int64_t> except_id) {
  return s
      .query_one("SELECT 1 FROM labels WHERE name = ? AND scenario_id IS ? AND id != ?", name,
                 scenario_id ? db::Value(*scenario_id) : db::Value(), except_id.value_or(0))
      .has_value();
}

// Unknown ids are skipped and repeated ones count once: for 7, 3, 7, 99 with labels 3 and 7
// present, the result is 3, 7. Callers must not pair results with the input by position.
std::vector<Label> by_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  const auto& lm = Label::mapping();
  std::vector<Label> out;
  for (const auto& row : s.query_values(
           "SELECT " + lm.select_list() + " FROM labels WHERE id IN (" + placeholders(ids.size()) + ") ORDER BY id",
           values_of(ids)))
    out.push_back(lm.read(row));
  return out;
}

std::vector<std::int64_t> existing_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  // One placeholder is generated per id, so the count must match the bound values.
  return first_column(
      s.query_values("SELECT id FROM labels WHERE id IN (" + placeholders(ids.size()) + ") ORDER BY id", values_of(ids)));
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  return first_column(s.query("SELECT id FROM labels WHERE scenario_id = ?1 ORDER BY id", scenario_id));
}

std::int64_t count_in_scenario(db::Session& s, std::int64_t scenario_id) {
  auto v = s.query_value("SELECT COUNT(*) FROM labels WHERE scenario_id = ?", scenario_id);
  return v ? v->as_int() : std::int64_t{0};
}

}  // namespace model::labels
