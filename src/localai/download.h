#pragma once
// The model download: one job per process, on a thread of its own. Files are fetched over https
// into the staging folder (resuming a partial file with a Range request), checked against their
// pinned size and SHA-256, and the staging folder becomes the install folder with its manifest
// written last. The routes read the job's progress while it runs.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "localai/catalogue.h"

namespace net {
class HttpClient;
}

namespace localai {

enum class JobState { Idle, Downloading, VerifyFailed, Error };
std::string_view job_state_name(JobState s);  // "idle", "downloading", "verify_failed", "error"

struct JobError {
  std::string code;
  std::string message;
};

struct JobSnapshot {
  JobState state = JobState::Idle;
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  std::optional<JobError> error;
  bool thread_alive = false;  // a cancelled job's thread may still be letting go of its files
};

// Appends bytes to an open file; throws std::system_error when it cannot (a full disk).
using FileWriter = std::function<void(std::FILE* file, std::string_view bytes)>;
void write_all(std::FILE* file, std::string_view bytes);

struct DownloadOptions {
  std::shared_ptr<net::HttpClient> http;
  FileWriter writer = write_all;
  // Runs before the new folder is moved into place (unloads the loaded model).
  std::function<void()> before_install;
};

class DownloadJob {
 public:
  explicit DownloadJob(DownloadOptions options);
  ~DownloadJob();  // cancels and waits
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  JobSnapshot snapshot() const;
  // Checks the variant and its addresses, then starts the thread. Refusals are core::Error with
  // their code: download_in_progress, incomplete_variant, not_file_backed, invalid_catalogue,
  // host_not_allowed.
  void start(const Catalogue& catalogue, const Variant& variant, const std::optional<std::filesystem::path>& root);
  // Sets the cancel flag, shows the job idle and clears a stored error; partial files stay.
  void cancel();
  // Cancels and waits until the thread has let go of its files.
  void cancel_and_wait();
  // Waits for the thread to end (tests, shutdown).
  void wait();

 private:
  void run(Catalogue catalogue, Variant variant, std::filesystem::path root);
  void fetch_file(const Catalogue& catalogue, const Variant& variant, const ModelFile& file,
                  const std::filesystem::path& staging);
  void finish(JobState state, std::optional<JobError> error);

  DownloadOptions options_;
  mutable std::mutex mu_;
  JobState state_ = JobState::Idle;
  std::optional<JobError> error_;
  std::atomic<std::int64_t> bytes_done_{0};
  std::atomic<std::int64_t> bytes_total_{0};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> alive_{false};
  std::thread thread_;
};

// Lower-case hex SHA-256 of a file's bytes.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace localai
