// The note digest: its currency rule, incremental and rebuilt builds against a scripted
// summariser, error recording, the output rules (unsupported numbers, the length cap, batches),
// and the worker's choice of stale projects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gate.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/tables.h"
#include "localai/coordinator.h"
#include "model/note_digests.h"
#include "model/notes.h"
#include "model/tables.h"
#include "notes/digests.h"
#include "support/temp_db.h"
#include "support/test_clock.h"

namespace {

namespace nd = model::note_digests;
using notes::BuildOutcome;

// One recorded request to the summariser. It holds owned copies because summarise receives string
// views, which need not stay valid once the call has returned.
struct Call {
  std::string previous;
  std::string batch;
  std::string hint;
};

// Stands in for the model. Each request is recorded before the answer is chosen, so a scripted
// reply already finds its own request in calls, and calls.size() is the number of the current call
// counted from 1. Without a script the answers are lettered by call: "Summary A." for the first,
// "Summary B." for the second.
class FakeSummariser : public notes::Summariser {
 public:
  explicit FakeSummariser(std::string id = "tiny@r1") : id_(std::move(id)) {}
  std::string model_id() const override { return id_; }
  std::string summarise(std::string_view previous, std::string_view batch, std::string_view hint) override {
    calls.push_back({std::string(previous), std::string(batch), std::string(hint)});
    // An unset std::function tests false, which leads to the lettered default below.
    if (reply) return reply(calls.back());
    // No digits: the builder drops sentences with numbers the notes do not have.
    return "Summary " + std::string(1, static_cast<char>('A' + calls.size() - 1)) + ".";
  }
  std::vector<Call> calls;
  // Optional script. It may throw to play a failed inference, or act on shared state in the middle
  // of a build. Resetting it to nullptr brings the default answers back.
  std::function<std::string(const Call&)> reply;

 private:
  std::string id_;
};

// A migrated temporary database with one scenario, three projects and a test clock set to noon UTC
// on 1 March 2026. The helpers each open and commit their own session, because build_digest and
// the coordinator work from the pool and see only committed rows.
class Digests : public ::testing::Test {
 protected:
  Digests() : clock(qvtest::TestClock(qvtest::utc(2026, 3, 1, 12))) {
    model::register_core_tables();
    history::register_history_tables();
    model::register_note_tables();
    model::register_note_upkeep();
    model::register_note_digest_tables();
    db::run_migrations(tdb.pool());
    db::Session s(tdb.pool());
    // The projects below name scenario 1 literally, which relies on this being the first row of an
    // empty table. In the same way the three projects get ids 1 to 3, so a later test can call the
    // next one 4.
    s.exec("INSERT INTO scenarios (name) VALUES ('Plan')");
    for (const char* name : {"Apollo", "Zeus", "Hera"}) {
      s.exec("INSERT INTO projects (name, scenario_id) VALUES (?, 1)", std::string(name));
      projects.push_back(s.last_insert_id());
    }
    s.commit();
  }

  // The caller chooses created_at, which decides whether a note counts as new, while note_date is
  // the same for every note and so cannot influence a result. An empty body is stored as null.
  std::int64_t add_note(std::int64_t project, const std::string& title, const std::string& created,
                        const std::string& body = "") {
    db::Session s(tdb.pool());
    s.exec("INSERT INTO project_notes (project_id, title, note_date, body_markdown, created_at) VALUES (?, ?, "
           "'2026-02-01', ?, ?)",
           project, title, body.empty() ? db::Value() : db::Value(body), created);
    auto id = s.last_insert_id();
    s.commit();
    return id;
  }
  void exec(const std::string& sql) {
    db::Session s(tdb.pool());
    s.exec(sql);
    s.commit();
  }
  // Reads the stored digest row as it is, current or not; the result is empty when the project has
  // no row.
  std::optional<model::NoteDigestRow> row(std::int64_t project) {
    db::Session s(tdb.pool());
    return nd::find(s, project);
  }
  // Asks the currency rule in a fresh session, for the model the caller names, so the same row can
  // be current for one model and stale for another.
  bool current(std::int64_t project, const std::string& model_id) {
    db::Session s(tdb.pool());
    return notes::current_digest(s, project, model_id).has_value();
  }

