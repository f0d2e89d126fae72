/*
 * Keeps a project's tracker binding and its saved queries, and turns stored rows into the form
 * that is served. A method first checks what it was asked, then works on the caller's open
 * session. Tokens pass through seal() on the way into a row and through reveal() on the way out;
 * what is served is a set flag and a mask. create() and patch() end in get(), so their answer is
 * built from the rows just written. The connection test stands apart: it takes no session and
 * works from the request's own values.
 */
#include "imports/jira_config.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/session.h"
#include "model/jira.h"
#include "model/projects.h"
#include "model/rows.h"
#include "settings/secrets.h"

namespace imports::jira {

namespace {

const core::log::Logger kLog("imports.jira");

[[noreturn]] void unprocessable(const std::string& msg) { throw core::Error(core::ErrorKind::Unprocessable, msg); }

// An absent value and one of blanks both come out as "", so callers need a single empty() test for
// "not given".
std::string trimmed(const std::optional<std::string>& s) { return s ? std::string(core::trim(*s)) : std::string(); }

std::string clean_url(std::string url) {
  url = std::string(core::trim(url));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string now_ts() { return core::utc_timestamp(core::clock().now()); }

// Turns a blank between date and time into 'T': "2024-05-01 10:00:00" is served as
// "2024-05-01T10:00:00". Index 10 is the character right after the ten of the date; a bare date or
// a text already holding 'T' passes unchanged.
std::optional<std::string> served_time(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::string t = *stored;
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  return t;
}

FilterOut served(const model::jira::Filter& f) {
  return FilterOut{f.id, f.config_id, f.project_id, f.label, f.jql, f.enabled, f.filter_order};
}

// An empty secret gives no preview at all, which keeps the preview in step with the set flag
// computed from the same text.
std::optional<std::string> preview(const std::string& plain) {
  if (plain.empty()) return std::nullopt;
  return settings::secrets::mask(plain);
}

}  // namespace

// Empty stays empty instead of being protected, so "no token" remains recognisable in the row and
// reveal() can return early on it.
std::string ConfigService::seal(const std::string& plain) const {
  if (plain.empty()) return "";
  return settings::secrets::protect(data_dir_, plain);
}

// A stored value that yields nothing is treated like no token: get() then reports it as not set
// instead of failing the request.
std::string ConfigService::reveal(const std::string& stored) const {
  if (stored.empty()) return "";
  return settings::secrets::reveal(data_dir_, stored).value_or("");
}

void ConfigService::require_project(db::Session& s, std::int64_t pid) const {
  if (!model::Project::mapping().find(s, pid))
    throw core::Error(core::ErrorKind::NotFound, "Project " + std::to_string(pid) + " not found");
}

// The order decides which refusal the user reads: missing, then not public, then not https. A
// public http address passes the second check and is stopped by the third. Expects a URL already
// run through clean_url().
void ConfigService::check_url(const std::string& url) const {
  if (url.empty()) unprocessable("base_url is required");
  if (!is_public_url(url, policy_))
    unprocessable("base_url must be a public http(s) URL — private, loopback and non-http addresses are refused");
  if (!credentials_allowed(url, policy_)) unprocessable(std::string(kHttpsRequired));
}

ConfigOut ConfigService::get(db::Session& s, std::int64_t pid) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  ConfigOut o;
  o.id = c->id;
  o.project_id = c->project_id;
  o.deployment_type = c->deployment_type;
  o.base_url = c->base_url;
  o.cloud_email = c->cloud_email;
  std::string pat = reveal(c->pat);
  o.pat_set = !pat.empty();
  o.pat_preview = preview(pat);
  // The Tempo token is optional in the row, so null and "" both lead to tempo_pat_set being false.
  std::string tempo = c->tempo_pat ? reveal(*c->tempo_pat) : "";
  o.tempo_pat_set = !tempo.empty();
  o.tempo_pat_preview = preview(tempo);
  o.sync_interval = c->sync_interval;
  o.tempo_enabled = c->tempo_enabled;
  o.api_version = c->api_version;
  o.last_sync_at = served_time(c->last_sync_at);
  o.last_sync_summary = c->last_sync_summary;
  o.last_sync_error = c->last_sync_error;
  o.last_sync_warning = c->last_sync_warning;
  for (const auto& f : model::jira::filters_of(s, c->id)) o.filters.push_back(served(f));
  return o;
}

// Validates the complete request before it touches a row, so a refused request leaves an existing
// binding as it was. Any deployment type other than "cloud" is handled as Data Center / Server.
ConfigOut ConfigService::create(db::Session& s, std::int64_t pid, const ConfigCreate& in) const {
  require_project(s, pid);
  model::jira::Config c;
  c.project_id = pid;
  c.base_url = clean_url(in.base_url);
  check_url(c.base_url);
  std::string jql(core::trim(in.jql));
  if (jql.empty()) unprocessable("jql is required");
  c.deployment_type = in.deployment_type;
  if (in.deployment_type == "cloud") {
    std::string email = trimmed(in.cloud_email), token = trimmed(in.api_token);
    if (email.empty()) unprocessable("cloud_email is required for Cloud deployment");
    if (token.empty()) unprocessable("api_token is required for Cloud deployment");
    c.cloud_email = email;
    c.pat = seal(token);
    c.api_version = "v3";
  } else {
    std::string pat = trimmed(in.pat);
    if (pat.empty()) unprocessable("pat is required for Data Center / Server deployment");
    c.pat = seal(pat);
    c.api_version = "v2";
  }
  std::string tempo = trimmed(in.tempo_pat);
  if (!tempo.empty()) c.tempo_pat = seal(tempo);
  c.sync_interval = in.sync_interval;
  c.tempo_enabled = in.tempo_enabled;
  c.created_at = c.updated_at = now_ts();
  // The old binding goes before the new one is inserted, since config_of_project() looks up a
  // single binding per project. The issue links are removed by project, not by config id.
  if (auto old = model::jira::config_of_project(s, pid)) {
    // A replaced binding starts afresh: the next sync imports into new rows.
    model::jira::delete_links_of_project(s, pid);
    model::jira::delete_config(s, old->id);
  }
  model::jira::insert_config(s, c);
  model::jira::Filter f;
  // insert_config() must have run by now: the id it puts into c ties the first filter to the
  // binding.
  f.config_id = c.id;
  f.project_id = pid;
  f.jql = jql;
  f.enabled = true;
  f.filter_order = 1;
  model::jira::insert_filter(s, f);
  return get(s, pid);
}

// Changes the fields that are given and leaves the others. The steps run in a fixed order on a
// copy of the row, which is written once at the end, so a refused URL leaves the stored row alone.
ConfigOut ConfigService::patch(db::Session& s, std::int64_t pid, const ConfigPatch& in) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  // A different deployment type uses another kind of credential, so the old token and e-mail are
  // dropped. This has to come before the token and e-mail steps below, or it would wipe values
  // sent in the same request. Naming the current type again changes nothing.
  if (in.deployment_type && *in.deployment_type != c->deployment_type) {
    c->deployment_type = *in.deployment_type;
    c->pat = "";
    c->cloud_email.reset();
    c->api_version = c->deployment_type == "cloud" ? "v3" : "v2";
  }
  if (in.base_url) {
    c->base_url = clean_url(*in.base_url);
    check_url(c->base_url);
  }
  // A blank token means "keep the stored one", unlike the Tempo token below, which a blank clears.
  // If both pat and api_token are filled, api_token wins because it is written last.
  if (std::string pat = trimmed(in.pat); !pat.empty()) c->pat = seal(pat);
  if (std::string token = trimmed(in.api_token); !token.empty()) c->pat = seal(token);
  // Three cases: absent keeps the stored e-mail, blank removes it, text replaces it.
  if (in.cloud_email) {
    std::string email = trimmed(in.cloud_email);
    c->cloud_email = email.empty() ? std::nullopt : std::optional<std::string>(email);
  }
  if (in.sync_interval) c->sync_interval = *in.sync_interval;
  if (in.tempo_enabled) c->tempo_enabled = *in.tempo_enabled;
  if (in.tempo_pat) {
    std::string tempo = trimmed(in.tempo_pat);
    c->tempo_pat = tempo.empty() ? std::nullopt : std::optional<std::string>(seal(tempo));
  }
  c->updated_at = now_ts();
  model::jira::update_config(s, *c);
  return get(s, pid);
}

