/*
 * Reads version text into four numbers and an optional tag, accepting the whole text or nothing,
 * and orders the results number by number before looking at the tags.
 */
#include "appsvc/versions.h"

#include "core/text.h"

namespace appsvc {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_tag_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}
}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view s = core::trim(text);
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  Version v;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') break;
      ++i;
    }
    std::size_t begin = i;
    unsigned long long n = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Eighteen digits fit in 64 bits, so n cannot overflow.
      if (i - begin >= 18) return std::nullopt;  // no number that large is a version
      n = n * 10 + static_cast<unsigned long long>(s[i] - '0');
      ++i;
    }
    if (i == begin) return std::nullopt;
    v.numbers[static_cast<std::size_t>(part)] = n;
  }
  if (i == s.size()) return v;
  // Refuses a fifth number, and a hyphen with nothing after it.
  if (s[i] != '-' || i + 1 == s.size()) return std::nullopt;
  for (std::size_t j = i + 1; j < s.size(); ++j)
    if (!is_tag_char(s[j])) return std::nullopt;
  v.tag = std::string(s.substr(i + 1));
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < 4; ++i)
    if (a.numbers[i] != b.numbers[i]) return a.numbers[i] < b.numbers[i] ? -1 : 1;
  if (a.tag.empty() != b.tag.empty()) return a.tag.empty() ? 1 : -1;
  // As text, "rc10" sorts before "rc2".
  int c = a.tag.compare(b.tag);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace appsvc