  qvtest::TempDb tdb;
  qvtest::ScopedTestClock clock;
  std::vector<std::int64_t> projects;
};

// Takes one project through three builds: a first one, an incremental one on top of the stored
// text, and one that has to start over because a source note is gone.
TEST_F(Digests, IncrementalAfterOneNoteChangesAndRebuiltAfterADeletion) {
  const auto p = projects[0];
  // The run of spaces and the line break come out as single spaces in the batch, which keeps each
  // note on one line; line breaks separate notes there.
  auto a = add_note(p, "Kick-off", "2026-02-01 09:00:00.000", "Agreed on   the\nscope");
  auto b = add_note(p, "Vendor", "2026-02-02 09:00:00.000");
  FakeSummariser sum;

  ASSERT_EQ(notes::build_digest(tdb.pool(), p, sum, {.language_hint = "en"}), BuildOutcome::Built);
  ASSERT_EQ(sum.calls.size(), 1u);
  EXPECT_EQ(sum.calls[0].previous, "");
  EXPECT_EQ(sum.calls[0].batch, "NEW: [general] Kick-off: Agreed on the scope\nNEW: [general] Vendor");
  EXPECT_EQ(sum.calls[0].hint, "en");
  EXPECT_TRUE(current(p, "tiny@r1"));
  // With nothing changed the build returns early, and the call count below stays at 1.
  EXPECT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Current);
  EXPECT_EQ(sum.calls.size(), 1u);
  auto built = row(p);
  EXPECT_EQ(built->source_count, 2);
  EXPECT_EQ(built->source_max_id, b);
  EXPECT_EQ(built->built_through_at, "2026-02-02 09:00:00.000");

  // One note edited, one added: only they go to the model, on top of the stored digest.
  exec("UPDATE project_notes SET updated_at = '2026-02-03 10:00:00.000' WHERE id = " + std::to_string(a));
  auto c = add_note(p, "Risk", "2026-02-04 08:00:00.000");
  EXPECT_FALSE(current(p, "tiny@r1"));
  ASSERT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Built);
  ASSERT_EQ(sum.calls.size(), 2u);
  EXPECT_EQ(sum.calls[1].previous, "Summary A.");
  // Kick-off was created before the stored watermark of 2 February 09:00 but updated after it, so
  // it is sent as UPDATED. Risk was created after the watermark and is NEW. Vendor did not change
  // and is not sent again.
  EXPECT_EQ(sum.calls[1].batch, "UPDATED: [general] Kick-off: Agreed on the scope\nNEW: [general] Risk");
  EXPECT_EQ(row(p)->digest_text, "Summary B.");
  EXPECT_EQ(row(p)->source_max_id, c);
  EXPECT_TRUE(current(p, "tiny@r1"));

  // A deletion paired with an addition keeps the count: still a full rebuild over what is left.
  exec("DELETE FROM project_notes WHERE id = " + std::to_string(b));
  // The count goes from 3 to 2 and back to 3, equal to the stored source_count, so comparing
  // counts alone would miss that Vendor has gone.
  add_note(p, "Budget", "2026-02-05 08:00:00.000");
  ASSERT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Built);
  ASSERT_EQ(sum.calls.size(), 3u);
  // An empty previous text is what marks a full rebuild: the old summary may still speak of the
  // deleted note. Kick-off is NEW again, although it carries an update time.
  EXPECT_EQ(sum.calls[2].previous, "");
  EXPECT_EQ(sum.calls[2].batch,
            "NEW: [general] Kick-off: Agreed on the scope\nNEW: [general] Risk\nNEW: [general] Budget");
  EXPECT_TRUE(current(p, "tiny@r1"));

  // Another model, or no model at all, makes the digest non-current.
  EXPECT_FALSE(current(p, "other@r2"));
  db::Session s(tdb.pool());
  EXPECT_FALSE(notes::is_current(nd::find(s, p), nd::fingerprint(s, p), std::nullopt));
}

