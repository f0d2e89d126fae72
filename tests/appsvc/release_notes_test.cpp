// Release notes with front matter, and the first-start markers the start-up sequence seeds.
#include <gtest/gtest.h>

#include <fstream>

#include "app/composition.h"
#include "app/lifecycle.h"
#include "appsvc/onboarding.h"
#include "appsvc/release_notes.h"
#include "db/migrations.h"
#include "settings/store.h"
#include "support/temp_db.h"

namespace {

// Pins down which lines of a leading block become fields and what is left as the body. Everything
// that is not a closed block at the very start must come back as body text, with no fields.
TEST(FrontMatterTest, SplitsKeysAndBody) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> fields;
    std::string body;
  };
  // A line is split at its first colon, so "summary: A: b" keeps "A: b" as its value. Keys are
  // lowercased, while indented lines, "#" lines and lines without a key or colon are dropped.
  // Quotes go only when the same kind stands at both ends, so "x' stays whole and a doubled quote
  // inside is kept. The first closing "---" ends the block; later ones belong to the body. A byte
  // order mark is skipped and CRLF becomes LF.
  const std::vector<Case> cases = {
      {"plain", "---\nversion: 3.3.3\nsummary: A: b\n---\nBody\n", {{"version", "3.3.3"}, {"summary", "A: b"}}, "Body\n"},
      {"quotes and case", "---\n Indented: no\nDate: \"2026-12-15\"\n#c: no\ntitle: 'It''s'\nodd: \"x'\n---\nB",
       {{"date", "2026-12-15"}, {"title", "It''s"}, {"odd", "\"x'"}}, "B"},
      {"blank key", "---\n: value\nnocolon\n---\nB", {}, "B"},
      {"shortest block", "---\na: 1\n---\nb: 2\n---\nB", {{"a", "1"}}, "b: 2\n---\nB"},
      {"unclosed", "---\na: 1\nB", {}, "---\na: 1\nB"},
      {"not first line", "\n---\na: 1\n---\nB", {}, "\n---\na: 1\n---\nB"},
      {"bom and crlf", "\xEF\xBB\xBF---\r\na: 1\r\n---\r\nB\r\n", {{"a", "1"}}, "B\n"},
  };
  for (const auto& c : cases) {
    auto fm = appsvc::split_front_matter(c.text);
    EXPECT_EQ(fm.fields, c.fields) << c.name;
    EXPECT_EQ(fm.body, c.body) << c.name;
  }
}

class NotesFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps CRLF and the byte order mark exactly as given on every platform. The stream
  // is a temporary, so the file is flushed and closed before load_notes reads it.
  void write(const std::string& version, const std::string& text) {
    std::filesystem::create_directories(dir.path() / "whats-new");
    std::ofstream(dir.path() / "whats-new" / (version + ".md"), std::ios::binary) << text;
  }
  qvtest::TempDir dir;
};

TEST_F(NotesFileTest, NotesWithAndWithoutUsableFields) {
  write("3.3.3", "---\nsummary: Holidays\ndate: 2026-12-15\n---\n\n## New\n\nText\n\n");
  auto n = appsvc::load_notes(dir.path(), "3.3.3");
  ASSERT_TRUE(n);
  // Blank lines around the body are trimmed, while the one between heading and text stays.
  EXPECT_EQ(n->markdown, "## New\n\nText");
  EXPECT_EQ(n->summary, "Holidays");
  EXPECT_EQ(n->date, "2026-12-15");

  // The same notes saved with a byte order mark and CRLF must load to the same result, hence the
  // comparison with the first load rather than with literals.
  write("3.3.4", "\xEF\xBB\xBF---\r\nsummary: Holidays\r\ndate: 2026-12-15\r\n---\r\n\r\n## New\r\n\r\nText\r\n");
  auto crlf = appsvc::load_notes(dir.path(), "3.3.4");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->markdown, n->markdown);
  EXPECT_EQ(crlf->summary, n->summary);

  // Unusable fields do not cost the notes: a blank summary and a date that is not year-month-day
  // are left unset and the body still loads.
  write("3.3.5", "---\nsummary:   \ndate: 15.12.2026\n---\nBody");
  auto odd = appsvc::load_notes(dir.path(), "3.3.5");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->summary, std::nullopt);
  EXPECT_EQ(odd->date, std::nullopt);

  // A body of nothing but whitespace counts as no notes, even under a valid header.
  write("3.3.6", "---\nsummary: Only the header\n---\n  \n");
  EXPECT_FALSE(appsvc::load_notes(dir.path(), "3.3.6"));
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the file is not valid
  // UTF-8 and is refused as a whole.
  write("3.3.7", "Bad \xC3\x28 bytes");
  EXPECT_FALSE(appsvc::load_notes(dir.path(), "3.3.7"));
  EXPECT_FALSE(appsvc::load_notes(dir.path(), "9.9.9"));
  // Gives "x/../x" an existing file to point at once the path is normalised. Versions that contain
  // path parts must yield no notes.
  write("x", "Body");
  EXPECT_FALSE(appsvc::load_notes(dir.path() / "whats-new" / "..", "../x"));
  EXPECT_FALSE(appsvc::load_notes(dir.path(), "x/../x"));
}

