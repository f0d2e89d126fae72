#pragma once
// The link tables that tag projects and employees with labels. Writes touch a link only when it
// really changes, so a repeated attach or detach records nothing.
#include <cstdint>
#include <map>
#include <vector>

#include "model/rows.h"

namespace db {
class Session;
}

namespace model {

struct LabelLinks {
  const char* table;         // fixed names only: they are part of the SQL text
  const char* owner_column;
};
inline constexpr LabelLinks kProjectLabelLinks{"project_labels", "project_id"};
inline constexpr LabelLinks kEmployeeLabelLinks{"employee_labels", "employee_id"};

bool has_label_link(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id);
// The plain insert, for callers that already know the link is absent.
void insert_label_link(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id);
void link_label(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id);
void unlink_label(db::Session& s, const LabelLinks& links, std::int64_t owner_id, std::int64_t label_id);
// Owner id → its labels in label id order; owners without labels are absent.
std::map<std::int64_t, std::vector<Label>> labels_of(db::Session& s, const LabelLinks& links,
                                                     const std::vector<std::int64_t>& owner_ids);

}  // namespace model
