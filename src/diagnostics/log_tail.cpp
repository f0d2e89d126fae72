#include "diagnostics/log_tail.h"

#include <cctype>
#include <deque>
#include <fstream>
#include <functional>
#include <system_error>

#include "core/text.h"
#include "diagnostics/redact.h"

namespace diagnostics {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool is_blank_char(char c) { return core::is_space(c); }

// A header line: "YYYY-MM-DD HH:MM:SS,mmm <logger> <LEVEL>[ <message>]".
std::optional<LogRecordView> header(std::string_view line, const char* line_end_in_text) {
  if (line.size() < 24) return std::nullopt;
  if (!(digits(line, 0, 4) && line[4] == '-' && digits(line, 5, 2) && line[7] == '-' && digits(line, 8, 2) &&
        line[10] == ' ' && digits(line, 11, 2) && line[13] == ':' && digits(line, 14, 2) && line[16] == ':' &&
        digits(line, 17, 2) && line[19] == ',' && digits(line, 20, 3) && line[23] == ' '))
    return std::nullopt;
  std::size_t lg = 24, lg_end = lg;
  while (lg_end < line.size() && !is_blank_char(line[lg_end])) ++lg_end;
  if (lg_end == lg || lg_end >= line.size() || line[lg_end] != ' ') return std::nullopt;
  std::size_t lv = lg_end + 1, lv_end = lv;
  while (lv_end < line.size() && line[lv_end] != ' ') ++lv_end;
  auto rank = level_rank(line.substr(lv, lv_end - lv));
  if (!rank) return std::nullopt;
  LogRecordView r;
  r.date = line.substr(0, 10);
  r.time = line.substr(11, 8);
  r.millis = line.substr(20, 3);
  r.logger = line.substr(lg, lg_end - lg);
  r.level = line.substr(lv, lv_end - lv);
  r.rank = *rank;
  std::size_t msg = lv_end < line.size() ? lv_end + 1 : lv_end;
  r.first_line = line.substr(msg);
  r.body = std::string_view(line.data() + msg, static_cast<std::size_t>(line_end_in_text - (line.data() + msg)));
  return r;
}

// Calls `on` with each complete record of the text.
void each_record(std::string_view text, const std::function<void(const LogRecordView&)>& on) {
  std::optional<LogRecordView> current;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // The line feed that ends the text ends its last line; it starts no empty one.
    if (nl == std::string_view::npos && pos == text.size() && pos > 0) break;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const char* line_end = line.data() + line.size();
    if (auto h = header(line, line_end)) {
      if (current) on(*current);
      current = h;
    } else if (current) {
      const char* start = current->body.data();
      current->body = std::string_view(start, static_cast<std::size_t>(line_end - start));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (current) on(*current);
}

// Invalid UTF-8 sequences each become U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 2) ok = c >= 0xC2;
    if (ok && n == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && n == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// The body's lines, each without a trailing carriage return, joined by line feeds.
std::string message_of(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (pos) out += '\n';
    out.append(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

LogEntry entry_of(const LogRecordView& r, const Redactor& redactor) {
  LogEntry e;
  e.ts = std::string(r.date) + "T" + std::string(r.time) + "." + std::string(r.millis);
  e.level = std::string(r.level);
  e.logger = redactor.redact(valid_utf8(r.logger));
  e.message = core::cut_ellipsis(redactor.redact(valid_utf8(message_of(r.body))), kMessageCap);
  return e;
}

}  // namespace

std::optional<int> level_rank(std::string_view name) {
  if (name == "DEBUG") return 10;
  if (name == "INFO") return 20;
  if (name == "WARNING") return 30;
  if (name == "ERROR") return 40;
  if (name == "CRITICAL") return 50;
  return std::nullopt;
}

std::vector<LogRecordView> parse_log(std::string_view text) {
  std::vector<LogRecordView> out;
  each_record(text, [&](const LogRecordView& r) { out.push_back(r); });
  return out;
}

LogTail read_log_tail(const std::optional<std::filesystem::path>& file, int min_rank, std::size_t limit,
                      const Redactor& redactor, std::size_t window) {
  LogTail out;
  if (!file) return out;
  out.file_name = file->filename().string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*file, ec)) return out;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return out;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return out;
  std::streamoff start = size > static_cast<std::streamoff>(window) ? size - static_cast<std::streamoff>(window) : 0;
  std::string buf(static_cast<std::size_t>(size - start), '\0');
  in.seekg(start);
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (in.bad()) return out;
  buf.resize(static_cast<std::size_t>(in.gcount()));
  out.available = true;
  out.file_bytes = static_cast<std::int64_t>(size);
  out.truncated = start > 0;
  std::string_view text = buf;
  if (out.truncated) {
    std::size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  std::deque<LogRecordView> kept;
  if (limit > 0) {
    each_record(text, [&](const LogRecordView& r) {
      if (r.rank < min_rank) return;
      kept.push_back(r);
      if (kept.size() > limit) kept.pop_front();
    });
  }
  out.entries.reserve(kept.size());
  for (const auto& r : kept) out.entries.push_back(entry_of(r, redactor));
  return out;
}

}  // namespace diagnostics