// Covers a failure after a good build: the old text survives, the stored error holds only the
// kind, and the worker waits before it tries again.
TEST_F(Digests, AFailedInferenceRecordsItsKindNeverNoteTextAndBacksOff) {
  const auto p = projects[0];
  add_note(p, "Secret plan", "2026-02-01 09:00:00.000", "confidential body");
  FakeSummariser sum;
  ASSERT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Built);
  add_note(p, "Another", "2026-02-02 09:00:00.000");
  // The exception text deliberately contains the batch, and so the note's title. Only its first
  // argument, the kind "generate", may reach last_error.
  sum.reply = [](const Call& c) -> std::string { throw notes::InferenceError("generate", "failed on: " + c.batch); };
  clock.clock.wall = qvtest::utc(2026, 3, 1, 13);
  ASSERT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Error);
  auto r = row(p);
  EXPECT_EQ(r->last_error, "inference failed: generate");
  EXPECT_EQ(r->digest_text, "Summary A.");  // the digest columns stay
  EXPECT_TRUE(notes::has_recent_error(*r));
  // The back-off lasts five minutes from the failure at 13:00 and its end is exclusive: 13:04:59
  // is still inside, 13:05:00 is not.
  EXPECT_TRUE(notes::in_error_backoff(*r, qvtest::utc(2026, 3, 1, 13, 4, 59)));
  EXPECT_FALSE(notes::in_error_backoff(*r, qvtest::utc(2026, 3, 1, 13, 5, 0)));

  // The worker leaves it alone during the back-off and retries after it.
  FakeSummariser good;
  // The summariser lives on the stack, so the shared pointer gets a deleter that does nothing. It
  // is declared before the coordinator and therefore outlives it.
  localai::DigestCoordinator coord(tdb.pool_ptr(), [&](db::Session&) {
    return std::optional<localai::DigestContext>(
        localai::DigestContext{std::shared_ptr<notes::Summariser>(&good, [](notes::Summariser*) {}), ""});
  });
  EXPECT_TRUE(coord.tick().order.empty());
  clock.clock.wall = qvtest::utc(2026, 3, 1, 13, 6);
  auto t = coord.tick();
  EXPECT_EQ(t.order, (std::vector<std::int64_t>{p}));
  EXPECT_EQ(t.built, 1);
  // A successful build clears the recorded error as well as replacing the text.
  EXPECT_FALSE(notes::has_recent_error(*row(p)));
}

