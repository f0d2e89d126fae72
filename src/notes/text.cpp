/*
 * Decodes, classifies and rewrites UTF-8 text one code point at a time. decode_at turns malformed
 * bytes into one-byte steps, so the scans built on it move forward on broken input too. trim and
 * collapse_spaces share is_space as their idea of a blank, and trim walks back from the end with
 * code_point_before.
 */
#include "notes/text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace notes::text {

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Zero means no bytes were left, negative means a malformed sequence. `i` must not lie past the
  // end, since the remaining length would wrap.
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool is_space(char32_t cp) {
  // These are control characters, which the separator categories below do not include, so they are
  // listed by hand.
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85) return true;
  if (cp < 0x80) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool is_printable(char32_t cp) {
  if (cp == 0x20) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto [cp, n] = decode_at(s, b);
    if (!is_space(cp)) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // A blank found here was decoded whole, so stepping over its continuation bytes reaches its
    // first byte: U+00A0 is C2 A0, and the step goes from A0 to C2.
    char32_t cp = code_point_before(s, e);
    if (!is_space(cp)) break;
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_at(s, i);
    if (is_space(cp)) {
      // A blank is only remembered and is written before the next visible character, so leading
      // and trailing runs vanish: "  a \t b " gives "a b".
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

char32_t code_point_before(std::string_view s, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && pos - start < 4) --start;
  auto [cp, n] = decode_at(s, start);
  // The sequence must end exactly at `pos`. For "a" followed by a stray 80 and pos 2, the walk
  // reaches "a", whose length 1 ends too early, so the result is U+FFFD.
  return start + n == pos ? cp : 0xFFFD;
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      // One byte per failure: a cut-off E2 82 becomes two replacement characters.
      ++i;
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

std::string nfc(std::string_view s) {
  utf8proc_uint8_t* dst = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                        &dst, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc allocates the result with malloc, so it is released with free; after an error the
  // pointer is null and the input is returned unchanged.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(dst, &std::free);
  if (n < 0) return std::string(s);
  return std::string(reinterpret_cast<const char*>(dst), static_cast<std::size_t>(n));
}

}  // namespace notes::text
