/*
 * Takes a tool call from raw JSON arguments to one JSON envelope. The registry lookup comes first;
 * run_call then checks and coerces the arguments, runs the tool inside a savepoint and maps what
 * it returns or throws. The timed form puts the same run_call into a worker job. There the waiting
 * thread and the job share a Call, whose phase, guarded by its mutex, settles whether the deadline
 * or the commit wins.
 */
#include "tools/dispatcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "tools/envelope.h"
#include "tools/worker_pool.h"

namespace tools {

namespace {

const core::log::Logger& logger() {
  static const core::log::Logger l("tools.dispatcher");
  return l;
}

Json list_or_empty(const Json& v) { return v.is_array() ? v : Json::array(); }

// Plain data may carry the two lists itself, and they are then copied to the top level. For
// example, data {"id":4,"dependency_shifts":[x]} answers dependency_shifts [x] and
// envelope_changes [], and data keeps its own list too. Plain data without either key gets neither
// list.
Json success_envelope(ToolResult r) {
  Json out = Json::object();
  out["success"] = true;
  if (r.diff) {
    out["data"] = std::move(r.data);
    out["diff"] = std::move(*r.diff);
    out["envelope_changes"] = list_or_empty(r.envelope_changes);
    out["dependency_shifts"] = list_or_empty(r.dependency_shifts);
    return out;
  }
  if (r.data.is_object() && (r.data.contains("dependency_shifts") || r.data.contains("envelope_changes"))) {
    // Both lists are read before r.data is moved away, because afterwards they would no longer be
    // there.
    Json shifts = r.data.contains("dependency_shifts") ? list_or_empty(r.data["dependency_shifts"]) : Json::array();
    Json envelopes = r.data.contains("envelope_changes") ? list_or_empty(r.data["envelope_changes"]) : Json::array();
    out["data"] = std::move(r.data);
    out["envelope_changes"] = std::move(envelopes);
    out["dependency_shifts"] = std::move(shifts);
    return out;
  }
  out["data"] = std::move(r.data);
  return out;
}

Json unknown_tool(std::string_view name) {
  return failure("Unknown tool: " + std::string(name),
                 "Tool name is not registered. See TOOL_DEFINITIONS for the current list.", code::kInternal);
}

// Steps 2 to 5 for a registered tool.
Json run_call(const ToolFn& fn, std::string_view name, const Json& given, db::Session& session,
                    std::int64_t scenario_id) {
  // Null stands for a call without arguments and goes through the same checks as an empty object.
  const Json arguments = given.is_null() ? Json::object() : given;
  if (!arguments.is_object())
    return failure("Arguments for `" + std::string(name) + "` must be a JSON object, got " +
                       std::string(kind_name(arguments)) + ".",
                   kArgumentShapeHint, code::kInvalidArgument);
  if (auto msg = unknown_arguments_message(name, arguments))
    return failure(*msg, kUnknownArgumentHint, code::kInvalidArgument);
  // Types are checked on the coerced copy, so a value that coercion can convert is accepted. The
  // tool receives this copy, while the log line below shows the arguments before coercion.
  Json coerced = coerce_arguments(name, arguments);
  if (auto msg = type_failure_message(name, coerced)) return failure(*msg, kArgumentShapeHint, code::kInvalidArgument);

  db::Savepoint sp = session.savepoint();
  try {
    // The envelope is built before the release, so an exception while assembling it still rolls
    // back the tool's writes.
    Json out = success_envelope(fn(session, scenario_id, coerced));
    sp.release();
    return out;
  } catch (const MultipleMatchError& e) {
    // MultipleMatchError is a std::runtime_error, so this handler must stand before the
    // std::exception one, which would answer an untyped failure without the candidates.
    sp.rollback();
    return ambiguity(e);
  } catch (const ToolError& e) {
    sp.rollback();
    return typed_failure(e);
  } catch (const std::exception& e) {
    // The session may have been cancelled under the tool; rolling back still works.
    if (sp.active()) sp.rollback();
    // This text alone selects the hint and the code in untyped_failure, so the wording of an
    // exception affects the answer.
    const std::string message = [&] {
      if (auto* ce = dynamic_cast<const core::Error*>(&e)) return ce->message();
      return std::string(e.what());
    }();
    logger().warning("tool {} failed with arguments={}: {}", name, core::dump_json(arguments), message);
    return untyped_failure(message);
  }
}

// Running can become Committing, Done or Abandoned, and Committing can only become Done. The
// waiting thread alone sets Abandoned, and nothing leaves Done or Abandoned.
enum class Phase { Running, Committing, Done, Abandoned };

// Every field after mu is read and written under mu. Both sides hold the Call by shared_ptr, so it
// lives until the later one lets go.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::Running;
  Json envelope;
  std::exception_ptr error;
  db::Session* session = nullptr;  // set while the tool runs, so a deadline can cancel it
};

std::string seconds_text(double s) { return python_literal(Json(s)); }

}  // namespace

void Registry::add(std::string_view name, ToolFn fn) {
  auto facts = find_tool(name);
  if (!facts || facts->run_by != RunBy::Registry) throw std::logic_error("not a registry tool: " + std::string(name));
  // emplace leaves an existing entry untouched, so after a duplicate throws, the first
  // implementation is still registered.
  if (!tools_.emplace(std::string(name), std::move(fn)).second)
    throw std::logic_error("tool registered twice: " + std::string(name));
}

std::vector<std::string> Registry::missing() const {
  std::vector<std::string> out;
  for (const auto& t : catalogue())
    if (t.run_by == RunBy::Registry && !tools_.count(t.name)) out.emplace_back(t.name);
  return out;
}

