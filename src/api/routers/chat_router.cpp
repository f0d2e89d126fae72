/*
 * Serves the chat over HTTP. A turn runs inside an event stream, and when it waits for the user,
 * the answer arrives as a separate request to confirm, pick or clarify, which passes it on through
 * the shared agent::pending_waits(). The session and mention routes work directly on the database
 * session they are given. The warm-up route starts a background thread and replies without waiting
 * for it; the static Warmups list owns those threads and joins them at exit.
 */
#include "api/routers/chat_router.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/chat_turn.h"
#include "agent/pending_waits.h"
#include "api/routers/json_schema.h"
#include "api/sse.h"
#include "api/typed_routes.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/session.h"
#include "llm/ollama.h"
#include "llm/provider_gate.h"
#include "llm/settings.h"
#include "model/chat_store.h"
#include "model/scenarios.h"
#include "shape/shape.h"
#include "tools/resolve.h"

namespace api {

namespace {

using shape::Shape;
using typed::NoBody;
using typed::Raw;

// The chat route copies these three fields, in this order, into the turn request, so the agent
// code does not depend on the HTTP type.
struct MentionIn {
  std::string type;
  std::int64_t id = 0;
  std::string name;
  static const Shape<MentionIn>& shape() {
    static const auto s = Shape<MentionIn>("MentionRef")
                              .field("type", &MentionIn::type,
                                     {.one_of = {"project", "employee", "label", "task", "epic", "milestone"}})
                              .field("id", &MentionIn::id)
                              .field("name", &MentionIn::name);
    return s;
  }
};

struct ChatIn {
  std::string message;
  std::int64_t scenario_id = 0;
  std::string session_id;
  std::vector<MentionIn> mentions;
  static const Shape<ChatIn>& shape() {
    static const auto s = Shape<ChatIn>("ChatRequest")
                              .field("message", &ChatIn::message)
                              .field("scenario_id", &ChatIn::scenario_id)
                              .field("session_id", &ChatIn::session_id, {.min_length = 1, .max_length = 36})
                              .field("mentions", &ChatIn::mentions, {.required = false})
                              .check([](const ChatIn& v, const shape::Loc& loc, shape::Problems& p) {
                                // The id is written into log lines: a line break in it could
                                // forge a record of its own.
                                for (unsigned char c : v.session_id)
                                  if (c < 0x20 || c == 0x7f) {
                                    // The location is copied and extended so that the problem
                                    // points at session_id and not at the whole body. Returning
                                    // here reports one problem however many control characters
                                    // there are. The loop reads unsigned char because a signed
                                    // char would make UTF-8 bytes from 0x80 up negative, and they
                                    // would then pass as less than 0x20.
                                    shape::Loc l = loc;
                                    l.push_back(std::string("session_id"));
                                    shape::add_problem(p, l, "session_id must not contain control characters", "value_error");
                                    return;
                                  }
                              });
    return s;
  }
};

struct SessionsQuery {
  std::int64_t scenario_id = 0;
  // The range of 1 to 200 also makes the narrowing to int in the sessions route lossless.
  std::int64_t limit = 50;
  static const Shape<SessionsQuery>& shape() {
    static const auto s = Shape<SessionsQuery>("ChatSessionsQuery")
                              .field("scenario_id", &SessionsQuery::scenario_id)
                              .field("limit", &SessionsQuery::limit, {.required = false, .ge = 1, .le = 200});
    return s;
  }
};

struct SessionOut {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::int64_t message_count = 0;
  static const Shape<SessionOut>& shape() {
    static const auto s = Shape<SessionOut>("ChatSessionSummary")
                              .field("id", &SessionOut::id)
                              .field("title", &SessionOut::title)
                              .field("created_at", &SessionOut::created_at)
                              .field("updated_at", &SessionOut::updated_at)
                              .field("message_count", &SessionOut::message_count);
    return s;
  }
};

// Has no shape() because its optional keys are left out and not sent as null; message_json writes
// it by hand and session_detail_schema describes it.
struct MessageOut {
  std::string role;
  std::optional<std::string> content;
  Json tool_calls;                         // left out when absent
  std::optional<std::string> tool_use_id;  // left out when absent
};

// Content is always written, as null when the row has no text, while the two tool keys appear only
// when they hold something. A plain user message therefore becomes {"role": "user", "content":
// "hi"}.
Json message_json(const MessageOut& m) {
  Json o{{"role", m.role}, {"content", m.content ? Json(*m.content) : Json(nullptr)}};
  if (!m.tool_calls.is_null()) o["tool_calls"] = m.tool_calls;
  if (m.tool_use_id) o["tool_use_id"] = *m.tool_use_id;
  return o;
}

// Written by hand to match the object built in the session route, so a key added or renamed there
// has to be changed here too.
Json session_detail_schema() {
  namespace js = json_schema;
  // Only role and content are required, since message_json may omit the other two.
  Json message = {{"type", "object"},
                  {"properties",
                   {{"role", js::str()},
                    {"content", js::nullable(js::str())},
                    {"tool_calls", js::array(js::any())},
                    {"tool_use_id", js::str()}}},
                  {"required", Json::array({"role", "content"})}};
  return js::object({{"session_id", js::str()},
                     {"scenario_id", js::integer()},
                     {"title", js::nullable(js::str())},
                     {"created_at", js::str()},
                     {"updated_at", js::str()},
                     {"messages", js::array(message)}});
}

struct DeletedOut {
  bool ok = true;
  // Carries the result of delete_session, while ok is true in every reply of the delete route.
  bool deleted = false;
  static const Shape<DeletedOut>& shape() {
    static const auto s =
        Shape<DeletedOut>("ChatSessionDeleted").field("ok", &DeletedOut::ok).field("deleted", &DeletedOut::deleted);
    return s;
  }
};

struct MentionsQuery {
  std::int64_t scenario_id = 0;
  std::string q;
  // Applies to each group separately: with the default of 6 and six groups, a reply holds at most
  // 36 suggestions.
  std::int64_t limit = 6;
  static const Shape<MentionsQuery>& shape() {
    static const auto s = Shape<MentionsQuery>("ChatMentionsQuery")
                              .field("scenario_id", &MentionsQuery::scenario_id)
                              .field("q", &MentionsQuery::q, {.required = false})
                              .field("limit", &MentionsQuery::limit, {.required = false, .ge = 1, .le = 15});
    return s;
  }
};

// Must list the same groups and columns as the table in mentions(). Tasks and milestones share one
// item schema because both are read with the same columns.
Json mentions_schema() {
  namespace js = json_schema;
  Json task = js::array(js::object({{"id", js::integer()}, {"name", js::str()}, {"task_type", js::str()}, {"project_id", js::integer()}}));
  return js::object(
      {{"projects", js::array(js::object({{"id", js::integer()}, {"name", js::str()}, {"color", js::nullable(js::str())}, {"status", js::nullable(js::str())}}))},
       {"employees", js::array(js::object({{"id", js::integer()}, {"name", js::str()}, {"role", js::nullable(js::str())}}))},
       {"labels", js::array(js::object({{"id", js::integer()}, {"name", js::str()}, {"color", js::nullable(js::str())}}))},
       {"tasks", task},
       {"milestones", task},
       {"epics", js::array(js::object({{"id", js::integer()}, {"name", js::str()}, {"project_id", js::integer()}, {"color", js::nullable(js::str())}}))}});
}

// A value that is neither an integer, a double nor text, such as a blob, comes out as null and
// does not raise an error.
Json value_json(const db::Value& v) {
  if (v.is_null()) return nullptr;
  if (auto* i = v.if_int()) return *i;
  if (auto* d = v.if_double()) return *d;
  if (auto* t = v.if_text()) return *t;
  return nullptr;
}

// The rows of one group by id, in the order given, as objects of the named columns.
Json rows_by_ids(db::Session& s, const std::string& select, const std::vector<std::int64_t>& ids,
                 const std::vector<std::string>& columns) {
  Json out = Json::array();
  // One query per id keeps the ranking the caller worked out; a single query with an IN list would
  // return the rows in an order of the database's choosing.
  for (auto id : ids) {
    // The condition is simply appended, so select must already contain a WHERE clause, end inside
    // it, and call its main table x. An id that finds no row is skipped, and the result is then
    // shorter than ids.
    auto r = s.query_one(select + " AND x.id = ?", id);
    if (!r) continue;
    Json o = Json::object();
    // Names and values are paired by position: columns must follow the order of the SELECT list
    // and be no longer than it.
    for (std::size_t i = 0; i < columns.size(); ++i) o[columns[i]] = value_json((*r)[i]);
    out.push_back(std::move(o));
  }
  return out;
}

// Works in two steps for each group: first collect at most limit ids, by newest or by search rank,
// then load those rows with their columns. Blank search text counts as no search, because it is
// trimmed first.
Json mentions(db::Session& s, const MentionsQuery& q) {
  using tools::Kind;
  const std::string text(core::trim(q.q));
  const auto limit = static_cast<std::size_t>(q.limit);
  // An integer printed as digits, which is why it can be joined into the SQL below. The search
  // text is never joined in; it goes to fuzzy_search as an argument.
  const std::string sid = std::to_string(q.scenario_id);
  struct Group {
    const char* key;
    Kind kind;
    std::string select;  // columns, FROM x, scenario filter
    std::vector<std::string> columns;
    // Kept apart from select because it decides which ids qualify and is not needed again once
    // they are chosen. Whether it is empty also tells the search below if it has to filter its
    // hits.
    std::string extra;   // more filter (task types)
  };
  // Tasks are tied to a scenario through their project, hence the join. Epics below are reached
  // the same way.
  const std::string task_cols = "SELECT x.id, x.name, x.task_type, x.project_id FROM tasks x JOIN projects p ON p.id = x.project_id WHERE p.scenario_id = " + sid;
  // COALESCE makes a task without a type count as a plain task. Without it, NULL <> 'milestone'
  // would yield NULL and the row would appear in neither the tasks nor the milestones group.
  const std::vector<Group> groups = {
      {"projects", Kind::Project, "SELECT x.id, x.name, x.color, x.status FROM projects x WHERE x.scenario_id = " + sid, {"id", "name", "color", "status"}, ""},
      {"employees", Kind::Employee, "SELECT x.id, x.name, x.role FROM employees x WHERE x.scenario_id = " + sid, {"id", "name", "role"}, ""},
      {"labels", Kind::Label, "SELECT x.id, x.name, x.color FROM labels x WHERE x.scenario_id = " + sid, {"id", "name", "color"}, ""},
      {"tasks", Kind::Task, task_cols, {"id", "name", "task_type", "project_id"}, " AND COALESCE(x.task_type, 'task') <> 'milestone'"},
      {"milestones", Kind::Task, task_cols, {"id", "name", "task_type", "project_id"}, " AND x.task_type = 'milestone'"},
      {"epics", Kind::Epic, "SELECT x.id, x.name, x.project_id, x.color FROM epics x JOIN projects p ON p.id = x.project_id WHERE p.scenario_id = " + sid, {"id", "name", "project_id", "color"}, ""},
  };
  Json out = Json::object();
  for (const auto& g : groups) {
    std::vector<std::int64_t> ids;
    if (text.empty()) {
      // With nothing typed yet, the highest ids come first, which puts the latest rows on top as
      // long as ids are handed out in rising order.
      for (const auto& r : s.query(g.select + g.extra + " ORDER BY x.id DESC LIMIT ?", static_cast<std::int64_t>(limit)))
        ids.push_back(r.get<std::int64_t>(0));
    } else {
      // Tasks and milestones share one search; each keeps its own kind.
      const std::size_t wide = g.extra.empty() ? limit : 1000;
      // The search cannot tell tasks from milestones, so those groups ask for up to 1000 hits and
      // filter afterwards. Asking for just 6 could return six milestones and leave the tasks group
      // empty although tasks match further down. The other groups need no filter and ask for
      // exactly limit.
      for (const auto& m : tools::fuzzy_search(s, g.kind, q.scenario_id, text, wide)) {
        // Checks one hit against the group's type filter. The check runs before the id is stored,
        // so rejected hits do not use up the limit.
        if (!g.extra.empty() && !s.query_one(g.select + g.extra + " AND x.id = ?", m.id)) continue;
        ids.push_back(m.id);
        if (ids.size() >= limit) break;
      }
    }
    out[g.key] = rows_by_ids(s, g.select, ids, g.columns);
  }
  return out;
}

// ---- resume routes ----

struct ConfirmIn {
  std::string confirm_id;
  bool approved = false;
  // Sent as "override" in the JSON. The shape accepts any JSON value here; the confirm route
  // checks that it is an object.
  std::optional<Json> override_;
  static const Shape<ConfirmIn>& shape() {
    static const auto s = Shape<ConfirmIn>("ChatConfirmRequest")
                              .field("confirm_id", &ConfirmIn::confirm_id)
                              .field("approved", &ConfirmIn::approved)
                              .field("override", &ConfirmIn::override_);
    return s;
  }
};

// The choice is optional because a cancelled pick has none. The pick route treats a missing
// chosen_id as a cancellation, even when cancelled is false.
struct PickIn {
  std::string pick_id;
  std::optional<std::int64_t> chosen_id;
  std::optional<std::string> chosen_name;
  bool cancelled = false;
  static const Shape<PickIn>& shape() {
    static const auto s = Shape<PickIn>("ChatPickRequest")
                              .field("pick_id", &PickIn::pick_id)
                              .field("chosen_id", &PickIn::chosen_id)
                              .field("chosen_name", &PickIn::chosen_name)
                              .field("cancelled", &PickIn::cancelled, {.required = false});
    return s;
  }
};

struct ClarifyIn {
  std::string clarify_id;
  std::optional<std::string> value;
  std::optional<std::string> label;
  bool cancelled = false;
  static const Shape<ClarifyIn>& shape() {
    static const auto s = Shape<ClarifyIn>("ChatClarifyRequest")
                              .field("clarify_id", &ClarifyIn::clarify_id)
                              .field("value", &ClarifyIn::value)
                              .field("label", &ClarifyIn::label)
                              .field("cancelled", &ClarifyIn::cancelled, {.required = false});
    return s;
  }
};

// Shared by the three answer routes. Only ok is in every reply: approved comes from a successful
// confirm, and error from a refusal.
Json resume_schema() {
  namespace js = json_schema;
  return {{"type", "object"},
          {"properties", {{"ok", js::boolean()}, {"approved", js::boolean()}, {"error", js::str()}}},
          {"required", Json::array({"ok"})}};
}

// Returned as a normal result and not thrown, so the client has to look at ok and not just at the
// HTTP status. For "pick_id" the message reads "Unknown or expired pick_id".
Json refused(const char* what) { return Json{{"ok", false}, {"error", std::string("Unknown or expired ") + what}}; }

// ---- the turn's stream ----

class StreamEvents final : public agent::TurnEvents {
 public:
  // Borrows the stream, so this object must not outlive it; the chat route creates it inside the
  // stream callback for that reason.
  explicit StreamEvents(EventStream& s) : s_(s) {}
  bool send(std::string_view event, const Json& data) override { return s_.send(event, data); }
  // Finds out by writing a keep-alive comment, so each call puts something on the stream. Clients
  // skip such lines, as they are not events.
  bool connected() override { return s_.comment("ping"); }

