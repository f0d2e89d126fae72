// Snapshots, the baseline pin and templates against a real database: pruning of automatic
// snapshots in a fixed order when their times tie, restore, the pin's payload and its refusals.
#include "documents/snapshots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "core/clock.h"
#include "core/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "documents/templates.h"
#include "support/temp_db.h"
#include "support/test_clock.h"

namespace {


// Gives each test its own database under a fixed clock. Scenario 1 holds one project with two
// epics and one task; scenario 2 has no content and serves as the wrong owner or a taken name.
// Tests change data through write, which commits, and check errors through refusal, which does
// not.
class SnapshotsTest : public ::testing::Test {
 protected:
  SnapshotsTest() {
    // The test clock goes in first, so that times taken during the migrations and seeding come
    // from it as well.
    core::set_clock(&clock);
    app::register_schema();
    db::run_migrations(tdb.pool());
    auto s = tdb.session();
    db::UntrackedScope u(s);
    // Parents come before the rows that refer to them: scenario, project, epic, task. Epic 31 has
    // no dates, so the baseline test can see how missing dates are carried.
    for (const char* q :
         {"INSERT INTO scenarios (id, name, description) VALUES (1, 'Plan', 'Main line'), (2, 'Other', NULL)",
          "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1)",
          "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (3, 'Apollo', 1, '2026-03-02', "
          "'2026-03-31')",
          "INSERT INTO epics (id, project_id, name, start_date, end_date) VALUES (30, 3, 'Design', '2026-03-02', "
          "'2026-03-13'), (31, 3, 'Build', NULL, NULL)",
          "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date) VALUES (100, 3, 30, 'Sketch', "
          "'2026-03-02', '2026-03-06')"})
      s.exec(q);
    s.commit();
  }
  // The destructor body runs before the members are destroyed, so the global clock pointer is
  // reset while the clock it points to still exists.
  ~SnapshotsTest() override { core::set_clock(nullptr); }

  // Runs fn in a write session of its own and commits once it has returned; if fn throws, the
  // commit is not reached. The result is kept in a variable, so fn must return a value, which is
  // why callers with nothing to report return 0.
  template <class Fn>
  auto write(Fn&& fn) {
    db::Session s(tdb.pool(), db::Access::Write);
    auto out = fn(s);
    s.commit();
    return out;
  }

  // Returns the core::Error that fn throws and lets other exceptions through to the test. When
  // nothing is thrown it records a failure and returns a placeholder error, so the caller's
  // comparisons still have something to read. The session is not committed either way.
  template <class Fn>
  core::Error refusal(Fn&& fn) {
    db::Session s(tdb.pool(), db::Access::Write);
    try {
      fn(s);
    } catch (const core::Error& e) {
      return e;
    }
    ADD_FAILURE() << "no refusal";
    return core::Error(core::ErrorKind::Internal, "none");
  }

  // Reads the first value of the result as an integer, so it also serves to fetch a single id. The
  // query must yield a row, because the result is dereferenced without a check.
  std::int64_t count(const std::string& q) {
    auto s = tdb.session();
    return s.query_value(q)->as_int();
  }

