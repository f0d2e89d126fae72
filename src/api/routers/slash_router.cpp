/*
 * Lists the slash commands, runs one by name, and stores a typed command or its result as a chat
 * message. The two POST routes bring their own decoders, which read the raw JSON and refuse bad
 * input with one error kind before the handler works with it. Handlers then check what needs the
 * command table or the database. Fields are named both in the decoders and in the ShapeOf blocks,
 * so a change to a body has to be made in both places.
 */
#include "api/routers/slash_router.h"

#include <nlohmann/json.hpp>

#include "agent/slash_commands.h"
#include "api/routers/json_schema.h"
#include "api/typed_routes.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "model/chat_store.h"
#include "model/scenarios.h"

namespace api {
namespace {

// args starts as an empty object and decode_run replaces it only with another object, so a command
// can look up keys without testing the type first.
struct RunIn {
  std::optional<std::int64_t> scenario_id;
  Json args = Json::object();
};

// noreturn matters to the callers: they go on to dereference an iterator or use a value right
// after the check that calls this.
[[noreturn]] void refuse(const std::string& message) { throw core::Error(core::ErrorKind::Unprocessable, message); }

RunIn decode_run(Request& req) {
  RunIn in;
  // No body at all is a valid run without scenario or arguments, and it must not reach the JSON
  // parser.
  if (req.body.empty()) return in;
  const Json body = req.json();
  if (!body.is_object()) refuse("The body must be a JSON object.");
  // null counts as left out. An integer is meant strictly: 3 passes, while 3.0 and "3" are
  // refused.
  if (auto it = body.find("scenario_id"); it != body.end() && !it->is_null()) {
    if (!it->is_number_integer()) refuse("scenario_id must be an integer or null.");
    in.scenario_id = it->get<std::int64_t>();
  }
  if (auto it = body.find("args"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) refuse("args must be an object.");
    in.args = *it;
  }
  return in;
}

// Counted in code points, not bytes: 65536 two-byte characters take 131072 bytes of UTF-8 and
// still fit.
constexpr std::size_t kMaxContentChars = 65536;

struct MessageIn {
  std::string session_id;
  std::int64_t scenario_id = 0;
  std::string role;
  std::string content;
};

// Every field checked before the session opens; lengths in code points.
MessageIn decode_message(Request& req) {
  // An empty body is treated as an empty object, so it is refused for the missing session_id and
  // not as broken JSON.
  const Json body = req.body.empty() ? Json::object() : req.json();
  if (!body.is_object()) refuse("The body must be a JSON object.");
  MessageIn in;
  // Absent, null and non-string values all get the same refusal, which names the key.
  auto text = [&](const char* key) -> std::string {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) refuse(std::string(key) + " is required and must be a string.");
    return it->get<std::string>();
  };
  in.session_id = text("session_id");
  if (core::is_blank(in.session_id)) refuse("session_id must not be empty.");
  // The bytes are read as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char, fall below 0x20 and get accented letters refused.
  for (unsigned char c : in.session_id)
    if (c < 0x20 || c == 0x7f) refuse("session_id must not contain control characters.");
  auto sid = body.find("scenario_id");
  // Unlike in a run, null is refused here: a stored message needs a scenario.
  if (sid == body.end() || !sid->is_number_integer()) refuse("scenario_id is required and must be an integer.");
  in.scenario_id = sid->get<std::int64_t>();
  in.role = text("role");
  if (in.role != "user" && in.role != "assistant") refuse("role must be 'user' or 'assistant'.");
  in.content = text("content");
  // Exactly 65536 characters still pass; 65537 are refused.
  if (core::code_points(in.content) > kMaxContentChars)
    refuse("content must be at most " + std::to_string(kMaxContentChars) + " characters.");
  // The prefix test applies to the assistant role alone; a user message may hold any text within
  // the limit.
  if (in.role == "assistant" && !model::chat::is_slash(in.content))
    refuse("Assistant messages persisted through this endpoint must be sentinel-prefixed slash-command payloads.");
  return in;
}

// ok stays true in every answer the handler builds, since its failures leave as exceptions. seq is
// the number of the stored row.
struct MessageOut {
  bool ok = true;
  std::int64_t seq = 0;
};

namespace js = json_schema;

// Written by hand to match the object the list route builds below; a key added there belongs here
// too.
Json command_schema() {
  return js::object({{"name", js::str()},
                     {"description", js::str()},
                     {"args_schema", js::map_of(js::any())},
                     {"requires_target", js::boolean()}});
}

// {text, charts, tables, meta}: meta is the command's own (meta.error on a failure).
Json result_schema() {
  return js::object({{"text", js::nullable(js::str())},
                     {"charts", js::array(js::map_of(js::any()))},
                     {"tables", js::array(js::object({{"headers", js::array(js::str())}, {"rows", js::array(js::array(js::any()))}}))},
                     {"meta", js::map_of(js::any())}});
}

}  // namespace

}  // namespace api

