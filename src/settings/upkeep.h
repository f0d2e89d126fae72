#pragma once
// One-time repairs of settings rows, run by schema upkeep.
#include <string_view>

namespace settings {

inline constexpr std::string_view kCritiqueMarker = "_llm_critique_auto_v1";

// Registers the critique-setting migration: an "llm_critique_enabled" of "1" written by older
// versions (when it was a plain switch) becomes "auto". Idempotent.
void register_settings_upkeep();

}  // namespace settings
