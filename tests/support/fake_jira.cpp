#include "support/fake_jira.h"

#include <algorithm>

namespace qvtest {

namespace {

std::string b64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(k[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(k[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace

Json FakeIssue::to_json() const {
  Json fields = Json::object();
  fields["summary"] = summary;
  fields["issuetype"] = {{"name", type}};
  if (epic) fields["customfield_10014"] = *epic;
  if (parent) fields["parent"] = {{"key", *parent}};
  if (estimate_seconds) fields["timeoriginalestimate"] = *estimate_seconds;
  if (story_points) fields["customfield_10016"] = *story_points;
  if (duedate) fields["duedate"] = *duedate;
  if (created) fields["created"] = *created;
  if (assignee) fields["assignee"] = {{"emailAddress", *assignee}, {"displayName", "Someone"}};
  if (sprint_start && sprint_end)
    fields["customfield_10020"] = Json::array({{{"name", "Sprint 1"}, {"startDate", *sprint_start}, {"endDate", *sprint_end}}});
  return Json{{"key", key}, {"fields", fields}};
}

Json fake_worklog(const std::string& key, const std::string& author_email, const std::string& day, double seconds) {
  return Json{{"issue", {{"key", key}}},
              {"author", {{"emailAddress", author_email}}},
              {"startDate", day},
              {"timeSpentSeconds", seconds}};
}

FakeJira::FakeJira() {
  for (const char* path : {"/rest/api/2/myself", "/rest/api/3/myself"}) {
    server.on("GET", path, [this, path](const RecordedRequest& r) {
      if (!jira_auth_ok(r)) return FakeReply::json(R"({"message":"unauthorized"})", 401);
      (void)path;
      return FakeReply::json(R"({"displayName":"Pat Doe","emailAddress":"pat@example.com","name":"pdoe"})");
    });
  }
  for (const char* path : {"/rest/api/2/search", "/rest/api/3/search"})
    server.on("GET", path, [this](const RecordedRequest& r) { return search(r, false); });
  server.on("GET", "/rest/api/3/search/jql", [this](const RecordedRequest& r) { return search(r, true); });
  server.on("GET", "/rest/tempo-timesheets/4/worklogs", [this](const RecordedRequest& r) { return tempo_server(r); });
  server.on("GET", "/4/worklogs", [this](const RecordedRequest& r) { return tempo_cloud(r); });
}

void FakeJira::set_issues(const std::string& jql, std::vector<FakeIssue> issues) {
  std::lock_guard lock(mu_);
  auto& list = issues_[jql];
  list.clear();
  for (const auto& i : issues) list.push_back(i.to_json());
}

void FakeJira::fail(const std::string& jql, FakeReply reply) {
  std::lock_guard lock(mu_);
  failures_[jql] = std::move(reply);
}

void FakeJira::set_worklogs(std::vector<Json> worklogs) {
  std::lock_guard lock(mu_);
  worklogs_ = std::move(worklogs);
  by_key_.clear();
  for (std::size_t i = 0; i < worklogs_.size(); ++i) by_key_[worklogs_[i]["issue"]["key"].get<std::string>()].push_back(i);
}

std::size_t FakeJira::searches() const {
  return server.count("/rest/api/2/search") + server.count("/rest/api/3/search") + server.count("/rest/api/3/search/jql");
}

bool FakeJira::jira_auth_ok(const RecordedRequest& r) const {
  const std::string auth = r.header("authorization");
  return auth == "Bearer " + pat || auth == "Basic " + b64(cloud_email + ":" + cloud_token);
}

FakeReply FakeJira::search(const RecordedRequest& r, bool current) {
  if (!current && classic_search_gone) return FakeReply::json(R"({"errorMessages":["gone"]})", 410);
  if (!jira_auth_ok(r)) return FakeReply::json(R"({"errorMessages":["unauthorized"]})", 401);
  std::lock_guard lock(mu_);
  const std::string jql = r.query_value("jql");
  if (auto f = failures_.find(jql); f != failures_.end()) return f->second;
  if (r.query_value("fields").find("customfield_10020") == std::string::npos)
    return FakeReply::json(R"({"errorMessages":["fields missing"]})", 400);
  const auto& list = issues_[jql];
  std::size_t start = 0;
  if (current) {
    auto token = r.query_value("nextPageToken");
    start = token.empty() ? 0 : std::stoul(token);
  } else {
    auto s = r.query_value("startAt");
    start = s.empty() ? 0 : std::stoul(s);
  }
  std::size_t asked = r.query_value("maxResults").empty() ? 50 : std::stoul(r.query_value("maxResults"));
  std::size_t n = std::min<std::size_t>(asked, static_cast<std::size_t>(page_cap));
  Json page = Json::array();
  for (std::size_t i = start; i < std::min(list.size(), start + n); ++i) page.push_back(list[i]);
  Json out;
  if (current) {
    std::size_t next = start + page.size();
    out = {{"issues", page}, {"isLast", next >= list.size()}};
    if (next < list.size()) out["nextPageToken"] = std::to_string(next);
  } else {
    out = {{"startAt", start}, {"maxResults", n}, {"total", list.size()}, {"issues", page}};
  }
  return FakeReply::json(out.dump());
}

FakeReply FakeJira::tempo_server(const RecordedRequest& r) {
  if (r.header("authorization") != "Bearer " + pat) return FakeReply::json(R"({"message":"no"})", 401);
  auto keys = split(r.query_value("issue"), ',');
  std::set<std::string> wanted(keys.begin(), keys.end());
  std::lock_guard lock(mu_);
  Json list = Json::array();
  if (tempo_ignores_filter) {
    for (const auto& w : worklogs_) list.push_back(w);
  } else {
    for (const auto& k : wanted)
      for (auto i : by_key_[k]) list.push_back(worklogs_[i]);
  }
  if (tempo_server_object) return FakeReply::json(Json{{"worklogs", list}}.dump());
  return FakeReply::json(list.dump());
}

FakeReply FakeJira::tempo_cloud(const RecordedRequest& r) {
  if (r.header("authorization") != "Bearer " + tempo_token) return FakeReply::json(R"({"message":"no"})", 401);
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  std::size_t offset = 0;
  if (auto c = r.query_value("cursor"); !c.empty()) {
    auto it = cursors_.find(std::stoi(c));
    if (it == cursors_.end()) return FakeReply::json("{}", 400);
    keys = it->second.first;
    offset = it->second.second;
  } else {
    for (auto it = r.query.lower_bound("issue"); it != r.query.upper_bound("issue"); ++it) keys.push_back(it->second);
  }
  std::set<std::string> wanted(keys.begin(), keys.end());
  std::vector<Json> all;
  if (tempo_ignores_filter) {
    all = worklogs_;
  } else {
    for (const auto& k : wanted)
      for (auto i : by_key_[k]) all.push_back(worklogs_[i]);
  }
  Json results = Json::array();
  for (std::size_t i = offset; i < std::min(all.size(), offset + tempo_cloud_page); ++i) results.push_back(all[i]);
  Json meta = {{"count", results.size()}};
  std::size_t next = offset + results.size();
  if (!off_host_next.empty() && offset == 0) {
    meta["next"] = off_host_next;
  } else if (next < all.size()) {
    int id = next_cursor_++;
    cursors_[id] = {keys, next};
    meta["next"] = url() + "/4/worklogs?cursor=" + std::to_string(id);
  }
  return FakeReply::json(Json{{"results", results}, {"metadata", meta}}.dump());
}

}  // namespace qvtest
