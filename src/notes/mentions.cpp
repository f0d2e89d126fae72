/*
 * Keeps a note's stored mentions in step with its prose and flattens bodies to one line. On a
 * write the entries are checked, then matched against the body, which decides which survive and in
 * what order; the survivors become JSON, or null when none are left. Reading that JSON back is
 * lenient where writing is strict: an unusable element is skipped, not refused. Flattening works
 * apart from this, by plain text replacement without the boundary test that matching applies.
 */
#include "notes/mentions.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "core/json.h"
#include "core/error.h"
#include "core/text.h"
#include "notes/text.h"

namespace notes {

namespace {

[[noreturn]] void refuse(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// The first occurrence of "@token" at or after `from` whose "@" starts the body or follows a
// boundary character.
std::optional<std::size_t> claim(std::string_view body, const std::string& needle, std::size_t from) {
  // A hit inside a word is passed over and the search resumes one byte later: for "@Ann" in "a@Ann
  // @Ann" the hit at 1 follows a letter, so 6 is returned.
  for (std::size_t pos = body.find(needle, from); pos != std::string_view::npos; pos = body.find(needle, pos + 1)) {
    if (pos == 0 || is_mention_boundary(text::code_point_before(body, pos))) return pos;
  }
  return std::nullopt;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // An empty needle matches at every position without moving `i` forward, so the loop would never
  // end.
  if (from.empty()) return;
  std::string out;
  std::size_t i = 0;
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, i)) {
    out.append(s, i, pos - i);
    out += to;
    i = pos + from.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

}  // namespace

const std::vector<std::string>& mention_types() {
  static const std::vector<std::string> types = {"employee", "epic", "label", "milestone", "project", "task"};
  return types;
}

bool is_mention_type(std::string_view type) {
  const auto& t = mention_types();
  return std::find(t.begin(), t.end(), type) != t.end();
}

// Letters, digits and closing brackets end up at the whitespace test and fail it, so an "@" inside
// a word starts no mention.
bool is_mention_boundary(char32_t cp) {
  switch (cp) {
    case U'(': case U'[': case U'{': case U'<': case U'"': case U'\'': case U'\u2018': case U'\u201C':
    case U'*': case U'_': case U'~': case U',': case U'.': case U';': case U':': case U'!': case U'?':
      return true;
    default:
      return text::is_space(cp);
  }
}

void check_mention_entries(const std::vector<Mention>& entries) {
  // The count goes first, so an oversized list gets the count message even when it also holds an
  // unknown type.
  if (entries.size() > kMaxNoteMentions)
    refuse("A note can carry at most 50 mentions; this one has " + std::to_string(entries.size()) + ".");
  for (const auto& e : entries)
    if (!is_mention_type(e.type))
      refuse("Unknown mention type '" + e.type + "'. Expected one of: " + joined(mention_types()) + ".");
}

std::vector<Mention> reconcile_mentions(const std::optional<std::string>& body, const std::vector<Mention>& entries) {
  check_mention_entries(entries);
  // A null body is read as empty text: no "@" is found and every entry is dropped.
  const std::string_view text = body ? std::string_view(*body) : std::string_view();
  struct Claimed {
    std::size_t pos;
    Mention mention;
  };
  std::vector<Claimed> kept;
  std::set<std::tuple<std::string, std::int64_t, std::string>> seen;
  // Each token has its own cursor, so a shorter token inside a longer one is claimed on its own.
  std::map<std::string, std::size_t> cursors;
  for (const auto& e : entries) {
    std::string token(text::trim(e.text));
    if (token.empty()) continue;
    // An exact repeat, compared after trimming, is skipped before it can claim a second occurrence
    // of its token.
    if (!seen.emplace(e.type, e.id, token).second) continue;
    std::size_t& cursor = cursors[token];
    // Entries sharing a token claim successive occurrences: in "@Ann and @Ann" the first takes 0
    // and moves the cursor to 4, the second, with another id, takes 9. A third would find none and
    // be dropped.
    auto pos = claim(text, "@" + token, cursor);
    if (!pos) continue;  // the prose is authoritative: an edited "@text" un-mentions
    cursor = *pos + 1 + token.size();
    kept.push_back({*pos, Mention{e.type, e.id, token}});
  }
  // Positions can tie, since "Ann" and "Ann Lee" may both claim the same "@"; stability then keeps
  // the order of the entries.
  std::stable_sort(kept.begin(), kept.end(), [](const Claimed& a, const Claimed& b) { return a.pos < b.pos; });
  std::vector<Mention> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.mention));
  return out;
}

std::vector<Mention> parse_mentions(const std::optional<std::string>& raw) {
  std::vector<Mention> out;
  if (!raw || raw->empty()) return out;
  Json j = core::parse_json(*raw);
  if (j.is_discarded() || !j.is_array()) return out;
  std::size_t looked = 0;
  for (const auto& e : j) {
    // Skipped elements count towards the limit too, which bounds the work on a damaged array.
    if (looked++ >= kMaxNoteMentions) break;
    if (!e.is_object()) continue;
    auto type = e.find("type");
    auto id = e.find("id");
    auto txt = e.find("text");
    // The string test must precede get_ref, which throws on a value of another type.
    if (type == e.end() || !type->is_string() || !is_mention_type(type->get_ref<const std::string&>())) continue;
    if (id == e.end() || !id->is_number_integer()) continue;
    if (txt == e.end() || !txt->is_string() || txt->get_ref<const std::string&>().empty()) continue;
    // Above INT64_MAX the cast below would turn the id into a different, negative one.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
    std::int64_t id_value = id->is_number_unsigned() ? static_cast<std::int64_t>(id->get<std::uint64_t>())
                                                     : id->get<std::int64_t>();
    out.push_back(Mention{type->get<std::string>(), id_value, txt->get<std::string>()});
  }
  return out;
}

std::optional<std::string> mentions_json(const std::vector<Mention>& mentions) {
  if (mentions.empty()) return std::nullopt;
  Json a = Json::array();
  for (const auto& m : mentions) a.push_back(Json{{"type", m.type}, {"id", m.id}, {"text", m.text}});
  return core::dump_json(a);
}

std::optional<std::string> flatten_body(const std::optional<std::string>& body, std::vector<MentionName> names,
                                        std::size_t limit) {
  if (!body) return std::nullopt;
  std::string s = *body;
  // Longest texts first, so "@Ann" cannot eat the head of "@Ann Lee".
  std::stable_sort(names.begin(), names.end(), [](const MentionName& a, const MentionName& b) {
    return core::code_points(a.text) > core::code_points(b.text);
  });
  for (const auto& n : names) replace_all(s, "@" + n.text, n.name);
  // Runs after the replacement so that blanks inside names are collapsed too, and before the count
  // so that the limit applies to the final text.
  s = text::collapse_spaces(s);
  if (s.empty()) return std::nullopt;
  if (core::code_points(s) <= limit) return s;
  // One character is reserved for the "…": with a limit of 10, a text of 12 keeps 9. The guard
  // stops the unsigned subtraction from wrapping at 0.
  std::string cut(core::cut(s, limit > 0 ? limit - 1 : 0));
  cut = std::string(text::trim(cut));  // only trailing blanks can be left: the text starts with none
  return cut + "…";
}

}  // namespace notes
