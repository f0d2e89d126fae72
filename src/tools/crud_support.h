#pragma once
// What the entity tools share: reading optional arguments, the "not found" message that echoes
// the model's arguments, and the notice about typed Plan months an effort recompute cleared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/json.h"
#include "scheduling/dependencies.h"
#include "scheduling/envelopes.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace tools::crud {

// The argument when present and not null.
std::optional<std::int64_t> opt_int(const Json& args, std::string_view key);
std::optional<std::string> opt_text(const Json& args, std::string_view key);
bool flag(const Json& args, std::string_view key);

// A date argument: absent or blank gives nothing; otherwise the day it names, else the untyped
// "Could not parse <field>='<value>'. Use …" failure. Reads every phrasing of parse_date, counted
// from the process clock's today.
std::optional<core::Date> read_date(const Json& args, std::string_view field);

// "<Entity> not found: id=<id>, name=<name>", null for what was not passed; thrown untyped.
[[noreturn]] void not_found(std::string_view entity, const Json& id, const Json& name);
// The id and name arguments under those keys, as passed.
[[noreturn]] void not_found(std::string_view entity, const Json& args, std::string_view id_key,
                            std::string_view name_key);

// One sentence per cleared entry, then the affected task ids.
std::string plan_overrides_notice(db::Session& s, const std::vector<scheduling::PlanPinCleared>& cleared);
// The dependency shift and envelope change records of a tool result.
Json shift_json(const scheduling::DependencyShift& d);
Json envelope_json(const scheduling::EnvelopeChange& e);

// Adds plan_overrides_cleared and plan_overrides_notice to `data` when anything was cleared.
void add_pin_notice(db::Session& s, Json& data, const std::vector<scheduling::PlanPinCleared>& cleared);

}  // namespace tools::crud
