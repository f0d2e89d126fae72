#pragma once
// Unicode text rules of notes and file names (utf8proc): whitespace as the notes' mention
// boundaries and flattening see it, the one definition of a printable character, NFC.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace notes::text {

// Whitespace: the separators (Zs, Zl, Zp), tab to carriage return, U+001C to U+001F and U+0085.
bool is_space(char32_t cp);
// Not printable: control, format, surrogate, private-use and unassigned characters (Cc, Cf, Cs,
// Co, Cn), line and paragraph separators (Zl, Zp), and every space separator (Zs) except U+0020.
bool is_printable(char32_t cp);

// The text without leading and trailing whitespace.
std::string_view trim(std::string_view s);
// Every run of whitespace as one blank, none at either end.
std::string collapse_spaces(std::string_view s);
// The code point starting at byte offset `i` and its length in bytes; a malformed sequence reads
// as one byte of U+FFFD.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i);
// The code point that ends just before byte offset `pos` of valid UTF-8 (pos > 0).
char32_t code_point_before(std::string_view s, std::size_t pos);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
// NFC form of valid UTF-8.
std::string nfc(std::string_view s);

}  // namespace notes::text
