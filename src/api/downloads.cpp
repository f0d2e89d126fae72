/*
 * Turns a display name and a finished body into a download answer. download_name cleans the name
 * and adds the date and extension; file_download takes a ready file name and writes it into the
 * header through attachment_disposition. file_download does no cleaning of its own, so a raw name
 * given to it is quoted or encoded but keeps its spaces and punctuation. Nothing is kept between
 * calls.
 */
#include "api/downloads.h"

#include <utf8proc.h>

#include <cstdint>

namespace api {

namespace {

bool letter_or_digit(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Runs of replaced characters are not merged and only the ends are trimmed: "Q3 plan (v2)" becomes
// "Q3_plan__v2_" and then "Q3_plan__v2". Combining marks are in none of the accepted categories,
// so an accent stored as its own code point turns into "_".
std::string sanitize_filename(std::string_view name) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // A broken byte is no letter: it becomes "_" like any other separator.
      out.push_back('_');
      // Stepping a single byte lets decoding resume at the next one and makes the loop end on
      // broken input.
      ++p;
      --left;
      continue;
    }
    if (cp == '_' || cp == '-' || letter_or_digit(cp)) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    } else {
      out.push_back('_');
    }
    p += n;
    left -= n;
  }
  std::size_t b = out.find_first_not_of('_');
  if (b == std::string::npos) return "scenario";
  std::size_t e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

std::string attachment_disposition(std::string_view filename) {
  bool printable = true;
  for (unsigned char c : filename) {
    if (c < 0x20 || c > 0x7E) {
      printable = false;
      break;
    }
  }
  auto quoted = [](std::string_view s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') q.push_back('\\');
      q.push_back(c);
    }
    q.push_back('"');
    return q;
  };
  if (printable) return "attachment; filename=" + quoted(filename);

  // The fallback replaces each character (not each byte) outside printable ASCII.
  std::string fallback;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(filename.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(filename.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) n = 1, cp = -1;
    // cp is -1 after a broken byte, so that byte becomes "_" too. "Café.csv" gives "Caf_.csv" here
    // and "Caf%C3%A9.csv" in the encoded form below.
    fallback.push_back(cp >= 0x20 && cp <= 0x7E && cp != '"' ? static_cast<char>(cp) : '_');
    p += n;
    left -= n;
  }
  static const char* digits = "0123456789ABCDEF";
  std::string encoded;
  // The bytes have to be unsigned: 0xC3 splits into 12 and 3 and gives "%C3", while a negative
  // char would index outside digits.
  for (unsigned char c : filename) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(digits[c >> 4]);
      encoded.push_back(digits[c & 0x0F]);
    }
  }
  return "attachment; filename=" + quoted(fallback) + "; filename*=UTF-8''" + encoded;
}

std::string download_name(std::string_view name, core::Date today, std::string_view extension) {
  return sanitize_filename(name) + "_" + today.iso() + std::string(extension);
}

Response file_download(std::string body, std::string media_type, std::string_view filename) {
  Response res;
  res.status = 200;
  res.content_type = std::move(media_type);
  res.body = std::move(body);
  res.set_header("Content-Disposition", attachment_disposition(filename));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "private, no-store");
  return res;
}

}  // namespace api
