// Backups and the live restore over real database files in temporary folders.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/composition.h"
#include "calendar/workweek.h"
#include "core/clock.h"
#include "core/gate.h"
#include "db/file_database.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/backup.h"
#include "history/restore.h"
#include "jobs/loop.h"
#include "settings/secrets.h"
#include "support/temp_db.h"
#include "support/test_clock.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
namespace bk = history::backup;
namespace rs = history::restore;
using db::FileDatabase;

// Freezes the test clock at 2026-03-14 10:15 UTC while the object lives, so two backups made in
// one test get the same time stamp and must be told apart by a suffix.
struct ScopedFixedClock : qvtest::ScopedTestClock {
  ScopedFixedClock() : ScopedTestClock(qvtest::TestClock(qvtest::utc(2026, 3, 14, 10, 15))) {}
};

// The code of a backup-style refusal (detail.code), or "" for anything else.
template <class F>
std::string refusal_code(F&& f, std::string* message = nullptr, Json* detail = nullptr) {
  // Exceptions other than core::Error are not caught here and fail the test by themselves. When f
  // returns normally the result is the empty string, so a refusal that fails to happen shows up as
  // a mismatch with the expected code.
  try {
    f();
  } catch (const core::Error& e) {
    if (message) *message = e.message();
    // An error without an object payload has no code to read. It comes back as "uncoded: " plus
    // its message, which cannot equal an expected code and shows the real error in the test
    // output.
    if (e.payload() && e.payload()->is_object()) {
      if (detail) *detail = *e.payload();
      return (*e.payload())["code"].get<std::string>();
    }
    return "uncoded: " + e.message();
  }
  return "";
}

// Binary mode keeps the bytes as given on every platform, and the stream is closed on return, so
// the file is complete when the caller goes on.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}


class BackupTest : public ::testing::Test {
 protected:
  // The tables have to exist before the rows go in, so the migrations run first. Later tests rely
  // on these rows by number: project 3 is Apollo in scenario 1, and it is the one project until a
  // test adds more.
  BackupTest() {
    app::register_schema();
    db::run_migrations(tdb.pool());
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Live plan')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (3, 'Apollo', 1)"});
    calendar::workweek::set_include_weekends(false);
  }
  // The gate and the weekend setting are reached through free functions and outlive the fixture.
  // Resetting them here keeps a test that stopped halfway, for instance with the gate closed, from
  // spoiling the next one in the same process.
  ~BackupTest() override {
    core::maintenance_gate().open();
    calendar::workweek::set_include_weekends(false);
  }

