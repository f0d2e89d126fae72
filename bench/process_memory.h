#pragma once
// The benchmarks' memory readings of this process, from /proc/self.
#include <fstream>
#include <string>

namespace bench {

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM"); 0 when missing.
inline long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// Resets VmHWM to the current RSS, so the next reading covers only what follows.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
