// /api/scenarios end to end on a real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

// Must match the server's wording exactly, since the colour test searches refusals for this whole
// sentence.
const char* kColorMessage = "color must be a hex literal like #06b6d4";

// Searches the raw body rather than one JSON field, so it works wherever in the answer the
// sentence sits. The text must read the same once JSON-escaped, which holds for a sentence without
// quotes or backslashes.
bool mentions(const HttpResult& r, const std::string& text) { return r.body.find(text) != std::string::npos; }

class ScenarioRoutesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so each test gets its own server. The
  // tests rely on starting with no scenarios, as they check list sizes and positions.
  TestServer server;
};

TEST_F(ScenarioRoutesTest, CreateListRenameRecolourDelete) {
  EXPECT_EQ(server.get("/api/scenarios/").json(), Json::array());

  auto created = server.post("/api/scenarios/", Json{{"name", "Plan A"}, {"description", "first"}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto a = created.json();
  // Compares the whole object, so a field added to the answer fails here until it is listed. The
  // id is copied from the answer, so its value is left open; colour and both flags were not sent
  // and show the defaults.
  EXPECT_EQ(a, (Json{{"id", a["id"]},
                     {"name", "Plan A"},
                     {"description", "first"},
                     {"color", "#0891b2"},
                     {"auto_snapshot_enabled", false},
                     {"is_demo", false}}));
  auto b = server.post("/api/scenarios", Json{{"name", "Plan B"}, {"color", "#abc"}}).json();
  EXPECT_EQ(b["description"], nullptr);

  auto list = server.get("/api/scenarios").json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Plan A");
  EXPECT_EQ(list[1]["name"], "Plan B");

  const std::string a_path = "/api/scenarios/" + std::to_string(a["id"].get<long long>());
  // A null description in an update counts as not given: the name changes, but "first" stays.
  auto renamed = server.put(a_path, Json{{"name", "Plan A2"}, {"description", nullptr}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["name"], "Plan A2");
  EXPECT_EQ(renamed.json()["description"], "first");

  // Fields left out of an update keep their values, so the earlier rename survives.
  auto recoloured = server.put(a_path, Json{{"color", "#aabbccdd"}, {"auto_snapshot_enabled", true}}).json();
  EXPECT_EQ(recoloured["color"], "#aabbccdd");
  EXPECT_EQ(recoloured["auto_snapshot_enabled"], true);
  EXPECT_EQ(recoloured["name"], "Plan A2");

  EXPECT_EQ(server.put(a_path, Json{{"name", "Plan A2"}}).status, 200);  // its own name

  auto deleted = server.del(a_path);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.json(), (Json{{"ok", true}}));
  list = server.get("/api/scenarios/").json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Plan B");
  EXPECT_EQ(server.del(a_path).status, 404);
}

TEST_F(ScenarioRoutesTest, RefusalsCarryTheirStatusAndSentence) {
  auto b = server.post("/api/scenarios/", Json{{"name", "Taken"}}).json();
  auto other = server.post("/api/scenarios/", Json{{"name", "Other"}}).json();
  const std::string other_path = "/api/scenarios/" + std::to_string(other["id"].get<long long>());

  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    Json detail;  // exact detail, or null to check only the status
  };
  // The 400 and 404 rows pin the exact sentence, the 422 rows only the shape. A null colour is
  // refused although leaving it out is fine, "yes" is not converted to a boolean, and a
  // non-numeric id gives 422 rather than 404.
  const std::vector<Case> cases = {
      {"POST", "/api/scenarios/", R"({"name": "Taken"})", 400, "Scenario name already exists"},
      {"PUT", other_path, R"({"name": "Taken"})", 400, "Scenario name already in use"},
      {"PUT", "/api/scenarios/9999", R"({"name": "X"})", 404, "Not found"},
      {"DELETE", "/api/scenarios/9999", "", 404, "Not found"},
      {"POST", "/api/scenarios/", R"({"description": "no name"})", 422, nullptr},
      {"POST", "/api/scenarios/", R"({"name": 5})", 422, nullptr},
      {"POST", "/api/scenarios/", R"({"name": )", 422, nullptr},
      {"POST", "/api/scenarios/", R"({"name": "X", "color": null})", 422, nullptr},
      {"POST", "/api/scenarios/", "{\"name\": \"" + std::string(101, 'x') + "\"}", 422, nullptr},
      {"PUT", other_path, R"({"auto_snapshot_enabled": "yes"})", 422, nullptr},
      {"PUT", "/api/scenarios/abc", R"({"name": "X"})", 422, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto r = server.request(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.is_null()) EXPECT_EQ(r.json(), (Json{{"detail", c.detail}}));
    if (c.status == 422) EXPECT_TRUE(r.json()["detail"].is_array()) << r.body;
  }
  // Nothing above changed anything.
  auto list = server.get("/api/scenarios/").json();
  ASSERT_EQ(list.size(), 2u);
  // "Taken" was created first but sorts after "Other" by name, so these positions pin creation
  // order, not name order.
  EXPECT_EQ(list[0], b);
  EXPECT_EQ(list[1], other);
}

TEST_F(ScenarioRoutesTest, ColoursMustBeHexLiterals) {
  struct Case {
    const char* color;
    bool accepted;
  };
  // Numbers the names S0 to S6, so that no case can be refused for a duplicate name instead of its
  // colour.
  int n = 0;
  // Three, six and eight digits pass, in either case. The refused ones lack the #, use non-hex
  // letters, have nine digits or are empty.
  for (const auto& c : std::vector<Case>{{"#abc", true},
                                         {"#aabbccdd", true},
                                         {"#ABCDEF", true},
                                         {"abc", false},
                                         {"#ggg", false},
                                         {"#abcdefabc", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.color);
    auto created = server.post("/api/scenarios/", Json{{"name", "S" + std::to_string(n++)}, {"color", c.color}});
    EXPECT_EQ(created.status, c.accepted ? 201 : 422) << created.body;
    if (!c.accepted) EXPECT_TRUE(mentions(created, kColorMessage)) << created.body;
  }
  // The first entry is S0, created with "#abc", the colour that must still be there after the
  // refused update.
  auto first = server.get("/api/scenarios/").json()[0];
  auto path = "/api/scenarios/" + std::to_string(first["id"].get<long long>());
  auto refused = server.put(path, Json{{"color", "#abcdefabc"}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(mentions(refused, kColorMessage)) << refused.body;
  EXPECT_EQ(server.get("/api/scenarios/").json()[0]["color"], "#abc");
}

}  // namespace
