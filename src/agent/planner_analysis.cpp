// The analysis of a draft: the context read from the scenario, one model call streamed to the
// listener, the answer read as a plan, the user's choices enforced and the warnings added. Every
// state change is committed in a short unit of work of its own before the event that tells it, so
// nothing is locked while the model works.
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/planner_drafts.h"
#include "agent/planner_plan.h"
#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "llm/dispatch.h"
#include "llm/provider_gate.h"
#include "llm/settings.h"
#include "llm/usage.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/rows.h"
#include "planning/figures.h"
#include "planning/read_models.h"

namespace agent::planner {

namespace {

using Clock = std::chrono::steady_clock;

// Single-line JSON. Invalid UTF-8, for instance in a name or brief, is written as the replacement
// character, where the default handler would throw.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

// Zero-padded, so 2025 and 3 give "2025-03" and the keys sort in calendar order as plain text.
std::string month_key(int year, unsigned month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", year, month);
  return buf;
}

// A sample plan whose values describe the expected type or choices, such as "string|null".
// build_prompt prints it as the output schema, so a field added here is one the model is asked to
// fill, and the reading of the plan must know it too.
Json plan_template() {
  Json assignment = {{"employee_id", 0}, {"employee_name", "string|null"}, {"allocation", 100}, {"rationale", "string|null"}};
  Json story = {{"temp_id", "story-1.1"},
                {"name", "string"},
                {"description", "string|null"},
                {"task_type", "task|milestone|bug|story"},
                {"start_date", "YYYY-MM-DD|null"},
                {"end_date", "YYYY-MM-DD|null"},
                {"estimated_pd", 0},
                {"dependencies", Json::array()},
                {"assignments", Json::array({assignment})},
                {"capacity_warnings", Json::array()}};
  Json epic = {{"temp_id", "epic-1"},
               {"name", "string"},
               {"description", "string|null"},
               {"color", "#RRGGBB|null"},
               {"estimated_pd", 0},
               {"stories", Json::array({story})}};
  return {{"version", 1},
          {"project",
           {{"name", "string"},
            {"description", "string|null"},
            {"color", "#RRGGBB|null"},
            {"start_date", "YYYY-MM-DD|null"},
            {"end_date", "YYYY-MM-DD|null"},
            {"is_existing", false}}},
          {"epics", Json::array({epic})},
          {"rationale", "string|null"},
          {"warnings", Json::array()}};
}

// Everything the later steps need from the database, copied out so that the read session can end
// before the model is called. prompt feeds build_prompt; the draft, the team, stale_team and
// existing_name feed enforce.
struct Context {
  Draft draft;
  std::string scenario_name;
  std::vector<TeamMember> team;  // the effective team, in the user's order
  // Set when the draft stores at least one integer employee id but none of them belongs to the
  // scenario any more. An empty or unreadable selection leaves it false, because then the user
  // lost nothing.
  bool stale_team = false;
  std::optional<std::string> existing_name;
  PromptContext prompt;
};

// Collects the prompt data and the facts for enforce in one session. A missing scenario or target
// project throws, which run_analysis reports as a failed context build.
Context build_context(db::Session& s, const Draft& d, core::Date today) {
  Context c;
  c.draft = d;
  auto scenario = model::Scenario::mapping().find(s, d.scenario_id);
  if (!scenario) throw std::runtime_error("Scenario " + std::to_string(d.scenario_id) + " not found");
  c.scenario_name = scenario->name;
  auto start = d.proposed_start_date ? core::Date::parse(*d.proposed_start_date) : std::nullopt;
  auto end = d.proposed_end_date ? core::Date::parse(*d.proposed_end_date) : std::nullopt;
  PromptContext& p = c.prompt;
  p.scenario_name = scenario->name;
  p.today = today;
  // Both dates must be present and parse; one alone is ignored. Without them the window is six
  // whole months from the current one: today 2025-03-14 gives 2025-03-01 to 2025-08-31. frame then
  // stays empty, so the window guides the model but no project dates are enforced.
  if (start && end) {
    p.window_start = *start;
    p.window_end = *end;
    p.frame = std::pair{*start, *end};
  } else {
    p.window_start = today.month_of().first_day();
    p.window_end = today.month_of().add(5).last_day();
  }
  p.budget = d.proposed_project_budget;
  p.currency = planning::get_currency(s);
  p.brief = std::string(core::trim(d.markdown_input));

  const auto employees = model::employees::of_scenario(s, d.scenario_id);
  // by_id and listed point into employees, so that vector must stay alive and unchanged until the
  // end of this function.
  std::map<std::int64_t, const model::Employee*> by_id;
  for (const auto& e : employees) by_id[e.id] = &e;
  std::vector<const model::Employee*> listed;
  bool stored = false;
  if (d.team_employee_ids) {
    Json j = core::parse_json(*d.team_employee_ids);
    if (!j.is_discarded() && j.is_array()) {
      std::set<std::int64_t> seen;
      for (const auto& v : j) {
        // The stored order is kept, and repeated or unknown ids are dropped. For [7, 7, "x", 9]
        // with employee 9 gone, listed holds 7 once. For [9] alone, stored is true and listed
        // stays empty, which is the stale case.
        if (!v.is_number_integer()) continue;
        stored = true;
        auto it = by_id.find(v.get<std::int64_t>());
        if (it != by_id.end() && seen.insert(it->first).second) listed.push_back(it->second);
      }
    }
  }
  // The team is copied before the fall-back below fills listed with everyone. An empty c.team
  // therefore means "no valid choice", and enforce leaves the assignments unconstrained.
  for (const auto* e : listed) c.team.push_back({e->id, e->name});
  c.stale_team = stored && listed.empty();
  p.chosen_team = !listed.empty();
  if (listed.empty())
    for (const auto& e : employees) listed.push_back(&e);

  const double price = planning::price_per_pd(s);
  std::vector<std::int64_t> ids;
  for (const auto* e : listed) {
    Json m = {{"id", e->id}, {"name", e->name}, {"role", e->role.value_or("")}, {"capacity", e->capacity.value_or(100.0)}};
    // The rate is sent only when the draft has a budget, the same condition under which
    // build_prompt explains how cost is computed from daily_rate. Keep the two conditions
    // together.
    if (d.proposed_project_budget)
      m["daily_rate"] = core::round_half_even(planning::effective_daily_rate(e->daily_rate, price), 2);
    p.team.push_back(std::move(m));
    ids.push_back(e->id);
  }
  if (!ids.empty()) {
    auto months = planning::monthly_free_capacity(s, d.scenario_id, p.window_start, p.window_end, ids);
    for (const auto* e : listed) {
      Json planned = Json::object();
      // One entry per month, such as "2025-03": 12.5, with the planned person-days rounded to two
      // decimals. The prompt shows these beside the capacity so that the model can look for
      // headroom.
      for (const auto& m : months[e->id]) planned[month_key(m.year, m.month)] = core::round_half_even(m.plan_pd, 2);
      p.utilisation.push_back({{"id", e->id},
                               {"name", e->name},
                               {"capacity", e->capacity.value_or(100.0)},
                               {"monthly_planned_pd", std::move(planned)}});
    }
  }
  // target_project_id marks a draft that extends an existing project, while the row itself is
  // looked up through project_id. An empty project_id therefore ends in the same error as a
  // deleted project.
  if (d.target_project_id) {
    auto project = d.project_id ? model::Project::mapping().find(s, *d.project_id) : std::nullopt;
    if (!project) throw std::runtime_error("Target project " + std::to_string(*d.target_project_id) + " not found");
    Json epics = Json::array();
    // Existing epics are listed by id and name, so that the model can see what is already there
    // when it is asked to propose new ones only.
    for (const auto& e : model::epics::of_project_in_order(s, project->id))
      epics.push_back({{"id", e.id}, {"name", e.name}});
    p.existing_project = Json{{"id", project->id},
                              {"name", project->name},
                              {"description", project->description.value_or("")},
                              {"start_date", project->start_date ? Json(project->start_date->iso()) : Json(nullptr)},
                              {"end_date", project->end_date ? Json(project->end_date->iso()) : Json(nullptr)},
                              {"epics", std::move(epics)}};
    c.existing_name = project->name;
  }
  return c;
}

// The enforcement of the draft's choices on the model's plan.
void enforce(Json& plan, const Context& c) {
  const Draft& d = c.draft;
  const bool existing = d.target_project_id.has_value();
  // Overwrites whatever the model wrote, since the draft alone decides whether this is a new
  // project.
  plan["project"]["is_existing"] = existing;
  // An existing project keeps its stored name. For a new one the user's proposed name wins when it
  // isn't blank; otherwise the model's name stays.
  if (existing && c.existing_name) {
    plan["project"]["name"] = *c.existing_name;
  } else if (!existing && d.proposed_project_name && !core::is_blank(*d.proposed_project_name)) {
    plan["project"]["name"] = std::string(core::trim(*d.proposed_project_name));
  }
  // Set in every case, so a budget made up by the model can't survive: the value is the user's for
  // a new project and null otherwise. run_analysis reads it back from here for annotate_plan.
  plan["project"]["budget"] = !existing && d.proposed_project_budget ? Json(*d.proposed_project_budget) : Json(nullptr);
  // The frame applies to new projects only; the dates of an existing project aren't this draft's
  // to set.
  if (!existing && c.prompt.frame) apply_frame(plan, c.prompt.frame->first, c.prompt.frame->second);
  if (!c.team.empty()) constrain_to_team(plan, c.team);
  if (c.stale_team)
    plan["warnings"].push_back(
        "None of the selected team members exist any more; assignments were proposed from all resources.");
}

// A failure whose text is already fit for the user. run_analysis catches it ahead of
// std::exception, its base, so the message goes out without the "Analysis failed: " prefix and
// with its optional code.
class Failed : public std::runtime_error {
 public:
  Failed(std::string message, std::optional<std::string> code = std::nullopt)
      : std::runtime_error(std::move(message)), code(std::move(code)) {}
  std::optional<std::string> code;
};

}  // namespace

// Builds two messages from the context alone, with no database access: a system message with the
// rules and schema, and a user message with the brief, the team, the planned load and any existing
// project. The rules for team, frame and budget appear only when the context has them.
Json build_prompt(const PromptContext& c) {
  std::string sys =
      "You are the PM-planning agent for quorvin. Your job: read the markdown brief and produce a structured project "
      "plan as strict JSON matching the schema below. You do NOT chat — you emit one JSON object and nothing else.\n\n";
  sys += "Scenario: \"" + c.scenario_name + "\"\n";
  sys += "Today: " + c.today.iso() + "\n";
  sys += "Planning window: " + c.window_start.iso() + " → " + c.window_end.iso() + "\n\n";
  sys += "Rules:\n";
  sys += "- Break the brief into 2–8 epics, each with several stories.\n";
  sys += "- Give stories realistic start_date and end_date values inside the planning window.\n";
  sys += "- Assign people by role fit. Prefer people with headroom in the monthly Plan PD below, but assign busy "
         "people when their role matches: overallocation is flagged later.\n";
  sys += "- Use employee_id from the team list; give employee_name only as a fall-back when you cannot tell the id.\n";
  if (c.chosen_team) {
    std::string ids;
    // Joins the ids for the rule text: employees 3 and 7 give "3, 7". The id must be an integer in
    // each team entry, as build_context writes it.
    for (const auto& m : c.team) ids += (ids.empty() ? "" : ", ") + std::to_string(m["id"].get<std::int64_t>());
    sys += "- The team below was chosen by the user: assign ONLY these team members (employee ids " + ids +
           "). Every story that is not a milestone gets at least one assignee; spread the work by role fit and "
           "headroom.\n";
  }
  if (c.frame)
    sys += "- The project runs from " + c.frame->first.iso() + " to " + c.frame->second.iso() +
           ". These are the project's start_date and end_date, and every story stays inside them.\n";
  // By this rule a story of 6 person-days with two assignees at 500 and 700 a day costs 3 × 500 +
  // 3 × 700 = 3600.
  if (c.budget)
    sys += "- The project budget is " + c.currency + two_decimals_thousands(*c.budget) +
           ". The plan's cost: each story's estimated_pd is split evenly across its assignees and each share is "
           "priced at that person's daily_rate. Keep the plan within the budget, prefer fitting people with a lower "
           "daily_rate, and when the brief cannot fit, name what was left out in warnings.\n";
  sys += "- Story names are concise imperative phrases of 3–8 words; put the detail in description.\n";
  sys += "- estimated_pd is the effort in person-days across all assignees of the story.\n";
  sys += "- dependencies lists the temp_ids of other stories that must finish first.\n";
  sys += "- task_type defaults to \"task\"; use \"milestone\" only for zero-duration markers, and \"bug\" or "
         "\"story\" when the brief calls for them.\n";
  sys += "- Leave capacity_warnings empty.\n\n";
  sys += "Output schema (emit JSON ONLY, no markdown fences, no prose):\n";
  sys += plan_template().dump(2);

  std::string user = "### Markdown brief\n" + c.brief + "\n\n";
  // The heading follows chosen_team like the rule above it, so the system and user messages agree
  // on whether the list is a limit or a pool.
  user += c.chosen_team ? "### Team (the ONLY people you may assign)\n" : "### Team pool (scenario employees)\n";
  user += compact(c.team) + "\n\n";
  user += "### Monthly Plan PD by employee (person-days already committed inside the window)\n";
  user += compact(c.utilisation);
  if (c.existing_project) {
    user += "\n\n### Existing project (add-only — propose NEW epics/stories only)\n";
    user += compact(*c.existing_project);
  }
  user += "\n\nRespond with JSON only.";
  return Json::array({Json{{"role", "system"}, {"content", sys}}, Json{{"role", "user"}, {"content", user}}});
}

// Runs one analysis from start to end and reports through emit instead of throwing: the listener
// gets either "done" or "error" as the closing event. An emit that returns false before that means
// the listener has left, and the run ends as cancelled. The model is called between units of work,
// never inside one.
void run_analysis(db::Pool& pool, std::int64_t draft_id, const AnalysisOptions& o, const Emit& emit) {
  const db::Work write{.session = db::SessionKind::Write};
  const db::Work read{.session = db::SessionKind::Read};
  // A state change of the draft; false when the draft is gone.
  auto set_state = [&](const std::string& status, const std::optional<std::string>& error, bool only_if_analyzing) {
    return db::run(pool, write, [&](db::Session& s) {
      // The failure paths pass true. If the draft has left "analyzing" in the meantime, for
      // example because another request changed it, their late error must not overwrite the newer
      // state.
      if (only_if_analyzing) {
        auto d = model::planning_drafts::find(s, draft_id);
        if (!d || d->status != "analyzing") return false;
      }
      return model::planning_drafts::set_status(s, draft_id, status, error);
    });
  };
  auto error_event = [&](const std::string& message, const std::optional<std::string>& code) {
    Json data = {{"message", message}};
    if (code) data["code"] = *code;
    emit("error", data);
  };

  try {
    // Draft, settings and the scenario check come from one read session. settings is filled only
    // when the draft exists, so it may be dereferenced only after the draft check below.
    auto loaded = db::run(pool, read, [&](db::Session& s) {
      auto d = model::planning_drafts::find(s, draft_id);
      std::optional<llm::LLMSettings> settings;
      bool scenario = false;
      if (d) {
        scenario = model::Scenario::mapping().find(s, d->scenario_id).has_value();
        settings = llm::load_llm_settings(s, o.data_dir);
      }
      return std::tuple{d, settings, scenario};
    });
    auto& [draft, settings, scenario_ok] = loaded;
    if (!draft) return error_event("Draft not found", std::nullopt);
    if (!scenario_ok) return error_event("Scenario " + std::to_string(draft->scenario_id) + " not found", std::nullopt);

    // A provider the operator switched off is refused like one that is not ready: the team's data
    // never goes to it.
    std::optional<std::string> not_ready;
    if (!llm::provider_enabled(settings->provider))
      not_ready = "Provider '" + settings->provider + "' is disabled by operator configuration.";
    else if (!llm::is_llm_ready(*settings))
      not_ready = std::string("No LLM configured — ") +
                  (settings->provider == "ollama" ? "configure a model" : "set an API key") + " in Chat Settings first.";
    if (not_ready) {
      // Written without the "analyzing" condition, because the draft hasn't been put into that
      // state yet.
      set_state("error", not_ready, false);
      return error_event(*not_ready, "llm_not_ready");
    }

    // Also clears the error text of an earlier run. False means the draft was deleted after it was
    // loaded.
    if (!set_state("analyzing", std::nullopt, false)) return error_event("Draft not found", std::nullopt);
    if (!emit("status", {{"phase", "collecting_context"}})) throw Failed("Analysis cancelled.");

    Context ctx;
    // Wrapped separately so that the user sees which stage failed; the outer handler would report
    // the same exception only as a general analysis failure.
    try {
      ctx = db::run(pool, read, [&](db::Session& s) { return build_context(s, *draft, o.today); });
    } catch (const std::exception& e) {
      throw Failed(std::string("Context build failed: ") + e.what());
    }
    const Json messages = build_prompt(ctx.prompt);
    if (!emit("status", {{"phase", "calling_llm"}}) ||
        !emit("meta", {{"provider", settings->provider}, {"model", llm::active_model(*settings)}}))
      throw Failed("Analysis cancelled.");

    llm::CallOptions call;
    call.source = "planner";
    call.cache_key = "draft:" + std::to_string(draft_id);
    call.bare = true;
    if (settings->provider == "ollama") call.format = "json";
    std::string answer;
    std::string done_reason;
    // totals is the merged count so far and sent is the count last told to the listener. Their
    // difference decides whether another usage event is due.
    llm::TokenCounts totals, sent;
    Clock::time_point last_usage{};
    bool gone = false;
    auto usage_json = [](const llm::TokenCounts& t) {
      // Cached input is counted as prompt. With 100 input, 900 cache-read, 0 cache-write and 50
      // output tokens, the prompt is 1000 and the total 1050.
      const std::int64_t prompt = t.input_tokens + t.cache_read_tokens + t.cache_write_tokens;
      return Json{{"prompt_tokens", prompt},
                  {"completion_tokens", t.output_tokens},
                  {"total_tokens", prompt + t.output_tokens}};
    };
    bool finished = false;
    try {
      // Called for each chunk: it merges usage, appends and forwards text, and remembers why the
      // model stopped. It returns false as soon as an emit fails, with gone set so that the check
      // after the call recognises the cancellation.
      finished = llm::chat_completion(messages, std::nullopt, *settings, call, [&](const Json& chunk) {
        if (auto t = llm::normalise_usage(chunk)) llm::merge_usage(totals, *t);
        if (auto m = chunk.find("message"); m != chunk.end() && m->is_object()) {
          auto c = m->find("content");
          if (c != m->end() && c->is_string() && !c->get_ref<const std::string&>().empty()) {
            answer += c->get_ref<const std::string&>();
            if (!emit("token", {{"text", c->get<std::string>()}})) {
              gone = true;
              return false;
            }
          }
        }
        if (llm::is_done_chunk(chunk)) {
          if (auto r = chunk.find("done_reason"); r != chunk.end() && r->is_string()) done_reason = r->get<std::string>();
        }
        const auto now = Clock::now();
        const bool any = totals.input_tokens || totals.output_tokens || totals.cache_read_tokens || totals.cache_write_tokens;
        // Sends changed, non-zero counts at most every 500 ms. If counts change at 0, 200 and 600
        // ms after the first event, those at 0 and 600 go out, and the second includes what came
        // at 200.
        if (!(totals == sent) && any && now - last_usage >= std::chrono::milliseconds(500)) {
          sent = totals;
          last_usage = now;
          if (!emit("usage", usage_json(totals))) {
            gone = true;
            return false;
          }
        }
        return true;
      });
    } catch (const llm::LLMError& e) {
      throw Failed(e.what());
    }
    if (gone || !finished) throw Failed("Analysis cancelled.");
    // Sends the counts that the 500 ms limit held back, so the last usage event matches the final
    // totals.
    if (!(totals == sent) && !emit("usage", usage_json(totals))) throw Failed("Analysis cancelled.");

    // Checked before parsing: a cut-off answer is usually broken JSON, and the parse error would
    // hide the real cause. Without a configured limit the message names num_predict in place of a
    // number.
    if (done_reason == "max_tokens" || done_reason == "length") {
      auto cap = llm::active_max_tokens(*settings);
      throw Failed("Plan exceeded the LLM token budget (max_tokens=" + (cap ? std::to_string(*cap) : "num_predict") +
                       "). Increase it in Settings → AI Assistant, or shorten the brief.",
                   "max_tokens_exceeded");
    }
    if (!emit("status", {{"phase", "parsing"}})) throw Failed("Analysis cancelled.");
    Json plan;
    try {
      // Two steps share one handler: the JSON is taken out of the raw text, then brought into the
      // plan's form. On failure the draft keeps its previous plan_json, which is written only in
      // the unit of work below.
      plan = normalise_plan(extract_json(answer));
    } catch (const PlanError& e) {
      throw Failed(std::string("LLM response was not valid plan JSON: ") + e.what());
    }
    enforce(plan, ctx);
    if (!emit("status", {{"phase", "checking_capacity"}})) throw Failed("Analysis cancelled.");
    // Loads the draft again instead of saving the copy from the start, so edits made while the
    // model worked aren't overwritten and a deleted draft is noticed. Plan, status and cleared
    // error are saved together.
    const bool stored = db::run(pool, write, [&](db::Session& s) {
      auto d = model::planning_drafts::find(s, draft_id);
      if (!d) return false;
      std::optional<double> budget;
      if (plan["project"]["budget"].is_number()) budget = plan["project"]["budget"].get<double>();
      // Must come before the dump, so that the stored plan and the one in the "done" event are the
      // same.
      annotate_plan(s, d->scenario_id, plan, budget);
      d->plan_json = plan.dump();
      d->status = "analyzed";
      d->error_message = std::nullopt;
      model::planning_drafts::update(s, *d);
      return true;
    });
    if (!stored) return error_event("Draft not found", std::nullopt);
    emit("done", {{"plan_json", plan}});
  } catch (const Failed& f) {
    bool gone = false;
    // A database error here must not keep the listener from getting the original failure, so it is
    // swallowed and gone stays false. The extra read is needed because set_state also returns
    // false for a draft that has merely left "analyzing".
    try {
      set_state("error", std::string(core::cut(f.what(), 2000)), true);
      gone = !db::run(pool, read, [&](db::Session& s) { return model::planning_drafts::find(s, draft_id).has_value(); });
    } catch (...) {
    }
    if (gone) return error_event("Draft not found", std::nullopt);
    error_event(f.what(), f.code);
  } catch (const std::exception& e) {
    // Cut after the prefix is added, so the whole text keeps to the limit. The same shortened text
    // is stored and sent.
    const std::string message = std::string(core::cut(std::string("Analysis failed: ") + e.what(), 2000));
    try {
      set_state("error", message, true);
    } catch (...) {
    }
    error_event(message, std::nullopt);
  }
}

}  // namespace agent::planner
