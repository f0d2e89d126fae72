#pragma once
// @-mentions of a note body: reconciliation against the body on every write, the tolerant read of
// a stored mention array, and the body flattened for a prompt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notes {

inline constexpr std::size_t kMaxNoteMentions = 50;  // MAX_NOTE_MENTIONS

// One mention as stored: the entity type and id, and the token that follows "@" in the body.
struct Mention {
  std::string type;
  std::int64_t id = 0;
  std::string text;
  bool operator==(const Mention&) const = default;
};

// Mention types in the order the refusal lists them.
const std::vector<std::string>& mention_types();
bool is_mention_type(std::string_view type);
// A character that may stand right before a mention's "@": whitespace, or one of ( [ { < " ' ‘ “
// * _ ~ , . ; : ! ?.
bool is_mention_boundary(char32_t cp);

// Checks the entries (count, then each type) and keeps those the body backs, in body order.
// BadRequest "A note can carry at most 50 mentions; this one has <n>." or "Unknown mention type
// '<type>'. Expected one of: employee, epic, label, milestone, project, task.".
std::vector<Mention> reconcile_mentions(const std::optional<std::string>& body, const std::vector<Mention>& entries);
// Only the count and type checks of reconcile_mentions.
void check_mention_entries(const std::vector<Mention>& entries);

// The usable entries of a stored mention array: a damaged or foreign value gives fewer entries,
// never a failure. Only the first 50 elements are looked at.
std::vector<Mention> parse_mentions(const std::optional<std::string>& raw);
// The stored form: null when there are none (an empty array is never stored).
std::optional<std::string> mentions_json(const std::vector<Mention>& mentions);

// A mention's text and what to write for it when a body is flattened.
struct MentionName {
  std::string text;
  std::string name;
};
// The body on one line for a prompt: each "@text" replaced by its name (longest texts first),
// whitespace runs as one blank; null when empty; longer than `limit` characters: the first
// limit − 1, trailing blanks removed, then "…".
std::optional<std::string> flatten_body(const std::optional<std::string>& body, std::vector<MentionName> names,
                                        std::size_t limit);

}  // namespace notes
