#pragma once
// The notes service: the one implementation of the note-field rules, used by the JSON routes, the
// with-files routes, and whatever else writes notes (document apply, copies, chat tools). Takes
// the open session, never commits. Failures are core::Error: BadRequest or NotFound with the
// sentence the caller answers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "model/notes.h"
#include "notes/mentions.h"

namespace db {
class Session;
}

namespace notes {

inline constexpr std::size_t kNoteTitleMax = 200;         // NOTE_TITLE_MAX
inline constexpr std::size_t kNoteBodyMaxChars = 20000;   // NOTE_BODY_MAX_CHARS
inline constexpr std::size_t kNoteExcerptChars = 240;     // NOTE_EXCERPT_CHARS

// In the order the refusals list them.
const std::vector<std::string>& categories();
const std::vector<std::string>& risk_states();

// A field of a partial update: absent (nullopt), null (an empty inner value) or a value.
template <class T>
using Patch = std::optional<std::optional<T>>;

struct NoteCreate {
  std::string title;
  std::string category = "general";
  std::optional<core::Date> note_date;  // none: today
  std::optional<std::string> body_markdown;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> task_id;
  std::optional<std::vector<Mention>> mentions;
  std::optional<std::string> risk_state;
  std::optional<core::Date> impact_date;
  std::optional<double> estimated_cost;
};

// No link fields: a note's link is fixed at creation.
struct NoteUpdate {
  Patch<std::string> title;     // null counts as empty
  Patch<std::string> category;  // null counts as empty
  Patch<core::Date> note_date;  // null is refused
  Patch<std::string> body_markdown;
  Patch<std::vector<Mention>> mentions;
  Patch<std::string> risk_state;
  Patch<core::Date> impact_date;
  Patch<double> estimated_cost;
};

struct ServedMention {
  std::string type;
  std::int64_t id = 0;
  std::string text;
  std::string name;  // the target's current name, else the stored text
  bool exists = false;
};

struct ServedAttachment {
  std::int64_t id = 0;
  std::string filename;
  std::string content_type;
  std::int64_t byte_size = 0;
  std::optional<std::string> created_at;  // ISO, UTC
};

struct ServedNote {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> task_id;
  std::string category;
  std::string title;
  core::Date note_date;
  std::optional<std::string> body_markdown;
  std::optional<std::string> linked_issue_name;
  std::vector<ServedMention> mentions;
  std::vector<ServedAttachment> attachments;
  std::optional<std::string> risk_state;
  std::optional<core::Date> impact_date;
  std::optional<double> estimated_cost;
  std::optional<std::string> created_at;  // ISO, UTC
  std::optional<std::string> updated_at;
};

// The one active-risk predicate: a risk note whose state is active or was never set.
bool is_active_risk(std::string_view category, const std::optional<std::string>& risk_state);

// The state to store. BadRequest "risk_state must be one of: active, inactive." for an unknown
// value on any category; null on a risk note becomes "active"; anything else is kept as given.
std::optional<std::string> normalise_risk_state(std::string_view category, const std::optional<std::string>& risk_state);

// NotFound "Note not found".
model::ProjectNote get_note(db::Session& s, std::int64_t note_id);

// Validates title, category, body, link, mentions and risk state, in this order, then adds and
// flushes the row. The caller has checked that the project exists.
model::ProjectNote create_note(db::Session& s, std::int64_t project_id, const NoteCreate& data);
// Validates every passed field before changing anything, then applies them and flushes.
model::ProjectNote update_note(db::Session& s, const model::ProjectNote& note, const NoteUpdate& data);
// Deletes the note with its attachment rows, flushes, and releases the bytes nothing else
// references. Returns the digests the note's attachments had.
std::vector<std::string> delete_note(db::Session& s, const model::ProjectNote& note);

// Served notes in the canonical order.
std::vector<ServedNote> list_project_notes(db::Session& s, std::int64_t project_id);
std::vector<ServedNote> list_scenario_notes(db::Session& s, std::int64_t scenario_id);
// Served notes for rows, in their order; links and mentions resolved with a fixed number of
// queries (attachments one, link and mention targets five) whatever the number of notes.
std::vector<ServedNote> serialize_notes(db::Session& s, const std::vector<model::ProjectNote>& rows);
ServedNote serialize_note(db::Session& s, const model::ProjectNote& row);

// Filters of the chat agent's note list; `risk_state` empty means "active".
struct NoteFilters {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> task_id;
  std::optional<std::string> category;
  std::optional<core::Date> since;
  std::optional<core::Date> until;
  std::optional<std::string> query;
  std::string risk_state = "active";
};
// BadRequest "risk_state must be one of: active, all, inactive." for another risk filter.
std::vector<model::ProjectNote> list_note_rows(db::Session& s, std::int64_t scenario_id, const NoteFilters& filters);

// One line of a served note's body for a prompt (see flatten_body).
std::optional<std::string> flatten_note_body(const ServedNote& note, std::size_t limit);

struct RiskSummary {
  std::int64_t count = 0;
  std::optional<double> cost;  // sum of the set costs; null when none is set, never 0
  std::optional<core::Date> next_impact_date;
};
// Per project with at least one active risk.
std::map<std::int64_t, RiskSummary> active_risk_summary(db::Session& s, std::int64_t scenario_id,
                                                        std::optional<std::int64_t> project_id = std::nullopt,
                                                        bool include_ignored = false);

struct RiskMarker {
  std::int64_t id = 0;
  std::string title;
  core::Date impact_date;
  std::optional<double> estimated_cost;
};
// Per project: its dated active risks by impact date, then id. Scope: the project, else the
// scenario, else everything; ignored projects included.
std::map<std::int64_t, std::vector<RiskMarker>> active_risk_markers(db::Session& s,
                                                                    std::optional<std::int64_t> scenario_id,
                                                                    std::optional<std::int64_t> project_id);

}  // namespace notes