  // Runs the statements in one session with a single commit at the end, which is not reached if
  // one of them throws. The untracked scope keeps these writes out of the audit log, which is why
  // tests can expect zero audit rows after the setup.
  void sql(const std::vector<std::string>& statements) {
    auto s = tdb.session();
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // Opens a session of its own, so it sees what other sessions have committed. A query without a
  // row gives a null Json, which lets a test tell a missing setting from one stored as empty text.
  Json value(const std::string& q) {
    auto s = tdb.session();
    auto v = s.query_value(q);
    return v ? db::to_json(*v) : Json();
  }
  // Every row of the planning tables and settings, as text: "the data" compared across a restore.
  std::string dump() {
    std::string out;
    auto s = tdb.session();
    for (const char* t : {"scenarios", "employees", "projects", "tasks", "settings", "undo_entries", "audit_log"}) {
      out += std::string(t) + ":";
      // Sorting by the first column makes equal data give equal text, whatever order the rows have
      // in the file after a restore.
      for (auto& r : s.query(std::string("SELECT * FROM ") + t + " ORDER BY 1")) {
        for (auto& v : r.values()) out += db::to_json(v).dump() + "|";
        out += "\n";
      }
    }
    return out;
  }
  fs::path dir() { return tdb.dir(); }
  // A complete backup of the live database under a fixed name, edited by the callback.
  fs::path backup_with(const std::function<void(FileDatabase&)>& edit = {}, const std::string& name = "up.db") {
    // The backup is made by the real backup code, so it carries the meta rows and the version
    // 3.3.3, and then gets a name the test can know in advance. Calling this twice with one name
    // replaces the earlier file.
    auto made = bk::create_backup_file(tdb.pool(), dir(), "made-", "3.3.3");
    fs::path p = dir() / name;
    fs::rename(made.path, p);
    if (edit) {
      // The connection is closed at the end of this block, before the path is returned. For a file
      // switched to WAL mode that matters: closing the last connection moves the log into the main
      // file, so the caller gets one complete file.
      FileDatabase f(p, FileDatabase::Mode::ReadWrite);
      edit(f);
    }
    return p;
  }
  // The app version equals the one written by backup_with, so an unedited backup is never refused
  // as newer. The short drain timeout means a test with a busy gate waits about 0.3 seconds.
  rs::Options options() {
    rs::Options o;
    o.app_version = "3.3.3";
    o.configured_data_dir = dir();
    o.drain_timeout_s = 0.3;
    return o;
  }

  // Each test gets a fixture object of its own and so a database of its own. It is built before
  // the constructor body runs and destroyed after the destructor body.
  TempDb tdb;
};

TEST_F(BackupTest, BackupFileIsCompleteRollbackJournalCopyWithMetaRowsAndSuffixedNames) {
  ScopedFixedClock clock;
  TempDir folder;
  auto a = bk::create_backup_file(tdb.pool(), folder.path(), bk::kBackupPrefix, "3.3.3");
  // The clock stands still, so this second backup meets a name already taken and gets "-2" instead
  // of replacing the first.
  auto b = bk::create_backup_file(tdb.pool(), folder.path(), bk::kBackupPrefix, "3.3.3");
  // The name uses local time while created_at is UTC. Taking the expected stamp from local_stamp
  // keeps the test independent of the machine's time zone.
  const std::string stamp = bk::local_stamp(*clock.clock.wall);
  EXPECT_EQ(a.file, "quorvin-backup-" + stamp + ".db");
  EXPECT_EQ(b.file, "quorvin-backup-" + stamp + "-2.db");
  EXPECT_EQ(a.created_at, "2026-03-14T10:15:00+00:00");
  EXPECT_EQ(a.size_bytes, static_cast<std::int64_t>(fs::file_size(a.path)));
  EXPECT_FALSE(fs::exists(folder.path() / ("." + a.file + ".partial")));
  EXPECT_FALSE(fs::exists(a.path.string() + "-wal"));

  FileDatabase f(a.path, FileDatabase::Mode::ReadOnly);
  // In "delete" mode the file needs no log beside it, so copying this one file copies all the
  // data.
  EXPECT_EQ(*f.query("PRAGMA journal_mode")[0][0].if_text(), "delete");
  EXPECT_EQ(*f.query("SELECT name FROM projects WHERE id = 3")[0][0].if_text(), "Apollo");
  // An underscore matches any character in LIKE, so it is escaped to be taken literally. Sorting
  // by key puts the version row first and the creation time second.
  auto meta = f.query("SELECT key, value FROM settings WHERE key LIKE '\\_backup\\_meta\\_%' ESCAPE '\\' ORDER BY key");
  // Stops the test here on a wrong count, as the next lines index both rows.
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(*meta[0][1].if_text(), "3.3.3");
  EXPECT_EQ(*meta[1][1].if_text(), "2026-03-14T10:15:00+00:00");
  // The live database never gets the meta rows.
  EXPECT_TRUE(value("SELECT value FROM settings WHERE key = '_backup_meta_app_version'").is_null());

  // Pruning to one keeps the "-2" file: it is the newer of the two.
  EXPECT_EQ(bk::prune_folder(folder.path(), bk::kBackupPrefix, 1), std::vector<std::string>{a.file});
  EXPECT_TRUE(fs::exists(b.path));
}

TEST_F(BackupTest, PruningTouchesOnlyItsOwnNamesAndStalePartials) {
  TempDir folder;
  const auto& d = folder.path();
  // Four of these names are finished backups. The others miss the pattern in one place: a further
  // extension, seven digits in the date or in the time, or something before the prefix. The dot
  // names are partial files, one of them under a different prefix.
  for (const char* n : {"quorvin-backup-20260101-090000.db", "quorvin-backup-20260101-090000-3.db",
                        "quorvin-backup-20260101-090000-10.db", "quorvin-backup-20251231-235959.db",
                        "quorvin-backup-20260101-090000.db.bak", "quorvin-backup-2026011-090000.db",
                        "quorvin-backup-20260101-0900001.db", "my-quorvin-backup-20200101-000000.db", "notes.txt",
                        ".quorvin-backup-20260101-090000.db.partial", ".quorvin-backup-20260102-090000.db.partial",
                        ".other-20200101-000000.db.partial"})
    write_text(d / n, "x");
  // Age decides whether a partial file is stale. The two set back by two hours count as old; the
  // one left fresh could belong to a backup still being written, so it has to stay.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(d / ".quorvin-backup-20260101-090000.db.partial", old);
  fs::last_write_time(d / ".other-20200101-000000.db.partial", old);

  // Keeping two of the four backups leaves "-10" and "-3", as a name without a suffix is the
  // oldest of its second. Plain text order would get this wrong: "." sorts after "-", so the name
  // without a suffix would look newest. The stale partial is removed besides and does not count
  // towards the two.
  auto deleted = bk::prune_folder(d, bk::kBackupPrefix, 2);
  // The order of the returned names is not part of what is checked, so they are sorted; the
  // leading dot then comes first.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{".quorvin-backup-20260101-090000.db.partial",
                                               "quorvin-backup-20251231-235959.db",
                                               "quorvin-backup-20260101-090000.db"}));
  for (const char* kept : {"quorvin-backup-20260101-090000-3.db", "quorvin-backup-20260101-090000-10.db",
                           "quorvin-backup-20260101-090000.db.bak", "quorvin-backup-2026011-090000.db",
                           "quorvin-backup-20260101-0900001.db", "my-quorvin-backup-20200101-000000.db", "notes.txt",
                           ".quorvin-backup-20260102-090000.db.partial", ".other-20200101-000000.db.partial"})
    EXPECT_TRUE(fs::exists(d / kept)) << kept;
}

TEST_F(BackupTest, LeftoverSweepDeletesCrashLeftoversOnly) {
  TempDir folder;
  const auto& d = folder.path();
  // Leftovers are matched together with their companions: the "-wal" and "-shm" files of SQLite
  // and a ".tmp" file. The name with two dots is the partial file of a download copy, whose own
  // name already starts with a dot.
  std::vector<std::string> gone = {".download-quorvin-backup-20260101-090000.db",
                                   ".download-quorvin-backup-20260101-090000.db-wal",
                                   ".restore-upload-0123456789abcdef0123456789abcdef.db",
                                   ".restore-upload-0123456789abcdef0123456789abcdef.db-shm",
                                   ".restore-upload-0123456789abcdef0123456789abcdef.db.tmp",
                                   "..download-quorvin-backup-20260101-090000.db.partial",
                                   ".pre-restore-20260101-090000.db.partial"};
  // Finished safety copies and backups stay, as do the database and its log.
  // ".restore-upload-xyz.db" stays because its middle part is not 32 hex digits as in the names
  // above.
  std::vector<std::string> kept = {"quorvin.db", "quorvin.db-wal", "pre-restore-20260101-090000.db",
                                   "quorvin-backup-20260101-090000.db", ".restore-upload-xyz.db", "secrets.key"};
  // These files are brand new and still have to go: unlike pruning, the sweep does not wait for a
  // file to become old.
  for (auto& n : gone) write_text(d / n, "x");
  for (auto& n : kept) write_text(d / n, "x");
  EXPECT_EQ(bk::sweep_leftovers(d), static_cast<int>(gone.size()));
  for (auto& n : gone) EXPECT_FALSE(fs::exists(d / n)) << n;
  for (auto& n : kept) EXPECT_TRUE(fs::exists(d / n)) << n;
  // A folder that does not exist counts as nothing to sweep and does not throw.
  EXPECT_EQ(bk::sweep_leftovers(d / "missing"), 0);
}