  // A wall clock that stands still until the test moves it, so snapshots share one created_at.
  qvtest::TestClock clock{qvtest::utc(2026, 3, 2, 9)};
  qvtest::TempDb tdb;
};

TEST_F(SnapshotsTest, AutomaticSnapshotsArePrunedToTheNewestTwentyButNeverThePinnedOne) {
  auto snap = [&](const std::string& name, const std::string& kind) {
    return write([&](db::Session& s) { return documents::create_snapshot_row(s, 1, name, kind); });
  };
  auto pinned = snap("pinned", "auto");
  // The pinned snapshot is the oldest automatic one, so by age alone it would be the first to go.
  write([&](db::Session& s) { return documents::set_baseline(s, 1, pinned); });
  auto manual = snap("kept", "weekly");  // an unknown kind is stored as manual
  std::vector<std::int64_t> autos;
  // Twenty-one is one over the limit, so "auto 0" is dropped and 1 to 20 stay. The pinned snapshot
  // does not use up one of the twenty places: if it did, "auto 1" would go too and the list would
  // hold 21.
  for (int i = 0; i < 21; ++i) autos.push_back(snap("auto " + std::to_string(i), "auto"));
  // Every snapshot has the same created_at: the order falls to the id.
  auto list = write([](db::Session& s) { return documents::list_snapshots(s, 1); });
  ASSERT_EQ(list.size(), 22u);  // pinned + manual + the newest 20 automatic ones
  EXPECT_EQ(list.front().id, autos.back());
  for (const auto& i : list) EXPECT_NE(i.id, autos.front());
  bool has_pinned = false;
  for (const auto& i : list) {
    if (i.id == pinned) {
      has_pinned = true;
      EXPECT_TRUE(i.is_baseline);
    }
    if (i.id == manual) EXPECT_EQ(i.kind, "manual");
  }
  EXPECT_TRUE(has_pinned);
  EXPECT_EQ(list.front().created_at, "2026-03-02T09:00:00Z");
}

TEST_F(SnapshotsTest, RestoreReplacesTheContentAndClearsThePin) {
  // The snapshot is taken before the rename below, so it still holds the name Sketch.
  auto id = write([](db::Session& s) { return documents::create_snapshot_row(s, 1, "before", "manual"); });
  {
    auto s = tdb.session();
    db::UntrackedScope u(s);
    s.exec("UPDATE tasks SET name = 'Renamed' WHERE id = 100");
    s.commit();
  }
  auto first = write([&](db::Session& s) { return documents::restore_snapshot(s, 1, id); });
  EXPECT_FALSE(first.baseline_cleared);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 1);
  write([&](db::Session& s) { return documents::set_baseline(s, 1, id); });
  // The same snapshot is restored a second time, which shows that a restore does not use it up.
  // The difference from the first run is the pin, and that is what the flag reports.
  auto second = write([&](db::Session& s) { return documents::restore_snapshot(s, 1, id); });
  EXPECT_TRUE(second.baseline_cleared);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenario_baselines"), 0);
  // Clearing the pin leaves the snapshot itself in place, and the two restores have added none of
  // their own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenario_snapshots"), 1);

  // The snapshot exists but belongs to scenario 1; asked for through scenario 2 it is reported as
  // if it were absent.
  auto other = refusal([&](db::Session& s) { documents::restore_snapshot(s, 2, id); });
  EXPECT_EQ(other.kind(), core::ErrorKind::NotFound);
  EXPECT_EQ(other.message(), "Snapshot not found");
  // Scenario 99 does not exist while the snapshot does, so the message must name the scenario.
  EXPECT_EQ(refusal([&](db::Session& s) { documents::restore_snapshot(s, 99, id); }).message(), "Scenario not found");
}

