// The unit of work every adapter runs its work in: what it commits, what it rolls back, the
// context it installs and the words a storage failure is told in.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "db/migrations.h"
#include "db/unit_of_work.h"
#include "support/temp_db.h"

namespace {

// Each test gets its own registered table and temporary database. Members are destroyed in reverse
// order, so the database goes before the table registration it was built from.
class UnitOfWorkTest : public ::testing::Test {
 protected:
  // The table has to be registered before the migrations run, because they create uw_items from
  // that registration.
  void SetUp() override {
    tables.add("uw_items", "UwItem", "CREATE TABLE uw_items (id INTEGER PRIMARY KEY, name VARCHAR(50) NOT NULL)");
    db::run_migrations(tdb.pool());
  }
  // Opens a session of its own after the work under test has ended, so it counts what that work
  // left behind and not what it saw while running.
  std::int64_t count() {
    auto s = tdb.session();
    return s.query_value("SELECT COUNT(*) FROM uw_items")->as_int();
  }
  qvtest::ScopedTables tables;
  qvtest::TempDb tdb;
};

// The row count carries through the whole test as 1, 1, 2, 2, 3, so each step relies on the ones
// before it.
TEST_F(UnitOfWorkTest, CommitsOnceWhenTheWorkReturnsAndRollsBackWhenItThrows) {
  auto insert = [](db::Session& s) {
    s.exec("INSERT INTO uw_items (name) VALUES ('a')");
    return s.last_insert_id();
  };
  // The work's return value comes back through run. It is 1 because this is the first row of an
  // empty table with an integer primary key.
  EXPECT_EQ(db::run(tdb.pool(), {}, insert), 1);
  EXPECT_EQ(count(), 1);

  EXPECT_THROW(db::run(tdb.pool(), {},
                       [](db::Session& s) {
                         s.exec("INSERT INTO uw_items (name) VALUES ('b')");
                         throw core::Error(core::ErrorKind::Conflict, "refused");
                       }),
               core::Error);
  EXPECT_EQ(count(), 1);

  // Work that commits its own part before refusing keeps that part.
  EXPECT_THROW(db::run(tdb.pool(), {},
                       [](db::Session& s) {
                         s.exec("INSERT INTO uw_items (name) VALUES ('barrier')");
                         // This commit ends the first part of the work, so the rollback caused by
                         // the throw below finds nothing left to undo and the count rises to 2.
                         s.commit();
                         throw core::Error(core::ErrorKind::Conflict, "refused after its barrier");
                       }),
               core::Error);
  EXPECT_EQ(count(), 2);

  // Work that declines its own writes answers, and keeps nothing.
  auto declined = db::run(tdb.pool(), {}, [](db::Session& s) {
    s.exec("INSERT INTO uw_items (name) VALUES ('not applied')");
    // The flag in Outcome decides between commit and rollback, while run hands back the bare value
    // either way. False drops the row without an exception.
    return db::Outcome<std::string>{"declined", false};
  });
  EXPECT_EQ(declined, "declined");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(db::run(tdb.pool(), {}, [](db::Session& s) {
              s.exec("INSERT INTO uw_items (name) VALUES ('applied')");
              return db::Outcome<int>{3, true};
            }),
            3);
  EXPECT_EQ(count(), 3);

  // A read sees the rows; work without a session opens none.
  EXPECT_EQ(db::run(tdb.pool(), {.session = db::SessionKind::Read},
                    [](db::Session& s) { return s.query_value("SELECT COUNT(*) FROM uw_items")->as_int(); }),
            3);
  // Without a session the work takes no parameter, and the overload below needs no pool either.
  EXPECT_EQ(db::run(tdb.pool(), {.session = db::SessionKind::None}, [] { return 7; }), 7);
  EXPECT_EQ(db::run(db::Work{.session = db::SessionKind::None}, [] { return 8; }), 8);
}

TEST_F(UnitOfWorkTest, APreviewReturnsTheResultAndWritesNothing) {
  // Counts in the same session as its insert, so the result includes the uncommitted row.
  auto insert_and_count = [](db::Session& s) {
    s.exec("INSERT INTO uw_items (name) VALUES ('x')");
    return s.query_value("SELECT COUNT(*) FROM uw_items")->as_int();
  };
  // The work sees its own row and answers 1, yet a fresh session afterwards counts 0.
  EXPECT_EQ(db::run(tdb.pool(), {.ending = db::Ending::Preview}, insert_and_count), 1);
  EXPECT_EQ(count(), 0);

  // Inside a session of its own, a preview leaves the session's earlier work in place.
  auto s = db::Session(tdb.pool(), db::Access::Write);
  s.exec("INSERT INTO uw_items (name) VALUES ('kept')");
  // The answer is 2, the row 'kept' plus the previewed one. Only the previewed row is then undone.
  EXPECT_EQ(db::preview(s, insert_and_count), 2);
  EXPECT_THROW(db::preview(s,
                           [](db::Session& in) {
                             in.exec("INSERT INTO uw_items (name) VALUES ('y')");
                             throw std::runtime_error("tool failed");
                           }),
               std::runtime_error);
  // Committing after the failed preview shows that the session is still usable. Both previewed
  // rows are gone, so only 'kept' is counted.
  s.commit();
  EXPECT_EQ(count(), 1);
}

TEST_F(UnitOfWorkTest, InstallsTheContextForTheWorkOnly) {
  core::ContextScope outer(core::OperationContext{"outer", nullptr, nullptr});
  // The context is passed as a callable that builds it, not as a finished value.
  auto llm = [] {
    auto actor = std::make_shared<core::ActorContext>();
    actor->actor_kind = "llm";
    auto undo = std::make_shared<core::UndoGroup>();
    undo->group_key = "tool-1";
    return core::OperationContext{"tool-trace", actor, undo};
  };
  // The work runs with no session at all, so the context does not depend on one being opened.
  auto seen = db::run(tdb.pool(), {.session = db::SessionKind::None, .context = llm}, [] {
    return core::current_actor().actor_kind + "/" + core::current_undo_group()->group_key + "/" +
           core::current_trace_id();
  });
  EXPECT_EQ(seen, "llm/tool-1/tool-trace");
  // The outer scope is still alive here, so its trace id must be back, along with the null undo
  // group it was given.
  EXPECT_EQ(core::current_trace_id(), "outer");
  EXPECT_EQ(core::current_undo_group(), nullptr);
}

TEST_F(UnitOfWorkTest, AStorageFailureIsToldInTheCallersSentenceWithItsCauseInside) {
  auto broken = [](db::Session& s) { s.exec("INSERT INTO no_such_table VALUES (1)"); };
  try {
    db::run(tdb.pool(), {.storage_failure = "Could not save the item."}, broken);
    FAIL() << "no error";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.kind(), core::ErrorKind::Internal);
    EXPECT_STREQ(e.what(), "Could not save the item.");
    try {
      // This does nothing when the error carries no cause, so the FAIL below it is reached only if
      // the storage error was lost.
      std::rethrow_if_nested(e);
      FAIL() << "no cause";
    } catch (const db::DbError& cause) {
      // The table name stays in the nested cause, while the outer text is exactly the caller's
      // sentence.
      EXPECT_NE(std::string(cause.what()).find("no_such_table"), std::string::npos);
    }
  }
  // Without a sentence, and for a busy database always, the failure answers for itself.
  EXPECT_THROW(db::run(tdb.pool(), {}, broken), db::DbError);
  // The busy error is thrown by hand, so no second connection has to hold a lock. It must come out
  // as DbError even though a sentence was given.
  EXPECT_THROW(db::run(tdb.pool(), {.storage_failure = "Could not save the item."},
                       [](db::Session&) { throw db::DbError(5, "database is locked"); }),
               db::DbError);
}

}  // namespace