// Checks which projects one tick picks and in what order: Zeus with its January note, Apollo with
// its February note, then Hera without notes, which is not the order of their ids.
TEST_F(Digests, TheWorkerBuildsStaleProjectsInOrderAndGivesNoteLessOnesAnEmptyCurrentDigest) {
  add_note(projects[1], "Old", "2026-01-01 09:00:00.000");
  add_note(projects[0], "New", "2026-02-01 09:00:00.000");
  // The report marker made a row for the project without notes.
  {
    db::Session s(tdb.pool());
    nd::set_last_report_at(s, projects[2], "2026-02-01 10:00:00.000");
    s.commit();
  }
  FakeSummariser sum;
  bool on = true;
  // The callback captures the flag by reference, so the same coordinator can be switched off and
  // on between ticks.
  localai::DigestCoordinator coord(tdb.pool_ptr(), [&](db::Session&) -> std::optional<localai::DigestContext> {
    if (!on) return std::nullopt;
    return localai::DigestContext{std::shared_ptr<notes::Summariser>(&sum, [](notes::Summariser*) {}), "de"};
  });
  on = false;
  EXPECT_FALSE(coord.tick().ran);  // digest only, no model or no runtime: nothing is built
  on = true;
  auto t = coord.tick();
  EXPECT_EQ(t.order, (std::vector<std::int64_t>{projects[1], projects[0], projects[2]}));
  EXPECT_EQ(t.built, 3);
  EXPECT_EQ(sum.calls.size(), 2u);  // the note-less project needs no model
  EXPECT_EQ(row(projects[2])->digest_text, "");
  // Building the digest fills the row that the report marker had created and must leave the marker
  // itself in place.
  EXPECT_EQ(row(projects[2])->last_report_at, "2026-02-01 10:00:00.000");
  EXPECT_TRUE(current(projects[2], "tiny@r1"));
  EXPECT_TRUE(coord.tick().order.empty());

  // A nudge for a project with neither notes nor row, and for one that is gone.
  exec("INSERT INTO projects (name, scenario_id) VALUES ('Fresh', 1)");
  // Id 4 is the project just inserted. Id 99 does not exist, and the tick has to drop it without
  // failing.
  coord.nudge(4);
  coord.nudge(99);
  EXPECT_EQ(coord.tick().order, (std::vector<std::int64_t>{4}));

  // A model change makes every digest stale.
  FakeSummariser other("other@r2");
  localai::DigestCoordinator next(tdb.pool_ptr(), [&](db::Session&) {
    return std::optional<localai::DigestContext>(
        localai::DigestContext{std::shared_ptr<notes::Summariser>(&other, [](notes::Summariser*) {}), ""});
  });
  EXPECT_EQ(next.tick().order, (std::vector<std::int64_t>{projects[1], projects[0], projects[2], 4}));
  // Text written by the old model is not handed to the new one as a starting point, so the first
  // call has no previous summary.
  EXPECT_EQ(other.calls[0].previous, "");
}

// Twelve notes make three batches of four. The run is interrupted during the second, and the next
// run must do only the remaining two.
TEST_F(Digests, ALongBacklogIsSummarisedInBatchesEachContinuingFromTheLast) {
  const auto p = projects[0];
  // A line is "NEW: [general] N0: " with 19 characters, the 590 of the body and a line break, 610
  // in all.
  std::string body(590, 'x');
  for (int i = 0; i < 12; ++i)
    add_note(p, "N" + std::to_string(i), "2026-02-01 09:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000",
             body);
  FakeSummariser sum;
  // The builder stops at a closed gate before its next write.
  sum.reply = [&](const Call& c) {
    // The gate closes while the second answer is being produced, so that answer is discarded and
    // only the first batch is stored.
    if (sum.calls.size() == 2) core::maintenance_gate().close();
    return "Batch " + std::to_string(sum.calls.size()) + " of " + std::to_string(c.batch.size() > 0) + ".";
  };
  // EXPECT carries on after a mismatch, where ASSERT would leave the test with the gate still
  // closed for whatever runs next in this process.
  EXPECT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Aborted);
  core::maintenance_gate().open();
  // The first batch was written with the watermark of its last note; the next run goes on from there.
  auto r = row(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->digest_text, "Batch 1 of 1.");
  EXPECT_EQ(r->built_through_at, "2026-02-01 09:00:03.000");  // four lines of 610 characters a batch
  EXPECT_EQ(r->source_count, 4);
  sum.calls.clear();
  sum.reply = nullptr;
  EXPECT_EQ(notes::build_digest(tdb.pool(), p, sum), BuildOutcome::Built);
  ASSERT_EQ(sum.calls.size(), 2u);
  EXPECT_EQ(sum.calls[0].previous, "Batch 1 of 1.");
  // rfind with position 0 can only match at the start, which makes this a prefix test: the second
  // run begins at the fifth note.
  EXPECT_EQ(sum.calls[0].batch.rfind("NEW: [general] N4: ", 0), 0u);
  EXPECT_TRUE(current(p, "tiny@r1"));
}