// Removes the links between issues and local rows along with the binding; no epic or task is
// deleted here.
void ConfigService::remove(db::Session& s, std::int64_t pid) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  model::jira::delete_links_of_project(s, pid);
  model::jira::delete_config(s, c->id);
}

FilterOut ConfigService::add_filter(db::Session& s, std::int64_t pid, const FilterCreate& in) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  std::string jql(core::trim(in.jql));
  if (jql.empty()) unprocessable("jql is required and must not be blank");
  // The limit counts disabled filters too, and the one made by create(). With four stored a fifth
  // is accepted, with five the request is refused; deleting one frees a place.
  if (model::jira::filters_of(s, c->id).size() >= 5)
    unprocessable("This project already has 5 filters, which is the maximum.");
  model::jira::Filter f;
  f.config_id = c->id;
  f.project_id = pid;
  f.label = in.label;
  f.jql = jql;
  f.enabled = in.enabled.value_or(true);
  f.filter_order = model::jira::next_filter_order(s, c->id);
  model::jira::insert_filter(s, f);
  return served(f);
}

FilterOut ConfigService::change_filter(db::Session& s, std::int64_t pid, std::int64_t fid, const FilterPatch& in) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  auto f = model::jira::find_filter(s, fid);
  // Ids are looked up across projects, so a filter must also belong to this project's binding. A
  // foreign filter gets the same 404 as an absent one.
  if (!f || f->config_id != c->id)
    throw core::Error(core::ErrorKind::NotFound,
                      "Filter " + std::to_string(fid) + " not found on project " + std::to_string(pid));
  if (in.jql) {
    std::string jql(core::trim(*in.jql));
    if (jql.empty()) unprocessable("jql must not be blank");
    f->jql = jql;
  }
  // An optional alone cannot tell "not sent" from "sent as null"; label_given does, so a null
  // label can clear the stored one.
  if (in.label_given) f->label = in.label;
  if (in.enabled) f->enabled = *in.enabled;
  if (in.filter_order) f->filter_order = *in.filter_order;
  model::jira::update_filter(s, *f);
  return served(*f);
}

