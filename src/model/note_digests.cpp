/*
 * Defines the table with one digest row per project and holds the statements on it, along with
 * queries over project_notes that show the current state of the notes and what changed after a
 * given time. A fingerprint sums up a project's notes as count, highest id and latest change.
 * Three writers upsert separate groups of columns (build, error, report time), so any of them may
 * create the row and none overwrites another's values.
 */
#include "model/note_digests.h"

#include <utility>

#include "db/registry.h"
#include "db/session.h"

namespace model {

namespace {

// read_row() picks these up by index, 0 to 10, so a column added in the middle shifts every later
// one there.
constexpr const char* kColumns =
    "project_id, digest_text, model_id, prompt_version, built_through_at, source_count, source_max_id, built_at, "
    "last_error, error_at, last_report_at";

// A note's change time: updated_at, or created_at while updated_at is null.
constexpr const char* kChange = "COALESCE(updated_at, created_at)";

// Apart from project_id everything is optional, because a row first created by an error or a
// report time has no build values yet.
NoteDigestRow read_row(const db::Row& r) {
  NoteDigestRow row;
  row.project_id = r.get<std::int64_t>(0);
  row.digest_text = r.get<std::optional<std::string>>(1);
  row.model_id = r.get<std::optional<std::string>>(2);
  row.prompt_version = r.get<std::optional<std::int64_t>>(3);
  row.built_through_at = r.get<std::optional<std::string>>(4);
  row.source_count = r.get<std::optional<std::int64_t>>(5);
  row.source_max_id = r.get<std::optional<std::int64_t>>(6);
  row.built_at = r.get<std::optional<std::string>>(7);
  row.last_error = r.get<std::optional<std::string>>(8);
  row.error_at = r.get<std::optional<std::string>>(9);
  row.last_report_at = r.get<std::optional<std::string>>(10);
  return row;
}

db::Value opt(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(); }
db::Value opt(const std::optional<std::int64_t>& v) { return v ? db::Value(*v) : db::Value(); }

// Expects id, created_at and change time, in that order; both note queries below select them so.
std::vector<note_digests::DigestNote> read_notes(const std::vector<db::Row>& rows) {
  std::vector<note_digests::DigestNote> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2)});
  return out;
}

}  // namespace

void register_note_digest_tables() {
  db::TableDef t;
  t.name = std::string(table::kProjectNoteDigests);
  t.type_name = "ProjectNoteDigest";
  // project_id has to stay the primary key: the upserts below name it as their conflict target.
  t.ddl =
      "CREATE TABLE project_note_digests (\n"
      "  project_id INTEGER NOT NULL PRIMARY KEY REFERENCES projects (id) ON DELETE CASCADE,\n"
      "  digest_text TEXT,\n"
      "  model_id VARCHAR(80),\n"
      "  prompt_version INTEGER,\n"
      "  built_through_at DATETIME,\n"
      "  source_count INTEGER,\n"
      "  source_max_id INTEGER,\n"
      "  built_at DATETIME,\n"
      "  last_error VARCHAR(200),\n"
      "  error_at DATETIME,\n"
      "  last_report_at DATETIME\n"
      ")";
  t.undo = db::UndoClass::Ignored;
  t.audited = false;
  db::register_table(std::move(t));
}

