#include "api/launch_state.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace api {

namespace fs = std::filesystem;

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The first n code points of UTF-8 text.
std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

}  // namespace

const char* launch_mode_word(LaunchMode mode) { return mode == LaunchMode::Browser ? "browser" : "app"; }

LaunchMode parse_launch_mode(std::string_view content) {
  std::string_view t = trim(first_code_points(content, 64));
  std::string lowered(t);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered == "browser" ? LaunchMode::Browser : LaunchMode::App;
}

LaunchMode read_launch_mode(const fs::path& data_dir) {
  // 64 code points take at most 256 bytes.
  auto text = read_file_head(data_dir / kLaunchModeFile, 256);
  if (!text) return LaunchMode::App;
  return parse_launch_mode(*text);
}

std::optional<std::string> read_file_head(const fs::path& file, std::size_t max_bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string buf(max_bytes, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(max_bytes));
  if (in.bad()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return buf;
}

void write_file_replacing(const fs::path& file, std::string_view content) {
  fs::path tmp = file;
  // Two requests may write at once: each gets its own temporary name.
  static std::atomic<unsigned> counter{0};
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      int err = errno;
      throw fs::filesystem_error("cannot open for writing", tmp, std::error_code(err ? err : EIO, std::generic_category()));
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      throw fs::filesystem_error("write failed", tmp, std::error_code(EIO, std::generic_category()));
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot replace", file, ec);
  }
}

}  // namespace api
