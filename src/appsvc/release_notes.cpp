/*
 * Loads the notes for one version from disk and decides whether to show them. whats_new compares
 * the stored seen version with the current one and calls load_notes, which checks the name and
 * encoding before splitting off the front matter. Any failure there yields no notes, and so
 * nothing to show, until acknowledge_notes matters again for a version that has some.
 */
#include "appsvc/release_notes.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "core/text.h"
#include "settings/store.h"

namespace appsvc {

namespace {

// The version becomes a file name in load_notes, so a slash, underscore or plus sign rejects it.
bool is_version_name(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
      return false;
  return true;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the last continuation byte: a three-byte lead at 0 needs size 3, so
    // size 2 stops here.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The length must be the shortest possible: C1 81 decodes to 0x41, which fits one byte, and is
    // refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string strip_quotes(std::string_view v) {
  v = core::trim(v);
  // Only a matching pair is removed; a lone quote stays. The second trim drops padding inside the
  // quotes.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(core::trim(v));
}

bool is_iso_date_shape(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

FrontMatter split_front_matter(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  // A byte order mark left in place would keep the first line from equalling "---".
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  FrontMatter fm;
  // Lines with their start offsets, so the body can be cut from the original text.
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  std::string_view all(text);
  // The <= keeps the empty line after a final newline: "a\n" gives lines at 0 and 2.
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t nl = all.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? all.size() : nl;
    lines.emplace_back(start, all.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::size_t close = 0;
  if (!lines.empty() && lines[0].second == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (lines[i].second == "---") {
        close = i;
        break;
      }
  }
  if (close == 0) {
    fm.body = std::move(text);
    return fm;
  }
  for (std::size_t i = 1; i < close; ++i) {
    std::string_view line = lines[i].second;
    // Indented lines are skipped, so nested entries never become fields.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#') continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = core::lower_ascii(core::trim(line.substr(0, colon)));
    if (key.empty()) continue;
    // The first colon splits the line, so values may contain more; a repeated key keeps its last
    // value.
    fm.fields[key] = strip_quotes(line.substr(colon + 1));
  }
  std::size_t body_start = close + 1 < lines.size() ? lines[close + 1].first : all.size();
  fm.body = std::string(all.substr(body_start));
  return fm;
}

std::optional<ReleaseNotes> load_notes(const std::filesystem::path& static_dir, std::string_view version) {
  if (!is_version_name(version)) return std::nullopt;
  std::filesystem::path file = static_dir / "whats-new" / (std::string(version) + ".md");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string raw = buf.str();
  if (!valid_utf8(raw)) return std::nullopt;
  FrontMatter fm = split_front_matter(raw);
  std::string_view body = core::trim(fm.body);
  // Front matter without a body counts as no notes.
  if (body.empty()) return std::nullopt;
  ReleaseNotes notes;
  notes.markdown = std::string(body);
  if (auto it = fm.fields.find("summary"); it != fm.fields.end() && !it->second.empty()) notes.summary = it->second;
  // A date of the wrong shape is dropped, but the notes are still returned.
  if (auto it = fm.fields.find("date"); it != fm.fields.end() && is_iso_date_shape(it->second)) notes.date = it->second;
  return notes;
}

WhatsNew whats_new(db::Session& s, const std::filesystem::path& static_dir, const std::string& version) {
  WhatsNew w;
  w.version = version;
  w.seen_version = settings::get_raw(s, kSeenVersionKey);
  w.notes = load_notes(static_dir, version);
  // An absent marker differs from every version, so existing notes are shown. The test is
  // inequality, not order, so an older version shows its notes too.
  w.show = w.notes.has_value() && w.seen_version != version;
  return w;
}

void acknowledge_notes(db::Session& s, const std::string& version) {
  if (settings::get_raw(s, kSeenVersionKey) == version) return;
  settings::put_raw(s, kSeenVersionKey, version);
}

}  // namespace appsvc