TEST_F(SnapshotsTest, BaselinePayloadPinRulesAndMissingRows) {
  // A scenario without a pin is no error: the payload comes back without a snapshot and with
  // nothing counted as missing.
  auto empty = write([](db::Session& s) { return documents::get_baseline(s, 1); });
  EXPECT_FALSE(empty.snapshot);
  EXPECT_TRUE(empty.epics.empty());
  EXPECT_EQ(empty.missing_count, 0);

  auto id = write([](db::Session& s) { return documents::create_snapshot_row(s, 1, "base", "manual"); });
  auto pinned = write([&](db::Session& s) { return documents::set_baseline(s, 1, id); });
  ASSERT_TRUE(pinned.snapshot);
  EXPECT_EQ(pinned.snapshot->name, "base");
  EXPECT_EQ(pinned.pinned_at, "2026-03-02T09:00:00Z");
  // Epic 31 gets an entry although it has no dates. The size is asserted before the lookups by id,
  // since indexing a map with an absent key would add an empty entry and the check on 31 would
  // then pass for the wrong reason.
  ASSERT_EQ(pinned.epics.size(), 2u);
  EXPECT_EQ(pinned.epics["30"].start_date, "2026-03-02");
  EXPECT_FALSE(pinned.epics["31"].end_date);
  EXPECT_EQ(pinned.tasks["100"].end_date, "2026-03-06");
  EXPECT_EQ(pinned.missing_count, 0);

  // Pinning the same snapshot again keeps the first time.
  *clock.wall += std::chrono::hours{1};
  // The clock now stands at 10:00, so a pin that was written afresh would show that hour instead
  // of 09:00.
  auto again = write([&](db::Session& s) { return documents::set_baseline(s, 1, id); });
  EXPECT_EQ(again.pinned_at, "2026-03-02T09:00:00Z");

  {
    auto s = tdb.session();
    db::UntrackedScope u(s);
    s.exec("DELETE FROM epics WHERE id = 31");
    s.commit();
  }
  // The pin still holds two epics and one task, and one of those epics no longer has a live row.
  // The count follows the deletion without a new pin.
  EXPECT_EQ(write([](db::Session& s) { return documents::get_baseline(s, 1); }).missing_count, 1);

  // A corrupt snapshot is refused before anything is pinned.
  auto bad = write([](db::Session& s) {
    // The array is left unclosed, so the text does not parse as JSON.
    s.exec("INSERT INTO scenario_snapshots (scenario_id, name, created_at, kind, data) VALUES (1, 'bad', "
           "'2026-03-02T09:00:00Z', 'manual', '[1, 2')");
    return s.last_insert_id();
  });
  auto e = refusal([&](db::Session& s) { documents::set_baseline(s, 1, bad); });
  EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
  EXPECT_EQ(e.message(), "Snapshot data is corrupted");
  // The refused call has left the earlier pin in place.
  EXPECT_EQ(count("SELECT snapshot_id FROM scenario_baselines WHERE scenario_id = 1"), id);
  EXPECT_EQ(refusal([&](db::Session& s) { documents::restore_snapshot(s, 1, bad); }).message(),
            "Snapshot data is corrupted");

  // The pinned snapshot cannot go until it is unpinned.
  auto pinned_delete = refusal([&](db::Session& s) { documents::delete_snapshot(s, 1, id); });
  EXPECT_EQ(pinned_delete.kind(), core::ErrorKind::Conflict);
  // The next check dereferences the payload, so the test must stop here if there is none.
  ASSERT_NE(pinned_delete.payload(), nullptr);
  EXPECT_EQ((*pinned_delete.payload())["code"], "baseline_pinned");
  write([](db::Session& s) {
    documents::clear_baseline(s, 1);
    return 0;
  });
  write([&](db::Session& s) {
    documents::delete_snapshot(s, 1, id);
    return 0;
  });
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenario_snapshots WHERE id = " + std::to_string(id)), 0);
}

TEST_F(SnapshotsTest, TemplatesCarryAScenarioIntoNewOnes) {
  documents::TemplateCreate in;
  in.name = "Starter";
  auto t = write([&](db::Session& s) { return documents::create_template(s, 1, in); });
  EXPECT_EQ(t.description, "Main line");  // the scenario's description when none is given
  // The second attempt comes from scenario 2, so template names are unique across scenarios and
  // not just within one.
  EXPECT_EQ(refusal([&](db::Session& s) { documents::create_template(s, 2, in); }).message(),
            "Template name already exists");

  planning::ScenarioCreate taken;
  taken.name = "Other";
  // "Other" is the name of the seeded scenario 2.
  auto e = refusal([&](db::Session& s) { documents::apply_template(s, t.id, taken); });
  EXPECT_EQ(e.message(), "Scenario name already exists");
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenarios"), 2);

  planning::ScenarioCreate fresh;
  fresh.name = "From template";
  auto made = write([&](db::Session& s) { return documents::apply_template(s, t.id, fresh); });
  // No colour was set in the request, so this is the one a new scenario receives by default.
  EXPECT_EQ(made.color, "#0891b2");
  // Tasks reach their scenario through the project, and the copy is looked up by name because its
  // id is not known here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = " +
                  std::to_string(made.id) + " AND t.name = 'Sketch'"),
            1);
  // The name "From template" is taken by now, so this message also shows that the template is
  // looked up before the name is checked.
  EXPECT_EQ(refusal([&](db::Session& s) { documents::apply_template(s, 999, fresh); }).message(), "Template not found");
}

}  // namespace