// Reads the notes in the source tree, not a temporary copy. The version is a literal here and in
// the fresh database test below, so the two have to move together.
TEST(ShippedNotesTest, TheRunningVersionHasNotes) {
  auto n = appsvc::load_notes(std::filesystem::path(QV_SOURCE_DIR) / "static", "3.3.3");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->summary);
  EXPECT_TRUE(n->date);
}

// The start-up step over a database in a given state: what the two markers hold afterwards.
struct Markers {
  std::optional<std::string> seen;
  std::optional<std::string> onboarding;
};

// Runs the real start-up and shutdown on a migrated temporary database. The callback prepares the
// state to test, and the markers are read only after shutdown.
Markers start_up(const std::function<void(db::Session&)>& before) {
  qvtest::TempDb tdb;
  app::register_schema();
  db::run_migrations(tdb.pool());
  {
    // The inner block commits and closes the write session before start-up runs, so the prepared
    // rows are visible to it and no write session is left open.
    db::Session s(tdb.pool(), db::Access::Write);
    before(s);
    s.commit();
  }
  app::Lifecycle lc;
  app::fill_lifecycle(lc);
  app::AppContext ctx;
  ctx.pool = tdb.pool_ptr();
  lc.run_startup(ctx, false);
  lc.run_shutdown(ctx);
  db::Session s(tdb.pool(), db::Access::Read);
  return {settings::get_raw(s, appsvc::kSeenVersionKey), settings::get_raw(s, appsvc::kOnboardingKey)};
}

TEST(FreshDatabaseTest, OnlyABrandNewDatabaseGetsBothMarkers) {
  auto fresh = start_up([](db::Session&) {});
  EXPECT_EQ(fresh.seen, "3.3.3");
  EXPECT_EQ(fresh.onboarding, "pending");

  // The client's first settings read seeds the defaults: such a database was opened before.
  auto upgraded = start_up([](db::Session& s) { settings::seed_defaults(s); });
  EXPECT_EQ(upgraded.seen, std::nullopt);
  EXPECT_EQ(upgraded.onboarding, std::nullopt);
  // One row from the defaults is enough to count as used; the full set is not needed.
  auto one_default = start_up([](db::Session& s) { settings::put_raw(s, "holiday_country", "DE"); });
  EXPECT_EQ(one_default.seen, std::nullopt);

  // Rows outside the defaults (markers of schema upkeep, say) do not make a database used.
  auto other_rows = start_up([](db::Session& s) { settings::put_raw(s, "some_upkeep_marker", "1"); });
  EXPECT_EQ(other_rows.seen, "3.3.3");
  EXPECT_EQ(other_rows.onboarding, "pending");
  // An existing seen marker is left at 3.3.2 rather than raised to the running version, and it
  // also keeps onboarding from being seeded.
  auto acknowledged = start_up([](db::Session& s) { settings::put_raw(s, appsvc::kSeenVersionKey, "3.3.2"); });
  EXPECT_EQ(acknowledged.seen, "3.3.2");
  EXPECT_EQ(acknowledged.onboarding, std::nullopt);
}

}  // namespace
