#pragma once
// Where the database lives and the digest that identifies it without revealing the path.
#include <string>
#include <string_view>

namespace db {

// The database when none is configured: the file in the working directory.
inline constexpr std::string_view kDefaultDatabaseUrl = "sqlite:///./quorvin.db";

struct DatabaseLocation {
  std::string path;  // the file path as written after "sqlite:///"; empty when in memory
  bool in_memory = false;
};

// Accepts "sqlite:///<path>" ("sqlite:////abs" is the absolute "/abs"), and "sqlite://",
// "sqlite:///" or "sqlite:///:memory:" for an in-memory database. Anything else throws
// core::Error(BadRequest).
DatabaseLocation parse_database_url(const std::string& url);

// The first 16 lower-case hex characters of the SHA-256 of the URL's exact bytes (no
// normalisation: two spellings of one path give two keys).
std::string instance_key(std::string_view url);

}  // namespace db
