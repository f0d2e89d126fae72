/*
 * Checks how row changes made through a session are captured and handed to recorders. SQL runs on
 * a session, the changes gather in a window, and a flush or commit passes that window to the
 * registered recorders as one change set. The fixture builds a small schema with cascades and a
 * link table, seeds it, and registers a collecting recorder. Most tests then compare windows as
 * short strings made by describe, while others read the rows, images and rollback notices
 * directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "support/temp_db.h"

namespace {

using db::ChangeKind;
using db::Value;

// Builds the text the expectations compare, such as "modified cp_projects#1@0 name:'Alpha'->'A2'":
// kind, table, primary key, cascade depth, then the changes. Columns are listed for modified rows
// only, so the values of new and deleted rows need checks of their own.
std::string describe(const db::RowChange& r) {
  const char* kind = r.kind == ChangeKind::New ? "new" : r.kind == ChangeKind::Modified ? "modified" : "deleted";
  std::string s = std::string(kind) + " " + r.table_name() + "#" + r.pk.debug_string() + "@" + std::to_string(r.depth);
  if (r.kind == ChangeKind::Modified) {
    for (const auto& c : r.changes) s += " " + c.column + ":" + c.before.debug_string() + "->" + c.after.debug_string();
  }
  // Members are appended for any kind of row, so a new project with labels reads "new
  // cp_projects#3@0 +labels1 +labels2".
  for (const auto& a : r.associations) {
    for (const auto& m : a.added) s += " +" + a.relationship + m.debug_string();
    for (const auto& m : a.removed) s += " -" + a.relationship + m.debug_string();
  }
  return s;
}

// Keeps the order of the rows, so comparing the result also checks the order of capture.
std::vector<std::string> describe(const std::vector<db::RowChange>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(describe(r));
  return out;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.add("cp_people", "Person", "CREATE TABLE cp_people (id INTEGER PRIMARY KEY, name VARCHAR(50) NOT NULL)");
    tables.add("cp_projects", "Project",
               "CREATE TABLE cp_projects (id INTEGER PRIMARY KEY, name VARCHAR(50) NOT NULL, budget FLOAT, "
               "archived BOOLEAN NOT NULL DEFAULT 0, code VARCHAR(10), CONSTRAINT uq_cp_projects_code UNIQUE (code))");
    // The two foreign keys react differently: deleting a project deletes its tasks, while deleting
    // a person keeps the tasks and sets owner_id to NULL. The tests use both to produce changes at
    // depth 1.
    tables.add("cp_tasks", "Task",
               "CREATE TABLE cp_tasks (id INTEGER PRIMARY KEY, "
               "project_id INTEGER NOT NULL REFERENCES cp_projects(id) ON DELETE CASCADE, "
               "owner_id INTEGER REFERENCES cp_people(id) ON DELETE SET NULL, title VARCHAR(50), pd FLOAT)");
    tables.add("cp_labels", "Label", "CREATE TABLE cp_labels (id INTEGER PRIMARY KEY, name VARCHAR(50) NOT NULL)");
    db::TableDef link;
    link.name = "cp_project_labels";
    link.type_name = "ProjectLabel";
    link.ddl =
        "CREATE TABLE cp_project_labels (project_id INTEGER NOT NULL REFERENCES cp_projects(id) ON DELETE CASCADE, "
        "label_id INTEGER NOT NULL REFERENCES cp_labels(id) ON DELETE CASCADE, PRIMARY KEY (project_id, label_id))";
    // Names the owner table first, so a link row shows up as a member of "labels" on the project
    // and not as a row of its own.
    link.association = db::AssociationDef{"cp_projects", "project_id", "cp_labels", "label_id", "labels"};
    tables.add(link);
    // The Ignored class keeps this table out of the windows, which lets a recorder write to it
    // without recording its own writes.
    tables.add("cp_journal", "Journal", "CREATE TABLE cp_journal (id INTEGER PRIMARY KEY, note TEXT)",
               db::UndoClass::Ignored);
    // The tables are registered before this call, and the inserts below need them to exist after
    // it.
    db::run_migrations(tdb.pool());
    auto s = tdb.session();
    s.exec("INSERT INTO cp_people (id, name) VALUES (1, 'Ann'), (2, 'Bob')");
    s.exec("INSERT INTO cp_projects (id, name, budget, code) VALUES (1, 'Alpha', 10.5, 'A'), (2, 'Beta', NULL, 'B')");
    s.exec("INSERT INTO cp_tasks (id, project_id, owner_id, title, pd) VALUES "
           "(1, 1, 1, 't1', 1.0), (2, 1, 2, 't2', 2.0), (3, 2, 1, 't3', 3.0)");
    s.exec("INSERT INTO cp_labels (id, name) VALUES (1, 'Backend'), (2, 'Frontend')");
    s.exec("INSERT INTO cp_project_labels (project_id, label_id) VALUES (1, 1)");
    s.commit();
    // Registered after the seed rows are committed, so those rows do not appear in a window.
    registration = std::make_unique<qvtest::ScopedRecorder>(recorder);
  }

  // Runs the statements in one window and returns what the recorder saw.
  std::vector<std::string> window(db::Session& s, const std::vector<std::string>& sql) {
    // Drops windows of earlier calls, so the result holds just the statements given here; the
    // flush then closes the window.
    recorder->windows.clear();
    for (const auto& q : sql) s.exec(q);
    s.flush();
    return describe(recorder->all_rows());
  }

  // Members are destroyed in reverse order: the registration ends first, then the database closes,
  // and the table definitions go last.
  qvtest::ScopedTables tables;
  qvtest::TempDb tdb;
  std::shared_ptr<qvtest::CollectingRecorder> recorder = std::make_shared<qvtest::CollectingRecorder>();
  std::unique_ptr<qvtest::ScopedRecorder> registration;
};

TEST_F(CaptureTest, RowsOfAWindowMergePerRow) {
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    std::vector<std::string> expected;
  };
  // A window reports the net effect per row, not each statement. Changing 'Alpha' to 'X' and then
  // to 'Y' gives one row 'Alpha'->'Y', and changing it back to 'Alpha' gives none. Deleting person
  // 2 also yields task 2 at depth 1, because its owner was set to NULL by the foreign key.
  const Case cases[] = {
      {"insert", {"INSERT INTO cp_people (id, name) VALUES (3, 'Cy')"}, {"new cp_people#3@0"}},
      {"update lists changed columns only",
       {"UPDATE cp_projects SET name = 'A2', budget = 10.5 WHERE id = 1"},
       {"modified cp_projects#1@0 name:'Alpha'->'A2'"}},
      {"delete", {"DELETE FROM cp_people WHERE id = 2"},
       {"deleted cp_people#2@0", "modified cp_tasks#2@1 owner_id:2->NULL"}},
      {"no-op update", {"UPDATE cp_projects SET name = name, budget = budget + 0"}, {}},
      {"set back to the loaded value",
       {"UPDATE cp_projects SET name = 'X' WHERE id = 1", "UPDATE cp_projects SET name = 'Alpha' WHERE id = 1"},
       {}},
      {"earliest before, latest after",
       {"UPDATE cp_projects SET name = 'X' WHERE id = 1", "UPDATE cp_projects SET name = 'Y' WHERE id = 1"},
       {"modified cp_projects#1@0 name:'Alpha'->'Y'"}},
      {"insert then update is new",
       {"INSERT INTO cp_people (id, name) VALUES (3, 'Cy')", "UPDATE cp_people SET name = 'Cyd' WHERE id = 3"},
       {"new cp_people#3@0"}},
      {"insert then delete is nothing",
       {"INSERT INTO cp_people (id, name) VALUES (3, 'Cy')", "DELETE FROM cp_people WHERE id = 3"},
       {}},
      {"update then delete keeps the loaded values",
       {"UPDATE cp_people SET name = 'Z' WHERE id = 1", "DELETE FROM cp_people WHERE id = 1"},
       {"deleted cp_people#1@0", "modified cp_tasks#1@1 owner_id:1->NULL", "modified cp_tasks#3@1 owner_id:1->NULL"}},
      {"ignored tables are not captured", {"INSERT INTO cp_journal (note) VALUES ('x')"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is never committed, so each case starts from the seed rows again; otherwise the
    // repeated insert of person 3 would collide.
    auto s = tdb.session();
    EXPECT_EQ(window(s, c.sql), c.expected);
  }
}

TEST_F(CaptureTest, NewModifiedAndDeletedRowsCarryTheirValues) {
  auto s = tdb.session();
  // The omitted owner_id and the whole number for pd are checked below.
  s.exec("INSERT INTO cp_tasks (id, project_id, title, pd) VALUES (9, 2, 'new', 8)");
  s.exec("UPDATE cp_projects SET budget = 12, archived = 1 WHERE id = 2");
  s.exec("DELETE FROM cp_tasks WHERE id = 3");
  s.flush();
  // The three statements share one flush and so land in one window.
  ASSERT_EQ(recorder->windows.size(), 1u);
  const auto& cs = recorder->windows[0];

  const auto* created = cs.find("cp_tasks", std::int64_t{9});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->kind, ChangeKind::New);
  EXPECT_EQ(created->type_name(), "Task");
  // A new row lists all five columns of cp_tasks, including the one the insert left out.
  EXPECT_EQ(created->changes.size(), 5u);
  // A whole number written to a FLOAT column is still a float.
  EXPECT_EQ(*created->after("pd"), Value(8.0));
  EXPECT_EQ(*created->after("owner_id"), Value());
  // A null pointer means that there is no earlier value at all, which differs from the SQL NULL of
  // owner_id above.
  EXPECT_EQ(created->before("pd"), nullptr);

  const auto* changed = cs.find("cp_projects", std::int64_t{2});
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->changes.size(), 2u);
  EXPECT_EQ(changed->change("budget")->before, Value());
  EXPECT_EQ(changed->change("budget")->after, Value(12.0));
  // SQLite stores the BOOLEAN column as 0 or 1, yet the captured value must compare equal to a
  // bool.
  EXPECT_EQ(changed->change("archived")->before, Value(false));
  EXPECT_EQ(changed->change("archived")->after, Value(true));
  // Unchanged columns are still readable from the full images.
  EXPECT_EQ(*changed->current("code"), Value("B"));

  const auto* deleted = cs.find("cp_tasks", std::int64_t{3});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->kind, ChangeKind::Deleted);
  // A deleted row keeps its last values on the before side.
  EXPECT_EQ(*deleted->before("title"), Value("t3"));
  EXPECT_EQ(*deleted->before("pd"), Value(3.0));
}

TEST_F(CaptureTest, CascadesFollowTheirParentInCaptureOrder) {
  auto s = tdb.session();
  // Label 1 was linked to the project, so the cascade on the link table appears as "-labels1" on
  // the deleted project and not as a separate row. Tasks 1 and 2 follow at depth 1; task 3 belongs
  // to project 2 and stays.
  EXPECT_EQ(window(s, {"DELETE FROM cp_projects WHERE id = 1"}),
            (std::vector<std::string>{"deleted cp_projects#1@0 -labels1", "deleted cp_tasks#1@1",
                                      "deleted cp_tasks#2@1"}));
  // The parent is gone from the database, but its image is still known to the transaction.
  auto image = s.row_image("cp_projects", 1);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->deleted);
  EXPECT_EQ(*image->get("name"), Value("Alpha"));
  // Project 2 was not touched in this transaction, so it has no image although the row exists.
  EXPECT_FALSE(s.row_image("cp_projects", 2));
  s.rollback();
  // Images last no longer than the transaction, so the rollback forgets them.
  EXPECT_FALSE(s.row_image("cp_projects", 1));
}

TEST_F(CaptureTest, LinkRowsBecomeMembersOfTheOwnersCollection) {
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    std::vector<std::string> expected;
  };
  // Adding or removing a link marks the project as modified even if none of its own columns
  // changed. Link changes also merge within a window: attaching label 2 and detaching it again
  // cancels out. When a label is deleted, the link goes by cascade, so the project's row has depth
  // 1 while the label has depth 0.
  const Case cases[] = {
      {"attach from the link table", {"INSERT INTO cp_project_labels (project_id, label_id) VALUES (2, 2)"},
       {"modified cp_projects#2@0 +labels2"}},
      {"detach", {"DELETE FROM cp_project_labels WHERE project_id = 1 AND label_id = 1"},
       {"modified cp_projects#1@0 -labels1"}},
      {"deleting the label detaches it from its projects", {"DELETE FROM cp_labels WHERE id = 1"},
       {"deleted cp_labels#1@0", "modified cp_projects#1@1 -labels1"}},
      {"attach and detach again is nothing",
       {"INSERT INTO cp_project_labels (project_id, label_id) VALUES (2, 2)",
        "DELETE FROM cp_project_labels WHERE project_id = 2"},
       {}},
      {"a project created with labels lists them on its new row",
       {"INSERT INTO cp_projects (id, name) VALUES (3, 'Gamma')",
        "INSERT INTO cp_project_labels (project_id, label_id) VALUES (3, 1), (3, 2)"},
       {"new cp_projects#3@0 +labels1 +labels2"}},
      {"own columns and labels in one row",
       {"UPDATE cp_projects SET name = 'A2' WHERE id = 1",
        "INSERT INTO cp_project_labels (project_id, label_id) VALUES (1, 2)"},
       {"modified cp_projects#1@0 name:'Alpha'->'A2' +labels2"}},
      {"attaching an existing pair changes nothing",
       {"INSERT OR IGNORE INTO cp_project_labels (project_id, label_id) VALUES (1, 1)"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left uncommitted, so the links of one case do not reach the next.
    auto s = tdb.session();
    EXPECT_EQ(window(s, c.sql), c.expected);
  }
}

TEST_F(CaptureTest, AFailedStatementLeavesNoCapturedRows) {
  auto s = tdb.session();
  s.exec("UPDATE cp_people SET name = 'Ann2' WHERE id = 1");
  // Row 1 is written (and seen by the hook) before row 2 collides with it.
  EXPECT_THROW(s.exec("UPDATE cp_projects SET code = CASE id WHEN 1 THEN 'C' WHEN 2 THEN 'C' END"), db::DbError);
  EXPECT_TRUE(s.in_transaction());
  // Flushing after the failure shows what is left in the window.
  s.flush();
  EXPECT_EQ(describe(recorder->all_rows()), (std::vector<std::string>{"modified cp_people#1@0 name:'Ann'->'Ann2'"}));
}

TEST_F(CaptureTest, RollingBackToASavepointDropsItsRows) {
  auto s = tdb.session();
  s.exec("UPDATE cp_people SET name = 'Ann2' WHERE id = 1");
  {
    // The update of Ann is made before the savepoint and must survive its rollback.
    auto sp = s.savepoint();
    s.exec("DELETE FROM cp_projects WHERE id = 2");
    s.flush();  // the recorders saw it, and are told it went away
    sp.rollback();
  }
  ASSERT_EQ(recorder->rollbacks.size(), 1u);
  // The notice carries the depth of the savepoint, 1 for the outermost, so a recorder can tell
  // which of its windows to discard.
  EXPECT_EQ(recorder->rollbacks[0].savepoint_depth, 1);
  // Clears the window that was rolled back, so the next check sees just the update of Bob.
  recorder->windows.clear();
  s.exec("UPDATE cp_people SET name = 'Bob2' WHERE id = 2");
  s.flush();
  EXPECT_EQ(describe(recorder->all_rows()), (std::vector<std::string>{"modified cp_people#2@0 name:'Bob'->'Bob2'"}));
  // The image of project 2 came from inside the savepoint and goes with it, while that of person 1
  // is older and stays.
  EXPECT_FALSE(s.row_image("cp_projects", 2));
  EXPECT_TRUE(s.row_image("cp_people", 1));
  s.commit();
  // The commit keeps both projects, so the delete was undone in the database too.
  EXPECT_EQ(s.query_value("SELECT count(*) FROM cp_projects")->as_int(), 2);
}

TEST_F(CaptureTest, UntrackedStatementsAndTheirCascadesAreInvisible) {
  auto s = tdb.session();
  {
    // The scope ends before the flush, yet the delete is not reported, so what counts is the state
    // while the statement runs. Its cascade would otherwise add two tasks and a detached label.
    db::UntrackedScope untracked(s);
    s.exec("DELETE FROM cp_projects WHERE id = 1");
  }
  s.exec("UPDATE cp_people SET name = 'Ann2' WHERE id = 1");
  s.flush();
  EXPECT_EQ(describe(recorder->all_rows()), (std::vector<std::string>{"modified cp_people#1@0 name:'Ann'->'Ann2'"}));
}

TEST_F(CaptureTest, TempTablesAreNotCaptured) {
  // The name is registered like any captured table, so it is the temp schema alone that keeps the
  // row out of the window.
  tables.add("cp_scratch", "Scratch", "CREATE TABLE cp_scratch (id INTEGER PRIMARY KEY, v TEXT)");
  auto s = tdb.session();
  s.exec("CREATE TEMP TABLE cp_scratch (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(window(s, {"INSERT INTO temp.cp_scratch (v) VALUES ('x')"}), std::vector<std::string>{});
}

TEST_F(CaptureTest, LegacyRowsReadTheDefaultOfAColumnAddedLater) {
  // Registered in its present form after the migrations have run; the block below builds the table
  // in its older form and upgrades it.
  tables.add("cp_legacy", "Legacy",
             "CREATE TABLE cp_legacy (id INTEGER PRIMARY KEY, title TEXT, "
             "status VARCHAR(20) NOT NULL DEFAULT 'new', weight REAL NOT NULL DEFAULT 0)");
  {
    auto s = tdb.session();
    // Keeps the set-up statements out of the windows checked later.
    db::UntrackedScope untracked(s);
    s.exec("DROP TABLE IF EXISTS cp_legacy");
    s.exec("CREATE TABLE cp_legacy (id INTEGER PRIMARY KEY, title TEXT)");
    s.exec("INSERT INTO cp_legacy (id, title) VALUES (1, 'old')");
    // ADD COLUMN does not rewrite existing rows in SQLite, so row 1 has no stored status or weight
    // and the default must be filled in when it is read.
    s.exec("ALTER TABLE cp_legacy ADD COLUMN status VARCHAR(20) NOT NULL DEFAULT 'new'");
    s.exec("ALTER TABLE cp_legacy ADD COLUMN weight REAL NOT NULL DEFAULT 0");
    s.commit();
  }
  auto s = tdb.session();
  // Only the title may be listed. If the defaults were missing on one side, status and weight
  // would show up as changes too.
  EXPECT_EQ(window(s, {"UPDATE cp_legacy SET title = 'older' WHERE id = 1"}),
            (std::vector<std::string>{"modified cp_legacy#1@0 title:'old'->'older'"}));
  s.exec("DELETE FROM cp_legacy WHERE id = 1");
  s.flush();
  const auto* deleted = recorder->windows.back().find("cp_legacy", 1);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted->before("status"), Value("new"));
  // The default is written as 0, but the column is REAL, so it must read as the float 0.0.
  EXPECT_EQ(*deleted->before("weight"), Value(0.0));
}

TEST_F(CaptureTest, ColumnsFollowTheLiveSchemaNotTheDeclaredOrder) {
  // The same columns as registered, but laid out as an upgraded database has them, plus one this
  // build does not know.
  tables.add("cp_layout", "Layout", "CREATE TABLE cp_layout (id INTEGER PRIMARY KEY, a TEXT, b FLOAT)");
  auto s = tdb.session();
  {
    db::UntrackedScope untracked(s);
    s.exec("DROP TABLE IF EXISTS cp_layout");
    // The order here is id, b, future, a, while the registered one is id, a, b. Matching values to
    // names by the registered position would give a the value of b.
    s.exec("CREATE TABLE cp_layout (id INTEGER PRIMARY KEY, b FLOAT, future TEXT, a TEXT)");
  }
  s.exec("INSERT INTO cp_layout (id, a, b, future) VALUES (1, 'x', 2, 'f')");
  s.flush();
  const auto* row = recorder->windows.back().find("cp_layout", 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->after("a"), Value("x"));
  EXPECT_EQ(*row->after("b"), Value(2.0));
  // A column that is not in the registered definition is left out of the captured row and does not
  // cause a failure.
  EXPECT_EQ(row->after("future"), nullptr);
}

TEST_F(CaptureTest, RecorderWritesShareTheTransaction) {
  // Writes one journal row per captured change on the same session, so the notes commit or roll
  // back together with the changes they describe.
  recorder->on_flush_fn = [](db::Session& s, const db::ChangeSet& cs) {
    for (const auto& r : cs.rows) s.exec("INSERT INTO cp_journal (note) VALUES (?)", describe(r));
    s.flush();  // no nested window
  };
  {
    auto s = tdb.session();
    s.exec("UPDATE cp_people SET name = 'Ann2' WHERE id = 1");
    s.flush();
    // The window has already been delivered, so the recorder must be told of the rollback; the
    // journal row it wrote is undone as well.
    s.rollback();
    EXPECT_EQ(recorder->rollbacks.size(), 1u);
    EXPECT_TRUE(recorder->rollbacks[0].full());
    EXPECT_EQ(s.query_value("SELECT count(*) FROM cp_journal")->as_int(), 0);
  }
  auto s = tdb.session();
  s.exec("UPDATE cp_people SET name = 'Bob2' WHERE id = 2");
  s.commit();  // the window runs inside commit, before COMMIT
  // One window comes from the explicit flush above and one from this commit. The first session
  // rolled back, so before_commit ran once.
  EXPECT_EQ(recorder->windows.size(), 2u);
  EXPECT_EQ(recorder->before_commits, 1);
  auto notes = s.query("SELECT note FROM cp_journal");
  // The note from the rolled-back session is gone, which leaves the one for Bob.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].get<std::string>(0), "modified cp_people#2@0 name:'Bob'->'Bob2'");
}

TEST_F(CaptureTest, AFailingRecorderBlocksNeitherTheWriteNorTheCommit) {
  // Fails in both callbacks, so the write and the commit are each put to the test.
  struct Throwing : db::Recorder {
    void on_flush(db::Session&, const db::ChangeSet&) override { throw std::runtime_error("boom"); }
    void before_commit(db::Session&) override { throw std::runtime_error("boom"); }
  };
  // Registered first, so the collecting recorder runs after it failed.
  registration.reset();
  qvtest::ScopedRecorder throwing(std::make_shared<Throwing>());
  qvtest::ScopedRecorder collecting(recorder);
  {
    auto s = tdb.session();
    s.exec("UPDATE cp_people SET name = 'Ann2' WHERE id = 1");
    EXPECT_NO_THROW(s.commit());
  }
  // The collecting recorder still got its window after the other one threw.
  EXPECT_EQ(recorder->windows.size(), 1u);
  // Reading through a new session shows that the update was really committed.
  auto s = tdb.session();
  EXPECT_EQ(s.query_value("SELECT name FROM cp_people WHERE id = 1")->as_text(), "Ann2");
}

// Merging stops at a flush: the second window starts from 'A1', the value at the end of the first,
// and not from the loaded 'Ann'. The second one needs no explicit flush, because commit delivers
// what is still pending.
TEST_F(CaptureTest, EachWindowReportsOnlyWhatHappenedSinceTheLastOne) {
  auto s = tdb.session();
  s.exec("UPDATE cp_people SET name = 'A1' WHERE id = 1");
  s.flush();
  s.exec("UPDATE cp_people SET name = 'A2' WHERE id = 1");
  s.commit();
  ASSERT_EQ(recorder->windows.size(), 2u);
  EXPECT_EQ(describe(recorder->windows[0].rows), (std::vector<std::string>{"modified cp_people#1@0 name:'Ann'->'A1'"}));
  EXPECT_EQ(describe(recorder->windows[1].rows), (std::vector<std::string>{"modified cp_people#1@0 name:'A1'->'A2'"}));
}

}  // namespace
