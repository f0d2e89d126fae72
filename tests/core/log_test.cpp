#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "core/context.h"
#include "core/log.h"
#include "support/temp_db.h"

using core::log::Level;

TEST(Log, LevelNamesInAnyCaseWithInfoFallback) {
  struct Case {
    const char* env;
    Level level;
  } cases[] = {{"debug", Level::Debug}, {"WARNING", Level::Warning}, {"Error", Level::Error},
               {"critical", Level::Critical}, {"nonsense", Level::Info}, {"", Level::Info}};
  for (auto& c : cases) {
    // Lives for one loop pass, so each case reads its own value.
    qvtest::ScopedEnv env("QUORVIN_LOG_LEVEL", c.env);
    EXPECT_EQ(core::log::level_from_env(), c.level) << c.env;
  }
}

TEST(Log, RecordsCarryTheTraceIdAndLibraryLoggersAreHeldAtWarning) {
  core::log::setup(Level::Info);
  std::vector<std::pair<std::string, std::string>> seen;
  // The arguments are views, so they are copied into strings that can be compared after the
  // logging calls return.
  int id = core::log::add_capture([&](Level, std::string_view logger, std::string_view trace, std::string_view msg) {
    seen.emplace_back(std::string(trace), std::string(logger) + ":" + std::string(msg));
  });
  core::log::Logger app("app.test");
  core::log::Logger sql(std::string(core::log::kSqlLogger));
  app.info("outside");
  {
    // Records logged while this scope lives carry its id; the one logged before it carries "-".
    core::TraceScope t("abc123");
    app.info("inside {}", 1);
    sql.info("held back");
    sql.warning("shown");
  }
  core::log::remove_capture(id);
  // Four records are logged but three arrive: the SQL logger's info is dropped although the level
  // is Info, and its warning passes.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"-", "app.test:outside"}));
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"abc123", "app.test:inside 1"}));
  EXPECT_EQ(seen[2].second, "db.sql:shown");
}

TEST(Log, FileDestinationKeepsItsOwnFormatAcrossSetup) {
  qvtest::TempDir dir;
  std::string path = (dir.path() / "quorvin.log").string();
  // Added before setup, which must leave it in place.
  core::log::add_file_destination(path);
  core::log::setup(Level::Info);  // keeps file destinations, adds the console
  EXPECT_EQ(core::log::first_file_destination(), path);
  core::log::Logger("desktop_launcher").warning("Serving on 127.0.0.1:{}", 8001);
  core::log::Logger("x").debug("not at info level");
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // The comma before the milliseconds is part of the format, followed by logger name, level and
  // message.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} desktop_launcher WARNING Serving on 127\.0\.0\.1:8001)")))
      << line;
  // No second line means that the debug record was not written.
  EXPECT_FALSE(std::getline(in, line));
  // Removed while the temporary directory still exists, so no destination outlives its file.
  core::log::remove_file_destination(path);
  EXPECT_FALSE(core::log::first_file_destination().has_value());
}

// Messages quote the URL they could not reach; a base URL may carry a password.
TEST(Log, AUrlPasswordNeverReachesALogLine) {
  core::log::setup(Level::Info);
  std::vector<std::string> seen;
  int id = core::log::add_capture(
      [&](Level, std::string_view, std::string_view, std::string_view msg) { seen.emplace_back(msg); });
  core::log::Logger app("app.test");
  app.warning("Could not connect to http://ada:s3cret@10.0.0.5:11434 for /api/tags");
  app.info("GET https://user:p%40ss@host/x and http://plain.example/@path and mail ada@example.org");
  core::log::remove_capture(id);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Could not connect to http://ada:***@10.0.0.5:11434 for /api/tags");
  EXPECT_EQ(seen[1], "GET https://user:***@host/x and http://plain.example/@path and mail ada@example.org");
}
