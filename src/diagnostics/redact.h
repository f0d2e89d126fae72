#pragma once
// Keeps private text out of what diagnostics show and what the user may mail to support: the
// current secrets and the notes' text (as literal values), anything shaped like a well-known
// secret key, the credential after "Bearer" or "Basic", the password of a URL, e-mail addresses
// and the home folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace diagnostics {

inline constexpr std::string_view kRedacted = "[redacted]";
// Literal values shorter than this are not searched for (they would hit ordinary words).
inline constexpr std::size_t kMinLiteral = 8;

class Redactor {
 public:
  Redactor() = default;
  // secrets: the provider keys and tracker tokens in clear (and their stored forms); private_text:
  // the notes' text, searched line by line. Values are trimmed; short ones are ignored. Each is also
  // searched in the form it takes inside a JSON string (quotes, backslashes, line breaks escaped).
  Redactor(const std::vector<std::string>& secrets, const std::vector<std::string>& private_text,
           std::optional<std::string> home);

  // Literals (longest first at each place), key shapes, Bearer/Basic credentials, URL passwords,
  // e-mail addresses, then the home folder as "~".
  std::string redact(std::string_view text) const;
  // Only the home folder as "~" (both separator spellings).
  std::string home_to_tilde(std::string_view text) const;

 private:
  std::string replace_literals(std::string_view text) const;
  void add_literal(std::string_view value);

  std::vector<std::string> literals_;
  // The first kMinLiteral bytes of each literal → the literals starting with them, longest first.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_head_;
  std::optional<std::string> home_;
};

// Each substring shaped like a well-known secret key (LLM providers, payment and webhook
// services, code hosts and clouds) replaced with the marker.
std::string redact_key_shapes(std::string_view text);
// "Bearer x" / "Basic x" (any case) keep the word; the credential becomes the marker.
std::string redact_auth_credentials(std::string_view text);
// "scheme://user:password@" keeps the user name; the password becomes the marker.
std::string redact_url_passwords(std::string_view text);
std::string redact_emails(std::string_view text);

}  // namespace diagnostics
