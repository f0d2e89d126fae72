#pragma once
// The process environment. Read once at start-up by the executables' option builders and passed
// down from there; services never read it themselves.
#include <optional>
#include <string>

namespace core {

std::optional<std::string> env(const char* name);
void set_env(const char* name, const std::string& value);

}  // namespace core