// The pointer refers into the map, whose nodes stay in place, so adding further tools doesn't
// invalidate it.
const ToolFn* Registry::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

Json execute_tool(const Registry& registry, std::string_view name, const Json& arguments,
                        db::Session& session, std::int64_t scenario_id) {
  const ToolFn* fn = registry.find(name);
  if (!fn) return unknown_tool(name);
  return run_call(*fn, name, arguments, session, scenario_id);
}

// Fills only the gaps: an actor or undo group the caller already has is kept, so calls made under
// one group stay together.
core::OperationContext llm_context(std::string_view tool, std::int64_t scenario_id) {
  core::OperationContext ctx = core::current_context();
  if (!ctx.actor) {
    auto actor = std::make_shared<core::ActorContext>();
    actor->actor_kind = "llm";
    actor->tool_name = std::string(tool);
    actor->scenario_id = scenario_id;
    ctx.actor = std::move(actor);
  }
  if (!ctx.undo) {
    auto undo = std::make_shared<core::UndoGroup>();
    undo->group_key = core::uuid4().substr(0, 64);
    undo->actor_kind = "llm";
    undo->tool_name = std::string(tool);
    undo->scenario_id = scenario_id;
    ctx.undo = std::move(undo);
  }
  return ctx;
}

namespace detail {

std::optional<Json> run_on_worker(db::Pool& pool, db::SessionKind kind, core::OperationContext ctx,
                                        std::chrono::steady_clock::time_point until,
                                        std::function<Json(db::Session&)> body,
                                        std::function<bool(const Json&)> keep) {
  auto call = std::make_shared<Call>();
  // The job owns copies of everything it reads: an abandoned call outlives this frame.
  tool_workers().post([call, body = std::move(body), keep = std::move(keep), kind, pool = pool.shared_from_this(),
                       ctx = std::move(ctx)]() mutable {
    try {
      {
        // A job can sit in the queue past its deadline; it then ends here without opening a
        // session.
        std::lock_guard lock(call->mu);
        if (call->phase == Phase::Abandoned) return;
      }
      const db::Work work{.session = kind, .context = [&ctx] { return ctx; }};
      Json result = db::run(*pool, work, [&](db::Session& s) -> db::Outcome<Json> {
        {
          // Checked again now that the session is open. Publishing it under the same lock means
          // the waiter either finds a session to cancel or has already stopped the body from
          // starting.
          std::lock_guard lock(call->mu);
          if (call->phase == Phase::Abandoned) return {Json(nullptr), false};
          call->session = &s;
        }
        // Clears the pointer even when the body throws, so a later deadline can't cancel through a
        // session that is no longer in use.
        struct Forget {
          Call& c;
          ~Forget() {
            std::lock_guard lock(c.mu);
            c.session = nullptr;
          }
        } forget{*call};
        Json e = body(s);
        // Declared after forget and therefore destroyed first: ~Forget takes the same
        // non-recursive mutex and would deadlock if this lock were still held.
        std::lock_guard lock(call->mu);
        if (call->phase == Phase::Abandoned || !keep(e)) return {std::move(e), false};
        call->phase = Phase::Committing;  // from here the deadline waits for the commit
        return {std::move(e), true};
      });
      std::lock_guard lock(call->mu);
      if (call->phase == Phase::Abandoned) return;
      call->envelope = std::move(result);
      call->phase = Phase::Done;
      call->cv.notify_all();
    } catch (...) {
      std::lock_guard lock(call->mu);
      if (call->phase == Phase::Abandoned) return;
      call->error = std::current_exception();
      call->phase = Phase::Done;
      call->cv.notify_all();
    }
  });

  std::unique_lock lock(call->mu);
  // Returns the predicate's value at the deadline, so a call that has just become Done still
  // counts as finished.
  if (!call->cv.wait_until(lock, until, [&] { return call->phase == Phase::Done; })) {
    if (call->phase == Phase::Running) {
      call->phase = Phase::Abandoned;
      // Cancelled while holding the lock ~Forget needs, so the pointer can't be cleared midway. It
      // is null while the job is queued or once the body has ended, and Abandoned alone suffices
      // then.
      if (call->session) call->session->cancel();
      return std::nullopt;
    }
    // A commit was under way when the deadline passed. Its outcome is awaited without limit, since
    // a timeout answer could deny writes that were kept.
    call->cv.wait(lock, [&] { return call->phase == Phase::Done; });
  }
  if (call->error) std::rethrow_exception(call->error);
  return std::move(call->envelope);
}

std::chrono::steady_clock::time_point deadline_after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace detail

Json execute_tool_with_timeout(const Registry& registry, db::Pool& pool, std::string_view name,
                                     const Json& arguments, std::int64_t scenario_id, CallOptions options) {
  const ToolFn* found = registry.find(name);
  if (!found) return unknown_tool(name);
  const double seconds = options.deadline ? options.deadline->count() : timeout_for(name);
  core::OperationContext ctx = options.context ? options.context() : llm_context(name, scenario_id);
  // Only an envelope with success true is committed; for a failure the whole session rolls back as
  // well.
  auto out = detail::run_on_worker(
      pool, is_write_tool(name) ? db::SessionKind::Write : db::SessionKind::Read, std::move(ctx),
      detail::deadline_after(seconds),
      [fn = *found, tool = std::string(name), args = arguments, scenario_id](db::Session& s) {
        return run_call(fn, tool, args, s, scenario_id);
      },
      [](const Json& e) { return succeeded(e); });
  if (out) return std::move(*out);
  logger().warning("Tool {} exceeded {}s timeout with arguments={}", name, seconds_text(seconds),
                   core::dump_json(arguments));
  return timeout_failure(name, seconds);
}

}  // namespace tools
