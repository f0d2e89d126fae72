/*
 * Checks that registering a table turns its DDL text into a usable description: columns with kinds
 * and defaults, the primary key, parents and unique rules. ScopedTables does the registering and
 * returns the parsed table, which the tests compare with the DDL they wrote. The last test covers
 * the related step of converting a value to suit a column's declared type.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "db/registry.h"
#include "support/temp_db.h"

namespace {

TEST(Registry, ReadsColumnsKeysParentsAndUniquesFromTheDdl) {
  qvtest::ScopedTables tables;
  db::TableDef def;
  def.name = "reg_tasks";
  def.type_name = "RegTask";
  def.label_column = "title";
  // Each oddity here could mislead a parser that splits on commas or spaces: the comma in the
  // comment, the one inside NUMERIC(10, 2), the quoted column name, the doubled quote that must
  // become it's, and the negative default. Of the twelve entries, three are table constraints,
  // which leaves nine columns.
  def.ddl = R"(CREATE TABLE reg_tasks (
      id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
      project_id INTEGER NOT NULL REFERENCES reg_projects(id) ON DELETE CASCADE,
      parent_id INTEGER, -- a comment, with a comma
      "title" VARCHAR(200) NOT NULL DEFAULT 'it''s new',
      estimated_pd NUMERIC(10, 2),
      done BOOLEAN NOT NULL DEFAULT 0,
      weight FLOAT NOT NULL DEFAULT -1.5,
      start_date DATE,
      created_at DATETIME DEFAULT (CURRENT_TIMESTAMP),
      CONSTRAINT uq_reg_tasks_title UNIQUE (project_id, title),
      CONSTRAINT ck_reg_tasks_weight CHECK (weight >= -10),
      CONSTRAINT fk_reg_tasks_parent FOREIGN KEY (parent_id) REFERENCES reg_tasks (id) ON DELETE SET NULL
  ))";
  // A unique index counts as a unique rule, even a partial one, and follows the table's own
  // constraint in uniques. The plain index adds nothing, so two entries are expected.
  def.index_ddl = {"CREATE UNIQUE INDEX IF NOT EXISTS ux_reg_tasks_start ON reg_tasks (start_date) WHERE done = 1",
                   "CREATE INDEX ix_reg_tasks_project ON reg_tasks (project_id)"};
  auto t = tables.add(def);

  ASSERT_EQ(t->columns.size(), 9u);
  EXPECT_EQ(t->primary_key, "id");
  struct Expect {
    const char* name;
    const char* type;
    bool not_null;
    db::ValueKind kind;
    db::Value default_value;
  };
  // Defaults are converted to the column's kind: DEFAULT 0 on a BOOLEAN becomes false. A value of
  // {} stands for no usable default.
  const Expect expected[] = {
      {"id", "INTEGER", true, db::ValueKind::Integer, {}},
      {"project_id", "INTEGER", true, db::ValueKind::Integer, {}},
      {"parent_id", "INTEGER", false, db::ValueKind::Integer, {}},
      {"title", "VARCHAR(200)", true, db::ValueKind::Text, "it's new"},
      {"estimated_pd", "NUMERIC(10, 2)", false, db::ValueKind::Real, {}},
      {"done", "BOOLEAN", true, db::ValueKind::Boolean, false},
      {"weight", "FLOAT", true, db::ValueKind::Real, -1.5},
      {"start_date", "DATE", false, db::ValueKind::Text, {}},
      {"created_at", "DATETIME", false, db::ValueKind::Text, {}},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& c = t->columns[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.declared_type, expected[i].type);
    EXPECT_EQ(c.not_null, expected[i].not_null);
    EXPECT_EQ(c.kind, expected[i].kind);
    // value_or makes an absent default compare equal to a null one.
    EXPECT_EQ(c.default_value.value_or(db::Value()), expected[i].default_value);
  }
  // An expression has no fixed value, so only its text is kept, parentheses included.
  EXPECT_EQ(t->columns[8].default_literal.value_or(""), "(CURRENT_TIMESTAMP)");

  // One parent comes from an inline REFERENCES and the other from a FOREIGN KEY constraint; both
  // forms must be read.
  ASSERT_EQ(t->parents.size(), 2u);
  EXPECT_EQ(t->parents[0].column, "project_id");
  EXPECT_EQ(t->parents[0].table, "reg_projects");
  EXPECT_EQ(t->parents[0].on_delete, "CASCADE");
  EXPECT_EQ(t->parents[1].column, "parent_id");
  EXPECT_EQ(t->parents[1].on_delete, "SET NULL");

  ASSERT_EQ(t->uniques.size(), 2u);
  EXPECT_EQ(t->uniques[0].name, "uq_reg_tasks_title");
  EXPECT_EQ(t->uniques[0].columns, (std::vector<std::string>{"project_id", "title"}));
  EXPECT_EQ(t->uniques[1].name, "ux_reg_tasks_start");

  // Lookups ignore case for tables and columns alike, and column positions count from zero: title
  // is the fourth column, so 3.
  EXPECT_EQ(db::find_table("REG_TASKS"), t);
  EXPECT_EQ(t->column_index("Title"), 3);
}

TEST(Registry, ACapturedTableNeedsASingleColumnKey) {
  qvtest::ScopedTables tables;
  // Two key columns cannot give one primary_key, so registration fails unless the definition
  // carries an association, as the link table below does.
  EXPECT_THROW(tables.add("reg_pairs", "RegPair", "CREATE TABLE reg_pairs (a INTEGER, b INTEGER, PRIMARY KEY (a, b))"),
               core::Error);
  // A link table is fine: its rows are translated into the owner's collection.
  db::TableDef link;
  link.name = "reg_links";
  link.type_name = "RegLink";
  link.ddl = "CREATE TABLE reg_links (owner_id INTEGER, member_id INTEGER, PRIMARY KEY (owner_id, member_id))";
  link.association = db::AssociationDef{"reg_owner", "owner_id", "reg_member", "member_id", "labels"};
  EXPECT_NO_THROW(tables.add(link));
}

TEST(Registry, SettingsIsBuiltIn) {
  db::register_builtin_tables();
  auto s = db::find_table("settings");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type_name, "Setting");
  EXPECT_EQ(s->primary_key, "key");
  EXPECT_EQ(s->label_column, "key");
  EXPECT_TRUE(s->audited);
  EXPECT_EQ(s->undo, db::UndoClass::Tracked);
}

TEST(Normalise, FollowsTheDeclaredType) {
  struct Case {
    const char* type;
    db::Value in;
    db::Value out;
  };
  // A value is converted only when nothing is lost: for INTEGER, 3.0 becomes 3 but 3.5 stays as it
  // is. Text types turn numbers into text, so 2024 becomes "2024", and null stays null whatever
  // the type.
  const Case cases[] = {
      {"FLOAT", std::int64_t{8}, 8.0},
      {"REAL", 2.5, 2.5},
      {"INTEGER", 3.0, std::int64_t{3}},
      {"INTEGER", 3.5, 3.5},
      {"BOOLEAN", std::int64_t{1}, true},
      {"BOOLEAN", std::int64_t{0}, false},
      {"DATE", "2024-01-05", "2024-01-05"},
      {"DATETIME", std::int64_t{2024}, "2024"},
      {"VARCHAR(20)", std::int64_t{7}, "7"},
      {"TEXT", db::Value(), db::Value()},
      {"", std::int64_t{1}, std::int64_t{1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.in.debug_string());
    EXPECT_EQ(db::normalise(db::value_kind_for(c.type), c.in), c.out);
  }
}

}  // namespace
