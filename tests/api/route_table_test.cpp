// The whole route table of a real server: every route describes its response, a route that reads
// a JSON body describes it (and a described body is read), and what the routes answer on a small
// scenario matches the schemas they declare, the JSON the services build themselves included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "api/server.h"
#include "shape/shape.h"
#include "core/date.h"
#include "core/json.h"
#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

const std::vector<api::Route>& routes_of(TestServer& srv) { return srv.app().http().routes().routes(); }

std::string name_of(const api::Route& r) { return r.method + " " + r.pattern; }

// The pattern with every whole-number id set to 1 and every text segment to "x".
std::string sample_path(const api::Route& r) {
  std::string out;
  for (const auto& seg : api::split_path(r.pattern)) {
    bool param = seg.size() >= 2 && seg.front() == '{';
    out += "/" + (!param ? seg : seg.find(':') == std::string::npos ? std::string("1") : std::string("x"));
  }
  if (out.empty() || r.pattern.back() == '/') out += "/";
  return out;
}

// Checks a value against the subset of JSON Schema the API description uses.
class SchemaCheck {
 public:
  explicit SchemaCheck(Json components) : components_(std::move(components)) {}

  std::vector<std::string> problems(const Json& schema, const Json& value) {
    std::vector<std::string> out;
    check(schema, value, "$", out);
    return out;
  }

 private:
  void check(const Json& schema, const Json& v, const std::string& at, std::vector<std::string>& out) {
    if (schema.contains("$ref")) {
      std::string ref = schema["$ref"];
      check(components_[ref.substr(ref.rfind('/') + 1)], v, at, out);
      return;
    }
    if (schema.contains("anyOf")) {
      for (const auto& alt : schema["anyOf"]) {
        std::vector<std::string> tried;
        check(alt, v, at, tried);
        if (tried.empty()) return;
      }
      out.push_back(at + ": matches no alternative: " + v.dump());
      return;
    }
    if (schema.contains("type") && !has_type(schema["type"], v)) {
      out.push_back(at + ": expected " + schema["type"].get<std::string>() + ", got " + v.dump());
      return;
    }
    if (schema.value("format", "") == "date" && v.is_string() && !core::Date::parse(v.get<std::string>()))
      out.push_back(at + ": not a date: " + v.dump());
    if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), v) == schema["enum"].end())
      out.push_back(at + ": not one of " + schema["enum"].dump());
    if (v.is_array() && schema.contains("items"))
      for (std::size_t i = 0; i < v.size(); ++i) check(schema["items"], v[i], at + "[" + std::to_string(i) + "]", out);
    if (!v.is_object()) return;
    for (const auto& name : schema.value("required", Json::array()))
      if (!v.contains(name.get<std::string>())) out.push_back(at + ": lacks " + name.get<std::string>());
    const Json props = schema.value("properties", Json::object());
    for (const auto& [key, item] : v.items()) {
      if (props.contains(key)) {
        check(props[key], item, at + "." + key, out);
      } else if (schema.contains("additionalProperties")) {
        const Json& extra = schema["additionalProperties"];
        if (extra.is_boolean() && !extra.get<bool>()) out.push_back(at + ": unexpected " + key);
        if (extra.is_object()) check(extra, item, at + "." + key, out);
      }
    }
  }

  static bool has_type(const Json& type, const Json& v) {
    const std::string t = type;
    if (t == "object") return v.is_object();
    if (t == "array") return v.is_array();
    if (t == "string") return v.is_string();
    if (t == "integer") return v.is_number_integer();
    if (t == "number") return v.is_number();
    if (t == "boolean") return v.is_boolean();
    if (t == "null") return v.is_null();
    return false;
  }

  Json components_;
};

// Every route of the server: its schemas, resolved against what they refer to.
struct Described {
  const api::Route* route;
  Json response;  // null: none declared
};

std::vector<Described> describe(TestServer& srv, Json& components) {
  shape::SchemaSet set;
  std::vector<Described> out;
  for (const auto& r : routes_of(srv)) out.push_back({&r, r.doc.response ? r.doc.response(set) : Json()});
  components = set.components;
  return out;
}

