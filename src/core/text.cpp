#include "core/text.h"

namespace core {

namespace {
// Continuation bytes have the bit form 10xxxxxx, so the top two bits decide.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if (!is_continuation(c)) ++n;
  return n;
}

std::string_view cut(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(s[i])) continue;
    // Stops at the first byte of code point n + 1, so the trailing bytes of the last kept one are
    // included.
    if (count == n) return s.substr(0, i);
    ++count;
  }
  return s;
}

std::string cut_ellipsis(std::string_view s, std::size_t n) {
  if (code_points(s) <= n) return std::string(s);
  if (n == 0) return {};
  // The ellipsis takes one of the n places: "abcdef" with n = 4 gives "abc…".
  return std::string(cut(s, n - 1)) + "…";
}

std::string xml_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
      out += '?';
    } else if (u == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
      out += '?';  // U+FFFE, U+FFFF
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string hide_url_passwords(std::string_view t, std::string_view mask) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t at = t.find("://", i);
    if (at == std::string_view::npos) break;
    std::size_t start = at + 3;
    std::size_t end = start;
    while (end < t.size() && t[end] != '@' && t[end] != '/' && !is_space(t[end]) && t[end] != '"' &&
           t[end] != '\'')
      ++end;
    out.append(t.substr(i, start - i));
    i = start;
    if (end < t.size() && t[end] == '@') {
      std::size_t colon = t.find(':', start);
      if (colon < end) {
        out.append(t.substr(start, colon + 1 - start));
        out += mask;
        out += '@';
        i = end + 1;
      }
    }
  }
  out.append(t.substr(i));
  return out;
}

}  // namespace core
