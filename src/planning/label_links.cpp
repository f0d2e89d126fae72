/*
 * Reads, adds and removes the rows that tie a label to an owner, for whichever link table the
 * LabelLinks value describes. SQL cannot bind table or column names, so these are joined into the
 * statement while the ids are bound.
 */
#include "planning/label_links.h"

#include <string>

#include "db/session.h"

namespace planning {

bool has_label_link(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  return s
      .query_one(std::string("SELECT 1 FROM ") + links.table + " WHERE " + links.owner_column + " = ? AND label_id = ?",
                 owner_id, label_id)
      .has_value();
}

// Does not look for an existing row; link_label does that first, so linking twice adds one row.
void insert_label_link(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  s.exec(std::string("INSERT INTO ") + links.table + " (" + links.owner_column + ", label_id) VALUES (?, ?)", owner_id,
         label_id);
}

void link_label(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  if (!has_label_link(s, links, owner_id, label_id)) insert_label_link(s, links, owner_id, label_id);
}

// A missing link is left alone without running a DELETE.
void unlink_label(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id) {
  if (has_label_link(s, links, owner_id, label_id))
    s.exec(std::string("DELETE FROM ") + links.table + " WHERE " + links.owner_column + " = ? AND label_id = ?",
           owner_id, label_id);
}

}  // namespace planning
