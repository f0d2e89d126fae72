// The project status report: facts from the detailed briefing, the notes changed since the last
// report, and the summary (the local model's digest when it is current, else the deterministic
// paragraph); the report marker; the cap of the tool's answer.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "history/values.h"
#include "model/notes.h"
#include "planning/read_models.h"
#include "tools/briefing.h"
#include "tools/briefing_text.h"

namespace tools::briefing {

namespace text {

// Adds a plain "s" for every count but 1, so 0 gives "0 active risks"; the noun must form its
// plural that way.
std::string counted(std::int64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// Rounding happens before printing, so core::round_half_even decides the ties and the format only
// writes the result.
std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", core::round_half_even(v, 1));
  return buf;
}

std::string py_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string out = buf;
  // A whole number gets ".0", so 45 becomes "45.0" while 62.5 stays. The "e" keeps exponent forms
  // as they are, and the "n" does the same for "nan" and "inf".
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string plain_amount(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", core::round_half_even(v, 2));
  std::string out = buf;
  // Zeros are cut only after a decimal point, so 1200.00 becomes "1200" and 12.50 becomes "12.5".
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  // A tiny negative amount prints as "-0.00" and is cut to "-0"; the sign is dropped here.
  return out == "-0" ? "0" : out;
}

}  // namespace text

namespace {

using text::counted;

// A function-local static is built on first use and thread-safely, so hooks can be installed
// during the start-up of other translation units.
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
// The reference is to shared state: use it only while holding hooks_mutex().
DigestHooks& hooks() {
  static DigestHooks h;
  return h;
}
// Returns a copy made under the lock. The callbacks then run unlocked, so a slow one does not
// block others and one that calls set_digest_hooks does not deadlock.
DigestHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

const char* const kCategories[] = {"risk", "decision", "meeting", "general"};

// Risks carry their impact date and cost, with null for a missing one; other notes carry the date
// of the note.
Json head_json(const model::notes::NoteHead& n, bool with_risk) {
  if (with_risk)
    return Json{{"id", n.id},
                {"title", n.title},
                {"impact_date", n.impact_date ? Json(*n.impact_date) : Json()},
                {"estimated_cost", n.estimated_cost ? Json(*n.estimated_cost) : Json()}};
  return Json{{"id", n.id}, {"date", n.note_date}, {"title", n.title}};
}

Json first(const Json& list, std::size_t n, const std::vector<const char*>& keys) {
  Json out = Json::array();
  for (std::size_t i = 0; i < list.size() && i < n; ++i) {
    Json row = Json::object();
    // A key the row lacks becomes null, so each copied row has the same keys.
    for (const char* k : keys) row[k] = list[i].value(k, Json());
    out.push_back(std::move(row));
  }
  return out;
}

// Combines the briefing with two note queries. The briefing must have projects, milestones,
// status, headline and priorities, because at() throws on a missing key.
Json facts_of(db::Session& s, std::int64_t project_id, const Json& briefing) {
  // Stays null when the briefing does not list the project; progress, end date and cost are then
  // null and the risk count is 0.
  Json row;
  for (const auto& p : briefing.at("projects"))
    if (p.at("id") == project_id) row = p;
  Json overdue = Json::array(), upcoming = Json::array();
  for (const auto& m : briefing.at("milestones")) {
    Json& into = m.at("overdue").get<bool>() ? overdue : upcoming;
    // Each of the two lists has its own cap, so many overdue milestones do not push out the
    // upcoming ones. The briefing's order is kept.
    if (into.size() < kReportTopN)
      into.push_back(Json{{"id", m.at("id")}, {"name", m.at("name")}, {"date", m.at("date")}, {"days", m.at("days")},
                          {"state", m.at("state")}});
  }
  Json top = Json::array();
  for (const auto& r : model::notes::top_active_risks(s, project_id, kReportTopN)) top.push_back(head_json(r, true));
  Json decisions = Json::array();
  for (const auto& r : model::notes::newest_of_category(s, project_id, "decision", kReportTopN))
    decisions.push_back(head_json(r, false));
  return Json{{"status", briefing.at("status")},
              {"progress_pct", row.is_null() ? Json() : row.at("progress_pct")},
              {"end_date", row.is_null() ? Json() : row.at("end_date")},
              {"headline", briefing.at("headline")},
              {"priorities", first(briefing.at("priorities"), kReportTopN, {"rank", "tier", "subject", "detail", "date"})},
              {"milestones", {{"overdue", std::move(overdue)}, {"upcoming", std::move(upcoming)}}},
              {"active_risks",
               {{"count", row.is_null() ? Json(0) : row.at("active_risks")},
                {"cost", row.is_null() ? Json() : row.at("risk_cost")},
                {"top", std::move(top)}}},
              {"decisions", std::move(decisions)}};
}

// Without a marker there is no last report: since is null, all_notes is true and each listed note
// is "new".
Json delta_of(db::Session& s, std::int64_t project_id, const std::optional<std::string>& marker) {
  // The four categories are set to 0 first, so they appear even when nothing changed.
  Json counts{{"risk", 0}, {"decision", 0}, {"meeting", 0}, {"general", 0}, {"total", 0}};
  std::int64_t total = 0;
  for (const auto& [category, n] : model::notes::changed_counts(s, project_id, marker)) {
    total += n;
    // Notes of another category add to the total only: 2 risks and 1 of an unknown category give
    // risk 2, total 3. The check on "total" keeps a category of that name from writing to the
    // sum's key.
    if (counts.contains(category) && category != "total") counts[category] = n;
  }
  counts["total"] = total;
  Json notes = Json::array();
  // kDeltaRows caps only this list; the counts above come from their own query.
  for (const auto& n : model::notes::changed_since(s, project_id, marker, kDeltaRows)) {
    // This compares texts, so it follows time only while created_at and the marker share one
    // sortable timestamp format. A note created before the marker and changed after it is
    // "updated".
    const bool created_after = !marker || n.created_at > *marker;
    notes.push_back(Json{{"id", n.id},
                         {"date", n.note_date},
                         {"category", n.category},
                         {"title", n.title},
                         {"change", created_after ? "new" : "updated"}});
  }
  return Json{{"since", marker ? Json(history::iso_from_storage(*marker)) : Json()},
              {"all_notes", !marker.has_value()},
              {"counts", std::move(counts)},
              {"notes", std::move(notes)}};
}

// Has the same keys as the AI summary built in build_project_status_report, so a reader can treat
// both alike. A null reason leaves unavailable_reason null.
Json deterministic(std::string paragraph, const char* unavailable_reason, bool refreshing) {
  return Json{{"tier", "deterministic"},
              {"heading", "Summary"},
              {"model_label", nullptr},
              {"text", std::move(paragraph)},
              {"refreshing", refreshing},
              {"unavailable_reason", unavailable_reason ? Json(unavailable_reason) : Json()}};
}

std::string whole_seconds_iso(std::chrono::system_clock::time_point t) {
  return core::utc_iso(std::chrono::time_point_cast<std::chrono::seconds>(t));
}

}  // namespace

// Replaces the whole set. A report already being built goes on with the copy it took.
void set_digest_hooks(DigestHooks h) {
  std::lock_guard lock(hooks_mutex());
  hooks() = std::move(h);
}

// Builds the paragraph from the two JSON objects alone, without the database. The order is fixed:
// state, top priority, risks, milestone, decisions; a part without data is left out, except that
// zero risks are stated.
std::string tier2_paragraph(const Json& facts, const Json& delta, std::string_view project_name,
                            std::string_view currency) {
  const std::string name = project_name.empty() ? std::string("The project") : std::string(project_name);
  // A delta without all_notes counts as having no marker, which leaves out the "since the last
  // report" wording and the decisions.
  const bool marker = !delta.value("all_notes", true);
  std::vector<std::string> sentences;

  const Json status = facts.value("status", Json());
  std::string verdict = "without a status";
  if (status.is_string()) {
    const auto st = status.get<std::string>();
    // A status outside these three is shown as it stands.
    verdict = st == "behind" ? "behind schedule" : st == "at-risk" ? "at risk" : st == "on-track" ? "on track" : st;
  }
  std::string first = name + " is " + verdict;
  // With progress 45 and an end date the sentence reads "X is on track at 45.0% complete, planned
  // to end 2030-01-31."
  if (const Json p = facts.value("progress_pct", Json()); p.is_number()) first += " at " + text::py_number(p.get<double>()) + "% complete";
  if (const Json e = facts.value("end_date", Json()); e.is_string()) first += ", planned to end " + e.get<std::string>();
  sentences.push_back(first + ".");

  if (const Json pr = facts.value("priorities", Json::array()); !pr.empty()) {
    std::string s = "Top priority: " + pr[0].value("subject", std::string());
    if (const Json d = pr[0].value("detail", Json()); d.is_string() && !d.get<std::string>().empty())
      s += " (" + d.get<std::string>() + ")";
    sentences.push_back(s + ".");
  }

  const Json risks = facts.value("active_risks", Json::object());
  // A missing or non-numeric count is taken as 0 and leads to "No active risks."
  const std::int64_t count = risks.value("count", Json(0)).is_number() ? risks.value("count", Json(0)).get<std::int64_t>() : 0;
  if (count > 0) {
    std::string s = counted(count, "active risk");
    if (const Json c = risks.value("cost", Json()); c.is_number()) {
      // With an empty currency the text ends in a blank, which the loop below removes so that the
      // full stop follows the number.
      std::string cost = " with an estimated cost of " + text::plain_amount(c.get<double>()) + " " + std::string(currency);
      while (!cost.empty() && cost.back() == ' ') cost.pop_back();
      s += cost;
    }
    if (marker)
      s += "; " + counted(delta.at("counts").value("risk", 0), "risk note") + " new or updated since the last report";
    sentences.push_back(s + ".");
  } else {
    sentences.push_back("No active risks.");
  }

  const Json ms = facts.value("milestones", Json::object());
  // Only one milestone is named, and an overdue one goes before the next upcoming one.
  if (const Json o = ms.value("overdue", Json::array()); !o.empty())
    sentences.push_back("Overdue milestone: " + o[0].value("name", std::string()) + " (due " +
                        o[0].value("date", std::string()) + ").");
  else if (const Json u = ms.value("upcoming", Json::array()); !u.empty())
    sentences.push_back("Next milestone: " + u[0].value("name", std::string()) + " on " + u[0].value("date", std::string()) + ".");

  if (marker) {
    std::vector<std::string> titles;
    // Takes the first three decisions in the delta's order, and only from the rows kDeltaRows let
    // through.
    for (const auto& n : delta.value("notes", Json::array()))
      if (n.value("category", std::string()) == "decision" && titles.size() < 3) titles.push_back(n.value("title", std::string()));
    if (!titles.empty()) {
      std::string s = "New decisions: ";
      for (std::size_t i = 0; i < titles.size(); ++i) s += (i ? "; " : "") + titles[i];
      sentences.push_back(s + ".");
    }
  }

  std::string out;
  for (const auto& s : sentences) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Gathers briefing, marker, facts and delta, then picks the summary. It only reads the marker;
// mark_reported moves it, so building a report twice does not shorten the delta.
Json build_project_status_report(db::Session& s, std::int64_t scenario_id, std::int64_t project_id,
                                 std::optional<core::Date> today_arg,
                                 std::optional<std::chrono::system_clock::time_point> now_arg,
                                 const Json* detailed_briefing) {
  const core::Date today = today_arg.value_or(core::Date::today());
  const auto now = now_arg.value_or(core::clock().now());
  const Json own = detailed_briefing ? Json() : build_status_briefing(s, scenario_id, project_id, today, true);
  // Uses the caller's briefing if there is one, which saves building it again. It must be for the
  // same project and day as the other arguments, since facts_of takes its values as they are.
  const Json& briefing = detailed_briefing ? *detailed_briefing : own;

  const auto h = current_hooks();
  const std::optional<std::string> marker = h.read_marker ? h.read_marker(s, project_id) : std::nullopt;
  Json facts = facts_of(s, project_id, briefing);
  Json delta = delta_of(s, project_id, marker);
  const Json project = briefing.value("project", Json());
  const std::string name = project.is_object() ? project.value("name", std::string()) : std::string();
  // Built before the choice below because every branch but the one with a usable digest text
  // returns it.
  const std::string paragraph = tier2_paragraph(facts, delta, name, planning::get_currency(s));

  const LocalSummary local = h.local_summary ? h.local_summary(s, project_id) : LocalSummary{};
  Json summary;
  bool offer = false;
  // Tested before the model check, so this choice gives no "not_installed" reason even when no
  // model is usable.
  if (local.choice == "digest_only") {
    summary = deterministic(paragraph, nullptr, false);
  } else if (!local.usable_model) {
    summary = deterministic(paragraph, "not_installed", false);
    // The offer is made only while no choice has been stored, so a user who has chosen is not
    // asked again.
    offer = local.choice.empty() && local.offered;
  } else if (local.digest == DigestStatus::Current) {
    // A current digest with blank text falls back to the paragraph, with neither a reason nor a
    // refresh.
    if (core::is_blank(local.digest_text))
      summary = deterministic(paragraph, nullptr, false);
    else
      summary = Json{{"tier", "local_ai"},
                     {"heading", "AI summary"},
                     {"model_label", local.model_label ? Json(*local.model_label) : Json()},
                     {"text", local.digest_text},
                     {"refreshing", false},
                     {"unavailable_reason", nullptr}};
  } else if (local.digest == DigestStatus::Failed) {
    // No nudge follows a failed digest, so opening the report again does not start another attempt
    // from here.
    summary = deterministic(paragraph, "model_error", false);
  } else {
    // For the remaining states the paragraph stands in and the hook is told which project needs a
    // digest.
    summary = deterministic(paragraph, nullptr, true);
    if (h.nudge) h.nudge(project_id);
  }

  return Json{{"project", project.is_object() ? project : Json{{"id", project_id}, {"name", name}}},
              {"generated_at", whole_seconds_iso(now)},
              {"today", today.iso()},
              {"facts", std::move(facts)},
              {"delta", std::move(delta)},
              {"summary", std::move(summary)},
              {"hint", {{"enable_local_ai", offer}}}};
}

void mark_reported(db::Session& s, std::int64_t project_id, std::optional<std::chrono::system_clock::time_point> now) {
  const auto h = current_hooks();
  if (!h.write_marker) return;
  // A failed write is logged and not passed on, so the caller's report still stands. The marker is
  // the time from which delta_of counts changes in the next report.
  try {
    h.write_marker(s, project_id, core::utc_timestamp(now.value_or(core::clock().now())));
  } catch (const std::exception& e) {
    core::log::emit(core::log::Level::Warning, "tools.briefing",
                    "The report marker of project " + std::to_string(project_id) + " was not moved: " + e.what());
  }
}

// Shortens the lists in a fixed order, emptying one before touching the next: delta notes go first
// and decisions last. The counts in the delta are left alone, so they still tell how many notes
// changed.
Json trim_report(Json report) {
  // Measures the dumped text in code points, not bytes, so an accented letter counts once.
  auto size = [](const Json& r) { return core::code_points(core::dump_json(r)); };
  if (size(report) <= kReportMaxChars) return report;
  bool trimmed = false;
  const std::vector<std::vector<const char*>> lists = {
      {"delta", "notes"}, {"facts", "priorities"}, {"facts", "active_risks", "top"}, {"facts", "decisions"}};
  for (const auto& path : lists) {
    Json* list = &report;
    for (const char* k : path) {
      // A path that is missing from the report is skipped, and nothing is created for it.
      if (!list->is_object() || !list->contains(k)) {
        list = nullptr;
        break;
      }
      list = &(*list)[k];
    }
    if (!list || !list->is_array()) continue;
    while (!list->empty() && size(report) > kReportMaxChars) {
      // Rows go from the end, so the first ones stay longest. The size is measured again after
      // each removal.
      list->erase(list->size() - 1);
      trimmed = true;
    }
    if (size(report) <= kReportMaxChars) break;
  }
  // Set only when a row was removed, so the key is absent from a report that was short enough.
  if (trimmed) report["truncated"] = true;
  return report;
}

}  // namespace tools::briefing
