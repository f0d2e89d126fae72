#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/error.h"
#include "db/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "support/temp_db.h"

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration must precede run_migrations, which creates the table from this DDL. The
    // constraints are named because a later test expects those names in the errors.
    tables.add("st_items", "StItem",
               "CREATE TABLE st_items (id INTEGER PRIMARY KEY, name VARCHAR(50) NOT NULL, qty INTEGER, "
               "price FLOAT, active BOOLEAN NOT NULL DEFAULT 1, data BLOB, "
               "CONSTRAINT uq_st_items_name UNIQUE (name), CONSTRAINT ck_st_items_qty CHECK (qty >= 0))");
    db::run_migrations(tdb.pool());
  }
  qvtest::ScopedTables tables;
  qvtest::TempDb tdb;
};

TEST_F(SessionTest, ConnectionSettingsReadBack) {
  auto s = tdb.session();
  // Some of these settings belong to the connection rather than the file, so each connection the
  // pool opens has to set them. A negative cache_size is in KiB: -16384 is 16 MiB.
  const std::pair<const char*, db::Value> pragmas[] = {
      {"PRAGMA foreign_keys", std::int64_t{1}},  {"PRAGMA journal_mode", "wal"},
      {"PRAGMA synchronous", std::int64_t{1}},   {"PRAGMA busy_timeout", std::int64_t{5000}},
      {"PRAGMA trusted_schema", std::int64_t{0}}, {"PRAGMA cache_size", std::int64_t{-16384}},
  };
  for (const auto& [sql, expected] : pragmas) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(s.query_value(sql).value_or(db::Value()), expected);
  }
}

TEST_F(SessionTest, BindsAndReadsEveryValueType) {
  auto s = tdb.session();
  // An empty optional is bound as NULL. Reading it back needs an optional too: get<int> on the
  // same column throws rather than giving 0.
  std::optional<std::int64_t> no_qty;
  s.exec("INSERT INTO st_items (id, name, qty, price, active, data) VALUES (?, ?, ?, ?, ?, ?)", 1, "a", no_qty, 2.5,
         false, db::Blob{{1, 2, 3}});
  EXPECT_EQ(s.last_insert_id(), 1);
  auto row = s.query_one("SELECT id, name, qty, price, active, data FROM st_items WHERE id = ?", 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get<std::int64_t>("id"), 1);
  // Columns are read by name or by position from zero, so 1 is name.
  EXPECT_EQ(row->get<std::string>(1), "a");
  EXPECT_EQ(row->get<std::optional<int>>("qty"), std::nullopt);
  EXPECT_THROW(row->get<int>("qty"), core::Error);
  EXPECT_DOUBLE_EQ(row->get<double>("price"), 2.5);
  EXPECT_FALSE(row->get<bool>("active"));
  EXPECT_EQ(row->get<db::Blob>("data").bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_THROW((*row)["missing"], core::Error);
  // Reads do not convert between types: an INTEGER asked for as a string throws.
  EXPECT_THROW(row->get<std::string>("id"), core::Error);
}

TEST_F(SessionTest, TransactionBeginsAtTheFirstWriteAndEndsOnlyThroughTheSession) {
  auto s = tdb.session();
  // Reading alone opens no transaction; the INSERT below does.
  s.query("SELECT * FROM st_items");
  EXPECT_FALSE(s.in_transaction());
  s.exec("INSERT INTO st_items (name) VALUES ('a')");
  EXPECT_TRUE(s.in_transaction());
  // Transaction control in plain SQL would change the state behind the session's back, so it is
  // refused in either case and even behind a comment. The INSERT's transaction is still there for
  // rollback to end.
  for (const char* sql : {"COMMIT", "ROLLBACK", "BEGIN", "begin immediate", "END", "SAVEPOINT x", "RELEASE x",
                          "  /* hidden */ COMMIT"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(s.exec(sql), core::Error);
  }
  s.rollback();
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(s.query_value("SELECT count(*) FROM st_items")->as_int(), 0);
  // One call takes one statement; a second one after the semicolon is an error, not silently
  // ignored.
  EXPECT_THROW(s.exec("SELECT 1; SELECT 2"), core::Error);
}

TEST_F(SessionTest, UncommittedWorkIsDiscardedWhenTheSessionEnds) {
  {
    auto s = tdb.session();
    s.exec("INSERT INTO st_items (name) VALUES ('gone')");
  }
  {
    auto s = tdb.session();
    s.exec("INSERT INTO st_items (name) VALUES ('kept')");
    s.commit();
  }
  auto s = tdb.session();
  auto rows = s.query("SELECT name FROM st_items");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>(0), "kept");
}

TEST_F(SessionTest, ConstraintFailuresAreIntegrityErrorsWithTheConstraintName) {
  auto s = tdb.session();
  s.exec("INSERT INTO st_items (id, name, qty) VALUES (1, 'a', 1)");
  struct Case {
    const char* sql;
    const char* constraint;
  };
  // The row seeded above is what the first and third cases collide with, by name and by id. The
  // second breaks the CHECK with -1, and the fourth omits the NOT NULL name. Only the first two
  // break rules that the DDL names.
  const Case cases[] = {
      {"INSERT INTO st_items (name, qty) VALUES ('a', 1)", "uq_st_items_name"},
      {"INSERT INTO st_items (name, qty) VALUES ('b', -1)", "ck_st_items_qty"},
      {"INSERT INTO st_items (id, name) VALUES (1, 'c')", ""},
      {"INSERT INTO st_items (qty) VALUES (1)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      s.exec(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.kind(), core::ErrorKind::Database);
      EXPECT_STREQ(e.type_name(), "IntegrityError");
      EXPECT_EQ(e.constraint(), c.constraint);
      EXPECT_NE(e.driver_message().find("constraint failed"), std::string::npos) << e.driver_message();
    }
  }
  // The failed statements did not end the transaction.
  EXPECT_TRUE(s.in_transaction());
  // Each failure undid just its own statement, so the seeded row is still there, uncommitted.
  EXPECT_EQ(s.query_value("SELECT count(*) FROM st_items")->as_int(), 1);
}

TEST_F(SessionTest, SqlErrorsAreOperationalErrors) {
  auto s = tdb.session();
  try {
    // SQLite resolves column names when it compiles the statement, so this fails although the
    // table is empty.
    s.exec("SELECT nope FROM st_items");
    ADD_FAILURE() << "no error";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), core::ErrorKind::Database);
    EXPECT_STREQ(e.type_name(), "OperationalError");
    EXPECT_EQ(e.driver_message(), "no such column: nope");
  }
}

