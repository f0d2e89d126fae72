/*
 * Holds the table of setting keys and turns submitted text into the one form that gets stored.
 * build_keys assembles the table from small helpers that attach a Rule, lookups walk it in order,
 * and canonicalize picks its check by that rule, either returning the stored form or throwing
 * through refuse. The table is one process-wide object. set_key_defaults replaces its entries when
 * the outside defaults differ, which invalidates pointers from find_key and references to elements
 * of allowed_keys, so it has to run before anyone keeps those.
 */
#include "settings/keys.h"

#include <algorithm>
#include <optional>

#include "core/error.h"
#include "core/text.h"

namespace settings {

namespace {

// The outside value wins unless it is blank, and it is used trimmed: " llama " gives "llama",
// while "  " gives the built-in text.
std::string given_or(const std::string& given, const std::string& builtin) {
  std::string t = trim(given);
  return t.empty() ? builtin : t;
}

std::string lower(std::string_view s) { return core::lower_ascii(s); }

std::string upper(std::string s) {
  // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
  // of UTF-8 text can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Folds the outside value into one of three words: " Yes " gives "1", blank gives "auto", and an
// unknown word such as "maybe" gives "0". The key carries Rule::Any, so canonicalize would not
// narrow the value.
std::string critique_default(const std::string& given) {
  std::string t = lower(trim(given));
  if (t.empty() || t == "auto") return "auto";
  if (t == "1" || t == "true" || t == "yes" || t == "on") return "1";
  return "0";
}

KeyDef any(std::string key, std::string def, bool secret = false) {
  KeyDef k;
  k.key = std::move(key);
  k.default_value = std::move(def);
  k.secret = secret;
  return k;
}

KeyDef rule(std::string key, std::string def, Rule r) {
  KeyDef k = any(std::move(key), std::move(def));
  k.rule = r;
  return k;
}

KeyDef range(std::string key, std::string def, long long lo, long long hi) {
  KeyDef k = rule(std::move(key), std::move(def), Rule::IntRange);
  k.lo = lo;
  k.hi = hi;
  return k;
}

KeyDef one_of(std::string key, std::string def, std::vector<std::string> allowed) {
  KeyDef k = rule(std::move(key), std::move(def), Rule::OneOf);
  // Sorted because the refusal message lists the values in this order: the three number formats
  // come out as 1,234.56, then 1.234,56, then 1234.56.
  std::sort(allowed.begin(), allowed.end());
  k.allowed = std::move(allowed);
  return k;
}

// The order here is the order allowed_keys exposes and seed_defaults inserts. Defaults do not pass
// through canonicalize, so a new one must already be written in canonical form.
std::vector<KeyDef> build_keys(const KeyDefaults& given) {
  // Shared by the four providers so that they accept the same levels. The empty value and "off"
  // are separate choices, and each is stored as given.
  const std::vector<std::string> effort = {"", "off", "low", "medium", "high", "xhigh", "max"};
  return {
      any("price_per_pd", "1000"),
      rule("currency", "\xE2\x82\xAC", Rule::Currency),
      any("max_pd_per_year", "220"),
      any("default_employee_id", ""),
      rule("audit_log_retention_days", "365", Rule::NonNegative),
      rule("audit_log_retention_max_rows", "0", Rule::NonNegative),
      one_of("dev_jira_enabled", "", {"", "0", "1"}),
      one_of("date_format", "YYYY-MM-DD", {"DD.MM.YYYY", "DD/MM/YYYY", "MM/DD/YYYY", "YYYY-MM-DD"}),
      one_of("number_format", "1,234.56", {"1234.56", "1.234,56", "1,234.56"}),
      rule("holiday_country", "", Rule::Country),
      rule("holiday_subdivision", "", Rule::Subdivision),
      one_of("update_check_enabled", "1", {"0", "1"}),
      one_of("workdays_include_weekends", "0", {"0", "1"}),
      range("default_workdays_epic", "20", 1, 250),
      range("default_workdays_story", "5", 1, 250),
      range("default_workdays_task", "2", 1, 250),
      range("default_workdays_bug", "2", 1, 250),
      range("default_workdays_subtask", "1", 1, 250),
      range("default_project_months", "3", 1, 36),
      any("llm_provider", "ollama"),
      any("llm_base_url", given_or(given.llm_base_url, "http://127.0.0.1:11434")),
      any("llm_model", given_or(given.llm_model, "qwen2.5:7b")),
      any("llm_temperature", ""),
      any("llm_critique_enabled", critique_default(given.llm_critique_enabled)),
      any("chat_show_llm_payload", "0"),
      any("anthropic_base_url", "https://api.anthropic.com"),
      any("anthropic_model", "claude-haiku-4-5-20251001"),
      any("anthropic_max_tokens", "16384"),
      any("anthropic_api_key", "", true),
      any("openai_api_key", "", true),
      any("openai_model", "gpt-5.5"),
      any("openai_base_url", "https://api.openai.com/v1"),
      any("openai_max_tokens", "16384"),
      any("openai_cache_retention", "in_memory"),
      any("openrouter_api_key", "", true),
      any("openrouter_model", "openai/gpt-4o"),
      any("openrouter_base_url", "https://openrouter.ai/api/v1"),
      one_of("llm_reasoning_effort_ollama", "", effort),
      one_of("llm_reasoning_effort_anthropic", "", effort),
      one_of("llm_reasoning_effort_openai", "", effort),
      one_of("llm_reasoning_effort_openrouter", "", effort),
  };
}

// An integer as Python's int() reads it: optional sign, digits with single underscores between
// them. Returns the canonical text ("-0012" → "-12") or nullopt.
std::optional<std::string> parse_integer(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  std::string digits;
  bool prev_digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      // An underscore is accepted only straight after a digit and never as the last character:
      // "1_000" gives 1000, while "_1", "1__0" and "1_" are refused.
      prev_digit = true;
    } else if (c == '_' && prev_digit && i + 1 < s.size()) {
      prev_digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!prev_digit) return std::nullopt;
  // Leading zeros go, but a number made of zeros keeps one. "-000" becomes "0" without its sign,
  // so zero has a single spelling.
  auto nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "0" : digits.substr(nz);
  if (digits == "0") negative = false;
  return negative ? "-" + digits : digits;
}

// Compares a canonical integer text with a bound (|bound| small).
int compare_int(const std::string& n, long long bound) {
  bool neg = n[0] == '-';
  std::string mag = neg ? n.substr(1) : n;
  // Without leading zeros, the digit count tells the magnitude. Nineteen or more digits lie beyond
  // the small bounds, so the sign alone decides; up to eighteen digits fit a long long, so stoll
  // cannot overflow.
  if (mag.size() > 18) return neg ? -1 : 1;
  long long v = std::stoll(n);
  return v < bound ? -1 : (v > bound ? 1 : 0);
}

// Checks the half-open stretch [from, to) for ASCII capitals, and digits if allowed. The caller
// must keep to within the string's size; an empty stretch passes.
bool all_of_class(const std::string& s, std::size_t from, std::size_t to, bool allow_digits) {
  for (std::size_t i = from; i < to; ++i) {
    char c = s[i];
    bool ok = (c >= 'A' && c <= 'Z') || (allow_digits && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Being noreturn, it lets canonicalize use a parsed number right after the check, and lets a case
// end in a refusal without falling into the next one.
[[noreturn]] void refuse(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

}  // namespace

std::string trim(std::string_view s) { return std::string(core::trim(s)); }

namespace {

// Member order matters: keys is initialised from defaults, so defaults has to be declared first.
struct KeyTable {
  KeyDefaults defaults;
  std::vector<KeyDef> keys = build_keys(defaults);
};

KeyTable& key_table() {
  // Allocated once on first use and never deleted, so the table can still be read while other
  // static objects are being destroyed at exit.
  static KeyTable* t = new KeyTable();
  return *t;
}

}  // namespace

// The comparison uses the text as given, so defaults that differ only in surrounding blanks still
// rebuild the table.
void set_key_defaults(const KeyDefaults& defaults) {
  KeyTable& t = key_table();
  // Unchanged defaults keep the table, so references handed out earlier stay valid.
  if (t.defaults == defaults) return;
  t.defaults = defaults;
  t.keys = build_keys(defaults);
}

const std::vector<KeyDef>& allowed_keys() { return key_table().keys; }

// Exact, case-sensitive match. The pointer leads into the table and lasts until set_key_defaults
// rebuilds it; null means the key is not allowed.
const KeyDef* find_key(std::string_view key) {
  for (const auto& k : allowed_keys())
    if (k.key == key) return &k;
  return nullptr;
}

// Answers from kSecretKeys, not from KeyDef::secret. Both mark the same three keys, so adding a
// secret key means changing both places.
bool is_secret_key(std::string_view key) {
  for (auto k : kSecretKeys)
    if (k == key) return true;
  return false;
}

// Returns a copy, which outlives a later rebuild of the table.
std::string default_value(std::string_view key) {
  const KeyDef* def = find_key(key);
  return def ? def->default_value : std::string();
}

// Checks work on the trimmed value. For default_workdays_epic, with bounds 1 and 250, " +0_20 " is
// trimmed, parsed to "20" and returned, whereas "251" is refused.
std::string canonicalize(const KeyDef& def, const std::string& submitted) {
  const std::string& key = def.key;
  std::string v = trim(submitted);
  switch (def.rule) {
    case Rule::Any:
      return v;
    case Rule::IntRange: {
      auto n = parse_integer(v);
      if (!n)
        refuse(core::ErrorKind::BadRequest, "Setting '" + key + "' must be an integer between " + std::to_string(def.lo) +
                                                " and " + std::to_string(def.hi) + " (got '" + submitted + "').");
      if (compare_int(*n, def.lo) < 0 || compare_int(*n, def.hi) > 0)
        refuse(core::ErrorKind::BadRequest, "Setting '" + key + "' must be between " + std::to_string(def.lo) + " and " +
                                                std::to_string(def.hi) + " (got " + *n + ").");
      return *n;
    }
    case Rule::NonNegative: {
      // Blank stands for 0 under this rule only; IntRange refuses it, because parse_integer finds
      // no digits.
      if (v.empty()) return "0";
      auto n = parse_integer(v);
      if (!n) refuse(core::ErrorKind::BadRequest, "Setting '" + key + "' must be an integer (got '" + submitted + "').");
      if (compare_int(*n, 0) < 0)
        refuse(core::ErrorKind::BadRequest, "Setting '" + key + "' must be \xE2\x89\xA5 0 (got " + *n + ").");
      return *n;
    }
    case Rule::Country: {
      if (v.empty()) return v;
      std::string u = upper(v);
      // The size test comes first, so the class check never indexes past the end. Only the form is
      // tested: any two letters pass.
      if (u.size() != 2 || !all_of_class(u, 0, 2, false))
        refuse(core::ErrorKind::Unprocessable, "Setting 'holiday_country': '" + submitted +
                                                   "' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE').");
      return u;
    }
    case Rule::Subdivision: {
      if (v.empty()) return v;
      std::string u = upper(v);
      // The length test must precede u[2]. Two letters and the hyphen leave one to three
      // characters for the suffix, which may hold digits: "de-by" becomes "DE-BY".
      bool ok = u.size() >= 4 && u.size() <= 6 && u[2] == '-' && all_of_class(u, 0, 2, false) &&
                all_of_class(u, 3, u.size(), true);
      if (!ok)
        refuse(core::ErrorKind::Unprocessable, "Setting 'holiday_subdivision': '" + submitted +
                                                   "' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY').");
      return u;
    }
    case Rule::Currency: {
      // Counts code points, not bytes: the euro sign is three bytes but one character. An empty
      // value passes.
      if (core::code_points(v) > 5 || v.find_first_of("<>&\"'") != std::string::npos)
        refuse(core::ErrorKind::Unprocessable,
               "Setting 'currency' must be at most 5 characters and contain none of <>&\"' (got '" + submitted + "').");
      return v;
    }
    case Rule::OneOf: {
      // Compared exactly, case included, and an empty value passes only where it is listed. For
      // dev_jira_enabled the refusal lists ['', '0', '1'].
      if (std::find(def.allowed.begin(), def.allowed.end(), v) != def.allowed.end()) return v;
      std::string list = "[";
      for (std::size_t i = 0; i < def.allowed.size(); ++i) list += (i ? ", '" : "'") + def.allowed[i] + "'";
      list += "]";
      refuse(core::ErrorKind::Unprocessable,
             "Setting '" + key + "' must be one of: " + list + " (got '" + submitted + "').");
    }
  }
  // No enumerator gets here, since each case returns or throws; it gives the function a result for
  // a value outside the enum.
  return v;
}

}  // namespace settings
