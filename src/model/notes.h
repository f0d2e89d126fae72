#pragma once
// Project notes: the row, its table registration and upkeep, and every statement on the
// project_notes table. Lists over many notes or projects are one query each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "model/mapping.h"

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kProjectNotes = "project_notes";
inline constexpr std::string_view kNoteAttachments = "note_attachments";
inline constexpr std::string_view kNoteAttachmentBlobs = "note_attachment_blobs";
}  // namespace table

struct ProjectNote {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> task_id;
  std::string category = "general";
  std::string title;
  core::Date note_date;
  std::optional<std::string> body_markdown;
  std::optional<std::string> mentions_json;  // null when the note has no mentions
  std::optional<std::string> risk_state;
  std::optional<core::Date> impact_date;
  std::optional<double> estimated_cost;
  std::string created_at;  // storage form, UTC
  std::optional<std::string> updated_at;
  static const Mapping<ProjectNote>& mapping();
};

// The three note tables (notes tracked and audited; attachment rows audited only; blobs neither).
// Idempotent.
void register_note_tables();
// The note columns later versions added, and the risk-state backfill that runs on every start.
void register_note_upkeep();

namespace notes {

// The one definition of an active risk in SQL, over a note aliased `n`: a risk note whose state
// is active or was never set.
inline constexpr std::string_view kActiveRiskSql = "(n.category = 'risk' AND (n.risk_state = 'active' OR n.risk_state IS NULL))";

std::optional<ProjectNote> find(db::Session& s, std::int64_t id);

// In the canonical order: note date, then creation time, then id, each newest first.
std::vector<ProjectNote> of_project(db::Session& s, std::int64_t project_id);
std::vector<ProjectNote> of_scenario(db::Session& s, std::int64_t scenario_id);
// The title and body of every note of every scenario (what diagnostics must never show).
std::vector<std::string> all_texts(db::Session& s);

struct Filters {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> task_id;
  std::optional<std::string> category;
  std::optional<core::Date> since;  // inclusive, on note_date
  std::optional<core::Date> until;  // inclusive, on note_date
  std::optional<std::string> query;  // case-insensitive substring of title or body, taken literally
  // Risk narrowing of risk notes: "active", "inactive" or "all" (validated by the caller).
  std::string risk_state = "active";
};
// Notes of the scenario's projects matching every filter, canonical order. Without a project,
// epic or task filter, notes of ignored projects are left out.
std::vector<ProjectNote> filtered(db::Session& s, std::int64_t scenario_id, const Filters& f);

struct RiskSummary {
  std::int64_t project_id = 0;
  std::int64_t count = 0;
  std::optional<double> cost;                   // null when none of the risks has a cost
  std::optional<std::string> next_impact_date;  // earliest, as stored
};
// One grouped query over the active risks of the scenario's projects, by project id. Ignored
// projects are left out unless include_ignored, or the project is the one asked for.
std::vector<RiskSummary> active_risk_summary(db::Session& s, std::int64_t scenario_id,
                                             std::optional<std::int64_t> project_id, bool include_ignored);

struct RiskMarker {
  std::int64_t project_id = 0;
  std::int64_t id = 0;
  std::string title;
  std::string impact_date;  // as stored (ISO)
  std::optional<double> estimated_cost;
};
// The dated active risks of the project (takes precedence), else of the scenario, else of every
// project; ignored projects included; by impact date, then id.
std::vector<RiskMarker> active_risk_markers(db::Session& s, std::optional<std::int64_t> scenario_id,
                                            std::optional<std::int64_t> project_id);

// ---- writes ----

std::int64_t insert(db::Session& s, ProjectNote& row);
void update(db::Session& s, const ProjectNote& row);
void remove(db::Session& s, std::int64_t id);

}  // namespace notes

}  // namespace model
