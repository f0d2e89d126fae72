#pragma once
// Every statement on the labels table outside the link tables (model/label_links.h). The rules
// (names unique per scenario, colours) sit in planning/labels.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/rows.h"

namespace db {
class Session;
}

namespace model::labels {

// Whether a label of the same scenario (null: the global ones) other than except_id has the name.
bool name_taken(db::Session& s, const std::string& name, std::optional<std::int64_t> scenario_id,
                std::optional<std::int64_t> except_id);
// The found ones among the given ids, in id order.
std::vector<Label> by_ids(db::Session& s, const std::vector<std::int64_t>& ids);
std::vector<std::int64_t> existing_ids(db::Session& s, const std::vector<std::int64_t>& ids);
// In id order.
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);
std::int64_t count_in_scenario(db::Session& s, std::int64_t scenario_id);

}  // namespace model::labels
