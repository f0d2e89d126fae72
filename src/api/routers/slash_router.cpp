#include "api/routers/slash_router.h"

#include <nlohmann/json.hpp>

#include "agent/slash_commands.h"
#include "api/typed_routes.h"
#include "core/error.h"
#include "db/session.h"

namespace api {
namespace {

struct RunIn {
  std::optional<std::int64_t> scenario_id;
  Json args = Json::object();
};

[[noreturn]] void refuse(const std::string& message) { throw core::Error(core::ErrorKind::Unprocessable, message); }

RunIn decode_run(Request& req) {
  RunIn in;
  if (req.body.empty()) return in;
  const Json body = req.json();
  if (!body.is_object()) refuse("The body must be a JSON object.");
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

}  // namespace

}  // namespace api

namespace shape {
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
      {.summary = "The slash commands of the chat box"});
  // A command reads in the request's session; /status @Project also moves the project's report
  // marker, so the route locks like a write.
  typed::custom_body<RunIn, Json>(
      r, pool, "POST", "/api/chat/slash-commands/{name:text}", decode_run,
      [](db::Session& s, RunIn& in, const Request& req) {
        const std::string& name = req.path_str("name");
        const auto* command = agent::slash::find(name);
        if (!command) throw core::Error(core::ErrorKind::NotFound, "Unknown slash command: /" + name);
        if (command->requires_target && (!in.args.contains("target_kind") || !in.args.contains("target_id")))
          refuse("target_kind and target_id are required for this command.");
        return command->run(in.args, s, in.scenario_id);
      },
      {.summary = "Run a slash command", .writes = true});
  return r;
}

}  // namespace api
