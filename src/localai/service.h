#pragma once
// The on-device summaries as one service: language and choice preferences, the recommendation,
// the model store and its download, the runtime and the digest worker, and the status object the
// routes answer with.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "localai/catalogue.h"
#include "localai/coordinator.h"
#include "localai/download.h"
#include "localai/runtime.h"
#include "localai/store.h"

namespace db {
class Pool;
class Session;
}  // namespace db
namespace net {
class HttpClient;
}

namespace localai {

inline constexpr std::string_view kLanguagesKey = "local_ai_languages";
inline constexpr std::string_view kChoiceKey = "local_ai_choice";

// The stored selection: unreadable or non-list values read as empty, unknown codes dropped, in
// picker order.
std::vector<std::string> stored_languages(db::Session& s);
// "local_model" or "digest_only" (trimmed); nullopt when undecided.
std::optional<std::string> stored_choice(db::Session& s);

struct Status {
  struct Offer {
    std::string id;
    std::string label;
    std::int64_t size_bytes = 0;
    std::string license;
  };
  struct InstalledOut {
    std::string id;
    std::string label;
    std::int64_t size_bytes = 0;
    std::string installed_at;
  };
  struct Progress {
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;
  };
  std::string state;  // downloading, installed, verify_failed, error, unavailable, not_installed
  bool runtime_available = false;
  std::vector<Language> languages_available;
  std::vector<std::string> languages;
  std::optional<Offer> recommended;
  std::optional<InstalledOut> installed;
  std::optional<Progress> progress;
  std::optional<JobError> error;
  std::optional<std::string> choice;
};

struct LocalAiOptions {
  std::optional<std::filesystem::path> models_root;
  Catalogue catalogue = shipped_catalogue();
  // The runtime's table when it loads (probed once); tests give their own.
  std::function<const GenAiApi*()> runtime = process_runtime;
  std::shared_ptr<net::HttpClient> http;
  FileWriter writer = write_all;
};

class LocalAi {
 public:
  LocalAi(std::shared_ptr<db::Pool> pool, LocalAiOptions options);
  ~LocalAi();
  LocalAi(const LocalAi&) = delete;
  LocalAi& operator=(const LocalAi&) = delete;

  Status status(db::Session& s);
  // Refusals: unknown_language (422), unknown_choice (422); the download's as listed in start().
  Status set_languages(db::Session& s, const std::vector<std::string>& codes);
  Status set_choice(db::Session& s, const std::string& choice);
  // Checks, records the choice "local_model" and starts the job.
  Status start_download(db::Session& s);
  Status cancel_download(db::Session& s);
  // Cancels and awaits the job, unloads the model and removes every installed and partial model.
  Status delete_model(db::Session& s);

  std::optional<Installed> installed() const;
  bool runtime_available() const;
  bool any_available() const { return options_.catalogue.any_available(); }
  const std::optional<std::filesystem::path>& models_root() const { return options_.models_root; }

  DigestCoordinator& coordinator() { return *coordinator_; }
  void nudge(std::int64_t project_id) { coordinator_->nudge(project_id); }
  // Start-up: every installed folder but the winner removed.
  void sweep_installs();
  // Shutdown: the download cancelled and awaited, the model unloaded.
  void shutdown();
  DownloadJob& job() { return *job_; }

 private:
  std::optional<DigestContext> digest_context(db::Session& s);
  Runtime& runtime();

  std::shared_ptr<db::Pool> pool_;
  LocalAiOptions options_;
  std::unique_ptr<DownloadJob> job_;
  std::unique_ptr<DigestCoordinator> coordinator_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
  // The runtime once made, for the threads that only unload it (the download, the worker).
  std::atomic<Runtime*> made_runtime_{nullptr};
  void unload_runtime(bool only_idle);
};

// The process's service, for readers outside the routes (the status report); null until the
// composition root has made it.
std::shared_ptr<LocalAi> process_local_ai();
void set_process_local_ai(std::shared_ptr<LocalAi> service);
// The process service's installed model id ("{variant}@{revision}"); nullopt without one (or
// before the service exists). With notes::current_digest it tells whether a project's digest is
// the model's current summary.
std::optional<std::string> installed_model_id();
// Asks the digest worker to look at the project on its next tick; any thread, a no-op without
// the service.
void nudge(std::int64_t project_id);

}  // namespace localai
