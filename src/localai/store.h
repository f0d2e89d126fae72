#pragma once
// The on-disk model store: under the models root, local-llm/{variant}/ is an installed model
// (its manifest.json the only sign of it) and local-llm/{variant}.partial/ a download's staging.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "localai/catalogue.h"

namespace localai {

namespace fs = std::filesystem;

// QUORVIN_MODELS_DIR, else models/ under QUORVIN_DATA_DIR, else models/ beside the database
// file, else none (an in-memory database). The arguments are what the start-up read.
std::optional<fs::path> models_root(const std::optional<std::string>& models_dir_env,
                                    const std::optional<std::string>& data_dir_env,
                                    const std::optional<fs::path>& database_dir);

fs::path llm_dir(const fs::path& root);
fs::path install_dir(const fs::path& root, std::string_view variant_id);
fs::path staging_dir(const fs::path& root, std::string_view variant_id);

struct Installed {
  std::string variant_id;
  std::string revision;
  std::string label;  // from the catalogue, else the folder name
  std::int64_t size_bytes = 0;
  std::string installed_at;  // UTC ISO, whole seconds
  fs::path path;
  std::string model_id() const { return variant_id + "@" + revision; }
};

// Among the folders with a readable manifest naming the folder, the newest installed_at wins,
// ties by folder name (descending). Deletes nothing.
std::optional<Installed> installed(const fs::path& root, const Catalogue& catalogue);
// Every installed folder (a readable manifest naming the folder), sorted by name.
std::vector<fs::path> installed_folders(const fs::path& root);

// Removes the manifest first, so a half-removed folder no longer counts, then the rest; logs a
// warning when something is left.
void uninstall(const fs::path& folder);
// Every installed folder but the winner removed (start-up).
void remove_all_but_winner(const fs::path& root, const Catalogue& catalogue);
// The whole local-llm folder, partial downloads included.
void remove_all(const fs::path& root);

// manifest.json with the variant's files, written (two-space indentation, sorted keys) to
// manifest.json.tmp and moved over manifest.json.
void write_manifest(const fs::path& folder, const Variant& variant, std::chrono::system_clock::time_point at);

}  // namespace localai