TEST_F(BackupTest, ConfigurationIsCheckedInOrderAndStored) {
  TempDir folder;
  write_text(folder.path() / "file.txt", "x");
  // The fields of the configuration are, in order: automatic backups on or off, folder, interval
  // in hours, and number of backups to keep.
  struct Case {
    bk::BackupConfig in;
    std::string code;
  };
  const std::string abs = folder.path().string();
  // Several cases break more than one rule, and the expected code shows which check comes first.
  // The 501 letters are also a relative path, but the length is reported. The folder cases with 0
  // and 0 have a bad interval and a bad keep count too, yet the folder is reported. An empty
  // folder is refused with automatic backups on; with them off, the check moves on to the
  // interval.
  std::vector<Case> cases = {
      {{true, std::string(501, 'a'), 0, 0}, "folder_too_long"},
      {{false, "relative/path", 0, 0}, "folder_not_absolute"},
      {{false, abs + "/nope", 0, 0}, "folder_missing"},
      {{false, abs + "/file.txt", 0, 0}, "folder_not_dir"},
      {{true, "   ", 24, 10}, "folder_required"},
      {{false, "", 0, 10}, "interval_out_of_range"},
      {{false, "", 169, 10}, "interval_out_of_range"},
      {{false, abs, 24, 0}, "keep_out_of_range"},
      {{false, abs, 24, 101}, "keep_out_of_range"},
  };
  for (const auto& c : cases) {
    auto s = tdb.session();
    // The folder is cut to 40 characters in the failure text, since one case has 501.
    EXPECT_EQ(refusal_code([&] { bk::write_config(s, c.in); }), c.code) << c.in.folder.substr(0, 40);
  }
  {
    auto s = tdb.session();
    // The spaces around the path are trimmed before it is checked and stored; with them the path
    // would not count as absolute.
    auto out = bk::write_config(s, {true, "  " + abs + "  ", 6, 3});
    // The commit is needed because value() below reads through another session and would not see
    // the row before it.
    s.commit();
    EXPECT_TRUE(out.auto_enabled);
    EXPECT_EQ(out.folder, abs);
    EXPECT_EQ(out.interval_hours, 6);
    EXPECT_EQ(out.keep, 3);
  }
  // Settings are stored as text, so the switch is read back as "1" and not as true.
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_auto_enabled'"), "1");
  // Nothing of the probe is left, and the settings write is no user action.
  for (auto& e : fs::directory_iterator(folder.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".quorvin-write-probe-", 0), std::string::npos);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(BackupTest, FolderNotWritableIsRefused) {
  // A folder nobody can create files in, root included.
  auto s = tdb.session();
  // /proc is absolute, exists and is a directory, so it passes the earlier folder checks and fails
  // when a file is created in it. The folder is tried out even though automatic backups are off
  // here.
  EXPECT_EQ(refusal_code([&] { bk::write_config(s, {false, "/proc", 24, 10}); }), "folder_not_writable");
}

TEST_F(BackupTest, StatusDueTimesAndStoredValueRules) {
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + std::chrono::hours(12);
  // Stored values are read leniently: " 1 " counts as on, while an interval of 500 and a keep
  // count of "x" fall back to 24 and 10 instead of raising an error.
  std::map<std::string, std::string> rows = {{"backup_auto_enabled", " 1 "}, {"backup_folder", "/b"},
                                             {"backup_interval_hours", "500"}, {"backup_keep", "x"}};
  auto st = bk::status_from(rows, true, now);
  EXPECT_EQ(st.interval_hours, 24);
  EXPECT_EQ(st.keep, 10);
  EXPECT_EQ(st.next_due_at, "2026-03-14T12:00:00+00:00");  // never backed up: due now
  EXPECT_FALSE(st.last_at);
  EXPECT_TRUE(bk::auto_backup_due(rows, now));

  // A stored time without a zone is read as UTC and its fraction is dropped. With the interval of
  // 24 hours, 11:30 on the 14th gives 11:30 on the 15th, so at 12:00 on the 14th nothing is due.
  rows["backup_last_at"] = "2026-03-14 11:30:00.250000";
  // An empty file name is reported as no file at all.
  rows["backup_last_file"] = "";
  st = bk::status_from(rows, true, now);
  EXPECT_EQ(st.last_at, "2026-03-14T11:30:00+00:00");
  EXPECT_EQ(st.next_due_at, "2026-03-15T11:30:00+00:00");
  EXPECT_FALSE(st.last_file);
  EXPECT_FALSE(bk::auto_backup_due(rows, now));
  rows["backup_last_at"] = "2026-03-13T13:00:00+01:00";  // 12:00 UTC: exactly one interval ago
  // The exact moment counts as due: 12:00 UTC on the 13th plus 24 hours is 12:00 on the 14th,
  // which equals now.
  EXPECT_TRUE(bk::auto_backup_due(rows, now));
  EXPECT_EQ(bk::status_from(rows, true, now).next_due_at, "2026-03-14T12:00:00+00:00");

  // Without a folder there is no due time and nothing is due, although the switch is still on.
  rows["backup_folder"] = "";
  EXPECT_FALSE(bk::status_from(rows, true, now).next_due_at);
  EXPECT_FALSE(bk::auto_backup_due(rows, now));
}

TEST_F(BackupTest, FolderBackupRecordsSuccessAndFailure) {
  TempDir folder;
  EXPECT_EQ(refusal_code([&] { bk::run_folder_backup(tdb.pool(), "3.3.3"); }), "folder_not_configured");
  // The folder is written straight into the settings because write_config would refuse one that
  // does not exist. This stands for a folder that vanished after it was configured.
  sql({"INSERT INTO settings (key, value) VALUES ('backup_folder', '" + (folder.path() / "gone").string() + "')",
       "INSERT INTO settings (key, value) VALUES ('backup_keep', '1')"});
  std::string message;
  EXPECT_EQ(refusal_code([&] { bk::run_folder_backup(tdb.pool(), "3.3.3"); }, &message), "backup_failed");
  EXPECT_EQ(message.rfind("Backup to " + (folder.path() / "gone").string() + " failed: ", 0), 0u) << message;
  // The text given to the caller is also stored, so the failure can still be shown later.
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_last_error'"), message);

  // Points the setting at a folder that exists, so the same call now succeeds and must clear the
  // stored error.
  sql({"UPDATE settings SET value = '" + folder.path().string() + "' WHERE key = 'backup_folder'"});
  auto run = bk::run_folder_backup(tdb.pool(), "3.3.3");
  EXPECT_TRUE(fs::exists(run.path));
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_last_file'"), run.file);
  // Success sets the error to empty text and keeps the row; a deleted row would read as null here.
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_last_error'"), "");
  // The bookkeeping after a backup is neither a user action in the audit log nor something to
  // undo.
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM undo_entries"), 0);

  // Another holder of the lock makes the next one fail fast.
  bk::BackupLock held;
  // Getting the lock here also shows that the runs above, the failed one included, gave it back.
  ASSERT_TRUE(held.owns());
  // This same thread holds the lock, so a backup that waited for it would hang the test. It has to
  // refuse at once, and so does the download copy.
  EXPECT_EQ(refusal_code([&] { bk::run_folder_backup(tdb.pool(), "3.3.3"); }), "backup_busy");
  EXPECT_EQ(refusal_code([&] { bk::make_download_copy(tdb.pool(), "3.3.3"); }), "backup_busy");
}

TEST_F(BackupTest, AutomaticLoopBacksUpWhenDueAndSkipsItsTurnWhileTheGateIsClosed) {
  TempDir folder;
  sql({"INSERT INTO settings (key, value) VALUES ('backup_auto_enabled', '1'), ('backup_folder', '" +
       folder.path().string() + "')"});
  // Counts the files ending in ".db", adding one for each true comparison.
  auto files = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(folder.path())) n += e.path().extension() == ".db";
    return n;
  };
  // Runs the loop for a fixed number of waits instead of real time. The callback stands in for the
  // timed wait: before_turn is called on the loop's thread ahead of each turn, and the first false
  // answer ends the loop. The local variables are captured by reference, so this must not return
  // before the loop has finished.
  auto run_loop = [&](int turns, const std::function<void(int)>& before_turn) {
    int waits = 0;
    auto loop = bk::make_auto_backup_loop(tdb.pool_ptr(), "3.3.3",
                                          [&](const std::stop_token&, std::chrono::duration<double>) {
                                            if (waits < turns) before_turn(waits);
                                            // With two turns the answers are true, true, false:
                                            // the counter is compared first and raised afterwards.
                                            return waits++ < turns;
                                          });
    loop->start();
    while (!loop->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counts the turns that really ran. One skipped because of the closed gate is not included.
    return loop->turns();
  };
  // First turn while a restore holds the gate: skipped; the second one backs up.
  core::maintenance_gate().close();
  // Wait 0 leaves the gate closed, so that turn is skipped; wait 1 opens it, so the next turn
  // runs. Two waits therefore give one turn and one file.
  EXPECT_EQ(run_loop(2, [](int wait) {
              if (wait == 1) core::maintenance_gate().open();
            }),
            1);
  EXPECT_EQ(files(), 1);
  EXPECT_FALSE(value("SELECT value FROM settings WHERE key = 'backup_last_at'").is_null());
  // Backed up a moment ago: not due again.
  run_loop(1, [](int) {});
  EXPECT_EQ(files(), 1);
  // Another backup holding the lock is no failure worth recording.
  sql({"UPDATE settings SET value = '2000-01-01T00:00:00+00:00' WHERE key = 'backup_last_at'"});
  {
    bk::BackupLock held;
    // The backup is overdue by now, so the loop does try, but the lock is held by this thread. The
    // turn must pass without a new file and without a stored error.
    run_loop(1, [](int) {});
  }
  EXPECT_EQ(files(), 1);
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_last_error'"), "");
}

