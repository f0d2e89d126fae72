#pragma once
// A project's binding to the issue tracker: create or replace, change, delete, the saved
// queries, the served form (credentials shown only as set, with a masked preview) and the
// connection test. Takes the open session, never commits; refusals are core::Error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imports/jira_client.h"

namespace db {
class Session;
}

namespace imports::jira {

struct FilterOut {
  std::int64_t id = 0;
  std::int64_t config_id = 0;
  std::int64_t project_id = 0;
  std::optional<std::string> label;
  std::string jql;
  bool enabled = true;
  std::int64_t filter_order = 1;
};

struct ConfigOut {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string deployment_type;
  std::string base_url;
  std::optional<std::string> cloud_email;
  bool pat_set = false;
  std::optional<std::string> pat_preview;
  std::string jql;  // always ""
  std::string sync_interval;
  bool tempo_enabled = true;
  bool tempo_pat_set = false;
  std::optional<std::string> tempo_pat_preview;
  std::optional<std::string> api_version;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_summary;
  std::optional<std::string> last_sync_error;
  std::optional<std::string> last_sync_warning;
  bool sync_running = false;  // filled by the route
  std::vector<FilterOut> filters;
};

struct ConfigCreate {
  std::string deployment_type = "datacenter";
  std::string base_url;
  std::optional<std::string> pat;
  std::optional<std::string> cloud_email;
  std::optional<std::string> api_token;
  std::string jql;
  std::string sync_interval = "off";
  bool tempo_enabled = true;
  std::optional<std::string> tempo_pat;
};

struct ConfigPatch {
  std::optional<std::string> deployment_type;
  std::optional<std::string> base_url;
  std::optional<std::string> pat;
  std::optional<std::string> cloud_email;
  std::optional<std::string> api_token;
  std::optional<std::string> jql;  // ignored
  std::optional<std::string> sync_interval;
  std::optional<bool> tempo_enabled;
  std::optional<std::string> tempo_pat;
};

struct FilterCreate {
  std::optional<std::string> label;
  std::string jql;
  std::optional<bool> enabled;
};

struct FilterPatch {
  bool label_given = false;  // absent: left alone; given null: cleared
  std::optional<std::string> label;
  std::optional<std::string> jql;
  std::optional<bool> enabled;
  std::optional<std::int64_t> filter_order;
};

struct TestRequest {
  std::string base_url;
  std::string deployment_type = "datacenter";
  std::optional<std::string> pat;
  std::optional<std::string> cloud_email;
  std::optional<std::string> api_token;
};

struct TestOut {
  bool ok = false;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> error;
  std::optional<int> status_code;
  bool with_status = false;  // status_code is part of the answer (null allowed)
};

struct RunOut {
  std::int64_t id = 0;
  std::string trigger;
  std::string started_at;
  std::string finished_at;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::optional<std::string> warning;
  std::vector<std::string> notes;
};

class ConfigService {
 public:
  ConfigService(std::filesystem::path data_dir, UrlPolicy policy) : data_dir_(std::move(data_dir)), policy_(policy) {}

  // 404 "Project <pid> not found".
  void require_project(db::Session& s, std::int64_t pid) const;
  // 404 "No Jira config for project <pid>" without one.
  ConfigOut get(db::Session& s, std::int64_t pid) const;
  ConfigOut create(db::Session& s, std::int64_t pid, const ConfigCreate& in) const;
  ConfigOut patch(db::Session& s, std::int64_t pid, const ConfigPatch& in) const;
  void remove(db::Session& s, std::int64_t pid) const;
  FilterOut add_filter(db::Session& s, std::int64_t pid, const FilterCreate& in) const;
  FilterOut change_filter(db::Session& s, std::int64_t pid, std::int64_t fid, const FilterPatch& in) const;
  void remove_filter(db::Session& s, std::int64_t pid, std::int64_t fid) const;
  std::int64_t enabled_filters(db::Session& s, std::int64_t pid) const;
  std::vector<RunOut> runs(db::Session& s, std::int64_t pid) const;
  // The binding's credentials (revealed) and the query of one of its filters, for a count.
  std::pair<Credentials, std::string> filter_probe(db::Session& s, std::int64_t pid, std::int64_t fid) const;
  // Checks the request; nullopt when it is fit to call out, else the refusal to answer with.
  std::optional<TestOut> check_test(const TestRequest& in) const;
  // The probe itself (no session: it calls out).
  TestOut test(const Client& client, const TestRequest& in) const;

 private:
  void check_url(const std::string& url) const;
  std::string seal(const std::string& plain) const;
  std::string reveal(const std::string& stored) const;

  std::filesystem::path data_dir_;
  UrlPolicy policy_;
};

}  // namespace imports::jira
