/*
 * Runs one chat turn: it stores the user's message, calls the model repeatedly, executes the tools
 * it asks for, and streams every step to the client as events. run_chat_turn() builds a Turn,
 * whose run() takes the session lock, then goes through admit(), loop() and finish(). Messages are
 * committed to the store and mirrored in history_, from which each model request is built. Early
 * exits are signalled through error_ and disconnected_, and finish() reads error_ to choose a
 * closing answer. Tools that change data pass a gate that waits for the user before they run. The
 * free functions at the end edit tool arguments and dependency lists for the picks and overrides
 * users make.
 */
#include "agent/chat_turn.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "agent/turn_prompt.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/session.h"
#include "llm/dispatch.h"
#include "llm/rules.h"
#include "llm/settings.h"
#include "llm/types.h"
#include "model/chat_store.h"
#include "model/scenarios.h"
#include "model/tool_bookkeeping.h"
#include "tools/catalogue.h"
#include "tools/confirm_previews.h"
#include "tools/dispatcher.h"
#include "tools/envelope.h"
#include "tools/previews.h"
#include "tools/resolve.h"
#include "tools/tool_settings.h"

namespace agent {

namespace {

const core::log::Logger& logger() {
  static const core::log::Logger l("agent.chat");
  return l;
}

const char* const kBusyText =
    "Another request is still running for this session. Wait for it to finish or reload the page.";
const char* const kMismatchText =
    "This chat session belongs to a different scenario. Clear the conversation or reload the page.";
const char* const kNoticeRescue = "The model referred to a tool call that could not run \u2014 asking it to try again.";
const char* const kClarifyHint =
    "User cancelled the clarification. Do NOT retry or call any tools \u2014 acknowledge briefly and stop.";

std::string now_stored() { return core::utc_timestamp(core::clock().now()); }

// Whole values print without a fraction, so 300.0 gives "300" and 2.5 gives "2.5".
std::string seconds_text(double s) {
  const double r = std::round(s);
  if (r == s) return std::to_string(static_cast<long long>(r));
  return Json(s).dump();
}

Json declined_result(bool timed_out) {
  return Json{{"error", timed_out ? "Timed out waiting for user approval." : "User declined this operation."},
              {"declined", true},
              {"error_hint", "Ask the user whether to proceed, or offer an alternative."}};
}

Json pick_cancel_result() {
  return Json{{"error", "user cancelled name disambiguation"},
              {"cancelled", true},
              {"error_hint", "Ask the user which specific entity to use."}};
}

// A non-object, a missing key and a non-string value all give an empty string, so callers cannot
// tell these cases from an empty text.
std::string text_value(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string error_code_of(const Json& result) { return text_value(result, "error_code"); }

// A tool-call entry of the provider-neutral form: {"function": {"name", "arguments", "id"?}}.
struct Call {
  Json entry;
  std::string name;
  // Kept as the model sent it, a JSON string or a value, and null when absent; handle() does the
  // parsing.
  Json raw_arguments;
  std::string id;
};

// The id inside "function" wins over one on the entry itself. With neither, id stays empty and the
// tool row is stored without a tool_use_id.
Call call_of(const Json& entry) {
  Call c;
  c.entry = entry;
  const Json fn = entry.is_object() && entry.contains("function") ? entry["function"] : Json::object();
  c.name = text_value(fn, "name");
  c.raw_arguments = fn.is_object() && fn.contains("arguments") ? fn["arguments"] : Json(nullptr);
  c.id = text_value(fn, "id");
  if (c.id.empty()) c.id = text_value(entry, "id");
  return c;
}

// The "s" or "j" after the separator keeps string arguments apart from structured ones. Strings
// are compared as raw text, so a difference in spacing makes two calls distinct, while structured
// arguments are compared with sorted keys, so their key order does not matter.
std::string duplicate_key(const Call& c) {
  if (c.raw_arguments.is_string()) return c.name + "\x1fs" + c.raw_arguments.get<std::string>();
  return c.name + "\x1fj" + sorted_json(c.raw_arguments);
}

const std::map<std::string, std::string>& id_key_of() {
  static const std::map<std::string, std::string> m = {{"project_name", "project_id"},
                                                       {"employee_name", "employee_id"},
                                                       {"task_name", "task_id"},
                                                       {"epic_name", "epic_id"},
                                                       {"label_name", "label_id"}};
  return m;
}

std::string folded_name(const std::string& s) { return core::lower_ascii(tools::normalise_name(s)); }

// Go moves on to the next call of the reply, also after a refused or failed call; Stop ends the
// whole turn.
enum class Flow { Go, Stop };

// The state and control flow of a single turn. The dependencies, request and event sink are held
// by reference and must outlive the object, and run() is meant to be called once, since none of
// the flags and counters is reset.
class Turn {
 public:
  Turn(const TurnDeps& deps, const ChatTurnRequest& in, TurnEvents& events) : d_(deps), in_(in), ev_(events) {}

  void run() {
    started_ = core::clock().monotonic();
    // Taken before any work, so client_gone() can notice that the generation changed at any later
    // point of the turn.
    generation_ = pending_waits().generation();
    // The result of try_lock stays in scope until run() returns, covering finish() and its writes
    // too. A second request for the same session does not queue: it gets an error and "done", and
    // stores nothing.
    auto held = session_locks().try_lock(in_.session_id);
    if (!held) {
      send("error", Json{{"message", kBusyText}});
      send("done", Json{{"had_mutations", false}});
      return;
    }
    try {
      // A refused turn has already sent its own "done" and written its log line, so finish() must
      // not run for it.
      if (!admit()) return;
      loop();
    } catch (const std::exception& e) {
      unexpected(e);
    }
    // Without a client there is no closing answer, no critique and no "done", and the tool
    // statistics are not added; only the log line is written.
    if (disconnected_) {
      log_line();
      return;
    }
    finish();
  }

 private:
  // ---- events and store ----

  bool send(std::string_view event, const Json& data) {
    // The first failed send latches disconnected_, and each later send is then a no-op that
    // returns false. Callers may therefore send several events in a row and check once afterwards.
    if (disconnected_) return false;
    if (!ev_.send(event, data)) disconnected_ = true;
    return !disconnected_;
  }

  bool client_gone() {
    if (disconnected_) return true;
    // A changed generation means the server is stopping. It is treated as a lost client, so the
    // turn leaves through the same exits.
    if (pending_waits().generation() != generation_) {
      logger().info("server stopping; ending the chat turn of session {}", in_.session_id);
      disconnected_ = true;
      return true;
    }
    if (!ev_.connected()) disconnected_ = true;
    if (disconnected_) logger().info("chat client disconnected (session {}); ending the turn", in_.session_id);
    return disconnected_;
  }

  double elapsed() const { return core::clock().monotonic() - started_; }
  bool over_budget() const { return elapsed() > d_.limits.turn_timeout_s; }

  // Both sends the event and sets error_, because fallback() later picks its text by that code.
  void send_turn_timeout() {
    send("error", Json{{"message", "Turn exceeded the " + seconds_text(d_.limits.turn_timeout_s) +
                                       "s budget. Stopping; please try again or narrow the request."},
                       {"code", "turn_timeout"}});
    error_ = "turn_timeout";
  }

  model::chat::MessageRow store(const std::string& role, const std::string& content, const Json* calls = nullptr,
                                const std::string& tool_use_id = {}, const Json* blocks = nullptr) {
    model::chat::NewMessage m;
    m.session_id = in_.session_id;
    m.scenario_id = in_.scenario_id;
    m.role = role;
    m.content = content;
    // Empty call lists and empty provider blocks are left out of the row, so history_entry() never
    // sees a hollow "tool_calls" from here.
    if (calls && calls->is_array() && !calls->empty()) m.tool_calls_json = core::dump_json(*calls);
    if (!tool_use_id.empty()) m.tool_use_id = tool_use_id;
    if (blocks && blocks->is_object()) {
      auto b = blocks->find("blocks");
      if (b != blocks->end() && b->is_array() && !b->empty()) m.provider_blocks_json = core::dump_json(*blocks);
    }
    // Only the user's message opens a session; a later write finding it gone stops the turn.
    m.create_session = !stored_any_;
    db::Session s(*d_.pool, db::Access::Write);
    auto row = model::chat::append_message(s, m, now_stored());
    // The commit comes before history_ is extended, so a failed write throws without leaving a
    // message in memory that the store lacks. The entry is built from the returned row, giving it
    // the same form as one loaded from the store.
    s.commit();
    stored_any_ = true;
    history_.push_back(history_entry(row));
    return row;
  }

  // The spaced text form is what the model reads back later; an empty call id is simply omitted
  // from the row.
  void store_tool(const Call& c, const Json& result) { store("tool", spaced_json(result), nullptr, c.id); }

  // A result the loop made itself: sent, stored, added to the history.
  void synthetic(const Call& c, const Json& result, bool declined = false) {
    // The extra "declined" flag goes only into the event; the stored row holds the plain result.
    // Neither a tool_call event nor a count is produced here.
    Json data{{"name", c.name}, {"result", result}};
    if (declined) data["declined"] = true;
    send("tool_result", data);
    store_tool(c, result);
  }

  void count_tool(const std::string& name, double started, bool success, bool cached) {
    // Feeds two records: the per-name totals that finish() adds to the statistics, and the
    // detailed list in the log line. Calls rejected for bad arguments, disabled tools and refused
    // approvals do not pass through here.
    ++tool_counts_[name];
    tool_log_.push_back(Json{{"name", name},
                             {"duration_ms", static_cast<long long>((core::clock().monotonic() - started) * 1000.0)},
                             {"success", success},
                             {"cached", cached}});
  }

  // ---- admission and set-up ----

  bool admit() {
    std::string scenario_name;
    std::optional<std::int64_t> owner;
    {
      // Scoped so the read session is closed before the log line is written and before the later
      // sessions are opened.
      db::Session s(*d_.pool, db::Access::Read);
      auto sc = model::scenarios::find(s, in_.scenario_id);
      if (sc) {
        scenario_name = sc->name;
        owner = model::chat::session_scenario(s, in_.session_id);
      }
      if (!sc) {
        send("error", Json{{"message", "Scenario " + std::to_string(in_.scenario_id) + " not found"}});
        error_ = "scenario_not_found";
      } else if (owner && *owner != in_.scenario_id) {
        send("error", Json{{"message", kMismatchText}, {"code", "session_scenario_mismatch"}});
        error_ = "session_scenario_mismatch";
      }
    }
    if (!error_.empty()) {
      log_line();
      send("done", Json::object());
      return false;
    }
    {
      db::Session s(*d_.pool, db::Access::Read);
      settings_ = llm::load_llm_settings(s, d_.data_dir);
      disabled_.clear();
      for (const auto& n : tools::effective_disabled_tools(s)) disabled_.insert(n);
    }
    // The user's message is stored before anything else can fail.
    try {
      // The mention preamble becomes part of the stored message, so later turns that load this row
      // see the same ids. This write can report a scenario mismatch that the read above did not,
      // and it is answered in the same way.
      store("user", mention_preamble(in_.mentions) + in_.message);
    } catch (const core::Error& e) {
      if (e.code() != "session_scenario_mismatch") throw;
      send("error", Json{{"message", kMismatchText}, {"code", "session_scenario_mismatch"}});
      error_ = "session_scenario_mismatch";
      log_line();
      send("done", Json::object());
      return false;
    }
    model_ = llm::active_model(settings_);
    mode_ = turn_prompt::search_mode(settings_.provider, model_);
    {
      db::Session s(*d_.pool, db::Access::Read);
      Json h = Json::array();
      // Loaded after the user's message is committed, this replaces the one entry that store() put
      // into history_ with the rows of the session. It has to precede the loadable names, which
      // are worked out from the history.
      for (const auto& r : model::chat::load_rows(s, in_.session_id, model::chat::kMaxHistory)) h.push_back(history_entry(r));
      history_ = std::move(h);
    }
    const auto loadable = mode_ == "off" ? std::vector<std::string>{} : turn_prompt::loadable_names(disabled_, history_);
    system_prompt_ = turn_prompt::system_prompt(scenario_name, in_.scenario_id, core::Date::today(), mode_, loadable);
    // Learning the context window is optional: a failure is logged and the history budget is then
    // computed from the settings as they are.
    try {
      llm::prime_context_window(settings_);
    } catch (const std::exception& e) {
      logger().warning("Could not learn the model's context window: {}", e.what());
    }
    budget_ = llm::history_budget_for(settings_);
    return true;
  }

  // ---- the loop ----

  Json offered_names() const {
    Json names = Json::array();
    for (const auto& t : tools_) names.push_back(t["function"]["name"]);
    return names;
  }

  void payload_event(const char* kind, int iteration, const Json& messages, const Json& tools,
                     std::optional<double> temperature) {
    // Sent only when the settings ask for it. The temperature is a separate argument because
    // loop() may fill in a default that is absent from settings_.
    if (!settings_.show_llm_payload) return;
    auto cap = llm::active_max_tokens(settings_);
    send("llm_request", Json{{"kind", kind},
                             {"iteration", iteration},
                             {"model", model_},
                             {"provider", settings_.provider},
                             {"api", llm::active_api(settings_)},
                             {"temperature", temperature ? Json(*temperature) : Json(nullptr)},
                             {"max_tokens", cap ? Json(*cap) : Json(nullptr)},
                             {"messages", messages},
                             {"tools", tools}});
  }

  // Each pass sends one model request and ends in one of three ways: an answer, which returns;
  // tool calls, whose results the next pass sends back; or a retry after a rescue or a widened
  // tool list. Retries use up an iteration like any other pass.
  void loop() {
    const int max = d_.limits.max_iterations;
    for (int it = 1; it <= max; ++it) {
      iterations_ = it;
      if (client_gone()) return;
      if (over_budget()) {
        send_turn_timeout();
        return;
      }
      Json messages = Json::array();
      messages.push_back(Json{{"role", "system"}, {"content", system_prompt_}});
      // prepare_history() works on a copy, so history_ keeps full tool results and the ephemeral
      // markers while the model gets the shortened view. The budget is applied to the history
      // alone; the system message is added outside it.
      for (auto& m : prepare_history(history_, budget_, settings_.provider == "ollama")) messages.push_back(std::move(m));
      // The selection follows the tools the session has loaded so far, unless the turn was widened.
      if (!escalated_) tools_ = turn_prompt::tools_for_turn(settings_.provider, model_, history_, disabled_, mode_);
      const Json& tools = tools_;
      // A copy, so the default temperature for this request does not leak into settings_, which
      // the critique uses later.
      llm::LLMSettings call = settings_;
      if (call.provider == "ollama" && !call.temperature && llm::is_qwen_model(model_))
        call.temperature = kQwenDefaultTemperature;
      payload_event("main", it, messages, tools, call.temperature);

      llm::CallOptions opt;
      opt.cache_key = in_.session_id;
      opt.source = "chat";
      opt.iteration = it;
      llm::ChunkFolder folder;
      std::string done_reason;
      try {
        // Text pieces are forwarded as they arrive, while the folder collects the whole reply with
        // its tool calls. The callback returns false once a send fails.
        llm::chat_completion(messages, tools.empty() ? std::nullopt : std::optional<Json>(tools), call, opt,
                             [&](const Json& chunk) {
                               folder.add(chunk);
                               if (llm::is_done_chunk(chunk)) done_reason = text_value(chunk, "done_reason");
                               const Json m = chunk.is_object() && chunk.contains("message") ? chunk["message"] : Json();
                               const std::string piece = text_value(m, "content");
                               if (!piece.empty() && !send("message", Json{{"content", piece}})) return false;
                               return true;
                             });
      } catch (const llm::LLMError& e) {
        send("error", Json{{"message", e.what()}});
        // finish() skips the closing answer for this code, since the client already has the
        // model's error text.
        error_ = "llm_error";
        return;
      }
      // A reply cut short by a lost client is not stored.
      if (disconnected_) return;
      const Json folded = folder.result();
      const std::string text = folder.content();
      const Json blocks = folded.contains("provider_blocks") ? folded["provider_blocks"] : Json(nullptr);
      // Three spellings of the same stop reason. A truncated reply is neither retried for a rescue
      // nor taken as a sign that the tool list is too narrow.
      const bool truncated = done_reason == "length" || done_reason == "incomplete" || done_reason == "max_tokens";
      std::vector<Call> calls;
      for (const auto& e : folded["tool_calls"]) calls.push_back(call_of(e));

      // Some replies write a tool call as text instead of sending it in the structured form. Calls
      // recovered from the text continue below like ordinary ones. In client mode the names of the
      // wider tool list are passed along as well as those offered.
      if (calls.empty() && !core::is_blank(text)) {
        std::vector<std::string> offered;
        for (const auto& n : offered_names()) offered.push_back(n.get<std::string>());
        std::optional<std::vector<std::string>> pool;
        if (mode_ == "client") {
          pool.emplace();
          for (const auto& t : turn_prompt::widen(tools_, disabled_)) pool->push_back(t["function"]["name"].get<std::string>());
        }
        auto found = turn_prompt::rescue(text, offered, pool, disabled_);
        if (!found.calls.empty()) {
          for (const auto& e : found.calls) calls.push_back(call_of(e));
        } else if (found.rejected_any && !rescue_used_ && !truncated && it < max && !over_budget()) {
          rescue_used_ = true;
          // The failed reply and its correction live only in history_, not in the store. The
          // "ephemeral" marker keeps the correction from counting as a real user message and is
          // removed before the request is sent.
          Json reply{{"role", "assistant"}, {"content", text}, {"ephemeral", "rescue_retry"}};
          if (!blocks.is_null()) reply["provider_blocks"] = blocks;
          history_.push_back(std::move(reply));
          history_.push_back(Json{{"role", "user"}, {"content", found.correction}, {"ephemeral", "rescue_retry"}});
          std::vector<std::string> seen;
          // Repeated reasons are listed once, in the order they first appear.
          for (const auto& r : found.reasons)
            if (std::find(seen.begin(), seen.end(), r) == seen.end()) seen.push_back(r);
          std::string reason;
          for (const auto& r : seen) reason += (reason.empty() ? "" : ", ") + r;
          send("notice", Json{{"code", "rescue_retry"}, {"reason", reason}, {"message", kNoticeRescue}});
          continue;
        }
      }

      if (calls.size() > 1) {
        std::set<std::string> keys;
        std::vector<Call> kept;
        // The first of several equal calls is kept. Its elements are moved out, but calls keeps
        // its length until it is reassigned, so the size comparison below is still right.
        for (auto& c : calls)
          if (keys.insert(duplicate_key(c)).second) kept.push_back(std::move(c));
        if (kept.size() != calls.size())
          logger().info("Dropped {} duplicate tool call(s) in one reply", calls.size() - kept.size());
        calls = std::move(kept);
      }

      if (calls.empty()) {
        // A blank reply may mean that no offered tool fitted. The list is widened once, provided
        // that adds tools, and the request is repeated. escalated_ then stops the next pass from
        // recomputing the narrower selection.
        if (mode_ == "client" && core::is_blank(text) && !truncated && !escalated_ && it < max) {
          Json wider = turn_prompt::widen(tools_, disabled_);
          if (wider.size() > tools_.size()) {
            tools_ = std::move(wider);
            escalated_ = true;
            continue;
          }
        }
        if (!core::is_blank(text)) {
          store("assistant", text, nullptr, {}, &blocks);
          // Keeps fallback() from adding a second answer.
          answered_ = true;
        } else {
          error_ = "empty_response";
        }
        if (truncated)
          send("notice", Json{{"code", "output_truncated"},
                              {"reason", done_reason},
                              {"message", "The reply was cut off: the model reached its output limit (" + done_reason +
                                              "). Raise the provider's max tokens in chat settings or ask for a shorter answer."}});
        return;
      }

      Json entries = Json::array();
      for (const auto& c : calls) entries.push_back(c.entry);
      // The assistant row with its calls must be stored before any of them runs, because the tool
      // rows follow it and refer to its call ids. Calls rescued from text are stored here in the
      // same form.
      store("assistant", text, &entries, {}, &blocks);
      used_tools_ = true;
      if (client_gone()) return;
      int handled = 0, cached = 0;
      for (const auto& c : calls) {
        bool from_cache = false;
        Flow f = handle(c, from_cache);
        ++handled;
        if (from_cache) ++cached;
        // Leaving here means the remaining calls of the reply are not run.
        if (f == Flow::Stop) return;
        if (client_gone()) return;
      }
      // Counts consecutive replies answered entirely from the cache. A reply with three calls of
      // which two were cached resets the streak, since it brought something new.
      if (handled > 0 && cached == handled) {
        if (++cache_streak_ >= kRepeatCacheThreshold) {
          send("error", Json{{"message", "I kept asking for the same data without producing an answer. Please try rephrasing the question."},
                             {"code", "stuck_cache_loop"}});
          error_ = "stuck_cache_loop";
          return;
        }
      } else {
        cache_streak_ = 0;
      }
    }
    // Reached when the last permitted pass still asked for tools; fallback() then explains that
    // there were too many calls.
    if (error_.empty()) error_ = "max_iterations";
  }

  // ---- one call ----

  Flow handle(const Call& c, bool& from_cache) {
    const double t0 = core::clock().monotonic();
    Json args = c.raw_arguments;
    if (args.is_string()) {
      // t refers into args, so it must not be used once args has been assigned. A blank string
      // counts as an empty object, and text that does not parse is caught by the object check
      // below.
      const std::string& t = args.get_ref<const std::string&>();
      args = core::is_blank(t) ? Json::object() : core::parse_json(t);
    } else if (args.is_null()) {
      args = Json::object();
    }
    if (!args.is_object()) {
      synthetic(c, Json{{"error", "Arguments for '" + c.name + "' are not a JSON object; resend the call with valid JSON."},
                        {"error_code", "invalid_argument"}});
      return Flow::Go;
    }
    // Checked here as well as in the selection, because a model can name a tool it was not
    // offered.
    if (disabled_.count(c.name)) {
      synthetic(c, Json{{"error", "Tool '" + c.name + "' is disabled in this app's chat settings."},
                        {"error_code", "tool_disabled"}});
      return Flow::Go;
    }
    // Tested for each call, since one reply can hold several and an earlier one may have waited
    // for the user.
    if (over_budget()) {
      send_turn_timeout();
      return Flow::Stop;
    }
    if (c.name == "ask_user_choice" || c.name == "ask_user_text") {
      clarify(c, args);
      // Counted as a success whatever the user answered, including a cancel or a timeout.
      count_tool(c.name, t0, true, false);
      return Flow::Go;
    }
    if (c.name == "search_tools") {
      send("tool_call", Json{{"name", c.name}, {"arguments", args}});
      // The set passed on holds the disabled names plus search_tools itself. The result is stored
      // in the history, from which tools_for_turn() works out the selection for the next
      // iteration.
      NameSet pool = disabled_;
      pool.insert("search_tools");
      Json result = turn_prompt::search(text_value(args, "query"), args.contains("limit") ? args["limit"] : Json(5), pool);
      send("tool_result", Json{{"name", c.name}, {"result", result}});
      store_tool(c, result);
      count_tool(c.name, t0, tools::succeeded(result), false);
      return Flow::Go;
    }
    const auto facts = tools::find_tool(c.name);
    // Built from the arguments before any pick rewrites them, so a repeated read with the same
    // ambiguous name gets the earlier result without asking the user again. Sorted keys make the
    // order of the arguments irrelevant.
    const std::string cache_key = c.name + "\x1f" + sorted_json(args);
    if (facts && facts->cached_read) {
      if (auto hit = read_cache_.find(cache_key); hit != read_cache_.end()) {
        send("tool_call", Json{{"name", c.name}, {"arguments", args}});
        // A hit still sends events and stores a tool row, because each call id in the assistant
        // message needs its result.
        send("tool_result", Json{{"name", c.name}, {"result", hit->second}});
        store_tool(c, hit->second);
        ++cache_hits_;
        from_cache = true;
        count_tool(c.name, t0, tools::succeeded(hit->second), true);
        return Flow::Go;
      }
    }

    // Approvals belong to one call; leftovers would link this run to an earlier decision.
    approvals_.clear();
    // approval_gate() may replace names by ids in this copy, and what the user approved is then
    // what runs.
    Json run_args = args;
    if (facts && needs_approval(*facts, args)) {
      auto gate = approval_gate(c, run_args);
      // The gate has already sent and stored the refusal, so the turn goes on and the model can
      // react to it.
      if (gate == Gate::Refused) return Flow::Go;
      if (gate == Gate::Ended) {
        count_tool(c.name, t0, false, false);
        return client_gone() ? Flow::Stop : Flow::Go;
      }
    } else if (facts && facts->cascade_dry_run) {
      if (cascade_gate(c, run_args) == Gate::Refused) return Flow::Go;
    }
    // The waits above can be long, so the client is checked once more before anything is executed.
    if (client_gone()) return Flow::Stop;

    Json result = execute_with_picks(c, run_args);
    // The decision was recorded before the run; its outcome is added now. A failure here is only
    // logged, because the tool has already done its work.
    for (auto id : approvals_) {
      try {
        db::Session s(*d_.pool, db::Access::Write);
        model::destructive_ops::set_executed(s, id, tools::succeeded(result));
        s.commit();
      } catch (const std::exception& e) {
        logger().warning("Could not record the outcome of approved call {}: {}", c.name, e.what());
      }
    }
    count_tool(c.name, t0, tools::succeeded(result), false);

    const std::string code = error_code_of(result);
    if (code == tools::code::kTimeout) {
      send("error", Json{{"message", "Tool '" + c.name + "' timed out. Stopping this turn; please try again."},
                         {"code", "tool_timeout"}});
      error_ = "tool_timeout";
      return Flow::Stop;
    }
    // A call that fails twice in one turn with the same tool, arguments and error code ends the
    // turn. User refusals, cancellations and ambiguous names are exempt, as the user may answer
    // differently the next time. Results without an error_code are not tracked.
    if (!code.empty() && code != "declined" && code != "cancelled" && code != "multiple_matches") {
      const std::string key = c.name + "\x1f" + sorted_json(run_args) + "\x1f" + code;
      if (!failures_.insert(key).second) {
        send("error", Json{{"message", "Stopping \u2014 tool `" + c.name +
                                           "` already failed with the same arguments and error (" + code +
                                           ") earlier this turn. The agent isn't making progress; try rephrasing the "
                                           "request or check the previous error message above."},
                           {"code", "stuck_loop"}});
        error_ = "stuck_loop";
        return Flow::Stop;
      }
    }
    if (facts && facts->cached_read && !result.empty()) read_cache_[cache_key] = result;
    // A successful write empties the whole read cache, since any cached read may now be stale.
    // mutated_ describes the latest call, while had_mutations_ stays set for the final "done"
    // event.
    if (mutated_) {
      had_mutations_ = true;
      read_cache_.clear();
      mutated_ = false;
    }
    return Flow::Go;
  }

  // ---- waits for the user ----

  std::optional<Json> wait_for(WaitKind kind, const std::string& id) {
    // The time limit depends on the kind of wait, and the probe lets a lost client or a stopping
    // server be noticed during it. Callers report an empty return as a timeout.
    return pending_waits().wait(kind, id, d_.limits.waits.of(kind), [this] { return !client_gone(); },
                                d_.limits.probe_every);
  }

  void clarify(const Call& c, const Json& args) {
    const std::string kind = c.name == "ask_user_text" ? "text" : "choice";
    send("tool_call", Json{{"name", c.name}, {"arguments", args}});
    // The wait is opened before the request is sent, so even an immediate answer finds its id.
    const std::string id = pending_waits().open(WaitKind::Clarify);
    Json req{{"clarify_id", id}, {"kind", kind}, {"question", text_value(args, "question")}};
    if (kind == "choice")
      req["options"] = args.contains("options") && !args["options"].is_null() ? args["options"] : Json::array();
    else
      req["placeholder"] = text_value(args, "placeholder");
    // If the request could not be delivered nobody can answer it, so the wait is closed and the
    // next line skips waiting.
    if (!send("clarify_request", req)) pending_waits().close(WaitKind::Clarify, id);
    auto ans = disconnected_ ? std::nullopt : wait_for(WaitKind::Clarify, id);
    const bool timed_out = !ans;
    // A timeout counts as a cancellation too; timed_out tells the client which of the two it was.
    // The value and label are then withheld from the event, and the model is told to stop instead.
    const bool cancelled = timed_out || (*ans).value("cancelled", false);
    Json value = ans && ans->contains("value") ? (*ans)["value"] : Json(nullptr);
    Json label = ans && ans->contains("label") ? (*ans)["label"] : Json(nullptr);
    send("clarify_resolved", Json{{"clarify_id", id},
                                  {"kind", kind},
                                  {"value", cancelled ? Json(nullptr) : value},
                                  {"label", cancelled ? Json(nullptr) : label},
                                  {"cancelled", cancelled},
                                  {"timed_out", timed_out}});
    Json result;
    if (cancelled) result = Json{{"cancelled", true}, {"error_hint", kClarifyHint}};
    else if (kind == "text") result = Json{{"value", value}};
    else result = Json{{"value", value}, {"label", label}};
    send("tool_result", Json{{"name", c.name}, {"result", result}});
    store_tool(c, result);
  }

  struct Picked {
    std::int64_t id;
    std::string name;
  };

  // Asks the user which candidate an ambiguous name meant. An empty return covers a cancel, a
  // timeout, a lost client and an answer without an integer chosen_id, so callers handle them all
  // as one cancellation.
  std::optional<Picked> pick(const std::string& tool, const Json& ambiguity) {
    const std::string id = pending_waits().open(WaitKind::Pick);
    if (!send("pick_request", Json{{"pick_id", id},
                                   {"tool_name", tool},
                                   {"argument_name", text_value(ambiguity, "argument")},
                                   {"user_query", text_value(ambiguity, "query")},
                                   {"candidates", ambiguity.contains("candidates") ? ambiguity["candidates"] : Json::array()}}))
      pending_waits().close(WaitKind::Pick, id);
    auto ans = disconnected_ ? std::nullopt : wait_for(WaitKind::Pick, id);
    const bool usable = ans && !ans->value("cancelled", false) && ans->contains("chosen_id") &&
                        (*ans)["chosen_id"].is_number_integer();
    send("pick_resolved", Json{{"pick_id", id},
                               {"chosen_id", usable ? (*ans)["chosen_id"] : Json(nullptr)},
                               {"chosen_name", usable && ans->contains("chosen_name") ? (*ans)["chosen_name"] : Json(nullptr)},
                               {"cancelled", !usable}});
    if (!usable) return std::nullopt;
    return Picked{(*ans)["chosen_id"].get<std::int64_t>(), text_value(*ans, "chosen_name")};
  }

  struct Confirmed {
    bool approved = false;
    bool timed_out = false;
    Json override_ = nullptr;
  };

  // confirm_id is handed back because the gates, not this method, send confirm_resolved: the
  // outcome may still change after the user's answer. A missing answer or a missing "approved"
  // leaves approved false.
  Confirmed confirm(const Call& c, const Json& args, const Json& preview, std::string& confirm_id) {
    confirm_id = pending_waits().open(WaitKind::Confirm);
    if (!send("confirm_request",
              Json{{"confirm_id", confirm_id}, {"tool_name", c.name}, {"arguments", args}, {"preview", preview}}))
      pending_waits().close(WaitKind::Confirm, confirm_id);
    auto ans = disconnected_ ? std::nullopt : wait_for(WaitKind::Confirm, confirm_id);
    Confirmed out;
    out.timed_out = !ans;
    out.approved = ans && ans->value("approved", false);
    if (ans && ans->contains("override")) out.override_ = (*ans)["override"];
    return out;
  }

  // Returns the id of the new record, or nothing when the write fails; the failure is logged and
  // the user's decision stands.
  std::optional<std::int64_t> record_decision(const Call& c, const Json& args, bool approved, bool timed_out) {
    try {
      model::destructive_ops::Decision dec;
      const std::string& trace = core::current_trace_id();
      // An empty trace id and "-" both mean there is none, and the field is left unset.
      if (!trace.empty() && trace != "-") dec.trace_id = trace;
      dec.session_id = in_.session_id;
      dec.scenario_id = in_.scenario_id;
      dec.tool_name = c.name;
      dec.arguments_json = core::dump_json(args);
      dec.approved = approved;
      dec.timed_out = timed_out;
      const std::string now = now_stored();
      dec.decided_at = now;
      db::Session s(*d_.pool, db::Access::Write);
      auto id = model::destructive_ops::record(s, dec, now);
      s.commit();
      return id;
    } catch (const std::exception& e) {
      logger().warning("Could not record the approval decision for {}: {}", c.name, e.what());
      return std::nullopt;
    }
  }

  // ---- gates ----

  enum class Gate { Passed, Refused, Ended };

  static bool needs_approval(const tools::ToolFacts& f, const Json& args) {
    switch (f.gate) {
      case tools::Gate::Destructive:
      case tools::Gate::BulkCreate:
      case tools::Gate::BulkMutation:
        return true;
      case tools::Gate::DestructiveOnDelete:
        // The same tool can do several actions, and only "delete" needs the user's approval.
        return text_value(args, "action") == "delete";
      case tools::Gate::None:
        return false;
    }
    return false;
  }

  Json build_preview(const tools::ToolFacts& f, const Json& args) {
    db::Session s(*d_.pool, db::Access::Read);
    if (f.gate == tools::Gate::Destructive || f.gate == tools::Gate::DestructiveOnDelete)
      return tools::preview_destructive_call(s, f.name, args, in_.scenario_id);
    if (f.gate == tools::Gate::BulkMutation) return tools::preview_bulk_mutation_call(s, f.name, args, in_.scenario_id);
    // The day is fixed once, so relative dates within one preview cannot fall on either side of
    // midnight.
    const core::Date today = core::Date::today();
    return tools::preview_bulk_call(s, f.name, args, in_.scenario_id,
                                    [today](const std::string& t) { return turn_prompt::read_date(t, today); });
  }

  // Builds the preview, asks the user and records the decision. The preview needs exact entities,
  // so ambiguous names are settled first, one per round, by rewriting args, which is the caller's
  // run_args.
  Gate approval_gate(const Call& c, Json& args) {
    const auto facts = *tools::find_tool(c.name);
    Json preview;
    bool have = false;
    bool announced = false;
    for (int picks = 0;; ++picks) {
      try {
        preview = build_preview(facts, args);
        have = true;
        break;
      } catch (const tools::MultipleMatchError& e) {
        // The limit counts answered picks: one more ambiguity after kMaxPreGatePicks of them
        // leaves have false, and the call ends with a hint to pass ids.
        if (picks >= kMaxPreGatePicks) break;
        // The client sees the call once before its first pick, however many follow;
        // execute_with_picks() announces it again with the final arguments.
        if (!announced) {
          send("tool_call", Json{{"name", c.name}, {"arguments", args}});
          announced = true;
        }
        Json amb = tools::ambiguity(e);
        auto chosen = pick(c.name, amb);
        if (!chosen) {
          synthetic(c, pick_cancel_result());
          return Gate::Ended;
        }
        args = rewrite_after_pick(args, e.argument(), chosen->id, e.query());
      }
    }
    if (!have) {
      Json r = pick_cancel_result();
      r["error"] = "Too many ambiguous names in one " + c.name + " call (more than " + std::to_string(kMaxPreGatePicks) + ").";
      r["error_hint"] = "Pass ids instead of names, or split the call.";
      synthetic(c, r);
      return Gate::Ended;
    }
    if (facts.cascade_dry_run) {
      // Side effects found by the dry run are merged into the same preview, so the user decides
      // once on both.
      Json cascade = tools::preview_cascade_call_with_timeout(*d_.registry, *d_.pool, c.name, args, in_.scenario_id);
      if (cascade.is_object() && !cascade.empty()) preview = tools::attach_side_effects(preview, cascade);
    }
    std::string id;
    Confirmed ans = confirm(c, args, preview, id);
    if (auto rec = record_decision(c, args, ans.approved, ans.timed_out)) approvals_.push_back(*rec);
    send("confirm_resolved", Json{{"confirm_id", id}, {"approved", ans.approved}, {"timed_out", ans.timed_out}});
    if (!ans.approved) {
      synthetic(c, declined_result(ans.timed_out), true);
      return Gate::Refused;
    }
    return Gate::Passed;
  }

  // For tools that need approval only when the dry run finds side effects. An empty cascade passes
  // without a question, and nothing is recorded.
  Gate cascade_gate(const Call& c, const Json& args) {
    Json cascade = tools::preview_cascade_call_with_timeout(*d_.registry, *d_.pool, c.name, args, in_.scenario_id);
    if (!cascade.is_object() || cascade.empty()) return Gate::Passed;
    std::string id;
    Confirmed ans = confirm(c, args, cascade, id);
    bool approved = ans.approved;
    // The user may approve on condition that the blocking dependencies are removed first. If that
    // fails, the approval is turned into a refusal, so the tool does not run on a state the user
    // did not agree to. For this reason the event and the record come after the removal and carry
    // the final value.
    if (approved && ans.override_.is_object()) {
      if (auto err = remove_blockers(c, ans.override_, args)) {
        logger().warning("remove_blockers override failed for {}: {}", c.name, *err);
        approved = false;
        send("tool_error", Json{{"tool_name", c.name}, {"error", "Could not remove blockers: " + *err}});
      }
    }
    send("confirm_resolved", Json{{"confirm_id", id}, {"approved", approved}, {"timed_out", ans.timed_out}});
    if (auto rec = record_decision(c, args, approved, ans.timed_out)) approvals_.push_back(*rec);
    if (!approved) {
      synthetic(c, declined_result(ans.timed_out), true);
      return Gate::Refused;
    }
    return Gate::Passed;
  }

  // The assistant's edit of the dependency list, recorded as its own step of the chat session.
  core::OperationContext llm_scope(const Call& c, const std::string& group_key) const {
    auto actor = std::make_shared<core::ActorContext>();
    actor->actor_kind = "llm";
    actor->chat_session_id = in_.session_id;
    actor->tool_name = c.name;
    if (!c.id.empty()) actor->tool_use_id = c.id;
    actor->scenario_id = in_.scenario_id;
    auto undo = std::make_shared<core::UndoGroup>();
    // The key is cut to 64 characters. Writes that share it belong to one undo group:
    // remove_blockers() uses a fresh id, so its edit is a group of its own, while run_tool() uses
    // the call id when there is one.
    undo->group_key = std::string(core::cut(group_key, 64));
    undo->actor_kind = "llm";
    undo->tool_name = c.name;
    undo->scenario_id = in_.scenario_id;
    // The rest of the current context, such as what the caller has set up, is carried over; only
    // the actor and undo group are replaced.
    core::OperationContext ctx = core::current_context();
    ctx.actor = std::move(actor);
    ctx.undo = std::move(undo);
    return ctx;
  }

  // Returns an error text, or nothing on success. An override of another type also returns nothing
  // and changes no data.
  std::optional<std::string> remove_blockers(const Call& c, const Json& ov, const Json& args) {
    if (text_value(ov, "type") != "remove_blockers") return std::nullopt;
    const Json target = ov.contains("target_task_id") ? ov["target_task_id"] : Json(nullptr);
    const Json blockers = ov.contains("blocker_ids") ? ov["blocker_ids"] : Json(nullptr);
    if (!target.is_number_integer() || !blockers.is_array())
      return std::string("remove_blockers override is missing target_task_id or blocker_ids");
    const std::int64_t tid = target.get<std::int64_t>();
    const bool has_task_id = args.contains("task_id") && !args["task_id"].is_null();
    // The override comes from the client, so its target must be the task the call names. A task_id
    // given as a string does not match, even with the same digits.
    if (has_task_id && !(args["task_id"].is_number_integer() && args["task_id"].get<std::int64_t>() == tid))
      return std::string("remove_blockers target_task_id does not match tool argument");
    try {
      // Declared before the session, so the scope is still in force while the session is open and
      // when it is destroyed.
      core::ContextScope scope(llm_scope(c, core::uuid4()));
      db::Session s(*d_.pool, db::Access::Write);
      // The join limits the target to tasks of this turn's scenario.
      auto row = s.query_one(
          "SELECT t.name, t.dependencies FROM tasks t JOIN projects p ON p.id = t.project_id "
          "WHERE t.id = ? AND p.scenario_id = ?",
          tid, in_.scenario_id);
      if (!row) return "remove_blockers target task " + std::to_string(tid) + " not found in this scenario";
      if (!has_task_id) {
        const std::string wanted = folded_name(text_value(args, "task_name"));
        // Without a task_id the names are compared: the wanted name must occur within the task's
        // name, so "login" accepts "Login page". An empty wanted name is rejected, because it
        // would occur in every name.
        if (wanted.empty() || core::lower_ascii(row->get<std::string>(0)).find(wanted) == std::string::npos)
          return std::string("remove_blockers target task does not match the task named in the tool call");
      }
      std::vector<std::int64_t> ids;
      for (const auto& b : blockers)
        if (b.is_number_integer()) ids.push_back(b.get<std::int64_t>());
      const std::string deps = row->get<std::optional<std::string>>(1).value_or("");
      s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", remove_blocker_ids(deps, ids), tid);
      s.commit();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

  // ---- execution ----

  std::string latest_text(const char* role, std::size_t n) const {
    // Searches from the newest message backwards, passing over rescue messages and entries without
    // text, such as assistant rows that hold only tool calls.
    for (std::size_t i = history_.size(); i-- > 0;) {
      const Json& m = history_[i];
      if (m.contains("ephemeral") || m.value("role", "") != role) continue;
      const std::string t = text_value(m, "content");
      if (t.empty()) continue;
      return std::string(core::cut(t, n));
    }
    return {};
  }

  Json run_tool(const Call& c, const Json& args) {
    core::OperationContext ctx = llm_scope(c, c.id.empty() ? core::uuid4() : c.id);
    // The actor in the context is shared, so a copy is extended with the prompt, the reasoning and
    // the approval, and then put in its place.
    auto actor = std::make_shared<core::ActorContext>(*ctx.actor);
    if (auto u = latest_text("user", 500); !u.empty()) actor->user_prompt = u;
    if (auto a = latest_text("assistant", 1500); !a.empty()) actor->reasoning = a;
    if (!approvals_.empty()) actor->destructive_op_id = approvals_.front();
    ctx.actor = std::move(actor);
    tools::CallOptions opt;
    // The context is captured by value, so the callback does not depend on this stack frame.
    opt.context = [ctx] { return ctx; };
    if (d_.limits.tool_deadline_s) opt.deadline = std::chrono::duration<double>(*d_.limits.tool_deadline_s);
    return tools::execute_tool_with_timeout(*d_.registry, *d_.pool, c.name, args, in_.scenario_id, opt);
  }

  // Runs the tool and settles at most one ambiguous name. If the second run is ambiguous again,
  // that result goes to the model as it is. A cancelled pick is stored as the call's result.
  Json execute_with_picks(const Call& c, Json args) {
    send("tool_call", Json{{"name", c.name}, {"arguments", args}});
    Json result = run_tool(c, args);
    // The ambiguity is recognised by the "error" field here, not by "error_code".
    if (text_value(result, "error") == tools::code::kMultipleMatches) {
      auto chosen = pick(c.name, result);
      if (!chosen) {
        Json r = pick_cancel_result();
        send("tool_result", Json{{"name", c.name}, {"result", r}});
        store_tool(c, r);
        return r;
      }
      args = rewrite_after_pick(args, text_value(result, "argument"), chosen->id, text_value(result, "query"));
      send("tool_call", Json{{"name", c.name}, {"arguments", args}});
      result = run_tool(c, args);
    }
    // Only a successful write sets the flag; handle() reads and clears it after caching.
    if (tools::is_write_tool(c.name) && tools::succeeded(result)) mutated_ = true;
    send("tool_result", Json{{"name", c.name}, {"result", result}});
    store_tool(c, result);
    return result;
  }

  // ---- end of turn ----

  void fallback() {
    if (answered_ || disconnected_) return;
    std::string text;
    if (error_ == "stuck_loop" || error_ == "stuck_cache_loop") {
      text = "I made several attempts but kept retrieving the same information without finishing the answer. Please "
             "rephrase your request \u2014 for example, be more specific about which project, employee, or epic you mean.";
    } else if (error_ == "turn_timeout") {
      text = "I ran out of time on this turn (over " + seconds_text(d_.limits.turn_timeout_s) +
             "s). Try a smaller / more specific request.";
    } else if (error_ == "tool_timeout") {
      text = "A tool call timed out and I couldn't finish the turn safely. Please try again.";
    } else if (error_ == "empty_response") {
      text = "I couldn't form a reply to that. If your message references an entity by name (e.g. a task or project), "
             "please pick it from the @-mention popover so I can resolve it \u2014 or rephrase with a name that exists in "
             "this scenario.";
    } else {
      text = "I made too many tool calls (" + std::to_string(d_.limits.max_iterations) +
             ") without producing an answer. The request may be too broad or ambiguous \u2014 please rephrase.";
      if (error_.empty()) error_ = "max_iterations";
    }
    store("assistant", text);
    send("message", Json{{"content", text}});
  }

  // Revises the answer of a turn that used tools: first chart references without a chart are
  // removed, then the critique may rewrite the text. Each change is sent as a "revision" and
  // saved, as the client has already shown the earlier text.
  void final_checks() {
    if (!used_tools_ || disconnected_) return;
    std::optional<std::string> answer;
    std::vector<std::string> names;
    for (const auto& m : history_) {
      if (m.value("role", "") != "assistant") continue;
      const bool has_calls = m.contains("tool_calls") && m["tool_calls"].is_array() && !m["tool_calls"].empty();
      if (has_calls) {
        for (const auto& e : m["tool_calls"]) names.push_back(call_of(e).name);
      } else if (!text_value(m, "content").empty()) {
        // Later messages overwrite earlier ones, so this ends as the newest assistant text that
        // came without tool calls.
        answer = text_value(m, "content");
      }
    }
    if (!answer) return;
    if (!turn_prompt::used_chart_tool(names)) {
      std::string cleaned = turn_prompt::strip_chart_references(*answer);
      if (cleaned != *answer) {
        send("revision", Json{{"content", cleaned}, {"issues", "Removed chart references \u2014 no chart was rendered this turn."}});
        overwrite_answer(cleaned);
        *answer = cleaned;
        ghost_stripped_ = true;
      }
    }
    if (!settings_.critique_enabled) return;
    send("critique_start", Json::object());
    auto msgs = turn_prompt::critique_messages(history_, *answer);
    if (msgs) payload_event("critique", 1, *msgs, Json::array(), 0.1);
    critique_ran_ = true;
    auto verdict = turn_prompt::critique(history_, *answer, settings_);
    // A failed critique leaves the answer as it was and is reported to the client as errored, not
    // as a revision.
    if (verdict.errored) {
      critique_errored_ = true;
      send("critique_done", Json{{"revised", false}, {"errored", true}, {"error_reason", verdict.error_reason}});
    } else if (!verdict.ok) {
      critique_revised_ = true;
      send("revision", Json{{"content", verdict.revised}, {"issues", verdict.issues}});
      overwrite_answer(verdict.revised);
      send("critique_done", Json{{"revised", true}});
    } else {
      send("critique_done", Json{{"revised", false}});
    }
  }

  void overwrite_answer(const std::string& text) {
    db::Session s(*d_.pool, db::Access::Write);
    model::chat::update_last_assistant_content(s, in_.session_id, text, now_stored());
    s.commit();
    // The store updates the session's last assistant message, and this loop changes the newest one
    // in memory, so the two agree for the critique that may follow.
    for (std::size_t i = history_.size(); i-- > 0;) {
      if (history_[i].value("role", "") == "assistant") {
        history_[i]["content"] = text;
        break;
      }
    }
  }

  void unexpected(const std::exception& e) {
    // A session deleted while its turn runs is an expected event, logged as information.
    // unexpected_ keeps finish() from writing a fallback into a session that is gone.
    if (auto* ce = dynamic_cast<const core::Error*>(&e); ce && ce->code() == "session_deleted") {
      logger().info("Chat session {} was deleted during its turn", in_.session_id);
      send("error", Json{{"message", ce->message()}, {"code", "session_deleted"}});
      error_ = "session_deleted";
      unexpected_ = true;
      return;
    }
    logger().exception("Chat turn failed", e);
    std::string detail;
    if (auto* ce = dynamic_cast<const core::Error*>(&e)) detail = ce->message();
    else detail = e.what();
    const std::string kind = core::log::exception_type_name(e);
    // An exception without a message is reported by its type name, which also becomes error_.
    if (detail.empty()) detail = kind;
    send("error", Json{{"message", "Agent error: " + detail}});
    error_ = kind;
    unexpected_ = true;
  }

  // Order matters: closing answer, checks, statistics, log line, and "done" as the last event. An
  // error in the first two is reported through unexpected() and does not prevent the rest.
  void finish() {
    if (!unexpected_ && error_ != "llm_error") {
      try {
        fallback();
        final_checks();
      } catch (const std::exception& e) {
        unexpected(e);
      }
    }
    if (!tool_counts_.empty()) {
      // Statistics are written once per turn, and a failure is only logged so that the client
      // still gets its "done".
      try {
        db::Session s(*d_.pool, db::Access::Write);
        model::tool_calls::add(s, tool_counts_, now_stored());
        s.commit();
      } catch (const std::exception& e) {
        logger().warning("Could not add the turn's tool statistics: {}", e.what());
      }
    }
    log_line();
    send("done", Json{{"had_mutations", had_mutations_}});
  }

  // Writes one JSON line per turn that got past the session lock, whether it was refused,
  // abandoned or finished. "error" is null when no code was set.
  void log_line() {
    long long tool_count = 0;
    for (const auto& [n, k] : tool_counts_) tool_count += k;
    Json line{{"event", "chat_turn"},
              {"trace_id", core::current_trace_id()},
              {"session_id", in_.session_id},
              {"scenario_id", in_.scenario_id},
              {"duration_ms", static_cast<long long>(elapsed() * 1000.0)},
              {"iterations", iterations_},
              {"tool_count", tool_count},
              {"cache_hits", cache_hits_},
              {"tool_calls", tool_log_},
              {"critique_ran", critique_ran_},
              {"critique_revised", critique_revised_},
              {"critique_errored", critique_errored_},
              {"ghost_chart_stripped", ghost_stripped_},
              {"rescue_retry", rescue_used_},
              {"disconnect", disconnected_},
              {"catalog_escalated", escalated_},
              {"error", error_.empty() ? Json(nullptr) : Json(error_)}};
    logger().info("{}", core::dump_json(line));
  }

  using NameSet = turn_prompt::NameSet;

  const TurnDeps& d_;
  const ChatTurnRequest& in_;
  TurnEvents& ev_;
  double started_ = 0;
  std::uint64_t generation_ = 0;
  llm::LLMSettings settings_;
  std::string model_;
  std::string mode_ = "off";
  NameSet disabled_;
  std::string system_prompt_;
  long long budget_ = 0;
  Json history_ = Json::array();
  Json tools_ = Json::array();
  // Empty while nothing has gone wrong; otherwise the code that selects the fallback text and goes
  // into the log line.
  std::string error_;
  bool disconnected_ = false;
  bool answered_ = false;
  bool used_tools_ = false;
  bool had_mutations_ = false;
  bool mutated_ = false;
  bool rescue_used_ = false;
  bool escalated_ = false;
  bool unexpected_ = false;
  bool stored_any_ = false;  // the user's message is stored
  bool critique_ran_ = false, critique_revised_ = false, critique_errored_ = false, ghost_stripped_ = false;
  int iterations_ = 0;
  int cache_streak_ = 0;
  long long cache_hits_ = 0;
  std::map<std::string, std::int64_t> tool_counts_;
  Json tool_log_ = Json::array();
  // Results of cacheable reads in this turn, keyed by tool name and sorted arguments.
  std::map<std::string, Json> read_cache_;
  // Tool, arguments and error code of each failure so far; meeting a key again ends the turn as
  // stuck.
  std::set<std::string> failures_;
  std::vector<std::int64_t> approvals_;
};

}  // namespace

namespace {
std::mutex g_limits_mu;
TurnLimits g_limits;
}  // namespace

// Returned by value under the lock, so a later set_turn_limits() does not alter a copy a caller
// already holds.
TurnLimits turn_limits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

void set_turn_limits(const TurnLimits& limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits = limits;
}

void run_chat_turn(const TurnDeps& deps, const ChatTurnRequest& request, TurnEvents& events) {
  Turn(deps, request, events).run();
}

// Puts the chosen id where the ambiguous name stood, trying in turn a top-level argument, an item
// of a list, and a new top-level key. For argument "task_name" and id 12, {"task_name":"Docs"}
// becomes {"task_id":12}.
Json rewrite_after_pick(const Json& arguments, const std::string& argument, std::int64_t chosen_id,
                        const std::string& query) {
  Json out = arguments;  // a deep copy
  const auto& map = id_key_of();
  auto mapped = map.find(argument);
  // An argument without an entry in the map keeps its key and receives the id as its value.
  const std::string id_key = mapped == map.end() ? argument : mapped->second;
  if (out.is_object() && out.contains(argument)) {
    out.erase(argument);
    out[id_key] = chosen_id;
    return out;
  }
  const std::string wanted = query.empty() ? std::string() : folded_name(query);
  auto names_it = [&](const Json& item, const std::string& key) {
    if (!item.is_object() || !item.contains(key) || !item[key].is_string()) return false;
    const std::string text = item[key].get<std::string>();
    if (core::is_blank(text)) return false;
    // With no query to compare, the first item that has a non-blank name is taken.
    return wanted.empty() || folded_name(text) == wanted;
  };
  if (out.is_object()) {
    for (auto& [key, value] : out.items()) {
      if (!value.is_array()) continue;
      for (auto& item : value) {
        if (names_it(item, argument)) {
          item.erase(argument);
          item[id_key] = chosen_id;
          // Only the first matching item is changed, and returning at once avoids iterating on
          // after the erase. Further ambiguous names come back as new rounds.
          return out;
        }
        // Items may carry a plain "name": with query "Docs" and id 12,
        // {"tasks":[{"name":"Login"},{"name":"Docs"}]} becomes
        // {"tasks":[{"name":"Login"},{"id":12}]}.
        if (names_it(item, "name")) {
          item.erase("name");
          item["id"] = chosen_id;
          return out;
        }
      }
    }
  }
  out[id_key] = chosen_id;
  return out;
}

// Removes entries that are plain integers found among the blockers, and joins the others with bare
// commas. "3, 5,7FS" without 5 gives "3,7FS"; an entry such as "5FS" is not a plain integer and
// stays.
std::string remove_blocker_ids(const std::string& dependencies, const std::vector<std::int64_t>& blockers) {
  std::string out;
  std::size_t start = 0;
  while (start <= dependencies.size()) {
    std::size_t comma = dependencies.find(',', start);
    if (comma == std::string::npos) comma = dependencies.size();
    std::string entry(core::trim(std::string_view(dependencies).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    bool drop = false;
    if (entry.find_first_not_of("0123456789") == std::string::npos ||
        (entry[0] == '-' && entry.size() > 1 && entry.find_first_not_of("0123456789", 1) == std::string::npos)) {
      try {
        // A number too large for the type makes stoll throw; such an entry matches no id and is
        // kept.
        const std::int64_t v = std::stoll(entry);
        drop = std::find(blockers.begin(), blockers.end(), v) != blockers.end();
      } catch (const std::exception&) {
      }
    }
    if (!drop) out += (out.empty() ? "" : ",") + entry;
  }
  return out;
}

// Holds every event name Turn sends; a new kind of event has to be added here too.
const std::vector<std::string>& turn_event_names() {
  static const std::vector<std::string> names = {
      "message",        "tool_call",       "tool_result",   "confirm_request", "confirm_resolved",
      "pick_request",   "pick_resolved",   "clarify_request", "clarify_resolved", "tool_error",
      "notice",         "llm_request",     "revision",      "critique_start",  "critique_done",
      "error",          "done"};
  return names;
}

}  // namespace agent
