#include "diagnostics/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "core/text.h"

namespace diagnostics {

namespace {

std::uint64_t head_of(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static_assert(kMinLiteral == sizeof(std::uint64_t));

bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '_';
}

struct KeyShape {
  std::string_view prefix;
  std::size_t min_tail;
  std::size_t max_tail = 0;  // 0: any length
  bool upper_digits_only = false;
};

// Longer prefixes first where one begins another.
constexpr std::array<KeyShape, 30> kKeyShapes = {{
    {"sk-ant-", 16},      {"sk-proj-", 16},   {"sk-or-v1-", 16},  {"sk-svcacct-", 16}, {"sk-", 20},
    {"sk_live_", 16},     {"sk_test_", 16},   {"rk_live_", 16},   {"rk_test_", 16},    {"pk_live_", 16},
    {"pk_test_", 16},     {"whsec_", 16},     {"xoxb-", 10},      {"xoxp-", 10},       {"xoxa-", 10},
    {"xoxs-", 10},        {"xapp-", 10},      {"github_pat_", 20}, {"ghp_", 20},       {"gho_", 20},
    {"ghu_", 20},         {"ghs_", 20},       {"ghr_", 20},       {"glpat-", 20},      {"hf_", 30},
    {"gsk_", 20},         {"xai-", 20},       {"AIza", 35, 35},   {"AKIA", 16, 16, true}, {"SG.", 20},
}};

bool upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The length of the key shape starting at i, or 0.
std::size_t key_at(std::string_view t, std::size_t i) {
  for (const auto& k : kKeyShapes) {
    if (t.compare(i, k.prefix.size(), k.prefix) != 0) continue;
    std::size_t j = i + k.prefix.size();
    // SendGrid keys carry a dot between their two parts.
    while (j < t.size() && (is_token_char(t[j]) || (k.prefix == "SG." && t[j] == '.'))) {
      if (k.upper_digits_only && !upper_or_digit(t[j])) break;
      ++j;
    }
    std::size_t tail = j - i - k.prefix.size();
    if (tail < k.min_tail) continue;
    if (k.max_tail && tail != k.max_tail) continue;
    return j - i;
  }
  return 0;
}

bool iequal_at(std::string_view t, std::size_t i, std::string_view word) {
  if (i + word.size() > t.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(t[i + k])) != word[k]) return false;
  return true;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool ends_credential(char c) { return core::is_space(c) || c == '"' || c == '\'' || c == ',' || c == ';'; }

bool is_email_local(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_email_domain(char c) { return is_alnum(c) || c == '.' || c == '-'; }

}  // namespace

Redactor::Redactor(const std::vector<std::string>& secrets, const std::vector<std::string>& private_text,
                   std::optional<std::string> home) {
  for (const auto& s : secrets) add_literal(core::trim(s));
  for (const auto& text : private_text) {
    std::string_view rest = text;
    add_literal(core::trim(rest));  // the whole text, for a log line that carries it in one piece
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      add_literal(core::trim(rest.substr(0, nl)));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  std::sort(literals_.begin(), literals_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  literals_.erase(std::unique(literals_.begin(), literals_.end()), literals_.end());
  for (std::size_t i = 0; i < literals_.size(); ++i) by_head_[head_of(literals_[i].data())].push_back(i);
  if (home) {
    std::string h(core::trim(*home));
    while (h.size() > 1 && (h.back() == '/' || h.back() == '\\')) h.pop_back();
    if (h.size() > 1) home_ = std::move(h);
  }
}

namespace {

// The value as it stands inside a JSON string (a logged tool call's arguments, a request body).
std::string json_escaped(std::string_view value) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

void Redactor::add_literal(std::string_view value) {
  if (value.size() < kMinLiteral) return;
  literals_.emplace_back(value);
  std::string escaped = json_escaped(value);
  if (escaped != value) literals_.push_back(std::move(escaped));
}

std::string Redactor::replace_literals(std::string_view t) const {
  if (literals_.empty() || t.size() < kMinLiteral) return std::string(t);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  const std::size_t last = t.size() - kMinLiteral;
  while (i <= last) {
    auto it = by_head_.find(head_of(t.data() + i));
    if (it != by_head_.end()) {
      std::size_t matched = 0;
      for (std::size_t idx : it->second) {  // longest first
        const std::string& lit = literals_[idx];
        if (t.compare(i, lit.size(), lit) == 0) {
          matched = lit.size();
          break;
        }
      }
      if (matched) {
        out += kRedacted;
        i += matched;
        continue;
      }
    }
    out += t[i++];
  }
  if (i < t.size()) out.append(t.substr(i));
  return out;
}

std::string Redactor::home_to_tilde(std::string_view text) const {
  if (!home_) return std::string(text);
  const std::string back = [&] {
    std::string b = *home_;
    std::replace(b.begin(), b.end(), '/', '\\');
    return b;
  }();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    for (const std::string* h : {static_cast<const std::string*>(&*home_), &back}) {
      if (text.compare(i, h->size(), *h) != 0) continue;
      std::size_t end = i + h->size();
      // The whole folder, not the start of a longer name ("/home/ann" in "/home/anna").
      if (end < text.size() && (is_alnum(text[end]) || text[end] == '_' || text[end] == '-' || text[end] == '.'))
        continue;
      len = h->size();
      break;
    }
    if (len) {
      out += '~';
      i += len;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string Redactor::redact(std::string_view text) const {
  std::string s = replace_literals(text);
  s = redact_key_shapes(s);
  s = redact_auth_credentials(s);
  s = redact_url_passwords(s);
  s = redact_emails(s);
  return home_to_tilde(s);
}

std::string redact_key_shapes(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (i == 0 || !is_token_char(t[i - 1])) {
      if (std::size_t n = key_at(t, i)) {
        out += kRedacted;
        i += n;
        continue;
      }
    }
    out += t[i++];
  }
  return out;
}

std::string redact_auth_credentials(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t word = 0;
    if (i == 0 || !is_alnum(t[i - 1])) {
      if (iequal_at(t, i, "bearer"))
        word = 6;
      else if (iequal_at(t, i, "basic"))
        word = 5;
    }
    std::size_t j = i + word;
    if (word && j < t.size() && (t[j] == ' ' || t[j] == '\t')) {
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
      std::size_t k = j;
      while (k < t.size() && !ends_credential(t[k])) ++k;
      if (k > j) {
        out.append(t.substr(i, j - i));
        out += kRedacted;
        i = k;
        continue;
      }
    }
    out += t[i++];
  }
  return out;
}

std::string redact_url_passwords(std::string_view t) { return core::hide_url_passwords(t, kRedacted); }

std::string redact_emails(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t copied = 0;
  for (std::size_t at = t.find('@'); at != std::string_view::npos; at = t.find('@', at + 1)) {
    if (at < copied) continue;
    std::size_t l = at;
    while (l > copied && is_email_local(t[l - 1])) --l;
    while (l < at && t[l] == '.') ++l;
    std::size_t r = at + 1;
    while (r < t.size() && is_email_domain(t[r])) ++r;
    while (r > at + 1 && (t[r - 1] == '.' || t[r - 1] == '-')) --r;
    std::string_view domain = t.substr(at + 1, r - at - 1);
    std::size_t dot = domain.rfind('.');
    bool ok = l < at && dot != std::string_view::npos && dot > 0 && domain.size() - dot - 1 >= 2 &&
              std::all_of(domain.begin() + static_cast<std::ptrdiff_t>(dot) + 1, domain.end(),
                          [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    if (!ok) continue;
    out.append(t.substr(copied, l - copied));
    out += kRedacted;
    copied = r;
  }
  out.append(t.substr(copied));
  return out;
}

}  // namespace diagnostics
