/*
 * Installs an actor for the lifetime of an object: fields the new actor leaves empty are filled
 * from the enclosing one, and the active undo group is passed on unchanged.
 */
#include "history/audit.h"

namespace history {

ActorScope::ActorScope(core::ActorContext actor) {
  const auto& ctx = core::current_context();
  if (ctx.actor) {
    const auto& outer = *ctx.actor;
    // A value the new actor already carries wins. actor_kind is not inherited, so a nested scope
    // keeps its own kind.
    auto inherit = [](auto& field, const auto& from) {
      if (!field) field = from;
    };
    inherit(actor.chat_session_id, outer.chat_session_id);
    inherit(actor.chat_message_id, outer.chat_message_id);
    inherit(actor.user_prompt, outer.user_prompt);
    inherit(actor.reasoning, outer.reasoning);
    inherit(actor.tool_name, outer.tool_name);
    inherit(actor.tool_use_id, outer.tool_use_id);
    inherit(actor.destructive_op_id, outer.destructive_op_id);
    inherit(actor.request_id, outer.request_id);
    inherit(actor.scenario_id, outer.scenario_id);
  }
  scope_ = std::make_unique<core::OperationScope>(std::make_shared<const core::ActorContext>(std::move(actor)),
                                                 ctx.undo);
}

ActorScope::~ActorScope() = default;

}  // namespace history