TEST_F(BackupTest, NotFileBackedDatabaseIsRefused) {
  // An in-memory database has no file to copy. Nothing was migrated or configured in it, yet the
  // refusal is not_file_backed and not folder_not_configured, so this check comes before the
  // settings.
  auto mem = db::Pool::open("sqlite://");
  EXPECT_EQ(refusal_code([&] { bk::run_folder_backup(*mem, "3.3.3"); }), "not_file_backed");
  EXPECT_EQ(refusal_code([&] { bk::make_download_copy(*mem, "3.3.3"); }), "not_file_backed");
}

TEST(BackupVersions, ComparedAsTuplesOfLeadingDigits) {
  EXPECT_GT(rs::compare_versions("3.4.0", "3.3.3"), 0);
  EXPECT_EQ(rs::compare_versions("3.3.3", "3.3.3"), 0);
  // The shorter version is filled up with zeros, so 3.3 equals 3.3.0.
  EXPECT_EQ(rs::compare_versions("3.3", "3.3.0"), 0);
  // Each part counts up to its first character that is no digit: "3rc1" becomes 3, and 3.3.3 is
  // below 3.3.4.
  EXPECT_LT(rs::compare_versions("3.3.3rc1", "3.3.4"), 0);
  // A part without leading digits counts as 0, so "3.x.3" equals 3.0.3.
  EXPECT_EQ(rs::compare_versions("3.x.3", "3.0.3"), 0);
  // The parts are compared as numbers; as text "10" would come before "9".
  EXPECT_GT(rs::compare_versions("10.0", "9.9.9"), 0);
  // Both kinds of slash end a folder name, whatever system the app runs on, since an uploaded name
  // can come from a different one.
  EXPECT_EQ(rs::base_name("C:\\Users\\me\\plan.db"), "plan.db");
  EXPECT_EQ(rs::base_name("a/b/plan.db"), "plan.db");
}

