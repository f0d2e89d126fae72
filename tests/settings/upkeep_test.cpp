#include "settings/upkeep.h"

#include <gtest/gtest.h>

#include "db/migrations.h"
#include "settings/store.h"
#include "support/temp_db.h"

namespace {

class CritiqueMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { settings::register_settings_upkeep(); }
  void TearDown() override { db::unregister_repair(settings::kCritiqueMarker); }

  void set(const std::string& key, const std::string& value) {
    auto s = tdb.session();
    settings::put_raw(s, key, value);
    s.commit();
  }
  std::optional<std::string> get(const std::string& key) {
    auto s = tdb.session();
    return settings::get_raw(s, key);
  }
  qvtest::TempDb tdb;
};

TEST_F(CritiqueMigrationTest, TurnsAnOldOnIntoAutoOnceOnly) {
  db::run_migrations(tdb.pool());  // fresh database: no row to migrate, the marker is written
  EXPECT_EQ(get(std::string(settings::kCritiqueMarker)), "1");

  auto s = tdb.session();
  s.exec("DELETE FROM settings WHERE key = ?", settings::kCritiqueMarker);
  s.commit();
  set("llm_critique_enabled", "1");
  set("chat_show_llm_payload", "1");
  db::run_migrations(tdb.pool());
  EXPECT_EQ(get("llm_critique_enabled"), "auto");
  EXPECT_EQ(get("chat_show_llm_payload"), "1");
  EXPECT_EQ(get(std::string(settings::kCritiqueMarker)), "1");

  // A later explicit "1" is the user's choice and stays.
  set("llm_critique_enabled", "1");
  db::run_migrations(tdb.pool());
  EXPECT_EQ(get("llm_critique_enabled"), "1");
}

TEST_F(CritiqueMigrationTest, LeavesOtherValuesAlone) {
  db::run_migrations(tdb.pool());
  auto s = tdb.session();
  s.exec("DELETE FROM settings WHERE key = ?", settings::kCritiqueMarker);
  s.commit();
  set("llm_critique_enabled", "0");
  db::run_migrations(tdb.pool());
  EXPECT_EQ(get("llm_critique_enabled"), "0");
}

}  // namespace
