#pragma once
// The vocabulary of the assistant's tools: every catalogue name with how it is run, whether it
// writes, the bucket the tool list shows, the confirmation it needs, whether a repeated call may be
// answered from the turn's cache, whether it gets a dry run for date side effects, and its deadline.
// The registry, the dispatcher and the chat loop read these facts here instead of keeping sets of
// their own. Tools sit beside api/ and never include it.
#include <optional>
#include <span>
#include <string_view>

#include "core/json.h"

namespace tools {

enum class RunBy { ChatLoop, Registry };
// The user-facing bucket of the tool list; the chat loop's own tools have none.
enum class Category { None, Read, Write, Destructive };
enum class Gate { None, Destructive, DestructiveOnDelete, BulkCreate, BulkMutation };

struct ToolFacts {
  std::string_view name;
  RunBy run_by;
  bool writes;
  Category category;
  Gate gate;
  bool cached_read;
  bool cascade_dry_run;
  double deadline_s;  // 0 for the chat loop's own tools
};

inline constexpr double kDefaultToolTimeoutS = 60.0;

// Stable error codes of tool results.
namespace code {
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kMultipleMatches = "multiple_matches";
inline constexpr std::string_view kValidation = "validation";
inline constexpr std::string_view kDeclined = "declined";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kInvalidDate = "invalid_date";
inline constexpr std::string_view kInvalidArgument = "invalid_argument";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kTimeout = "timeout";
}  // namespace code

// The whole catalogue, in the order the model sees it.
std::span<const ToolFacts> catalogue();

// The function schemas the model receives, in catalogue order: one {"type": "function",
// "function": {name, description, parameters}} per tool, parsed once from the embedded catalogue.
const Json& definitions();
// The `function` member of one tool's schema; null for an unknown name.
const Json* definition(std::string_view name);

// The facts of one tool; nothing for an unknown name.
std::optional<ToolFacts> find_tool(std::string_view name);

// False for unknown names.
bool is_write_tool(std::string_view name);

// The per-call budget in seconds: the tool's own, else the default.
double timeout_for(std::string_view name);

// "read", "write", "destructive", or empty for the chat loop's own tools and unknown names.
std::string_view category_name(Category c);

}  // namespace tools
