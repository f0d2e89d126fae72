/*
 * Turns a sqlite URL into a file path or an in-memory marker, and hashes a URL into a short key.
 * The two functions are independent: the key is taken from the raw text without parsing it.
 */
#include "db/url.h"

#include <openssl/evp.h>

#include "core/error.h"

namespace db {

DatabaseLocation parse_database_url(const std::string& url) {
  constexpr std::string_view kScheme = "sqlite://";
  if (url.rfind(kScheme, 0) != 0) {
    throw core::Error(core::ErrorKind::BadRequest,
                      "Unsupported database URL (expected sqlite:///<path>): " + url);
  }
  std::string rest = url.substr(kScheme.size());
  if (rest.empty() || rest == "/" || rest == "/:memory:") return DatabaseLocation{"", true};
  if (rest.front() != '/') {
    // "sqlite://host/path" names a host, which a file database cannot have.
    throw core::Error(core::ErrorKind::BadRequest,
                      "Unsupported database URL (expected sqlite:///<path>): " + url);
  }
  return DatabaseLocation{rest.substr(1), false};
}

std::string instance_key(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(url.data(), url.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw core::Error(core::ErrorKind::Internal, "SHA-256 is unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Eight digest bytes, high half first, make 16 characters.
  for (unsigned int i = 0; i < 8 && i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace db
