/*
 * Provides a guard that clears a fixed list of environment variables when built and puts the
 * earlier values back when destroyed, so the code under test can set them freely.
 */
#pragma once
// Shared by the launcher tests: the launcher's environment variables saved and cleared for one
// test.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

class LauncherEnv {
 public:
  LauncherEnv() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // Unset is kept apart from empty: nullopt makes the destructor unset the name, while an
      // empty string is set again.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~LauncherEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // A copy would restore the same variables a second time, at the end of its own life.
  LauncherEnv(const LauncherEnv&) = delete;
  LauncherEnv& operator=(const LauncherEnv&) = delete;

  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  // A variable that a test changes but that is not listed here stays changed for the tests after
  // it.
  static constexpr const char* kNames[] = {"QUORVIN_PACKAGED", "QUORVIN_DATABASE_URL", "STATIC_DIR", "QUORVIN_PORT",
                                           "QUORVIN_DATA_DIR", "QUORVIN_APP_WINDOW"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qvtest
