/*
 * Keeps the trace id, actor and undo group of the running operation in thread-local storage, so
 * they need not be passed along. The scope classes move the current values aside, install new ones
 * and restore the old ones when destroyed. They must therefore end in reverse order, on the thread
 * that created them.
 */
#include "core/context.h"

#include <array>
#include <cstdio>
#include <random>

namespace core {

namespace {
thread_local OperationContext t_context;
const ActorContext kDefaultActor{};
}  // namespace

void UndoGroup::mark_non_undoable(const std::string& why) {
  // The first reason is kept, cut to 120 bytes; later calls only set dirty.
  if (undoable) {
    undoable = false;
    reason = why.substr(0, 120);
  }
  dirty = true;
}

const OperationContext& current_context() { return t_context; }
const std::string& current_trace_id() { return t_context.trace_id; }
const ActorContext& current_actor() { return t_context.actor ? *t_context.actor : kDefaultActor; }
UndoGroup* current_undo_group() { return t_context.undo.get(); }

ContextScope::ContextScope(OperationContext ctx) : saved_(std::move(t_context)) {
  t_context = std::move(ctx);
}
ContextScope::~ContextScope() { t_context = std::move(saved_); }

TraceScope::TraceScope(std::string trace_id) : saved_(std::move(t_context.trace_id)) {
  t_context.trace_id = std::move(trace_id);
}
TraceScope::~TraceScope() { t_context.trace_id = std::move(saved_); }

OperationScope::OperationScope(std::shared_ptr<const ActorContext> actor, std::shared_ptr<UndoGroup> undo)
    : saved_actor_(std::move(t_context.actor)), saved_undo_(std::move(t_context.undo)) {
  t_context.actor = std::move(actor);
  t_context.undo = std::move(undo);
}
OperationScope::~OperationScope() {
  t_context.actor = std::move(saved_actor_);
  t_context.undo = std::move(saved_undo_);
}

std::string uuid4() {
  // One generator per thread needs no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::array<unsigned char, 16> b{};
  for (int i = 0; i < 16; i += 8) {
    std::uint64_t v = rng();
    for (int j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  // Sets the version to 4 and the variant bits to binary 10, as random UUIDs require; a byte 0xAB
  // here becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, four dashes and the terminator.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace core