TEST_F(SessionTest, ASecondWriterIsBusyWhileTheFirstHoldsTheWriteLock) {
  auto first = tdb.session();
  first.exec("INSERT INTO st_items (name) VALUES ('a')");
  auto second = tdb.session();
  // With the normal timeout the second writer would wait for a lock that this same thread holds
  // and cannot release meanwhile.
  second.set_busy_timeout_for_tests(0);
  // Readers go on under WAL, and see only committed data.
  EXPECT_EQ(second.query_value("SELECT count(*) FROM st_items")->as_int(), 0);
  try {
    second.exec("INSERT INTO st_items (name) VALUES ('b')");
    ADD_FAILURE() << "no error";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), core::ErrorKind::Busy);
    EXPECT_EQ(e.code(), "db_busy");
    // The low byte is the primary result code; extended codes add a detail above it. For example,
    // 517 & 0xFF is 5.
    EXPECT_EQ(e.sqlite_code() & 0xFF, 5);  // SQLITE_BUSY
    EXPECT_STREQ(e.type_name(), "OperationalError");
  }
  // The failed write must leave no half-open transaction, or the retry after first.commit() could
  // not start afresh.
  EXPECT_FALSE(second.in_transaction());
  first.commit();
  second.exec("INSERT INTO st_items (name) VALUES ('b')");
  second.commit();
}