namespace shape {
// The specialisations must stand in namespace shape and ahead of the routes that use them, which
// is why namespace api is closed here and opened again below.
template <>
struct ShapeOf<api::MessageIn> {
  static const Shape<api::MessageIn>& get() {
    static const auto s = Shape<api::MessageIn>("ChatMessageIn")
                              .field("session_id", &api::MessageIn::session_id)
                              .field("scenario_id", &api::MessageIn::scenario_id)
                              .field("role", &api::MessageIn::role)
                              .field("content", &api::MessageIn::content);
    return s;
  }
};
template <>
struct ShapeOf<api::MessageOut> {
  static const Shape<api::MessageOut>& get() {
    static const auto s = Shape<api::MessageOut>("ChatMessageOut").field("ok", &api::MessageOut::ok).field("seq", &api::MessageOut::seq);
    return s;
  }
};
template <>
struct ShapeOf<api::RunIn> {
  static const Shape<api::RunIn>& get() {
    static const auto s = Shape<api::RunIn>("SlashCommandRun")
                              .field("scenario_id", &api::RunIn::scenario_id)
                              .field("args", &api::RunIn::args);
    return s;
  }
};
}  // namespace shape

namespace api {

Router slash_router(std::shared_ptr<db::Pool> pool) {
  Router r("slash_commands");
  typed::get<typed::NoBody, Json>(
      r, pool, "/api/chat/slash-commands",
      [](const Request&) {
        Json out = Json::array();
        for (const auto& c : agent::slash::commands())
          out.push_back(Json{{"name", c.name},
                             {"description", c.description},
                             {"args_schema", c.args_schema()},
                             {"requires_target", c.requires_target}});
        return out;
      },
      {.summary = "The slash commands of the chat box", .response = js::fixed(js::array(command_schema()))});
  // A command reads in the request's session; /status @Project also moves the project's report
  // marker, so the route locks like a write.
  typed::custom_body<RunIn, Json>(
      r, pool, "POST", "/api/chat/slash-commands/{name:text}", decode_run,
      [](db::Session& s, RunIn& in, const Request& req) {
        const std::string& name = req.path_str("name");
        const auto* command = agent::slash::find(name);
        if (!command) throw core::Error(core::ErrorKind::NotFound, "Unknown slash command: /" + name);
        // Checks that the keys are present, not what they hold; a null value goes on to the
        // command.
        if (command->requires_target && (!in.args.contains("target_kind") || !in.args.contains("target_id")))
          refuse("target_kind and target_id are required for this command.");
        return command->run(in.args, s, in.scenario_id);
      },
      {.summary = "Run a slash command", .response = js::fixed(result_schema()), .writes = true});
  // Stores a typed slash command and its result in the chat session, outside the model's turn.
  typed::custom_body<MessageIn, MessageOut>(
      r, pool, "POST", "/api/chat/message", decode_message,
      [](db::Session& s, MessageIn& in, const Request&) {
        // The scenario is checked before the session's owner, so an unknown scenario answers
        // NotFound and not Conflict.
        if (!model::scenarios::find(s, in.scenario_id))
          throw core::Error(core::ErrorKind::NotFound, "Scenario " + std::to_string(in.scenario_id) + " not found");
        // A session with no recorded scenario passes. One recorded under scenario 1 takes further
        // messages for 1 and answers Conflict to a message for 2.
        if (auto owner = model::chat::session_scenario(s, in.session_id); owner && *owner != in.scenario_id)
          throw core::Error(core::ErrorKind::Conflict,
                            "This chat session belongs to a different scenario. Clear the conversation or reload the page.");
        model::chat::NewMessage m;
        m.session_id = in.session_id;
        m.scenario_id = in.scenario_id;
        m.role = in.role;
        m.content = in.content;
        const auto row = model::chat::append_message(s, m, core::utc_timestamp(core::clock().now()));
        return MessageOut{true, row.seq};
      },
      {.summary = "Store a slash command and its result in a chat session"});
  return r;
}

}  // namespace api
