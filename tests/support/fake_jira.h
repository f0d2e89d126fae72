#pragma once
// A loopback stand-in for the issue tracker and its time-tracking add-on (both editions) on the
// fake HTTP server: the classic search with startAt paging (and a page cap), the current search
// with token paging, "myself", the Server/Data Center worklog list and the Cloud worklog pages
// with next links. Each call checks its credential; scripted failures and delays per query.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "support/fake_http_server.h"

namespace qvtest {

struct FakeIssue {
  std::string key;
  std::string type = "Story";
  std::string summary;
  std::optional<std::string> epic;    // customfield_10014
  std::optional<std::string> parent;  // parent.key
  std::optional<double> estimate_seconds;
  std::optional<double> story_points;
  std::optional<std::string> duedate;
  std::optional<std::string> created;
  std::optional<std::string> assignee;
  std::optional<std::string> sprint_start, sprint_end;
  Json to_json() const;
};

class FakeJira {
 public:
  FakeJira();
  std::string url() const { return server.url(); }

  // The issues a query finds.
  void set_issues(const std::string& jql, std::vector<FakeIssue> issues);
  // A query answers this instead (any page).
  void fail(const std::string& jql, FakeReply reply);
  // Worklogs the add-on knows (each carries issue.key).
  void set_worklogs(std::vector<Json> worklogs);

  // Knobs (set before the sync).
  int page_cap = 100;              // the most issues a search page holds, whatever was asked
  bool classic_search_gone = false;  // the classic search answers 410 Gone
  bool tempo_ignores_filter = false;
  bool tempo_server_object = false;  // answers {"worklogs": [...]} instead of a list
  int tempo_cloud_page = 1000;
  std::string off_host_next;  // a Cloud next link pointing elsewhere, on the first page
  std::string pat = "dc-token-7f3a9c";
  std::string cloud_email = "me@example.com";
  std::string cloud_token = "cloud-token-5e1b2d";
  std::string tempo_token = "tempo-token-c4d8e0";

  std::size_t searches() const;  // search requests of either endpoint
  FakeHttpServer server;

 private:
  FakeReply search(const RecordedRequest& r, bool current);
  FakeReply tempo_server(const RecordedRequest& r);
  FakeReply tempo_cloud(const RecordedRequest& r);
  bool jira_auth_ok(const RecordedRequest& r) const;

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Json>> issues_;
  std::map<std::string, FakeReply> failures_;
  std::vector<Json> worklogs_;
  std::map<std::string, std::vector<std::size_t>> by_key_;
  std::map<int, std::pair<std::vector<std::string>, std::size_t>> cursors_;
  int next_cursor_ = 1;
};

// A worklog as the add-on serves it.
Json fake_worklog(const std::string& key, const std::string& author_email, const std::string& day, double seconds);

}  // namespace qvtest
