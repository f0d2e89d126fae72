#pragma once
// Tool calls a model wrote into its text instead of the tool channel: fenced JSON objects and
// <tool_call> blocks become call entries when they name an offered tool with real values, and
// rejections otherwise (a disabled or unknown tool, a placeholder argument, a block that is not
// JSON), from which the correction message to the model is worded. A rescued call goes through the
// same disabled check and approval gate as one that came through the tool channel.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // RescueScan holds a value

#include "core/json.h"

namespace agent {

struct RescueRejection {
  std::string reason;  // unknown_tool, placeholder_argument, invalid_json, disabled_tool
  std::optional<std::string> name;
  // Suggested names (unknown_tool), "key=VALUE" pairs (placeholder_argument), else empty.
  std::vector<std::string> detail;
  bool operator==(const RescueRejection&) const = default;
};

struct RescueScan {
  // Call entries {"function": {"name", "arguments", "index", "id"}}, ids "call_rescue_" + 12 hex.
  Json calls;
  std::vector<RescueRejection> rejected;  // without repeats, first seen first
};

// `offered`: the tools of the request; `catalogue`: every catalogue name in client tool search
// (names the model may load), else nothing; `disabled`: the tools switched off.
RescueScan scan_text_for_tool_calls(std::string_view text, const std::vector<std::string>& offered,
                                    const std::optional<std::vector<std::string>>& catalogue,
                                    const std::set<std::string, std::less<>>& disabled);

// The corrective user message for a reply whose written calls were all rejected.
std::string build_rescue_correction(const std::vector<RescueRejection>& rejected,
                                    const std::vector<std::string>& offered);

}  // namespace agent