TEST(DigestRules, SentencesWithNumbersNotInTheSourcesAreDropped) {
  struct Case {
    const char* output;
    const char* sources;
    const char* kept;
  };
  // Digit groups are looked up one by one, so "12 and 400" supports 12,400. A full stop inside 3.5
  // does not end a sentence; if it did, "Version 3." would be kept, since 3 occurs in the source.
  // Double spaces between sentences become one, and a last sentence without an end mark is kept.
  const Case cases[] = {
      {"Budget rose to 12,400. Scope is fixed.", "budget went up", "Scope is fixed."},
      {"Budget rose to 12,400. Scope is fixed.", "12 and 400", "Budget rose to 12,400. Scope is fixed."},
      {"Phase 2 slipped!  Why? Nobody knows", "phase 2", "Phase 2 slipped! Why? Nobody knows"},
      {"Version 3.5 ships.", "3.4", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notes::drop_unsupported_numbers(c.output, c.sources), c.kept) << c.output;
}

TEST(DigestRules, TheCapCutsAtASentenceEndOrWithAnEllipsis) {
  std::string sentence(99, 'a');
  sentence += ". ";  // 101 characters a sentence
  std::string many;
  for (int i = 0; i < 20; ++i) many += sentence;
  std::string capped = notes::cap_digest(many);
  // Fourteen sentences take 1,414 characters and the fifteenth would end past 1,500. The 1 taken
  // off is the space after the last full stop.
  EXPECT_EQ(capped.size(), 14u * 101u - 1);  // after the last ". " within 1,500
  EXPECT_EQ(capped.back(), '.');

  // The only sentence end comes after about 100 characters, and cutting there would throw away
  // nearly everything. The text is cut hard instead: 100 + 2 + 1,397 characters and the ellipsis
  // make exactly 1,500.
  std::string early = std::string(100, 'b') + ". " + std::string(2000, 'c');
  std::string cut = notes::cap_digest(early);
  EXPECT_EQ(cut, std::string(100, 'b') + ". " + std::string(1397, 'c') + "…");
  EXPECT_EQ(notes::cap_digest("short."), "short.");
  std::string umlauts;
  for (int i = 0; i < 1600; ++i) umlauts += "ü";
  // The cap counts characters. Of 1,600 two-byte letters 1,499 stay whole, 2,998 bytes, followed
  // by the ellipsis.
  EXPECT_EQ(notes::cap_digest(umlauts).size(), 1499u * 2 + std::string("…").size());
}

TEST(DigestRules, BatchesCloseBeforeALineWouldPassTheLimit) {
  // Each line costs its length plus one for the line break. The third costs 31 against a limit of
  // 21, so it stands alone, and the fourth starts a new batch after it.
  std::vector<std::string> lines = {std::string(10, 'a'), std::string(9, 'b'), std::string(30, 'c'), std::string(3, 'd')};
  auto b = notes::batch_lines(lines, 21);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].size(), 2u);  // 11 + 10 = 21 fits
  EXPECT_EQ(b[1].size(), 1u);  // a line longer than the limit still makes a batch
  EXPECT_EQ(b[2].size(), 1u);
  EXPECT_TRUE(notes::batch_lines({}).empty());
}

TEST(DigestRules, ThePromptCarriesThePreviousSummaryTheBatchAndTheLanguages) {
  // A previous summary of nothing but spaces counts as none, and the batch is trimmed before it
  // goes into the text.
  EXPECT_EQ(notes::digest_user_prompt("  ", " NEW: [risk] A \n", "de, en"),
            "Preferred languages: de, en.\nPrevious summary:\n(none yet)\n\nNew or updated notes:\nNEW: [risk] A\n\n"
            "Write the updated summary.");
  // With an empty hint the language line is left out altogether, so the prompt starts with the
  // previous summary.
  EXPECT_EQ(notes::digest_user_prompt("Old.", "x", "").rfind("Previous summary:\nOld.\n", 0), 0u);
}

}  // namespace