namespace note_digests {

Fingerprint fingerprint(db::Session& s, std::int64_t project_id) {
  // The aggregate returns a row even for a project without notes: count 0 and both maxima null.
  // The three values complement each other: deleting an older note may change only the count,
  // while an edit that moves updated_at forward can show in the latest change alone.
  auto r = s.query_one(std::string("SELECT COUNT(*), MAX(id), MAX(") + kChange + ") FROM project_notes WHERE project_id = ?",
                       project_id);
  Fingerprint fp;
  if (!r) return fp;
  fp.count = r->get<std::int64_t>(0);
  fp.max_id = r->get<std::optional<std::int64_t>>(1);
  fp.latest = r->get<std::optional<std::string>>(2);
  return fp;
}

// Grouping yields only projects that have notes; one whose last note was deleted is absent from
// the result, not listed with count 0.
std::vector<ProjectFingerprint> all_fingerprints(db::Session& s) {
  std::vector<ProjectFingerprint> out;
  auto st = s.prepare(std::string("SELECT project_id, COUNT(*), MAX(id), MAX(") + kChange +
                      ") FROM project_notes GROUP BY project_id ORDER BY project_id");
  while (st.step()) {
    ProjectFingerprint p;
    p.project_id = st.column_int(0).value_or(0);
    p.fingerprint.count = st.column_int(1).value_or(0);
    p.fingerprint.max_id = st.column_int(2);
    // SQLite's column text is valid only until the next step, so it is copied into the result.
    if (auto t = st.column_text(3)) p.fingerprint.latest = std::string(*t);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<NoteDigestRow> find(db::Session& s, std::int64_t project_id) {
  auto r = s.query_one(std::string("SELECT ") + kColumns + " FROM project_note_digests WHERE project_id = ?", project_id);
  if (!r) return std::nullopt;
  return read_row(*r);
}

std::vector<NoteDigestRow> all(db::Session& s) {
  std::vector<NoteDigestRow> out;
  for (const auto& r : s.query(std::string("SELECT ") + kColumns + " FROM project_note_digests ORDER BY project_id"))
    out.push_back(read_row(r));
  return out;
}

bool project_exists(db::Session& s, std::int64_t project_id) {
  return s.query_one("SELECT 1 FROM projects WHERE id = ?", project_id).has_value();
}

// Keeps the order and any duplicates of the input, at the cost of one query per id.
std::vector<std::int64_t> existing_projects(db::Session& s, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  for (auto id : ids)
    if (project_exists(s, id)) out.push_back(id);
  return out;
}

std::vector<DigestNote> newest_notes(db::Session& s, std::int64_t project_id, int limit) {
  // The inner query takes the most recently changed notes, the outer one puts them back in
  // ascending order. With changes at times 1 to 5 and limit 3, the inner picks 5, 4, 3 and the
  // result is 3, 4, 5. The id settles ties, so the cut is the same on every call.
  auto rows = s.query(std::string("SELECT id, created_at, c FROM (SELECT id, created_at, ") + kChange +
                          " AS c FROM project_notes WHERE project_id = ? ORDER BY c DESC, id DESC LIMIT ?) "
                          "ORDER BY c, id",
                      project_id, static_cast<std::int64_t>(limit));
  return read_notes(rows);
}

std::vector<DigestNote> notes_changed_after(db::Session& s, std::int64_t project_id, std::string_view watermark) {
  // A note changed exactly at the watermark is left out. The watermark is bound as text, so it
  // must have the form of the stored times for the comparison to follow time order.
  auto rows = s.query(std::string("SELECT id, created_at, ") + kChange + " AS c FROM project_notes WHERE project_id = ? AND " +
                          kChange + " > ? ORDER BY c, id",
                      project_id, std::string(watermark));
  return read_notes(rows);
}

// Goes by created_at alone, so an edit to an older note does not count here, though
// notes_changed_after would return it.
std::int64_t count_created_after(db::Session& s, std::int64_t project_id, std::string_view watermark) {
  auto v = s.query_value("SELECT COUNT(*) FROM project_notes WHERE project_id = ? AND created_at > ?", project_id,
                         std::string(watermark));
  return v ? v->as_int() : 0;
}

// The counterpart of count_created_after: of 10 notes with 3 created after the watermark, this
// counts 7. The highest id is nullopt when no note qualifies.
std::pair<std::int64_t, std::optional<std::int64_t>> created_through(db::Session& s, std::int64_t project_id,
                                                                     std::string_view watermark) {
  auto r = s.query_one("SELECT COUNT(*), MAX(id) FROM project_notes WHERE project_id = ? AND created_at <= ?", project_id,
                       std::string(watermark));
  if (!r) return {0, std::nullopt};
  return {r->get<std::int64_t>(0), r->get<std::optional<std::int64_t>>(1)};
}

// On an existing row last_error, error_at and last_report_at are kept, so an earlier error remains
// after a successful build; comparing error_at with built_at tells which came later.
void write_build(db::Session& s, std::int64_t project_id, const BuildWrite& w) {
  s.exec(
      "INSERT INTO project_note_digests (project_id, digest_text, model_id, prompt_version, built_through_at, "
      "source_count, source_max_id, built_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (project_id) DO UPDATE SET "
      "digest_text = excluded.digest_text, model_id = excluded.model_id, prompt_version = excluded.prompt_version, "
      "built_through_at = excluded.built_through_at, source_count = excluded.source_count, "
      "source_max_id = excluded.source_max_id, built_at = excluded.built_at",
      project_id, w.digest_text, w.model_id, w.prompt_version, opt(w.built_through_at), w.source_count,
      opt(w.source_max_id), w.built_at);
}

// A failure leaves the previous digest and its build columns readable. For a project without a row
// it creates one whose digest_text is null.
void write_error(db::Session& s, std::int64_t project_id, std::string_view error, std::string_view error_at) {
  s.exec(
      "INSERT INTO project_note_digests (project_id, last_error, error_at) VALUES (?, ?, ?) "
      "ON CONFLICT (project_id) DO UPDATE SET last_error = excluded.last_error, error_at = excluded.error_at",
      project_id, std::string(error), std::string(error_at));
}

// This too may create the row, so a result from find() does not prove that a digest was built;
// digest_text has to be checked.
void set_last_report_at(db::Session& s, std::int64_t project_id, std::string_view at) {
  s.exec(
      "INSERT INTO project_note_digests (project_id, last_report_at) VALUES (?, ?) "
      "ON CONFLICT (project_id) DO UPDATE SET last_report_at = excluded.last_report_at",
      project_id, std::string(at));
}

}  // namespace note_digests

}  // namespace model
