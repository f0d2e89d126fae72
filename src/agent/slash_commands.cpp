/*
 * Answers slash commands with one result shape, built by `result` and, for errors, by `failure` on
 * top of it, so both carry the same four keys. run_status first settles which project is meant, by
 * id or else by name, and returns early on a failure. Without a project it returns the briefing's
 * headline and figures. With one it builds briefing and report for the same date, marks the
 * project as reported, and then assembles the metadata and the notes table.
 */
#include "agent/slash_commands.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "model/projects.h"
#include "tools/briefing.h"
#include "tools/resolve.h"

namespace agent::slash {
namespace {

Json result(Json text, Json meta, Json tables = Json::array()) {
  return Json{{"text", std::move(text)}, {"charts", Json::array()}, {"tables", std::move(tables)}, {"meta", std::move(meta)}};
}

// `extra` becomes the metadata and gains the error code, which is how the ambiguous case sends its
// candidates along.
Json failure(const std::string& text, const char* code, Json extra = Json::object()) {
  Json meta = std::move(extra);
  meta["error"] = code;
  return result(text, std::move(meta));
}

// A project id argument as an integer: numbers and digit strings; anything else counts as 0.
std::int64_t as_project_id(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_string()) {
    const std::string t = v.get<std::string>();
    char* end = nullptr;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    // `end` has to reach the terminator, so "12" gives 12 and "12a" falls through to 0. The empty
    // string needs its own test, since there `end` is at the terminator as well.
    if (!t.empty() && end && *end == '\0') return n;
  }
  return 0;
}

Json base_meta(const Json& briefing, std::int64_t scenario_id) {
  return Json{{"status", briefing.at("status")},
              {"scope", briefing.at("scope")},
              {"project", briefing.at("project")},
              {"scenario_id", scenario_id},
              {"counts", briefing.at("counts")},
              {"links", briefing.at("links")}};
}

Json status_arguments() {
  return Json{
      {"project_id", {{"type", "integer"}, {"required", false}, {"description", "Narrow to one project (from an @mention)"}}},
      {"project_name", {{"type", "string"}, {"required", false}, {"description", "Project name; fuzzy, must be unambiguous"}}}};
}

}  // namespace

const std::vector<Command>& commands() {
  // Built once on the first call and never changed, so the pointers `find` returns stay valid
  // while the program runs.
  static const std::vector<Command> all = {
      {"status",
       "KPI tiles for the scenario — add @Project for one project's page metrics",
       status_arguments,
       false,
       [](const Json& args, db::Session& s, std::optional<std::int64_t> scenario_id) {
         return run_status(args, s, scenario_id);
       }},
  };
  return all;
}

const Command* find(std::string_view name) {
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

Json run_status(const Json& args_in, db::Session& s, std::optional<std::int64_t> scenario_id,
                std::optional<core::Date> today_arg) {
  if (!scenario_id) return failure("Error: scenario_id is required.", "missing_scenario_id");
  // Read once, so briefing and report agree on the day even when a run crosses midnight.
  const core::Date today = today_arg.value_or(core::Date::today());
  const Json args = args_in.is_object() ? args_in : Json::object();

  std::optional<std::int64_t> project_id;
  // A null id counts as absent and lets the name be tried. An id that is present but wrong ends in
  // an error and does not fall back to the name.
  if (auto it = args.find("project_id"); it != args.end() && !it->is_null()) {
    const std::int64_t id = as_project_id(*it);
    const auto owner = model::projects::scenario_of(s, id);
    if (!owner || *owner != std::optional<std::int64_t>(*scenario_id))
      return failure("Project " + std::to_string(id) + " is not in this scenario.", "project_not_found");
    project_id = id;
  } else if (auto n = args.find("project_name"); n != args.end() && n->is_string()) {
    const std::string query = n->get<std::string>();
    const auto found = tools::fuzzy_search(s, tools::Kind::Project, *scenario_id, query);
    if (found.empty()) return failure("No project matches '" + query + "' in this scenario.", "project_not_found");
    if (found.size() > 1) {
      std::string names;
      Json candidates = Json::array();
      for (const auto& m : found) {
        names += (names.empty() ? "" : ", ") + m.name;
        // The ids let the caller repeat the command with an exact project_id.
        candidates.push_back({{"id", m.id}, {"name", m.name}});
      }
      return failure("Several projects match '" + query + "': " + names + " — pick one with @", "ambiguous_project",
                     Json{{"candidates", std::move(candidates)}});
    }
    project_id = found.front().id;
  }

  if (!project_id) {
    const Json b = tools::briefing::build_status_briefing(s, *scenario_id, std::nullopt, today, false);
    return result(b.at("headline"), base_meta(b, *scenario_id));
  }

  const Json b = tools::briefing::build_status_briefing(s, *scenario_id, project_id, today, true);
  const Json report = tools::briefing::build_project_status_report(s, *scenario_id, *project_id, today, std::nullopt, &b);
  // Runs after the report is built: the report's delta covers the notes since the last report, and
  // moving the marker first would change where it starts.
  tools::briefing::mark_reported(s, *project_id);

  Json meta = base_meta(b, *scenario_id);
  meta["project_kpis"] = b.at("project_kpis");
  // Stays an empty object, next to an empty table list, when there are no notes.
  meta["tables"] = Json::object();
  Json tables = Json::array();
  const Json& delta = report.at("delta");
  if (!delta.at("notes").empty()) {
    Json rows = Json::array();
    // A missing date becomes a dash so that each row keeps four cells under the four headers.
    for (const auto& n : delta.at("notes"))
      rows.push_back(Json{n.at("date").is_string() ? n.at("date") : Json("—"), n.at("change"), n.at("category"), n.at("title")});
    const auto count = delta.at("counts").at("total").get<std::int64_t>();
    // Taken before `rows` is moved into the table. With a count of 12 and 10 rows listed,
    // `truncated` is true; with 10 and 10 it is false.
    const auto showing = static_cast<std::int64_t>(rows.size());
    tables.push_back(Json{{"key", "delta"},
                          {"title", delta.at("all_notes").get<bool>() ? "All notes" : "Notes since last report"},
                          {"headers", {"Date", "Change", "Category", "Title"}},
                          {"rows", std::move(rows)}});
    meta["tables"]["delta"] = {{"count", count}, {"showing", showing}, {"truncated", count > showing}};
  }
  meta["report"] = Json{{"summary", report.at("summary")},
                        {"delta", delta},
                        {"decisions", report.at("facts").at("decisions")},
                        {"hint", report.at("hint")}};
  return result(b.at("headline"), std::move(meta), std::move(tables));
}

}  // namespace agent::slash
