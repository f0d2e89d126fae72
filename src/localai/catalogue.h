#pragma once
// The catalogue of on-device summary models, the languages offered, the recommendation, and the
// download addresses with their host rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localai {

// Marks a revision or hash not fixed yet.
inline constexpr std::string_view kUnpinned = "UNPINNED";

struct ModelFile {
  std::string path;
  std::string sha256;  // lower-case hex
  std::int64_t size = 0;
};

enum class Source { ModelHub, Release };

struct Variant {
  std::string id;
  std::string label;
  Source source = Source::Release;
  std::string repo;
  std::string revision;
  std::vector<std::string> languages;
  std::vector<ModelFile> files;
  std::string chat_template;  // empty: ChatML
  std::string license = "Apache-2.0";
  std::string subfolder;

  std::string model_id() const { return id + "@" + revision; }
  std::int64_t size_bytes() const;
  // Revision and every hash set and not the placeholder, and the required files listed.
  bool available() const;
  // The required files it does not list.
  std::vector<std::string> missing_required() const;
  const std::string& chat_template_or_default() const;
};

struct Catalogue {
  std::vector<Variant> variants;
  // The hosts the first download address may name (lower case).
  std::vector<std::string> allowed_hosts;
  // Where the addresses start ("https://{host}"), per source; tests point them elsewhere.
  std::string hub_base;
  std::string release_base;

  const Variant* find(std::string_view id) const;
  bool any_available() const;
  // The smallest available variant whose languages include every code, ties by id; none for no codes.
  const Variant* smallest_covering(const std::vector<std::string>& codes) const;
  // The address of a file of a variant.
  std::string url_for(const Variant& v, const ModelFile& f) const;
  // https, and a host of the allowed list.
  bool url_allowed(std::string_view url) const;
};

// The catalogue this build ships with.
const Catalogue& shipped_catalogue();

inline constexpr std::string_view kChatMlTemplate =
    "<|im_start|>system\n{system}<|im_end|>\n<|im_start|>user\n{user}<|im_end|>\n<|im_start|>assistant\n";
inline constexpr std::string_view kRequiredFiles[] = {"genai_config.json", "model.onnx"};

struct Language {
  std::string_view code;
  std::string_view label;
};
// In picker order.
const std::vector<Language>& languages();
bool known_language(std::string_view code);

// Codes without duplicates and unknown codes, in picker order.
std::vector<std::string> normalise_languages(const std::vector<std::string>& codes);

}  // namespace localai