TEST_F(BackupTest, RefusedFilesLeaveTheLiveDataUnchanged) {
  sql({"INSERT INTO employees (id, name, email, scenario_id) VALUES (11, 'Bo', 'bo@x', 1)"});
  struct Case {
    std::string name;
    // The file is built when its case is run, not when the list is filled.
    std::function<fs::path()> make;
    std::string code;
    std::string message;  // empty: not checked
  };
  std::vector<Case> cases;
  cases.push_back({"text file", [&] {
                     write_text(dir() / "t.db", "just some words, no database here");
                     return dir() / "t.db";
                   },
                   "not_sqlite", "This file is not a Quorvin backup (not an SQLite database)."});
  cases.push_back({"empty file", [&] {
                     write_text(dir() / "e.db", "");
                     return dir() / "e.db";
                   },
                   "not_sqlite", "This file is not a Quorvin backup (not an SQLite database)."});
  cases.push_back({"truncated", [&] {
                     auto p = backup_with([](FileDatabase& f) {
                       // The 3000 rows of 120 characters come to about 360 KB. Cutting the file in
                       // half then loses many pages but keeps the header, so it is still
                       // recognised as SQLite and refused as corrupt.
                       f.exec("CREATE TABLE bulk (v TEXT)");
                       f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                              "INSERT INTO bulk SELECT hex(randomblob(60)) FROM n");
                     }, "trunc.db");
                     fs::resize_file(p, fs::file_size(p) / 2);
                     return p;
                   },
                   "corrupt", ""});
  cases.push_back({"foreign schema", [&] {
                     FileDatabase f(dir() / "foreign.db", FileDatabase::Mode::Create);
                     // One of the required tables is present, so the message has to list just the
                     // other four.
                     f.exec("CREATE TABLE projects (id INTEGER PRIMARY KEY)");
                     f.exec("CREATE TABLE recipes (id INTEGER PRIMARY KEY)");
                     return dir() / "foreign.db";
                   },
                   "wrong_schema",
                   "This SQLite file is not a Quorvin database (missing tables: scenarios, tasks, employees, settings)."});
  cases.push_back({"newer version", [&] {
                     return backup_with([](FileDatabase& f) {
                       // The version is compared with the 3.3.3 from options(), so 3.4.0 is the
                       // case of a backup from a later app.
                       f.exec("UPDATE settings SET value = '3.4.0' WHERE key = '_backup_meta_app_version'");
                     }, "newer.db");
                   },
                   "newer_version",
                   "This backup was made by Quorvin 3.4.0; update the app (currently 3.3.3) before restoring it."});
  cases.push_back({"page size", [&] {
                     FileDatabase f(dir() / "pages.db", FileDatabase::Mode::Create);
                     f.exec("PRAGMA page_size = 8192");
                     // With all required tables in place the file gets past the schema check and
                     // is refused for its page size.
                     for (const char* t : rs::kRequiredTables) f.exec(std::string("CREATE TABLE ") + t + " (id INTEGER)");
                     return dir() / "pages.db";
                   },
                   "incompatible_page_size",
                   "This database file uses a different page size and cannot be restored into the running app."});
  cases.push_back({"WAL-mode file whose tables are still in its log", [&] {
                     fs::path p = dir() / "wal.db";
                     FileDatabase f(p, FileDatabase::Mode::Create);
                     f.exec("PRAGMA journal_mode = WAL");
                     // Without automatic checkpoints the tables made below stay in the log until
                     // the connection is closed.
                     f.exec("PRAGMA wal_autocheckpoint = 0");
                     // This table and the checkpoint after it give the main file valid content in
                     // WAL mode. The upload is then a sound database that merely lacks the
                     // required tables.
                     f.exec("CREATE TABLE early (id INTEGER)");
                     f.exec("PRAGMA wal_checkpoint(TRUNCATE)");
                     for (const char* t : rs::kRequiredTables) f.exec(std::string("CREATE TABLE ") + t + " (id INTEGER)");
                     // Only the main file is uploaded, while its log still holds the tables.
                     fs::copy_file(p, dir() / "wal-upload.db");
                     // The connection is still open when the copy is taken. Closing it on return
                     // moves the log into wal.db, but the copy stays without those tables.
                     return dir() / "wal-upload.db";
                   },
                   "wrong_schema", ""});
  // Taken once for all cases: building them makes backups of the live database but does not change
  // its rows.
  const std::string before = dump();
  for (auto& c : cases) {
    // Built outside refusal_code, so an error while making the file cannot pass for a refusal.
    fs::path file = c.make();
    std::string message;
    EXPECT_EQ(refusal_code([&] { rs::restore_file(tdb.pool(), file, file.filename().string(), options()); }, &message),
              c.code)
        << c.name;
    if (!c.message.empty()) EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(dump(), before) << c.name;
    EXPECT_FALSE(core::maintenance_gate().is_closed()) << c.name;
  }
  // Nothing was saved as a safety copy: every refusal came before the gate closed.
  for (auto& e : fs::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().rfind("pre-restore-", 0), std::string::npos);
}

