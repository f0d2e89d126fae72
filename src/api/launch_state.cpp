/*
 * Reads the start-up preference and replaces files so that readers see either the old or the new
 * content. A read goes from read_launch_mode through read_file_head to parse_launch_mode, and a
 * failure on the way ends in App mode. write_file_replacing works the other way round: it reports
 * each failure it detects by exception.
 */
#include "api/launch_state.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/text.h"

namespace api {

namespace fs = std::filesystem;


const char* launch_mode_word(LaunchMode mode) { return mode == LaunchMode::Browser ? "browser" : "app"; }

LaunchMode parse_launch_mode(std::string_view content) {
  return core::lower_ascii(core::trim(core::cut(content, 64))) == "browser" ? LaunchMode::Browser : LaunchMode::App;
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
  // A file shorter than max_bytes sets eofbit and failbit but not badbit, so a short read still
  // succeeds and gcount gives its real length.
  if (in.bad()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return buf;
}

void write_file_replacing(const fs::path& file, std::string_view content) {
  fs::path tmp = file;
  // Two requests may write at once: each gets its own temporary name.
  static std::atomic<unsigned> counter{0};
  // The temporary name extends the target's own path, so the rename stays within one directory;
  // the process id separates processes and the counter separates threads.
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
  // The inner scope has closed the stream by now, so the rename acts on a finished file.
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot replace", file, ec);
  }
}

}  // namespace api
