#pragma once
// Every statement on the issue tracker tables: a project's binding to a tracker instance
// (jira_configs), its saved queries (jira_filters) and the key → row links of the import
// (jira_issue_map). The credentials are stored as given (sealed by the caller).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

// Registers the three tables. Idempotent.
void register_jira_tables();

namespace jira {

struct Config {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string deployment_type = "datacenter";
  std::string base_url;
  std::string pat;  // stored form (sealed); "" when it must be re-entered
  std::optional<std::string> cloud_email;
  std::string sync_interval = "off";
  bool tempo_enabled = true;
  std::optional<std::string> tempo_pat;  // stored form
  std::optional<std::string> api_version;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_summary;
  std::optional<std::string> last_sync_error;
  std::optional<std::string> last_sync_warning;
  std::string created_at;
  std::string updated_at;
};

struct Filter {
  std::int64_t id = 0;
  std::int64_t config_id = 0;
  std::int64_t project_id = 0;
  std::optional<std::string> label;
  std::string jql;
  bool enabled = true;
  std::int64_t filter_order = 1;
};

std::optional<Config> config_of_project(db::Session& s, std::int64_t project_id);
// Configurations whose interval is not "off", by project id.
std::vector<Config> scheduled_configs(db::Session& s);
std::vector<Config> all_configs(db::Session& s);
void insert_config(db::Session& s, Config& c);
// Writes every column but id, project_id and created_at.
void update_config(db::Session& s, const Config& c);
void set_sync_status(db::Session& s, std::int64_t config_id, const std::string& at,
                     const std::optional<std::string>& summary, const std::optional<std::string>& error,
                     const std::optional<std::string>& warning);
void delete_config(db::Session& s, std::int64_t config_id);

// In run order (filter_order, then id).
std::vector<Filter> filters_of(db::Session& s, std::int64_t config_id);
std::optional<Filter> find_filter(db::Session& s, std::int64_t id);
std::int64_t next_filter_order(db::Session& s, std::int64_t config_id);
void insert_filter(db::Session& s, Filter& f);
void update_filter(db::Session& s, const Filter& f);
void delete_filter(db::Session& s, std::int64_t id);

// ---- the issue map ----
struct Link {
  std::int64_t id = 0;
  std::string jira_key;
  std::string entity_kind;  // "epic" or "task"
  std::int64_t entity_id = 0;
};
std::vector<Link> links_of_project(db::Session& s, std::int64_t project_id);
void insert_link(db::Session& s, std::int64_t project_id, std::string_view key, std::string_view kind,
                 std::int64_t entity_id);
void delete_link(db::Session& s, std::int64_t link_id);
void delete_links_of_project(db::Session& s, std::int64_t project_id);
// Task id → issue key of the imported tasks of a project (takes precedence), a scenario or all.
std::map<std::int64_t, std::string> task_keys(db::Session& s, std::optional<std::int64_t> scenario_id,
                                              std::optional<std::int64_t> project_id);

}  // namespace jira
}  // namespace model

namespace model::jira {

// One finished sync, for the history the screen shows (the newest 20 per project are kept).
struct Run {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string trigger;  // "manual" or "scheduled"
  std::string started_at;
  std::string finished_at;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::optional<std::string> warning;
  std::string log;  // notes of the run, one per line
};
void insert_run(db::Session& s, Run& r, int keep = 20);
// Newest first.
std::vector<Run> runs_of_project(db::Session& s, std::int64_t project_id, int limit = 20);

}  // namespace model::jira