TEST(RouteTableTest, EveryRouteDescribesItsResponseAndTheBodyItReads) {
  TestServer srv;
  Json components;
  auto described = describe(srv, components);
  ASSERT_GT(described.size(), 50u);
  for (const auto& d : described) {
    const auto& r = *d.route;
    if (r.doc.success_status != 204) {
      EXPECT_FALSE(d.response.is_null()) << name_of(r) << " has no response schema";
      EXPECT_NE(d.response, Json::object()) << name_of(r) << " has an empty response schema";
    }
    if (r.streaming_body) continue;
    // A body that is no JSON at all: a route that reads its body as JSON refuses it as such.
    HttpResult probe = srv.request(r.method, sample_path(r), "{\"probe\": ");
    bool reads_json = probe.status == 422 && probe.json()["detail"][0]["type"] == "json_invalid";
    EXPECT_EQ(reads_json, static_cast<bool>(r.doc.request_body))
        << name_of(r) << (reads_json ? " reads a JSON body it does not describe" : " describes a body it never reads")
        << " (" << probe.status << " " << probe.body << ")";
  }
}

// JSON nested deeper than any real body, followed by another key: every route that reads a JSON
// body refuses it with the ordinary 422 and the server goes on answering.
TEST(RouteTableTest, EveryBodyRouteRefusesDeeplyNestedJson) {
  TestServer srv;
  const std::string deep = "{\"name\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"scenario_id\": 1}";
  std::size_t body_routes = 0;
  for (const auto& r : routes_of(srv)) {
    if (!r.doc.request_body || r.streaming_body) continue;
    ++body_routes;
    HttpResult probe = srv.request(r.method, sample_path(r), deep);
    ASSERT_EQ(probe.status, 422) << name_of(r) << ": " << probe.body.substr(0, 300);
    EXPECT_EQ(probe.json()["detail"][0]["type"], "json_invalid") << name_of(r);
    EXPECT_EQ(probe.json()["detail"][0]["loc"], Json::array({"body", 8 + core::kMaxJsonDepth})) << name_of(r);
  }
  EXPECT_GT(body_routes, 40u);
  // Nesting up to the limit is ordinary JSON.
  std::string at_limit = std::string(core::kMaxJsonDepth - 1, '[') + std::string(core::kMaxJsonDepth - 1, ']');
  HttpResult ok = srv.request("POST", "/api/scenarios", "{\"name\": \"Deep\", \"x\": " + at_limit + "}");
  EXPECT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(srv.get("/api/scenarios").status, 200);
}

