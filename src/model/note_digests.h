#pragma once
// The rolling digest of each project's notes (one row per project) and the project status
// report's marker kept beside it. Workspace state: neither audited nor undone, and never part of
// snapshots, exports, templates or copies. Every statement on project_note_digests, and the note
// reads the digest builder needs, live here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kProjectNoteDigests = "project_note_digests";
}

struct NoteDigestRow {
  std::int64_t project_id = 0;
  std::optional<std::string> digest_text;
  std::optional<std::string> model_id;
  std::optional<std::int64_t> prompt_version;
  std::optional<std::string> built_through_at;  // storage form, UTC
  std::optional<std::int64_t> source_count;
  std::optional<std::int64_t> source_max_id;
  std::optional<std::string> built_at;
  std::optional<std::string> last_error;
  std::optional<std::string> error_at;
  std::optional<std::string> last_report_at;
};

// The table, with its cascade from projects. Idempotent.
void register_note_digest_tables();

namespace note_digests {

// A project's note fingerprint: (number of notes, highest note id, latest change), a note's
// change time being its update time, else its creation time (as stored).
struct Fingerprint {
  std::int64_t count = 0;
  std::optional<std::int64_t> max_id;
  std::optional<std::string> latest;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(db::Session& s, std::int64_t project_id);

struct ProjectFingerprint {
  std::int64_t project_id = 0;
  Fingerprint fingerprint;
};
// One grouped query over all notes: the fingerprint of every project that has notes, by id.
std::vector<ProjectFingerprint> all_fingerprints(db::Session& s);

std::optional<NoteDigestRow> find(db::Session& s, std::int64_t project_id);
// Every row, by project id.
std::vector<NoteDigestRow> all(db::Session& s);

bool project_exists(db::Session& s, std::int64_t project_id);
// The ids of those projects that exist.
std::vector<std::int64_t> existing_projects(db::Session& s, const std::vector<std::int64_t>& ids);

// A note as the digest reads it.
struct DigestNote {
  std::int64_t id = 0;
  std::string created_at;
  std::string changed_at;  // update time, else creation time
};
// The newest `limit` notes by change time (then id), returned oldest first.
std::vector<DigestNote> newest_notes(db::Session& s, std::int64_t project_id, int limit);
// Every note changed after the watermark, oldest first (then id).
std::vector<DigestNote> notes_changed_after(db::Session& s, std::int64_t project_id, std::string_view watermark);
std::int64_t count_created_after(db::Session& s, std::int64_t project_id, std::string_view watermark);
// The number and highest id of the project's notes created at or before the watermark.
std::pair<std::int64_t, std::optional<std::int64_t>> created_through(db::Session& s, std::int64_t project_id,
                                                                     std::string_view watermark);

// ---- writes (untracked workspace state; the caller commits) ----

struct BuildWrite {
  std::string digest_text;
  std::string model_id;
  std::int64_t prompt_version = 0;
  std::optional<std::string> built_through_at;
  std::int64_t source_count = 0;
  std::optional<std::int64_t> source_max_id;
  std::string built_at;
};
// Writes the digest columns (creating the row), leaving the error and report marker columns alone.
void write_build(db::Session& s, std::int64_t project_id, const BuildWrite& w);
// Records a failed build (creating the row); the digest columns stay.
void write_error(db::Session& s, std::int64_t project_id, std::string_view error, std::string_view error_at);
// Sets the report marker (creating the row); the digest columns stay.
void set_last_report_at(db::Session& s, std::int64_t project_id, std::string_view at);

}  // namespace note_digests

}  // namespace model