TEST_F(BackupTest, GoodRestoreBringsBackupRowsKeepsInstallStateBarriersUndoAndAudits) {
  // The backup: Apollo renamed, an undoable entry, its own backup settings and an OpenAI key.
  {
    auto s = tdb.session();
    // Both keys go into the backup. Further down the live database gets one readable and one
    // unreadable counterpart, to show which side wins in each case.
    settings::secrets::write_secret(s, "openai_api_key", "sk-backup-openai", dir());
    settings::secrets::write_secret(s, "anthropic_api_key", "sk-backup-anthropic", dir());
    s.commit();
  }
  sql({"UPDATE projects SET name = 'Apollo (backup)' WHERE id = 3",
       "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, state) "
       "VALUES (1, '2026-01-01 00:00:00', 'g1', 'user', 'Edit', '[]', 1, 'done')",
       "INSERT INTO settings (key, value) VALUES ('backup_folder', '/from/backup'), ('whats_new_seen_version', '1.0'), "
       "('workdays_include_weekends', '1')"});
  fs::path up = backup_with();
  // Counted in the file before the restore, so that the later check can ask for exactly one row
  // more.
  const auto audit_in_backup = [&] {
    FileDatabase f(up, FileDatabase::Mode::ReadOnly);
    return f.query("SELECT COUNT(*) FROM audit_log")[0][0].as_int();
  }();

  // Live state after the backup was made.
  sql({"UPDATE projects SET name = 'Apollo (live)' WHERE id = 3",
       "INSERT INTO projects (id, name, scenario_id) VALUES (4, 'Only live', 1)",
       "UPDATE settings SET value = '/live/folder' WHERE key = 'backup_folder'",
       "INSERT INTO settings (key, value) VALUES ('backup_keep', '7')",
       "UPDATE settings SET value = '3.3.3' WHERE key = 'whats_new_seen_version'",
       // Sealed under another installation's key: reads as not set, so the backup's key stands.
       "UPDATE settings SET value = 'enc:v1:c2VhbGVkIGVsc2V3aGVyZQ==' WHERE key = 'openai_api_key'",
       "UPDATE settings SET value = '0' WHERE key = 'workdays_include_weekends'"});
  {
    auto s = tdb.session();
    settings::secrets::write_secret(s, "anthropic_api_key", "sk-live-anthropic", dir());
    // This key exists in the live database alone, so it must be carried across the restore.
    settings::secrets::write_secret(s, "openrouter_api_key", "sk-live-openrouter", dir());
    s.commit();
  }

  // The name given is a Windows path; the result and the audit row show just its last part.
  auto result = rs::restore_file(tdb.pool(), up, "C:\\somewhere\\plan backup.db", options());
  EXPECT_EQ(result.restored_from, "plan backup.db");
  EXPECT_EQ(result.backup_app_version, "3.3.3");
  EXPECT_TRUE(fs::exists(result.safety_copy_path));
  EXPECT_EQ(result.safety_copy.rfind("pre-restore-", 0), 0u);

  EXPECT_EQ(value("SELECT name FROM projects WHERE id = 3"), "Apollo (backup)");
  // The restore replaces the rows and does not merge them, so a project added after the backup is
  // gone.
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE id = 4"), 0);
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_folder'"), "/live/folder");
  // The backup has no such row, so this checks that a live setting is added and not merely
  // updated.
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'backup_keep'"), "7");
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'whats_new_seen_version'"), "3.3.3");
  // The meta rows describe the backup file and must not stay behind in the live settings.
  EXPECT_EQ(value("SELECT COUNT(*) FROM settings WHERE key LIKE '\\_backup\\_meta\\_%' ESCAPE '\\'"), 0);
  {
    auto s = tdb.session();
    EXPECT_EQ(settings::secrets::read_secret(s, "anthropic_api_key", dir()), "sk-live-anthropic");  // live wins
    EXPECT_EQ(settings::secrets::read_secret(s, "openai_api_key", dir()), "sk-backup-openai");  // live one unreadable
    EXPECT_EQ(settings::secrets::read_secret(s, "openrouter_api_key", dir()), "sk-live-openrouter");
  }
  // The entry was undoable in the backup. After the restore it is kept as history but barred from
  // undo, with the reason stored beside it.
  EXPECT_EQ(value("SELECT undoable FROM undo_entries WHERE group_key = 'g1'"), 0);
  EXPECT_EQ(value("SELECT reason FROM undo_entries WHERE group_key = 'g1'"), "backup_restored");
  // The backup's own log, plus one row for the restore.
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log"), audit_in_backup + 1);
  // Joining text with NULL gives NULL in SQL, so coalesce is needed to see that the restore row
  // has no entity id.
  EXPECT_EQ(value("SELECT entity_type || '|' || action || '|' || actor_kind || '|' || coalesce(entity_id, 'none') FROM "
                  "audit_log ORDER BY id DESC LIMIT 1"),
            "Backup|restore|user|none");
  EXPECT_EQ(value("SELECT summary FROM audit_log ORDER BY id DESC LIMIT 1"),
            "Restored from plan backup.db (safety copy: " + result.safety_copy + ")");
  // The working week came from the restored settings.
  EXPECT_TRUE(calendar::workweek::include_weekends());
  EXPECT_FALSE(core::maintenance_gate().is_closed());
  // The live file is still a WAL database and serves writes.
  EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
  sql({"INSERT INTO projects (id, name, scenario_id) VALUES (5, 'After', 1)"});
}

