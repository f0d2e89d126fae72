/*
 * Keeps the installed models as folders on disk, with a manifest in each as the record of what it
 * holds. Lookups list the folders, drop staging ones and those whose manifest does not name them,
 * and pick the newest as the winner. No state is held in memory: every call reads the disk again,
 * so results follow changes made in between. Removal and manifest writing are ordered so that an
 * interrupted step does not leave a half-written manifest under the final name.
 */
#include "localai/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/log.h"

namespace localai {

namespace {

const core::log::Logger kLog("localai.store");

// Shared by staging_dir() and installed_folders(), which must agree on it for staging folders to
// be skipped. A variant id must therefore not end in it.
constexpr std::string_view kPartial = ".partial";

// Gives UTC cut down to whole seconds: 1.9 s after the epoch becomes "1970-01-01T00:00:01". The
// fixed width lets installed() compare times as plain strings.
std::string iso_seconds(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

struct Manifest {
  std::string variant_id;
  std::string revision;
  std::string installed_at;
  std::int64_t total_bytes = 0;
};

// Only variant_id is required. Another field that is absent or of the wrong type reads as empty
// text or 0, and an empty installed_at sorts before every real time, so such a folder loses to a
// dated one.
std::optional<Manifest> read_manifest(const fs::path& folder) {
  std::ifstream in(folder / "manifest.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  auto j = nlohmann::json::parse(buf.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Manifest m;
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  m.variant_id = text("variant_id");
  m.revision = text("revision");
  m.installed_at = text("installed_at");
  if (auto it = j.find("total_bytes"); it != j.end() && it->is_number_integer()) m.total_bytes = it->get<std::int64_t>();
  if (m.variant_id.empty()) return std::nullopt;
  return m;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  // The length is tested first because the unsigned subtraction would wrap around for a string
  // shorter than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// An empty variable counts as unset. The models directory is used as given, while the data
// directory gets a subfolder: "/srv/q" leads to "/srv/q/models".
std::optional<fs::path> models_root(const std::optional<std::string>& models_dir_env,
                                    const std::optional<std::string>& data_dir_env,
                                    const std::optional<fs::path>& database_dir) {
  if (models_dir_env && !models_dir_env->empty()) return fs::path(*models_dir_env);
  if (data_dir_env && !data_dir_env->empty()) return fs::path(*data_dir_env) / "models";
  if (database_dir) return *database_dir / "models";
  return std::nullopt;
}

fs::path llm_dir(const fs::path& root) { return root / "local-llm"; }
fs::path install_dir(const fs::path& root, std::string_view variant_id) { return llm_dir(root) / std::string(variant_id); }
fs::path staging_dir(const fs::path& root, std::string_view variant_id) {
  return llm_dir(root) / (std::string(variant_id) + std::string(kPartial));
}

// Errors do not throw: a missing directory gives an empty list, and a failure while listing ends
// the loop with the folders found so far.
std::vector<fs::path> installed_folders(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::path dir = llm_dir(root);
  if (!fs::is_directory(dir, ec)) return out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    std::string name = it->path().filename().string();
    if (ends_with(name, kPartial)) continue;
    auto m = read_manifest(it->path());
    // A folder that was copied or renamed no longer matches its manifest and is not counted.
    if (m && m->variant_id == name) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One pass that keeps the best folder so far. The catalogue supplies only the label, so a model
// dropped from it can still win.
std::optional<Installed> installed(const fs::path& root, const Catalogue& catalogue) {
  std::optional<Installed> best;
  for (const auto& folder : installed_folders(root)) {
    auto m = read_manifest(folder);
    // The manifest is read a second time here and may have vanished since the listing.
    if (!m) continue;
    std::string name = folder.filename().string();
    // Ascending names: a later folder with the same time wins (ties by name, descending).
    if (best && m->installed_at < best->installed_at) continue;
    Installed i;
    i.variant_id = m->variant_id;
    i.revision = m->revision;
    const Variant* v = catalogue.find(m->variant_id);
    i.label = v ? v->label : name;
    i.size_bytes = m->total_bytes;
    i.installed_at = m->installed_at;
    i.path = folder;
    best = std::move(i);
  }
  return best;
}

void uninstall(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / "manifest.json", ec);
  fs::remove_all(folder, ec);
  // remove_all() overwrites the error code of the first removal, so a manifest that could not be
  // deleted shows up here through the folder that remains.
  if (ec || fs::exists(folder)) kLog.warning("Could not remove all of the model folder {}", folder.filename().string());
}

// The list is complete before the first deletion, so removing folders does not disturb the loop.
// Staging folders are not in it and stay.
void remove_all_but_winner(const fs::path& root, const Catalogue& catalogue) {
  auto winner = installed(root, catalogue);
  for (const auto& folder : installed_folders(root))
    if (!winner || folder != winner->path) {
      kLog.info("Removing the superseded model folder {}", folder.filename().string());
      uninstall(folder);
    }
}

// Installed folders go first, each losing its manifest before its files. The sweep after them
// takes staging folders and those without a usable manifest; a directory that is already absent is
// no error.
void remove_all(const fs::path& root) {
  for (const auto& folder : installed_folders(root)) uninstall(folder);
  std::error_code ec;
  fs::remove_all(llm_dir(root), ec);
  if (ec) kLog.warning("Could not remove all of the local model folder");
}

// The folder must exist. In a staging folder the manifest does not yet count, since the folder's
// name differs from the variant id.
void write_manifest(const fs::path& folder, const Variant& variant, std::chrono::system_clock::time_point at) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : variant.files) files.push_back({{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}});
  nlohmann::json j = {{"variant_id", variant.id},
                      {"revision", variant.revision},
                      {"files", files},
                      {"installed_at", iso_seconds(at)},
                      {"total_bytes", variant.size_bytes()}};
  fs::path tmp = folder / "manifest.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump(2);
    out.flush();
    // The flush before this test brings out late write errors, such as a full disk, so a truncated
    // file is not moved into place.
    if (!out) throw fs::filesystem_error("manifest not written", tmp, std::make_error_code(std::errc::io_error));
  }
  // The inner block has closed the stream by now. The rename replaces an older manifest in one
  // step, so a reader finds the old or the new one, not a part.
  fs::rename(tmp, folder / "manifest.json");
}

}  // namespace localai
