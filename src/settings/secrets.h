#pragma once
// Provider API keys (and other tokens) kept protected at rest. A written value is sealed with
// libsodium's secretbox under a random key that lives in a 0600 file in the data directory, never
// in the database and never in the program. The stored form carries a version prefix, so a key an
// older database holds in clear is still read. A sealed value that cannot be opened (a database
// restored from another machine) reads as not set.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Pool;
class Session;
}  // namespace db

namespace settings::secrets {

inline constexpr std::string_view kPrefix = "enc:v1:";
inline constexpr std::string_view kKeyFileName = "secrets.key";

// Where the key file lives: the installation's data directory when it has one (configured, may be
// empty), else the directory of the database file (the working directory for an in-memory
// database).
std::filesystem::path data_dir_for(const db::Pool& pool, const std::filesystem::path& configured);

// Seals a value; creates the key file on first use.
std::string protect(const std::filesystem::path& data_dir, std::string_view plain);
// Opens a stored value: sealed values are decrypted, anything without the prefix is a legacy
// clear value and returned as it is. nullopt when a sealed value cannot be opened.
std::optional<std::string> reveal(const std::filesystem::path& data_dir, std::string_view stored);
bool is_protected(std::string_view stored);

// The trimmed secret of a settings key; empty when not set or not readable (a warning naming the
// key, never the value, is logged for the latter). data_dir is the configured one (see
// data_dir_for).
std::string read_secret(db::Session& session, std::string_view key, const std::filesystem::path& data_dir);
// Stores the trimmed value sealed (an empty value is stored empty). Does not commit.
void write_secret(db::Session& session, std::string_view key, std::string_view plain,
                  const std::filesystem::path& data_dir);

// "****" and the last four characters; "****" for shorter values; empty for an empty value.
std::string mask(std::string_view plain);

}  // namespace settings::secrets
