/*
 * Turns JSON values into text, on one line or indented, leaving valid non-ASCII characters
 * unescaped.
 */
#include "core/json.h"

#include <nlohmann/json.hpp>

namespace core {
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dump_json_pretty(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}
}  // namespace core