 private:
  EventStream& s_;
};

// The names are taken from agent::turn_event_names(), both for the description and the
// x-event-names list, so the two cannot drift apart.
Json stream_schema() {
  std::string names;
  for (const auto& n : agent::turn_event_names()) names += (names.empty() ? "" : ", ") + n;
  Json events = Json::array();
  for (const auto& n : agent::turn_event_names()) events.push_back(n);
  return {{"type", "string"},
          {"description", "Server-sent events: each is an `event: {name}` line, a `data: {JSON object}` line and an "
                          "empty line; lines starting with ':' are keep-alive comments. Event names: " +
                              names + ". `done` is always last while the client is connected."},
          {"x-event-names", events}};
}

// Warm-ups running in the background, joined at exit.
struct Warmups {
  struct Task {
    std::thread thread;
    // Shared with the thread, which holds its own pointer to it. The flag therefore stays at one
    // address when the vector moves its tasks around.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Guards tasks. reap() does not lock it itself, so the caller must hold it, as the destructor
  // and the warm-up route do.
  std::mutex mu;
  std::vector<Task> tasks;
  // Joins the tasks that have ended (all of them when `all`).
  void reap(bool all) {
    for (auto it = tasks.begin(); it != tasks.end();) {
      // The flag is set as the thread's last step, so joining a finished task hardly blocks. With
      // all set, the join waits for as long as a running warm-up takes. Erasing returns the next
      // position, which is why the iterator moves on only in the other branch.
      if (all || *it->finished) {
        if (it->thread.joinable()) it->thread.join();
        it = tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroying a std::thread that is still joinable ends the process through std::terminate, so
  // every thread is joined first. Shutdown can therefore wait for a warm-up that is still running.
  ~Warmups() {
    std::lock_guard lock(mu);
    reap(true);
  }
};

// Created on first use, so its destructor runs at exit only if a warm-up was ever started.
Warmups& warmups() {
  static Warmups w;
  return w;
}

}  // namespace

Router chat_router(ChatRouterDeps deps) {
  Router r("chat");
  auto pool = deps.pool;
  // Holds what all turns have in common. The chat handler captures the pointer and so keeps the
  // object alive after this function has returned.
  auto turn = std::make_shared<agent::TurnDeps>();
  turn->pool = deps.pool;
  turn->registry = deps.registry;
  turn->data_dir = deps.data_dir;

  typed::add<ChatIn, Raw>(
      r, "POST", "/api/chat", pool,
      [turn](const ChatIn& in, const Request&) {
        agent::ChatTurnRequest req;
        req.message = in.message;
        req.scenario_id = in.scenario_id;
        req.session_id = in.session_id;
        for (const auto& m : in.mentions) req.mentions.push_back({m.type, m.id, m.name});
        // Each request works on its own copy. Writing the limits into the shared object would let
        // turns running at the same time change it under each other. Because the limits are
        // fetched here, a turn uses those in force when it was requested.
        agent::TurnDeps d = *turn;
        d.limits = agent::turn_limits();
        // Both values are moved into the callback, so the stream owns what it needs and does not
        // depend on how long the request body lives. The handler takes no session; the turn
        // reaches the database through the pool in its TurnDeps.
        return Raw{event_stream_response([d = std::move(d), req = std::move(req)](EventStream& stream) {
          StreamEvents events(stream);
          agent::run_chat_turn(d, req, events);
        })};
      },
      {.summary = "Run one chat turn, streamed as server-sent events",
       .response = [](shape::SchemaSet&) { return stream_schema(); },
       .media_type = std::string(kEventStreamType)});

  typed::get<NoBody, std::vector<SessionOut>, SessionsQuery>(
      r, pool, "/api/chat/sessions",
      [](db::Session& s, const SessionsQuery& q, const Request&) {
        // A session without a title is listed as "(untitled)", whereas the single-session route
        // below reports the same title as null.
        std::vector<SessionOut> out;
        for (auto& x : model::chat::list_sessions(s, q.scenario_id, static_cast<int>(q.limit)))
          out.push_back({x.id, x.title.value_or("(untitled)"), model::chat::stored_time_iso(x.created_at),
                         model::chat::stored_time_iso(x.updated_at), x.message_count});
        return out;
      },
      {.summary = "List a scenario's chat sessions, most recently updated first"});

  typed::get<NoBody, Json>(
      r, pool, "/api/chat/sessions/{session_id:text}",
      [](db::Session& s, const Request& req) {
        const std::string& id = req.path_str("session_id");
        auto info = model::chat::find_session(s, id);
        // Checked before any rows are loaded, so an unknown id gives a not-found error and not an
        // empty conversation.
        if (!info) throw core::Error(core::ErrorKind::NotFound, "Session not found");
        Json messages = Json::array();
        for (const auto& row : model::chat::load_rows(s, id, std::nullopt)) {
          // Messages that is_slash recognises are left out of the reply; rows without content are
          // kept, since they may carry tool calls.
          if (row.content && model::chat::is_slash(*row.content)) continue;
          MessageOut m{row.role, row.content, nullptr, row.tool_use_id};
          if (row.tool_calls_json) {
            // Stored text that does not parse only costs this message its tool_calls key; the rest
            // of the session is still returned.
            Json calls = core::parse_json(*row.tool_calls_json);
            if (!calls.is_discarded()) m.tool_calls = calls;
          }
          messages.push_back(message_json(m));
        }
        return Json{{"session_id", info->id},
                    {"scenario_id", info->scenario_id},
                    {"title", info->title ? Json(*info->title) : Json(nullptr)},
                    {"created_at", model::chat::stored_time_iso(info->created_at)},
                    {"updated_at", model::chat::stored_time_iso(info->updated_at)},
                    {"messages", std::move(messages)}};
      },
      {.summary = "One chat session with its messages", .response = json_schema::fixed(session_detail_schema())});

  typed::del<NoBody, DeletedOut>(
      r, pool, "/api/chat/{session_id:text}",
      [](db::Session& s, const Request& req) {
        return DeletedOut{true, model::chat::delete_session(s, req.path_str("session_id"))};
      },
      {.summary = "Delete a chat session and its messages"});

  typed::get<NoBody, Json, MentionsQuery>(
      r, pool, "/api/chat/mentions",
      [](db::Session& s, const MentionsQuery& q, const Request&) { return mentions(s, q); },
      {.summary = "Suggestions for @-mentions, grouped by kind", .response = json_schema::fixed(mentions_schema())});

  typed::post<NoBody, Json>(
      r, pool, "/api/chat/warmup",
      [data_dir = deps.data_dir](db::Session& s, const Request&) {
        const auto settings = llm::load_llm_settings(s, data_dir);
        // All three conditions must hold for a thread to start. Otherwise the reply is {"warming":
        // false}, still with status 202, so callers can use the route whatever the provider is.
        const bool warm = settings.provider == "ollama" && llm::provider_enabled("ollama") && !settings.model.empty();
        if (warm) {
          auto& w = warmups();
          // Held until the new task has been added, so requests arriving together cannot change
          // the list at the same time.
          std::lock_guard lock(w.mu);
          // Clears out threads that have ended, so the list does not grow with every warm-up.
          // Running ones are left alone, and the request does not wait for them.
          w.reap(false);
          auto finished = std::make_shared<std::atomic<bool>>(false);
          // The model name and base URL are copied into the thread because settings goes away when
          // the handler returns, possibly long before the warm-up is done.
          std::thread t([model = settings.model, base = settings.base_url, finished] {
            // An exception leaving a thread function would end the process, so a failure is only
            // logged. The flag is set after the try block, which lets a failed warm-up be reaped
            // like a successful one.
            try {
              llm::ollama::warm_up(model, base);
            } catch (const std::exception& e) {
              core::log::Logger("agent.chat").warning("Ollama warm-up failed: {}", e.what());
            }
            *finished = true;
          });
          w.tasks.push_back({std::move(t), finished});
        }
        // True means that loading was started, not that the model is ready or that the warm-up
        // succeeded.
        return Json{{"warming", warm}};
      },
      {.summary = "Start loading the chat model",
       .status = 202,
       .response = json_schema::fixed(json_schema::object({{"warming", json_schema::boolean()}})),
       .session = db::SessionKind::Read});

  typed::add<ConfirmIn, Json>(
      r, "POST", "/api/chat/confirm", pool,
      [](const ConfirmIn& in, const Request&) {
        // Thrown before the answer is handed over, so a malformed override leaves the wait
        // pending. A null override passes and is treated like an absent one.
        if (in.override_ && !in.override_->is_null() && !in.override_->is_object())
          throw core::ValidationError({core::Problem{{"body", "override"}, "Input should be a valid dictionary", "dict_type"}});
        Json answer{{"approved", in.approved}};
        if (in.override_ && !in.override_->is_null()) answer["override"] = *in.override_;
        // The kind goes along with the id, and a false result means the answer was not taken. A
        // refused approval is still a valid answer and returns ok true with approved false.
        if (!agent::pending_waits().answer(agent::WaitKind::Confirm, in.confirm_id, answer)) return refused("confirm_id");
        return Json{{"ok", true}, {"approved", in.approved}};
      },
      {.summary = "Answer a pending approval", .response = json_schema::fixed(resume_schema())});

  typed::add<PickIn, Json>(
      r, "POST", "/api/chat/pick", pool,
      [](const PickIn& in, const Request&) {
        // A cancellation wins over a choice: cancelled true with chosen_id 7 sends {"cancelled":
        // true}. With cancelled false and no name given, the turn receives {"chosen_id": 7,
        // "chosen_name": null}.
        Json answer = in.cancelled || !in.chosen_id
                          ? Json{{"cancelled", true}}
                          : Json{{"chosen_id", *in.chosen_id},
                                 {"chosen_name", in.chosen_name ? Json(*in.chosen_name) : Json(nullptr)}};
        if (!agent::pending_waits().answer(agent::WaitKind::Pick, in.pick_id, answer)) return refused("pick_id");
        return Json{{"ok", true}};
      },
      {.summary = "Answer a pending name pick", .response = json_schema::fixed(resume_schema())});

  typed::add<ClarifyIn, Json>(
      r, "POST", "/api/chat/clarify", pool,
      [](const ClarifyIn& in, const Request&) {
        // Only a missing value counts as a cancellation; an empty string is passed on as the
        // user's answer. The label is optional and is sent as null when absent.
        Json answer = in.cancelled || !in.value
                          ? Json{{"cancelled", true}}
                          : Json{{"value", *in.value}, {"label", in.label ? Json(*in.label) : Json(nullptr)}};
        if (!agent::pending_waits().answer(agent::WaitKind::Clarify, in.clarify_id, answer)) return refused("clarify_id");
        return Json{{"ok", true}};
      },
      {.summary = "Answer a pending clarification", .response = json_schema::fixed(resume_schema())});
  return r;
}

}  // namespace api
