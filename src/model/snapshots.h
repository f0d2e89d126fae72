#pragma once
// Stored scenario documents: the snapshots of a scenario, its baseline pin, and the templates
// that belong to no scenario. Rows only; the document itself is built and applied by planning.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kScenarioSnapshots = "scenario_snapshots";
inline constexpr std::string_view kScenarioBaselines = "scenario_baselines";
inline constexpr std::string_view kScenarioTemplates = "scenario_templates";
}  // namespace table

void register_snapshot_tables();

namespace snapshots {

// A snapshot without its document (listing and pruning never need the text).
struct Head {
  std::int64_t id = 0;
  std::int64_t scenario_id = 0;
  std::string name;
  std::string created_at;
  std::string kind;
};

// Newest created_at first, then the higher id.
std::vector<Head> of_scenario(db::Session& s, std::int64_t scenario_id);
std::optional<Head> find(db::Session& s, std::int64_t id);
// The stored document text; nothing when the snapshot is gone.
std::optional<std::string> data(db::Session& s, std::int64_t id);
std::int64_t insert(db::Session& s, std::int64_t scenario_id, const std::string& name, const std::string& created_at,
                    const std::string& kind, const std::string& data);
void remove(db::Session& s, std::int64_t id);
// The scenario's automatic snapshots other than `keep`, newest first (created_at, then id).
std::vector<std::int64_t> auto_ids_newest_first(db::Session& s, std::int64_t scenario_id,
                                                std::optional<std::int64_t> keep);

}  // namespace snapshots

namespace baselines {

struct Pin {
  std::int64_t scenario_id = 0;
  std::int64_t snapshot_id = 0;
  std::string pinned_at;
};

std::optional<Pin> of_scenario(db::Session& s, std::int64_t scenario_id);
std::optional<Pin> of_snapshot(db::Session& s, std::int64_t snapshot_id);
void insert(db::Session& s, const Pin& pin);
void move(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id, const std::string& pinned_at);
// Returns whether a pin existed.
bool remove(db::Session& s, std::int64_t scenario_id);

}  // namespace baselines

namespace templates {

inline constexpr const char* kNameExists = "Template name already exists";

struct Head {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
};

// Newest first.
std::vector<Head> all(db::Session& s);
std::optional<Head> find(db::Session& s, std::int64_t id);
bool name_taken(db::Session& s, const std::string& name);
std::optional<std::string> data(db::Session& s, std::int64_t id);
std::int64_t insert(db::Session& s, const std::string& name, const std::optional<std::string>& description,
                    const std::string& created_at, const std::string& data);
void remove(db::Session& s, std::int64_t id);

}  // namespace templates

}  // namespace model
