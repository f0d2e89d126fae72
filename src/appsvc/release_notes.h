#pragma once
// Release notes of the running version (static/whats-new/<version>.md) and the once-per-database
// marker that the user has closed them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Session;
}

namespace appsvc {

inline constexpr std::string_view kSeenVersionKey = "whats_new_seen_version";

struct FrontMatter {
  std::map<std::string, std::string> fields;  // keys lower-cased
  std::string body;                           // the text after the block (all of it without one)
};

// CRLF becomes LF and a leading byte-order mark goes; then an optional "---" block of
// "key: value" lines is split off.
FrontMatter split_front_matter(std::string_view text);

struct ReleaseNotes {
  std::string markdown;
  std::optional<std::string> summary;
  std::optional<std::string> date;  // only an exact YYYY-MM-DD
};

// The notes of a version; nullopt when the version is not a plain version name, or the file is
// missing, unreadable, not UTF-8 or has a blank body.
std::optional<ReleaseNotes> load_notes(const std::filesystem::path& static_dir, std::string_view version);

struct WhatsNew {
  std::string version;
  std::optional<std::string> seen_version;
  std::optional<ReleaseNotes> notes;
  bool show = false;
};

WhatsNew whats_new(db::Session& s, const std::filesystem::path& static_dir, const std::string& version);
// Records that the notes of this version were seen. Does not commit.
void acknowledge_notes(db::Session& s, const std::string& version);

}  // namespace appsvc