TEST_F(BackupTest, CheckpointedWalModeUploadRestores) {
  fs::path up = backup_with([](FileDatabase& f) {
    // The mode is stored in the file itself. Closing it in backup_with moves the log into the main
    // file, so this upload says WAL but is complete, unlike the WAL case among the refused files.
    f.exec("PRAGMA journal_mode = WAL");
    f.exec("UPDATE projects SET name = 'From WAL file' WHERE id = 3");
  }, "walmode.db");
  rs::restore_file(tdb.pool(), up, "walmode.db", options());
  EXPECT_EQ(value("SELECT name FROM projects WHERE id = 3"), "From WAL file");
}

TEST_F(BackupTest, FailureAfterTheCopyPutsThePreviousDataBack) {
  // An undoable entry is on both sides, so a put-back that left it barred by the restore would
  // show in the comparison of the dumps.
  sql({"INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, state) "
       "VALUES (1, '2026-01-01 00:00:00', 'g1', 'user', 'Edit', '[]', 1, 'done')"});
  fs::path up = backup_with([](FileDatabase& f) { f.exec("UPDATE projects SET name = 'Other' WHERE id = 3"); });
  // Added after the backup, so this row disappears with the copy and must be there again after the
  // put-back.
  sql({"INSERT INTO projects (id, name, scenario_id) VALUES (4, 'Live only', 1)"});
  const std::string before = dump();

  auto o = options();
  // The hook runs after the upload has replaced the live data and before the restore is finished,
  // the point at which a failure has something to put back.
  o.after_copy = [&] {
    // The copy really happened before the failure.
    FileDatabase f(tdb.file(), FileDatabase::Mode::ReadOnly);
    EXPECT_EQ(*f.query("SELECT name FROM projects WHERE id = 3")[0][0].if_text(), "Other");
    // A plain exception, not one of the app's own. The restore must turn it into a coded error
    // that quotes its text in brackets.
    throw std::runtime_error("disk gave up");
  };
  std::string message;
  Json detail;
  EXPECT_EQ(refusal_code([&] { rs::restore_file(tdb.pool(), up, "up.db", o); }, &message, &detail), "restore_failed");
  EXPECT_EQ(message, "Restoring failed; the previous data was put back. (disk gave up)");
  ASSERT_TRUE(detail.contains("safety_copy"));
  EXPECT_TRUE(fs::exists(dir() / detail["safety_copy"].get<std::string>()));
  EXPECT_EQ(dump(), before);
  EXPECT_FALSE(core::maintenance_gate().is_closed());
  // Beyond having the old data back, the database must still take writes through the same pool.
  sql({"INSERT INTO projects (id, name, scenario_id) VALUES (5, 'Still writable', 1)"});
}

TEST_F(BackupTest, AFailedPutBackNamesWhereThePreviousDataIs) {
  fs::path up = backup_with();
  auto o = options();
  // Filled inside the hook and read after the restore has failed, so it is declared outside.
  fs::path safety;
  o.after_copy = [&] {
    // The name of the safety copy depends on the clock, so it is found by its prefix. The folder
    // is new for this test, so there is just one.
    for (auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().rfind("pre-restore-", 0) == 0) safety = e.path();
    // The copy back cannot be read from where it was written.
    fs::rename(safety, dir() / "moved-away.db");
    throw std::runtime_error("disk gave up");
  };
  std::string message;
  Json detail;
  EXPECT_EQ(refusal_code([&] { rs::restore_file(tdb.pool(), up, "up.db", o); }, &message, &detail), "restore_failed");
  // The put-back failed, so the message must not claim success. It has to name the full path of
  // the safety copy, from which the data can be recovered by hand.
  EXPECT_EQ(message.find("the previous data was put back"), std::string::npos) << message;
  EXPECT_NE(message.find(safety.string()), std::string::npos) << message;
  EXPECT_EQ(detail["safety_copy_path"], safety.string());
  // The gate opens again even when the put-back itself fails.
  EXPECT_FALSE(core::maintenance_gate().is_closed());
}

// What our schema never holds is removed from the upload before it goes in: its triggers would
// run in the live database (one empties the projects on every audited write, one never ends and
// would hold the gate closed, one calls a function), its views and foreign tables are not ours.
TEST_F(BackupTest, TriggersViewsAndForeignTablesOfAnUploadAreRemoved) {
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    // The names that must be gone from sqlite_master after the restore.
    std::vector<std::string> objects;
  };
  // Most of these triggers hang on writes the restore makes itself, such as its own audit row, so
  // they would fire without any user action. The table name with a quote in it checks that names
  // are quoted properly when dropped, and its index has to disappear along with it.
  const std::vector<Case> cases = {
      {"a trigger that empties the projects",
       {"CREATE TRIGGER wipe AFTER INSERT ON audit_log BEGIN DELETE FROM projects; END"},
       {"wipe"}},
      {"an endless trigger",
       {"CREATE TRIGGER endless AFTER INSERT ON audit_log BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS "
        "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c); END",
        "CREATE TRIGGER endless_update AFTER UPDATE ON undo_entries BEGIN SELECT count(*) FROM (WITH RECURSIVE "
        "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c); END"},
       {"endless", "endless_update"}},
      {"a trigger that calls a function",
       {"CREATE TRIGGER evil AFTER DELETE ON settings BEGIN SELECT load_extension('/tmp/nothing.so'); END"},
       {"evil"}},
      {"a view and a table of another program with its index",
       {"CREATE VIEW every_project AS SELECT * FROM projects", "CREATE TABLE \"odd \"\"name\" (x)",
        "CREATE INDEX odd_x ON \"odd \"\"name\" (x)"},
       {"every_project", "odd \"name", "odd_x"}},
  };
  for (const auto& c : cases) {
    // The previous case left the name as Other. Setting it back lets the check below prove that
    // this case's restore took place.
    sql({"UPDATE projects SET name = 'Apollo' WHERE id = 3"});
    // Each backup carries the log of the earlier restores, so the count grows from case to case
    // and is compared with its value before this one.
    const auto restores = value("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'Backup'").get<int>();
    fs::path up = backup_with([&](FileDatabase& f) {
      f.exec("UPDATE projects SET name = 'Other' WHERE id = 3");
      for (const auto& q : c.statements) f.exec(q);
    });
    rs::restore_file(tdb.pool(), up, "up.db", options());
    EXPECT_EQ(value("SELECT name FROM projects WHERE id = 3"), "Other") << c.name;
    for (const auto& o : c.objects)
      EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + o + "'"), 0) << c.name << ": " << o;
    // An audited write afterwards leaves the plan alone.
    sql({"INSERT INTO audit_log (created_at, entity_type, action, summary, actor_kind) VALUES "
         "('2026-01-01 00:00:00', 'Task', 'update', 'x', 'user')"});
    EXPECT_EQ(value("SELECT COUNT(*) FROM projects"), 1) << c.name;
    EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'Backup'"), restores + 1) << c.name;
    EXPECT_FALSE(core::maintenance_gate().is_closed());
  }
  // Tables of this program stay, those the upkeep fills in later included.
  fs::path without_audit = backup_with([](FileDatabase& f) { f.exec("DROP TABLE audit_log"); });
  // The result lists what was removed. A backup lacking one of the program's tables has nothing
  // foreign in it, so the list must be empty.
  EXPECT_TRUE(rs::strip_foreign_schema(without_audit, std::chrono::steady_clock::now() + std::chrono::seconds(5))
                  .empty());
}