TEST(RouteTableTest, AnswersMatchTheDeclaredSchemas) {
  TestServer srv;
  auto made = [&](const HttpResult& r) {
    ASSERT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
  };
  // One of everything, each with id 1, and an audit and undo history.
  made(srv.post("/api/scenarios", {{"name", "S"}}));
  made(srv.post("/api/employees", {{"name", "Ann"}, {"scenario_id", 1}, {"daily_rate", 400}}));
  made(srv.post("/api/projects", {{"name", "P"}, {"scenario_id", 1}, {"start_date", "2026-03-02"}, {"budget", 1000}}));
  made(srv.post("/api/epics", {{"name", "E"}, {"project_id", 1}}));
  made(srv.post("/api/tasks", {{"name", "T"},
                               {"project_id", 1},
                               {"epic_id", 1},
                               {"start_date", "2026-03-02"},
                               {"end_date", "2026-03-13"},
                               {"estimated_pd", 5}}));
  made(srv.post("/api/tasks", {{"name", "M"}, {"project_id", 1}, {"task_type", "milestone"}, {"start_date", "2026-03-20"}}));
  made(srv.post("/api/assignments", {{"task_id", 1}, {"employee_id", 1}}));
  made(srv.post("/api/labels", {{"name", "L"}, {"scenario_id", 1}}));
  made(srv.post("/api/projects/1/labels/1", Json::object()));
  made(srv.post("/api/employees/1/labels/1", Json::object()));
  made(srv.post("/api/absences", {{"employee_id", 1}, {"start_date", "2026-03-03"}, {"end_date", "2026-03-03"}}));
  made(srv.put("/api/settings/currency", {{"value", "USD"}}));
  made(srv.post("/api/projects/1/jira-config", {{"base_url", "https://jira.example.com"}, {"pat", "p"}, {"jql", "a"}}));
  made(srv.post("/api/projects/1/notes", {{"title", "N"},
                                          {"category", "risk"},
                                          {"impact_date", "2026-03-20"},
                                          {"body_markdown", "@Ann"},
                                          {"mentions", {{{"type", "employee"}, {"id", 1}, {"text", "Ann"}}}}}));
  made(srv.post("/api/planning-agent/drafts", {{"scenario_id", 1}, {"team_employee_ids", {1}}}));

  // A chat session "x" (its turn fails at the provider, but the user's message is stored).
  made(srv.post("/api/chat", {{"message", "Hi"}, {"scenario_id", 1}, {"session_id", "x"}}));

  // A chat session "x" (its turn fails at the provider, but the user's message is stored).
  made(srv.post("/api/chat", {{"message", "Hi"}, {"scenario_id", 1}, {"session_id", "x"}}));

  Json components;
  auto described = describe(srv, components);
  SchemaCheck check(components);
  auto expect_matches = [&](const std::string& method, const std::string& pattern, const HttpResult& answer) {
    auto it = std::find_if(described.begin(), described.end(), [&](const Described& d) {
      return d.route->method == method && d.route->pattern == pattern;
    });
    ASSERT_NE(it, described.end()) << method << " " << pattern;
    ASSERT_TRUE(answer.status == 200 || answer.status == 201) << method << " " << pattern << ": " << answer.body;
    for (const auto& p : check.problems(it->response, answer.json())) ADD_FAILURE() << method << " " << pattern << " " << p;
  };

  std::size_t checked = 0;
  for (const auto& d : described) {
    const auto& r = *d.route;
    if (r.method != "GET" || r.doc.response_media_type != "application/json") continue;
    std::string path = sample_path(r);
    if (r.pattern == "/api/employees/{emp_id}/resolve-preview") path += "?from=2026-01&to=2026-12";
    if (r.pattern == "/api/holidays") path += "?start=2026-01-01&end=2026-12-31&country=DE";
    if (r.pattern == "/api/holidays/subdivisions") path += "?country=DE";
    if (r.pattern == "/api/notes/") path += "?scenario_id=1";
    if (r.pattern == "/api/chat/sessions" || r.pattern == "/api/chat/mentions") path += "?scenario_id=1";
    if (r.pattern == "/api/planning-agent/drafts" || r.pattern == "/api/planning-agent/team-capacity")
      path += "?scenario_id=1";
    if (r.pattern == "/api/utilization/overallocation") path += "?employee_id=1&year=2026&month=3";
    if (r.pattern == "/api/utilization/load") path += "?scenario_id=1&start=2026-03-01&end=2026-04-30&zoom=week&group_by=label";
    if (r.pattern == "/api/portfolio/compare") path += "?left_scenario_id=1&right_scenario_id=1";
    if (r.pattern == "/api/settings/reasoning-effort") path += "?provider=openai&model=gpt-5.5";
    // Answers only with a reachable Ollama daemon; its answer is checked against a fake elsewhere.
    if (r.pattern == "/api/settings/ollama-models") continue;
    expect_matches(r.method, r.pattern, srv.get(path));
    ++checked;
  }
  EXPECT_GT(checked, 25u);

  // The write answers the services build themselves.
  expect_matches("POST", "/api/scenarios/{sid}/undo", srv.post("/api/scenarios/1/undo", Json::object()));
  expect_matches("POST", "/api/scenarios/{sid}/redo", srv.post("/api/scenarios/1/redo", Json::object()));
  expect_matches("PUT", "/api/settings/{key:text}", srv.put("/api/settings/currency", {{"value", "EUR"}}));
  expect_matches("DELETE", "/api/settings/{key:text}", srv.del("/api/settings/currency"));
  expect_matches("POST", "/api/audit/purge", srv.post("/api/audit/purge", Json::object()));
}

}  // namespace
