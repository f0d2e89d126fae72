/*
 * Finds out which other dates a tool call would move by running the call in a context of its own
 * and folding the returned envelope into a dialog preview. Calls enter either directly on a
 * session or through the worker pool under a deadline; the pooled path ends in the direct one, so
 * both build the preview the same way. An empty object is the shared signal for nothing to show,
 * used for unsupported tools, calls without effects, failures and timeouts alike. The folding step
 * passes such an empty result through without touching its preview.
 */
#include "tools/previews.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/context.h"
#include "core/log.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "tools/dispatcher.h"

namespace tools {

namespace {

const core::log::Logger& logger() {
  static const core::log::Logger l("tools.previews");
  return l;
}

// A name find_tool does not know gives false, the same as a known tool without the flag.
bool has_dry_run(std::string_view name) {
  auto facts = find_tool(name);
  return facts && facts->cascade_dry_run;
}

// A context of its own for the dry run: whatever it captures is dropped with it.
core::OperationContext throwaway_context(std::string_view tool, std::int64_t scenario_id) {
  core::OperationContext ctx;
  // The trace id is the current one, so the dry run keeps the caller's trace even though its actor
  // and undo group are new.
  ctx.trace_id = core::current_trace_id();
  auto actor = std::make_shared<core::ActorContext>();
  actor->actor_kind = "llm";
  actor->tool_name = std::string(tool);
  actor->scenario_id = scenario_id;
  ctx.actor = std::move(actor);
  auto undo = std::make_shared<core::UndoGroup>();
  undo->group_key = "dry-run-" + core::uuid4().substr(0, 40);
  undo->actor_kind = "llm";
  undo->tool_name = std::string(tool);
  undo->scenario_id = scenario_id;
  ctx.undo = std::move(undo);
  return ctx;
}

// A missing key or a value that is not an array becomes an empty array, so callers can loop and
// test emptiness without checks.
Json list_of(const Json& envelope, const char* key) {
  auto it = envelope.find(key);
  return it != envelope.end() && it->is_array() ? *it : Json::array();
}

// Missing and null both become an empty string, and a value that is not a string is written as
// JSON, so the number 5 gives "5".
std::string text_of(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : core::dump_json(*it);
}

// The preview from a dry run's envelope.
Json cascade_preview(const Json& arguments, const Json& envelope) {
  Json shifts = list_of(envelope, "dependency_shifts");
  Json envelopes = list_of(envelope, "envelope_changes");
  if (shifts.empty() && envelopes.empty()) return Json::object();
  Json bullets = Json::array();
  for (const auto& s : shifts) bullets.push_back(text_of(s, "message"));
  for (const auto& e : envelopes) bullets.push_back(text_of(e, "message"));

  std::string title = "Cascading side-effects detected";
  std::string description = "Applying this change will also trigger the following side-effects:";
  // With no task shifts only envelope changes are left, so the wording speaks of an extended plan.
  if (shifts.empty()) {
    title = "This change extends the plan";
    description = "Applying this change will also move the following dates:";
  }
  // When the edited task is itself among the shifts, its own dates were moved, so the title and
  // description are replaced by ones that name the task and its earliest start.
  auto target = arguments.find("task_id");
  if (target != arguments.end() && target->is_number_integer()) {
    for (auto& s : shifts) {
      auto id = s.find("task_id");
      if (id == s.end() || !id->is_number_integer() || id->get<std::int64_t>() != target->get<std::int64_t>()) continue;
      s["is_primary_target"] = true;
      // Counts only entries that are boolean true: [true, false, true] gives 2 and the plural
      // sentence, while 0 or 1 gives the singular one.
      int blockers = 0;
      if (auto b = s.find("predecessor_is_blocker"); b != s.end() && b->is_array())
        for (const auto& x : *b) blockers += x.is_boolean() && x.get<bool>();
      title = "Move blocked by dependencies";
      const std::string name = text_of(s, "task_name");
      const std::string start = text_of(s, "new_start");
      description = blockers <= 1 ? "'" + name + "' cannot start before its predecessor finishes. The earliest possible start is " + start + "."
                                  : "'" + name + "' cannot start before " + std::to_string(blockers) +
                                        " predecessors finish. The earliest possible start is " + start + ".";
      break;
    }
  }
  Json out = Json::object();
  out["kind"] = "cascade";
  out["title"] = title;
  out["description"] = description;
  // The sizes must be read here, before both arrays are moved into the result below.
  out["summary"] = {{"dependency_shifts", shifts.size()}, {"envelope_changes", envelopes.size()}};
  out["bullets"] = std::move(bullets);
  out["dep_shifts"] = std::move(shifts);
  out["env_changes"] = std::move(envelopes);
  return out;
}

}  // namespace

Json preview_cascade_call(const Registry& registry, std::string_view name, const Json& arguments,
                                db::Session& session, std::int64_t scenario_id) {
  if (!has_dry_run(name)) return Json::object();
  try {
    // Declared outside the block so that the throw-away context is gone before the envelope is
    // turned into a preview.
    Json envelope;
    {
      core::ContextScope scope(throwaway_context(name, scenario_id));
      envelope = db::preview(session, [&](db::Session& s) { return execute_tool(registry, name, arguments, s, scenario_id); });
    }
    return cascade_preview(arguments, envelope);
  } catch (const std::exception& e) {
    // A failed dry run is only logged, so it cannot stop the real call from going ahead.
    logger().warning("preview_cascade_call failed for tool={}: {}", name, e.what());
    return Json::object();
  }
}

Json preview_cascade_call_with_timeout(const Registry& registry, db::Pool& pool, std::string_view name,
                                             const Json& arguments, std::int64_t scenario_id,
                                             std::optional<std::chrono::duration<double>> deadline) {
  if (!has_dry_run(name)) return Json::object();
  const double seconds = deadline ? deadline->count() : timeout_for(name);
  try {
    // The job owns copies of the registry, name and arguments because it may still be running
    // after the deadline has passed and this function has returned. The context is built here, on
    // the calling thread, so it picks up the caller's trace id.
    auto out = detail::run_on_worker(
        pool, db::SessionKind::Write, throwaway_context(name, scenario_id), detail::deadline_after(seconds),
        [reg = registry, tool = std::string(name), args = arguments, scenario_id](db::Session& s) {
          return preview_cascade_call(reg, tool, args, s, scenario_id);
        },
        [](const Json&) { return false; });
    // No value means the deadline passed. An empty object from the inner call is still a value and
    // returns here, without the timeout warning.
    if (out) return std::move(*out);
  } catch (const std::exception& e) {
    logger().warning("preview_cascade_call failed for tool={}: {}", name, e.what());
    return Json::object();
  }
  logger().warning(
      "preview_cascade_call timed out after {}s for tool={}; cascade preview skipped, real tool will run without preview",
      python_literal(Json(seconds)), name);
  return Json::object();
}

Json attach_side_effects(Json preview, const Json& cascade) {
  if (!cascade.is_object() || cascade.empty()) return preview;
  // A key holding null takes the fallback just like a missing one.
  auto get = [&](const char* key, Json fallback) {
    auto it = cascade.find(key);
    return it != cascade.end() && !it->is_null() ? *it : fallback;
  };
  preview["side_effects"] = {{"title", get("title", "This change extends the plan")},
                             {"summary", get("summary", Json::object())},
                             {"bullets", get("bullets", Json::array())},
                             {"dep_shifts", get("dep_shifts", Json::array())},
                             {"env_changes", get("env_changes", Json::array())}};
  return preview;
}

}  // namespace tools
