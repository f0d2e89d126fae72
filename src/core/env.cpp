/*
 * Reads and sets process environment variables; an unset name reads as nullopt, distinct from one
 * holding empty text.
 */
#include "core/env.h"

#include <cstdlib>

namespace core {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void set_env(const char* name, const std::string& value) {
#if defined(_WIN32)
  // Here an empty value removes the variable, whereas setenv stores it as empty.
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

}  // namespace core