// Every statement run on the upload before it goes in is bounded: past the bound the restore
// fails with the live data as it was.
TEST_F(BackupTest, PreparingTheUploadIsBoundedInTime) {
  fs::path up = backup_with([](FileDatabase& f) {
    f.exec("UPDATE projects SET name = 'Other' WHERE id = 3");
    // Five thousand undoable entries give the step that bars undo real work, so that the time
    // limit has something to interrupt.
    f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
           "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, "
           "state) SELECT 1, '2026-01-01 00:00:00', 'g' || i, 'user', 'Edit', '[]', 1, 'done' FROM n");
  });
  const std::string before = dump();
  auto o = options();
  // Zero means the time is already up, not that there is no limit.
  o.prepare_timeout_s = 0;
  std::string message;
  EXPECT_EQ(refusal_code([&] { rs::restore_file(tdb.pool(), up, "up.db", o); }, &message), "restore_failed");
  // The text of SQLite's own interruption has to reach the message, which shows that the limit
  // caused the failure and not something else.
  EXPECT_NE(message.find("interrupt"), std::string::npos) << message;
  EXPECT_EQ(dump(), before);
  EXPECT_FALSE(core::maintenance_gate().is_closed());

  // The bound itself: a statement that would never end is stopped at it.
  FileDatabase f(up, FileDatabase::Mode::ReadWrite);
  // The deadline is a point in time on the connection, not a length of time for each statement.
  f.set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_THROW(f.query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"),
               std::exception);
  // The same limit is checked on a pool, where it is set before the session is opened and must
  // reach the statements run through it.
  auto pool = db::Pool::open("sqlite:///" + up.string());
  pool->set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  db::Session s(*pool);
  EXPECT_THROW(s.query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"),
               std::exception);
}

TEST_F(BackupTest, BusyAppRefusesTheRestoreAndSafetyCopiesArePrunedToThree) {
  fs::path up = backup_with([](FileDatabase& f) { f.exec("UPDATE projects SET name = 'Other' WHERE id = 3"); });
  // The restore allows for one entry in the gate, its own request, and waits for the others to
  // leave. With two entries one remains after the 0.3 seconds, so it gives up.
  ASSERT_TRUE(core::maintenance_gate().try_enter());  // a request that does not end (a streamed answer)
  ASSERT_TRUE(core::maintenance_gate().try_enter());  // the restore's own
  EXPECT_EQ(refusal_code([&] { rs::restore_file(tdb.pool(), up, "up.db", options()); }), "restore_busy");
  core::maintenance_gate().leave();
  core::maintenance_gate().leave();
  // After the refusal and the two matching leave() calls the gate must be usable again, as the
  // restores below depend on it.
  EXPECT_FALSE(core::maintenance_gate().is_closed());
  EXPECT_EQ(value("SELECT name FROM projects WHERE id = 3"), "Apollo");

  ScopedFixedClock clock;
  // The clock stands still, so all five safety copies are made in the same second and differ by
  // suffix. Pruning must still bring them down to three.
  for (int i = 0; i < 5; ++i) rs::restore_file(tdb.pool(), up, "up.db", options());
  int safety = 0;
  for (auto& e : fs::directory_iterator(dir()))
    if (e.path().filename().string().rfind("pre-restore-", 0) == 0) ++safety;
  EXPECT_EQ(safety, 3);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'Backup'"), 1);  // each restore brings its own log
}

TEST_F(BackupTest, UploadSpoolIsBoundedAndAlwaysDeleted) {
  // Declared outside the block so that the path can be checked after the spool is gone.
  fs::path path;
  {
    rs::UploadSpool spool(dir());
    path = spool.path();
    const std::string name = path.filename().string();
    // The name is the prefix, 32 characters and ".db": 16 + 32 + 3 = 51. This is the form the
    // leftover sweep looks for after a crash.
    EXPECT_EQ(name.size(), std::string(".restore-upload-").size() + 32 + 3);
    // 3 MiB plus 17 bytes is 3,145,745, not a multiple of any usual buffer size, so a last piece
    // that was not written would show in the file size.
    std::string chunk(3 * 1024 * 1024 + 17, 'q');
    spool.write(chunk.data(), chunk.size());
    // The size is read after finish(), when everything written has to be in the file.
    spool.finish();
    EXPECT_EQ(fs::file_size(path), chunk.size());
  }
  // Leaving the block destroys the spool, and that alone must delete the file.
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace qvtest