TEST_F(SessionTest, ReplaceAndFailClausesAreRefusedOnCapturedTablesOutsideUntrackedScopes) {
  auto s = tdb.session();
  // The table is empty, so none of these would meet a conflict: the refusal depends on the
  // statement's form, not its outcome. Lower case, a WITH prefix and a quoted table name must not
  // hide it.
  for (const char* sql : {"INSERT OR REPLACE INTO st_items (id, name) VALUES (1, 'a')",
                          "REPLACE INTO st_items (id, name) VALUES (1, 'a')",
                          "insert or fail into st_items (name) values ('a')",
                          "UPDATE OR ROLLBACK st_items SET name = 'b'",
                          "WITH x(n) AS (SELECT 'a') INSERT OR REPLACE INTO \"st_items\" (name) SELECT n FROM x"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(s.exec(sql), core::Error);
  }
  EXPECT_EQ(s.query_value("SELECT count(*) FROM st_items")->as_int(), 0);
  // These forms stay allowed: IGNORE inserts the row as 'a', and the upsert then changes it to 'b'
  // in place.
  s.exec("INSERT OR IGNORE INTO st_items (id, name) VALUES (1, 'a')");
  s.exec("INSERT INTO st_items (id, name) VALUES (1, 'b') ON CONFLICT (id) DO UPDATE SET name = excluded.name");
  EXPECT_EQ(s.query_value("SELECT name FROM st_items WHERE id = 1")->as_text(), "b");
  {
    db::UntrackedScope untracked(s);
    s.exec("INSERT OR REPLACE INTO st_items (id, name) VALUES (1, 'c')");
  }
  EXPECT_EQ(s.query_value("SELECT name FROM st_items WHERE id = 1")->as_text(), "c");
}

TEST_F(SessionTest, SavepointsNestAndRollBackIndependently) {
  auto s = tdb.session();
  {
    auto outer = s.savepoint();  // no transaction yet: it waits for the first write
    EXPECT_FALSE(s.in_transaction());
    s.exec("INSERT INTO st_items (name) VALUES ('outer')");
    {
      auto inner = s.savepoint();
      s.exec("INSERT INTO st_items (name) VALUES ('inner')");
      // The outer savepoint counts towards the depth even though it was taken before the
      // transaction began.
      EXPECT_EQ(inner.depth(), 2);
    }  // not released: rolled back
    // Release keeps the work done since the savepoint, but only within the transaction; the commit
    // below makes it permanent.
    outer.release();
  }
  {
    auto sp = s.savepoint();
    s.exec("INSERT INTO st_items (name) VALUES ('undone')");
    sp.rollback();
    EXPECT_FALSE(sp.active());
  }
  s.commit();
  auto rows = s.query("SELECT name FROM st_items ORDER BY id");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>(0), "outer");
}

TEST_F(SessionTest, PreparedStatementsRunRepeatedlyWithNewBindings) {
  auto s = tdb.session();
  auto ins = s.prepare("INSERT INTO st_items (name, qty) VALUES (?, ?)");
  for (int i = 0; i < 3; ++i) {
    // Parameters count from 1, unlike row positions, which count from 0.
    ins.bind(1, "n" + std::to_string(i)).bind(2, i);
    EXPECT_EQ(ins.run(), 1);
    // SQLite refuses new bindings on a statement that has run and not been reset.
    ins.reset();
  }
  auto sel = s.prepare("SELECT name, qty FROM st_items WHERE qty >= ? ORDER BY qty");
  sel.bind(1, 1);
  std::vector<std::string> names;
  while (sel.step()) names.push_back(sel.row().get<std::string>("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2"}));
  // query_one returns one row, but the UPDATE still changes all three: 0, 1 and 2 become 10, 11
  // and 12, which sum to 33.
  auto ret = s.query_one("UPDATE st_items SET qty = qty + 10 RETURNING qty");
  ASSERT_TRUE(ret);
  EXPECT_EQ(s.query_value("SELECT sum(qty) FROM st_items")->as_int(), 33);
}

TEST_F(SessionTest, AClosedPoolRefusesSessionsUntilReopened) {
  tdb.pool().close();
  EXPECT_FALSE(tdb.pool().is_open());
  try {
    // The constructor itself throws, so no session exists on a closed pool.
    auto s = tdb.session();
    ADD_FAILURE() << "opened";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.kind(), core::ErrorKind::Unavailable);
  }
  tdb.pool().reopen();
  auto s = tdb.session();
  EXPECT_TRUE(db::table_exists(s, "st_items"));
}

TEST_F(SessionTest, VacuumIntoRunsOnlyOutsideATransaction) {
  auto s = tdb.session();
  s.exec("INSERT INTO st_items (name) VALUES ('a')");
  auto copy = (tdb.dir() / "copy.db").string();
  // The INSERT left a transaction open, and VACUUM cannot run inside one. After the commit the
  // same statement succeeds, and although it is not a query it starts no transaction.
  EXPECT_THROW(s.exec("VACUUM INTO ?", copy), core::Error);
  s.commit();
  s.exec("VACUUM INTO ?", copy);
  EXPECT_FALSE(s.in_transaction());
  // Opened through a pool of its own, so the count comes from the copied file and not from the
  // source.
  auto other = db::Pool::open("sqlite:///" + copy);
  db::Session c(*other);
  EXPECT_EQ(c.query_value("SELECT count(*) FROM st_items")->as_int(), 1);
}

TEST_F(SessionTest, WritersOnSeveralThreadsWaitForEachOther) {
  constexpr int kThreads = 4, kRows = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kRows; ++i) {
          // A new session per row, committed at once, gives up the write lock after each insert so
          // that other threads get their turn within the busy timeout.
          db::Session s(tdb.pool());
          s.exec("INSERT INTO st_items (name, qty) VALUES (?, ?)", "t" + std::to_string(t) + "-" + std::to_string(i), i);
          s.commit();
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto s = tdb.session();
  EXPECT_EQ(s.query_value("SELECT count(*) FROM st_items")->as_int(), kThreads * kRows);
  // The one connection in use is that of s; the workers' sessions have given theirs back.
  EXPECT_EQ(tdb.pool().connections_in_use(), 1u);
}

