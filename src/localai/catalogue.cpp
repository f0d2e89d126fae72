/*
 * Describes the model variants on offer, decides which of them can be downloaded, and builds and
 * checks the addresses of their files. shipped_catalogue() fills one process-wide Catalogue;
 * find() and smallest_covering() hand out pointers into its variants, which last as long as that
 * vector is left unchanged. A variant counts as available once its revision and hashes are pinned
 * and the required files are listed, and the choice by language builds on that. url_for() composes
 * an address without judging it; url_allowed() is the separate check on the result.
 */
#include "localai/catalogue.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace localai {

namespace {

bool pinned(std::string_view v) { return !v.empty() && v != kUnpinned; }

std::vector<ModelFile> unpinned_files() {
  std::vector<ModelFile> out;
  // The size of 0 beside each placeholder hash means such a variant adds up to 0 bytes in
  // size_bytes().
  for (const char* p : {"genai_config.json", "model.onnx", "model.onnx.data", "tokenizer.json", "tokenizer_config.json"})
    out.push_back({p, std::string(kUnpinned), 0});
  return out;
}

// The scheme and host of an address, lower-cased; empty parts when it has none.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme = core::lower_ascii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The authority is cut off before the search for @, since an @ in the path or query would
  // otherwise move the start of the host. An authority of u@Host:443 gives host, and [::1]:80
  // gives ::1.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    host = close == std::string_view::npos ? host : host.substr(1, close - 1);
  } else if (auto port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  return {scheme, core::lower_ascii(host)};
}

}  // namespace

std::int64_t Variant::size_bytes() const {
  std::int64_t n = 0;
  for (const auto& f : files) n += f.size;
  return n;
}

std::vector<std::string> Variant::missing_required() const {
  std::vector<std::string> out;
  for (auto req : kRequiredFiles)
    if (std::none_of(files.begin(), files.end(), [&](const ModelFile& f) { return f.path == req; }))
      out.emplace_back(req);
  return out;
}

bool Variant::available() const {
  if (!pinned(revision) || !missing_required().empty()) return false;
  return std::all_of(files.begin(), files.end(), [](const ModelFile& f) { return pinned(f.sha256); });
}

const std::string& Variant::chat_template_or_default() const {
  // Static, because the method returns a reference and a local string would be gone by then.
  static const std::string kDefault(kChatMlTemplate);
  return chat_template.empty() ? kDefault : chat_template;
}

const Variant* Catalogue::find(std::string_view id) const {
  for (const auto& v : variants)
    if (v.id == id) return &v;
  return nullptr;
}

bool Catalogue::any_available() const {
  return std::any_of(variants.begin(), variants.end(), [](const Variant& v) { return v.available(); });
}

const Variant* Catalogue::smallest_covering(const std::vector<std::string>& codes) const {
  if (codes.empty()) return nullptr;
  const Variant* best = nullptr;
  for (const auto& v : variants) {
    if (!v.available()) continue;
    // Every requested code must be listed. Of the shipped variants both list en, but en together
    // with de leaves just the multilingual one, availability aside.
    bool covers = std::all_of(codes.begin(), codes.end(), [&](const std::string& c) {
      return std::find(v.languages.begin(), v.languages.end(), c) != v.languages.end();
    });
    if (!covers) continue;
    if (!best || v.size_bytes() < best->size_bytes() || (v.size_bytes() == best->size_bytes() && v.id < best->id))
      best = &v;
  }
  return best;
}

std::string Catalogue::url_for(const Variant& v, const ModelFile& f) const {
  // The subfolder goes into hub addresses; release addresses leave it out. With subfolder s and
  // file f the hub path ends in s/f, without a subfolder in f.
  if (v.source == Source::ModelHub) {
    std::string path = v.subfolder.empty() ? f.path : v.subfolder + "/" + f.path;
    return hub_base + "/" + v.repo + "/resolve/" + v.revision + "/" + path;
  }
  return release_base + "/" + v.repo + "/releases/download/" + v.revision + "/" + f.path;
}

bool Catalogue::url_allowed(std::string_view url) const {
  auto [scheme, host] = scheme_and_host(url);
  if (scheme != "https" || host.empty()) return false;
  // Hosts are compared whole, so a subdomain of a listed host is refused unless it has an entry of
  // its own.
  return std::find(allowed_hosts.begin(), allowed_hosts.end(), host) != allowed_hosts.end();
}

const Catalogue& shipped_catalogue() {
  static const Catalogue c = [] {
    Catalogue out;
    out.allowed_hosts = {"huggingface.co", "github.com"};
    out.hub_base = "https://huggingface.co";
    out.release_base = "https://github.com";
    Variant small;
    small.id = "smollm2-360m-q4";
    small.label = "SmolLM2 360M (English)";
    small.source = Source::Release;
    small.repo = "quorvin/quorvin";
    small.revision = std::string(kUnpinned);
    small.languages = {"en"};
    small.files = unpinned_files();
    Variant multi;
    multi.id = "qwen2.5-0.5b-q4";
    multi.label = "Qwen2.5 0.5B (multilingual)";
    multi.source = Source::Release;
    multi.repo = "quorvin/quorvin";
    multi.revision = std::string(kUnpinned);
    multi.languages = {"de", "en", "es", "fr", "it", "pt"};
    multi.files = unpinned_files();
    out.variants = {small, multi};
    return out;
  }();
  return c;
}

const std::vector<Language>& languages() {
  static const std::vector<Language> l = {{"en", "English"}, {"de", "Deutsch"},  {"fr", "Français"},
                                          {"es", "Español"}, {"it", "Italiano"}, {"pt", "Português"}};
  return l;
}

bool known_language(std::string_view code) {
  const auto& l = languages();
  return std::any_of(l.begin(), l.end(), [&](const Language& x) { return x.code == code; });
}

std::vector<std::string> normalise_languages(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  // Walking the language table instead of the input gives order and uniqueness at once: pt, xx,
  // en, pt becomes en, pt.
  for (const auto& l : languages())
    if (std::find(codes.begin(), codes.end(), l.code) != codes.end()) out.emplace_back(l.code);
  return out;
}

}  // namespace localai
