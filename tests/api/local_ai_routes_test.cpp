// The on-device summaries' routes against a real server with the shipped (unpinned) catalogue and
// no runtime on this machine: the honest "unavailable" state, the preferences and their refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/test_server.h"

namespace {

// Takes the download route through two refusals in turn: with no language stored it answers 422,
// and once some are stored the request gets as far as the catalogue and answers 409. The PUT
// between the two calls is what carries the second one past the first check.
TEST(LocalAiRoutes, TheShippedCatalogueIsUnavailableAndRefusesADownload) {
  qvtest::TestServer srv;
  auto st = srv.get("/api/local-ai");
  ASSERT_EQ(st.status, 200) << st.body;
  Json s = st.json();
  EXPECT_EQ(s["state"], "unavailable");
  EXPECT_EQ(s["runtime_available"], false);
  EXPECT_TRUE(s["recommended"].is_null());
  EXPECT_TRUE(s["installed"].is_null());
  EXPECT_TRUE(s["progress"].is_null());
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_TRUE(s["choice"].is_null());
  EXPECT_EQ(s["languages"], Json::array());
  // The size is asserted first, so that index 1 on the next line is known to exist.
  ASSERT_EQ(s["languages_available"].size(), 6u);
  EXPECT_EQ(s["languages_available"][1], (Json{{"code", "de"}, {"label", "Deutsch"}}));

  auto none = srv.post("/api/local-ai/download", Json::object());
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(none.json(), (Json{{"code", "no_languages"}, {"message", "Pick at least one language first."}}));

  ASSERT_EQ(srv.put("/api/local-ai/languages", Json{{"languages", {"fr", "en", "fr"}}}).status, 200);
  auto unpinned = srv.post("/api/local-ai/download", Json::object());
  EXPECT_EQ(unpinned.status, 409);
  EXPECT_EQ(unpinned.json(),
            (Json{{"code", "catalogue_unpinned"}, {"message", "No verified model covers the selected languages yet."}}));
  // A refused download records no choice.
  EXPECT_TRUE(srv.get("/api/local-ai").json()["choice"].is_null());

  // Nothing is being downloaded and nothing is installed, yet cancel and delete both answer with
  // the state document rather than an error body.
  EXPECT_EQ(srv.post("/api/local-ai/download/cancel", Json::object()).json()["state"], "unavailable");
  EXPECT_EQ(srv.del("/api/local-ai/model").json()["state"], "unavailable");
}

TEST(LocalAiRoutes, PreferencesAreStoredInPickerOrderAndBadValuesChangeNothing) {
  qvtest::TestServer srv;
  // Four codes go in and three come out: the second "en" is dropped, the rest are put in picker
  // order, and the undeclared "extra" key does not fail the request.
  auto set = srv.put("/api/local-ai/languages", Json{{"languages", {"pt", "en", "de", "en"}}, {"extra", 1}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["languages"], (Json{"en", "de", "pt"}));

  // One unknown code refuses the whole list, and the message names the bad codes in the order they
  // were sent.
  auto unknown = srv.put("/api/local-ai/languages", Json{{"languages", {"en", "xx", "zz"}}});
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.json(), (Json{{"code", "unknown_language"}, {"message", "Unknown language code(s): xx, zz."}}));
  EXPECT_EQ(srv.put("/api/local-ai/languages", Json{{"languages", "en"}}).status, 422);
  // The list stored first is still there, so neither refused write was applied in part.
  EXPECT_EQ(srv.get("/api/local-ai").json()["languages"], (Json{"en", "de", "pt"}));

  // The spaces around the value are trimmed before it is compared and stored.
  auto choice = srv.put("/api/local-ai/choice", Json{{"choice", " digest_only "}});
  ASSERT_EQ(choice.status, 200) << choice.body;
  EXPECT_EQ(choice.json()["choice"], "digest_only");
  auto bad = srv.put("/api/local-ai/choice", Json{{"choice", "cloud"}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.json(),
            (Json{{"code", "unknown_choice"}, {"message", "choice must be one of: digest_only, local_model."}}));
  EXPECT_EQ(srv.get("/api/local-ai").json()["choice"], "digest_only");
  // An empty list is a valid value here and clears the languages; it is the download that insists
  // on at least one.
  EXPECT_EQ(srv.put("/api/local-ai/languages", Json{{"languages", Json::array()}}).json()["languages"], Json::array());
  // The preferences stay out of the general settings list.
  Json all = srv.get("/api/settings").json();
  EXPECT_FALSE(all.contains("local_ai_languages"));
  EXPECT_FALSE(all.contains("local_ai_choice"));
}

TEST(LocalAiRoutes, AtStartUpOnlyTheNewestInstalledModelIsKept) {
  // Declared before the server, so the folder is destroyed after it.
  qvtest::TempDir models;
  auto install = [&](const std::string& id, const std::string& at) {
    auto dir = models.path() / "local-llm" / id;
    std::filesystem::create_directories(dir);
    // A manifest alone makes a model count as installed here. The stream is a temporary that
    // closes at the end of the statement, so the text is on disk before the server starts.
    std::ofstream(dir / "manifest.json") << Json{{"variant_id", id}, {"revision", "r1"}, {"installed_at", at},
                                                 {"total_bytes", 7}}
                                                .dump();
  };
  install("smollm2-360m-q4", "2026-01-01T00:00:00");
  install("qwen2.5-0.5b-q4", "2026-02-01T00:00:00");
  // Both models have to be in place before this line, because the clean-up under test happens as
  // the server starts.
  qvtest::TestServer srv({}, [&](app::ServerOptions& o) { o.models_dir = models.path().string(); });
  EXPECT_FALSE(std::filesystem::exists(models.path() / "local-llm" / "smollm2-360m-q4"));
  Json s = srv.get("/api/local-ai").json();
  EXPECT_EQ(s["state"], "installed");
  EXPECT_EQ(s["installed"]["id"], "qwen2.5-0.5b-q4");
  // The manifest written above holds no label, so the server has to supply it.
  EXPECT_EQ(s["installed"]["label"], "Qwen2.5 0.5B (multilingual)");
  EXPECT_EQ(s["installed"]["installed_at"], "2026-02-01T00:00:00");

  // Removing it takes the whole model folder.
  EXPECT_EQ(srv.del("/api/local-ai/model").json()["state"], "unavailable");
  EXPECT_FALSE(std::filesystem::exists(models.path() / "local-llm"));
}

}  // namespace