TEST(MemoryPool, SessionsShareOneDatabaseUntilThePoolCloses) {
  // An in-memory database normally vanishes with its last connection, so the pool has to keep it
  // alive between a and b. A second pool gets a separate database.
  auto pool = db::Pool::open("sqlite://");
  {
    db::Session a(*pool);
    a.exec("CREATE TABLE mem_t (v INTEGER)");
    a.exec("INSERT INTO mem_t VALUES (1)");
    a.commit();
  }
  db::Session b(*pool);
  EXPECT_EQ(b.query_value("SELECT count(*) FROM mem_t")->as_int(), 1);
  auto other = db::Pool::open("sqlite:///:memory:");
  db::Session c(*other);
  EXPECT_FALSE(db::table_exists(c, "mem_t"));
}

}  // namespace

namespace {

// A write session holds the write lock from its start, so a second writer cannot even begin
// until the first commits; a read session keeps one snapshot across its queries and refuses
// to write (it could only fail later with BUSY_SNAPSHOT).
TEST_F(SessionTest, WriteSessionsLockAtOnceAndReadSessionsKeepOneSnapshot) {
  {
    auto seed = tdb.session();
    seed.exec("INSERT INTO st_items (id, name, qty) VALUES (1, 'a', 1)");
    seed.commit();
  }
  // Asking for Write access takes the lock before any statement runs, unlike a plain session.
  db::Session writer(tdb.pool(), db::Access::Write);
  EXPECT_TRUE(writer.in_transaction());
  {
    db::Session second(tdb.pool());
    second.set_busy_timeout_for_tests(0);
    try {
      second.begin_write();
      FAIL() << "a second writer began while the first held the lock";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), core::ErrorKind::Busy) << e.what();
    }
    EXPECT_FALSE(second.in_transaction());
  }

  db::Session reader(tdb.pool(), db::Access::Read);
  // This read comes before the writer's commit, so the snapshot holds qty 1 and keeps showing it
  // afterwards.
  EXPECT_EQ(reader.query_value("SELECT qty FROM st_items WHERE id = 1")->as_int(), 1);
  writer.exec("UPDATE st_items SET qty = 2 WHERE id = 1");
  writer.commit();
  EXPECT_EQ(reader.query_value("SELECT qty FROM st_items WHERE id = 1")->as_int(), 1) << "the snapshot moved";
  EXPECT_THROW(reader.exec("UPDATE st_items SET qty = 3 WHERE id = 1"), core::Error);
  EXPECT_THROW(reader.begin_write(), core::Error);
  // Ending the read transaction drops the old snapshot; the next query sees the committed 2.
  reader.commit();
  EXPECT_EQ(reader.query_value("SELECT qty FROM st_items WHERE id = 1")->as_int(), 2);
}

// The plan is private: the database and the files SQLite keeps beside it are owner-only.
TEST(DatabaseFiles, AreCreatedOwnerOnly) {
  qvtest::TempDir dir;
  auto path = dir.path() / "private.db";
  auto pool = db::Pool::open("sqlite:///" + path.string());
  {
    db::Session s(*pool);
    s.exec("CREATE TABLE t (x INTEGER)");
    s.exec("INSERT INTO t VALUES (1)");
    s.commit();
    // Checked while the session is open, because SQLite normally removes the -wal and -shm files
    // when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      auto file = path.string() + suffix;
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      auto perms = std::filesystem::status(file).permissions();
      // The mask keeps just the read, write and execute bits, which must come to 0600.
      EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << file;
    }
  }
}

}  // namespace

namespace {

TEST_F(SessionTest, ACancelledSessionStopsItsStatementsButStillRollsBack) {
  auto s = tdb.session();
  s.exec("INSERT INTO st_items (name) VALUES ('pending')");
  std::atomic<bool> failed{false};
  std::thread worker([&] {
    try {
      // Runs until interrupted (or refused at its start when the cancel came first).
      s.query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000000) SELECT count(*) FROM n");
    } catch (const db::DbError&) {
      failed = true;
    }
  });
  s.cancel();
  worker.join();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(s.cancelled());
  EXPECT_THROW(s.query("SELECT 1"), db::DbError);
  s.rollback();
  auto other = tdb.session();
  other.exec("INSERT INTO st_items (name) VALUES ('next')");
  other.commit();
  EXPECT_EQ(other.query_value("SELECT group_concat(name) FROM st_items")->as_text(), "next");
}

}  // namespace