void ConfigService::remove_filter(db::Session& s, std::int64_t pid, std::int64_t fid) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  auto f = model::jira::find_filter(s, fid);
  if (!f || f->config_id != c->id)
    throw core::Error(core::ErrorKind::NotFound,
                      "Filter " + std::to_string(fid) + " not found on project " + std::to_string(pid));
  model::jira::delete_filter(s, fid);
}

// Without a binding the answer is 0 rather than a 404, and the project itself is not checked.
std::int64_t ConfigService::enabled_filters(db::Session& s, std::int64_t pid) const {
  auto c = model::jira::config_of_project(s, pid);
  if (!c) return 0;
  std::int64_t n = 0;
  for (const auto& f : model::jira::filters_of(s, c->id)) n += f.enabled ? 1 : 0;
  return n;
}

std::vector<RunOut> ConfigService::runs(db::Session& s, std::int64_t pid) const {
  std::vector<RunOut> out;
  for (const auto& r : model::jira::runs_of_project(s, pid)) {
    // Both times are plain strings on the row, so served_time() receives a value and returns one;
    // the dereference relies on that.
    RunOut o{r.id, r.trigger, *served_time(r.started_at), *served_time(r.finished_at), r.summary, r.error, r.warning, {}};
    std::size_t start = 0;
    // Splits the log, which the sync stores as notes joined by newlines, back into a list. Blank
    // lines are dropped: "a\n\nb" gives two notes, and an empty log gives none.
    while (start < r.log.size()) {
      auto nl = r.log.find('\n', start);
      std::string line = r.log.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty()) o.notes.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::pair<Credentials, std::string> ConfigService::filter_probe(db::Session& s, std::int64_t pid,
                                                               std::int64_t fid) const {
  require_project(s, pid);
  auto c = model::jira::config_of_project(s, pid);
  if (!c) throw core::Error(core::ErrorKind::NotFound, "No Jira config for project " + std::to_string(pid));
  auto f = model::jira::find_filter(s, fid);
  if (!f || f->config_id != c->id)
    throw core::Error(core::ErrorKind::NotFound,
                      "Filter " + std::to_string(fid) + " not found on project " + std::to_string(pid));
  // The Tempo token stays empty, as counting issues needs the tracker credential alone.
  Credentials cred;
  cred.cloud = c->deployment_type == "cloud";
  cred.base_url = c->base_url;
  cred.api_version = c->api_version.value_or("v2");
  cred.email = c->cloud_email.value_or("");
  cred.token = reveal(c->pat);
  return {cred, f->jql};
}

// Follows the order of check_url(), but hands back a refusal as an answer with ok false instead of
// throwing, and adds the credential checks for the deployment type.
std::optional<TestOut> ConfigService::check_test(const TestRequest& in) const {
  auto refuse = [](std::string msg) {
    TestOut o;
    o.error = std::move(msg);
    return o;
  };
  std::string url = clean_url(in.base_url);
  if (url.empty()) return refuse("base_url is required");
  if (!is_public_url(url, policy_))
    return refuse("base_url must be a public http(s) address. Private/loopback URLs are not allowed.");
  if (!credentials_allowed(url, policy_)) return refuse(std::string(kHttpsRequired));
  if (in.deployment_type == "cloud") {
    if (trimmed(in.cloud_email).empty() || trimmed(in.api_token).empty())
      return refuse("cloud_email and api_token are required for Cloud");
  } else if (trimmed(in.pat).empty()) {
    return refuse("pat is required for Data Center / Server");
  }
  return std::nullopt;
}

TestOut ConfigService::test(const Client& client, const TestRequest& in) const {
  // Repeats the check so that no caller can reach the network with an unchecked request.
  if (auto refused = check_test(in)) return *refused;
  Credentials c;
  c.cloud = in.deployment_type == "cloud";
  c.base_url = clean_url(in.base_url);
  c.email = trimmed(in.cloud_email);
  c.token = c.cloud ? trimmed(in.api_token) : trimmed(in.pat);
  TestOut o;
  try {
    Myself m = client.myself(c);
    o.ok = true;
    o.display_name = m.display_name;
    o.email = m.email;
  } catch (const ClientError& e) {
    o.error = e.what();
    o.status_code = e.status();
    o.with_status = true;
  } catch (const std::exception& e) {
    kLog.exception("jira: connection test failed", e);
    o.error = "Unexpected error. Check the logs.";
  }
  return o;
}

}  // namespace imports::jira
