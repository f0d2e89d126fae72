/*
 * Reads two inputs that steer a launch, the remembered port and the mode arguments, and reports
 * unusable input as absent.
 */
#include "launcher/files.h"

#include "core/text.h"

namespace launcher {

namespace fs = std::filesystem;


std::optional<int> parse_sticky_port(std::string_view content) {
  std::string_view t = core::trim(content);
  // Six characters at most keep v from overflowing; 008080 still gives 8080.
  if (t.empty() || t.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1024 || v > 65535) return std::nullopt;
  return v;
}

std::optional<int> read_sticky_port(const fs::path& data_dir) {
  // A port number never needs more than a few bytes; a longer file is not one.
  auto text = api::read_file_head(data_dir / kLastPortFile, 64);
  // A full 64 bytes may be the start of a longer file, so it is refused rather than parsed.
  if (!text || text->size() >= 64) return std::nullopt;
  return parse_sticky_port(*text);
}

std::optional<api::LaunchMode> launch_mode_from_args(const std::vector<std::string>& args) {
  std::optional<api::LaunchMode> mode;
  for (const auto& a : args) {
    if (a == "--browser") mode = api::LaunchMode::Browser;
    else if (a == "--app-window") mode = api::LaunchMode::App;
  }
  return mode;
}

}  // namespace launcher
