#pragma once
// Text helpers every layer shares. Whitespace is ASCII whitespace (space, tab, line feed,
// carriage return, vertical tab, form feed); lengths and cuts count UTF-8 code points, never
// bytes, so a cut never splits a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

bool is_space(char c);
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
// ASCII letters lower-cased; every other byte unchanged.
std::string lower_ascii(std::string_view s);

std::size_t code_points(std::string_view s);
// The first n code points.
std::string_view cut(std::string_view s, std::size_t n);
// At most n code points; a cut text ends with "…" in place of its last kept character.
std::string cut_ellipsis(std::string_view s, std::size_t n);

// The characters XML 1.0 cannot carry — the C0 controls other than tab, line feed and carriage
// return, and the non-characters U+FFFE and U+FFFF — each replaced by "?"; every other byte
// unchanged.
std::string xml_chars(std::string_view s);

// The password of every URL in the text ("scheme://user:password@host") replaced by `mask`; the
// rest unchanged. A base URL may carry credentials, and messages quote the URL they could not reach.
std::string hide_url_passwords(std::string_view text, std::string_view mask);

}  // namespace core
