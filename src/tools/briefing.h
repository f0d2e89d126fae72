#pragma once
// Project health, once: the status briefing (per-project status, counts and the id lists behind
// them, a headline; in detail mode project and milestone rows and a ranked priority list) and the
// project status report built on it (facts, the notes changed since the last report, a summary).
// The slash command, the report tool and the client's tiles all read these. Pure reads, except
// mark_reported, the report marker's only write.
#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace tools::briefing {

inline constexpr int kDueSoonDays = 14;
inline constexpr int kMilestoneLookaheadDays = 60;
inline constexpr std::size_t kReportTopN = 5;
inline constexpr std::int64_t kDeltaRows = 10;
inline constexpr std::size_t kReportMaxChars = 6000;

// The briefing of the scenario (every project not ignored) or of one project (even an ignored
// one). `today` defaults to the clock's. Detail adds today, project rows, milestone rows and
// priorities, and the active-risk figures of the rows.
Json build_status_briefing(db::Session& s, std::int64_t scenario_id, std::optional<std::int64_t> project_id,
                           std::optional<core::Date> today, bool detail);

// The project's status report. `now` (UTC) defaults to the clock's; a briefing passed in must be
// the project's detailed one.
Json build_project_status_report(db::Session& s, std::int64_t scenario_id, std::int64_t project_id,
                                 std::optional<core::Date> today = std::nullopt,
                                 std::optional<std::chrono::system_clock::time_point> now = std::nullopt,
                                 const Json* detailed_briefing = nullptr);

// Moves the project's "since last report" marker to `now` in the caller's session, without
// committing (the route or the dispatcher commits). Failures are logged and swallowed: the next
// delta is simply wider.
void mark_reported(db::Session& s, std::int64_t project_id,
                   std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// The deterministic summary paragraph from the report's facts and delta.
std::string tier2_paragraph(const Json& facts, const Json& delta, std::string_view project_name,
                            std::string_view currency);

// The report as it fits the tool's cap: list entries dropped from the end (delta notes,
// priorities, top risks, decisions) until its JSON text has at most kReportMaxChars code points;
// `truncated` true when anything was dropped.
Json trim_report(Json report);

// ---- the note-digest side ----
// The report marker lives on the project's note-digest row and the summary may be the local
// model's digest. The digest subsystem registers these hooks at start-up; without them there is
// no marker (every report covers all notes) and no local model.

enum class DigestStatus { None, Current, Failed, Pending };

struct LocalSummary {
  std::string choice;              // the user's local-AI choice: "" (none yet), "digest_only", …
  bool usable_model = false;       // a model is installed and the runtime is available
  bool offered = false;            // a pinned model exists and the runtime is available
  std::optional<std::string> model_label;
  DigestStatus digest = DigestStatus::None;  // of the project, for the installed model
  std::string digest_text;
};

struct DigestHooks {
  // The marker in storage form (UTC "YYYY-MM-DD HH:MM:SS.ffffff"); none when never reported.
  std::function<std::optional<std::string>(db::Session&, std::int64_t project_id)> read_marker;
  std::function<void(db::Session&, std::int64_t project_id, const std::string& stored_time)> write_marker;
  std::function<LocalSummary(db::Session&, std::int64_t project_id)> local_summary;
  // Asks the digest worker to bring the project's digest up to date; never waits.
  std::function<void(std::int64_t project_id)> nudge;
};
// Replaces the hooks (empty members: the defaults above).
void set_digest_hooks(DigestHooks hooks);

}  // namespace tools::briefing
