/*
 * Attaches, detaches and lists labels for the owner table that a LabelLinks names, so projects and
 * employees share one set of statements. Table and column names are joined into the SQL because
 * identifiers cannot be bound, while ids are bound as parameters.
 */
#include "model/label_links.h"

#include <string>

#include "db/session.h"
#include "model/lists.h"

namespace model {

bool has_label_link(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  return s
      .query_one(std::string("SELECT 1 FROM ") + links.table + " WHERE " + links.owner_column + " = ? AND label_id = ?",
                 owner_id, label_id)
      .has_value();
}

void insert_label_link(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  s.exec(std::string("INSERT INTO ") + links.table + " (" + links.owner_column + ", label_id) VALUES (?, ?)", owner_id,
         label_id);
}

void link_label(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  if (!has_label_link(s, links, owner_id, label_id)) insert_label_link(s, links, owner_id, label_id);
}

void unlink_label(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  // Deleting an absent link would change no row either; the check keeps the statement from running
  // at all.
  if (has_label_link(s, links, owner_id, label_id))
    s.exec(std::string("DELETE FROM ") + links.table + " WHERE " + links.owner_column + " = ? AND label_id = ?",
           owner_id, label_id);
}

std::map<std::int64_t, std::vector<Label>> labels_of(db::Session& s, const LabelLinks& links,
                                                     const std::vector<std::int64_t>& owner_ids) {
  std::map<std::int64_t, std::vector<Label>> out;
  if (owner_ids.empty()) return out;
  auto params = detail::values_of(owner_ids);
  const auto& m = Label::mapping();
  // The owner id is selected after the label columns, so the mapping still finds its own columns
  // at the front. Reading it at row.size() - 1 keeps working when Label gains a column.
  for (const auto& row : s.query_values("SELECT " + m.select_list("l") + ", k." + links.owner_column + " FROM " +
                                            links.table + " k JOIN labels l ON l.id = k.label_id WHERE k." +
                                            links.owner_column + " IN (" + detail::placeholders(params.size()) +
                                            ") ORDER BY l.id",
                                        params))
    out[row.get<std::int64_t>(row.size() - 1)].push_back(m.read(row));
  return out;
}

}  // namespace model
