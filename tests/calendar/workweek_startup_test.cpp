// The start-up step loads the stored working-week mode before the first request.
#include <gtest/gtest.h>

#include <mutex>

#include "app/composition.h"
#include "calendar/workweek.h"
#include "core/log.h"
#include "db/migrations.h"
#include "settings/store.h"
#include "support/temp_db.h"

namespace {

// The setting is committed before start-up runs, so the step has to find it in the database
// through the context's pool.
TEST(WorkweekStartupTest, LoadsTheStoredModeAndLogsIt) {
  qvtest::TempDb tdb;
  app::register_schema();
  db::run_migrations(tdb.pool());
  {
    auto s = tdb.session();
    settings::put_raw(s, calendar::workweek::kSettingKey, " 1 ");
    s.commit();
  }
  app::Lifecycle lc;
  app::fill_lifecycle(lc);
  app::AppContext ctx;
  ctx.pool = tdb.pool_ptr();

  std::mutex mu;
  std::vector<std::string> lines;
  // Added before run_startup so that it hears the message logged there; msg is a view, so its text
  // is copied.
  int id = core::log::add_capture([&](core::log::Level, std::string_view, std::string_view, std::string_view msg) {
    std::lock_guard lock(mu);
    lines.emplace_back(msg);
  });
  bool saved = calendar::workweek::include_weekends();
  // With the mode forced to false here, a true read after run_startup shows that start-up changed
  // it.
  calendar::workweek::set_include_weekends(false);
  lc.run_startup(ctx, false);
  // Read before the saved mode goes back. The expectations come last, after the capture that
  // refers to local variables is removed.
  bool loaded = calendar::workweek::include_weekends();
  calendar::workweek::set_include_weekends(saved);
  lc.run_shutdown(ctx);
  core::log::remove_capture(id);

  EXPECT_TRUE(loaded);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Working week: weekends count as workdays"), lines.end());
}

}  // namespace
