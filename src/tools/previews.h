#pragma once
// What the confirmation dialog shows before a call that moves other dates: a dry run of the real
// tool whose writes are always rolled back, and the fold of its findings into a bulk preview.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace db {
class Pool;
class Session;
}  // namespace db

namespace tools {

class Registry;

// For tools with a cascade dry run: runs the call for real inside a savepoint of `session` and rolls
// it back; an empty object when it moved nothing (no confirmation needed), failed or is not such a
// tool. The dry run records into a throw-away undo group and actor of its own, never the caller's.
Json preview_cascade_call(const Registry& registry, std::string_view name, const Json& arguments,
                                db::Session& session, std::int64_t scenario_id);

// The same dry run on the worker pool in a session that is always rolled back, under the tool's
// deadline (or the one given); an empty object when the deadline passes first.
Json preview_cascade_call_with_timeout(const Registry& registry, db::Pool& pool, std::string_view name,
                                             const Json& arguments, std::int64_t scenario_id,
                                             std::optional<std::chrono::duration<double>> deadline = std::nullopt);

// Folds a non-empty cascade preview into a bulk-create preview as its `side_effects`.
Json attach_side_effects(Json preview, const Json& cascade);

}  // namespace tools
