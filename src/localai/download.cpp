/*
 * Fetches a variant's files on a background thread and installs them once each matches its pinned
 * size and hash. start() checks the request before it takes the lock, then hands copies to run(),
 * which calls fetch_file() per file and afterwards moves the staging folder into place. mu_ guards
 * the state, the stored error and the thread handle, while the byte counters and the cancel flag
 * are atomics the worker uses without it. run() reports its result through finish(), where a
 * cancel wins over any other outcome. Partial files survive a cancel and are resumed by a later
 * start.
 */
#include "localai/download.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/error.h"
#include "core/log.h"
#include "localai/store.h"
#include "net/http_client.h"

namespace localai {

namespace {

const core::log::Logger kLog("localai.download");

constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kReadTimeout{60};
constexpr std::size_t kChunk = 1024 * 1024;

using K = core::ErrorKind;

[[noreturn]] void refuse(K kind, const char* code, std::string message) { throw core::Error(kind, std::move(message), code); }

class Sha256 {
 public:
  Sha256() { reset(); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void reset() {
    if (!ctx_) ctx_ = EVP_MD_CTX_new();
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  void update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
  }
  // Ends the digest, so update() must not follow without a reset(). Each byte gives two digits,
  // high half first: 0x3f becomes 3f.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, md, &n) != 1) throw std::runtime_error("SHA-256 failed");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out.push_back(digits[md[i] >> 4]);
      out.push_back(digits[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_ = nullptr;
};

// Feeds a file's bytes to the hash; returns their number.
std::int64_t hash_file(const fs::path& path, Sha256& h) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::system_error(errno, std::generic_category(), "open");
  std::string buf(kChunk, '\0');
  std::int64_t total = 0;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f)) {
    h.update(std::string_view(buf.data(), n));
    total += static_cast<std::int64_t>(n);
  }
  // fread returns 0 both at the end and on an error, so ferror is needed to tell a broken read
  // from a whole file.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw std::system_error(EIO, std::generic_category(), "read");
  return total;
}

struct FileCloser {
  std::FILE* f = nullptr;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
  // Buffered bytes may reach the disk as late as fclose, so a failure there has to be reported,
  // which the destructor does not do. f is cleared before the throw, or the destructor would close
  // the stream a second time.
  void close() {
    if (f && std::fclose(f) != 0) {
      f = nullptr;
      throw std::system_error(errno, std::generic_category(), "close");
    }
    f = nullptr;
  }
};

bool safe_path(const std::string& p) {
  if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
  if (p.find("..") != std::string::npos) return false;
  return !fs::path(p).is_absolute();
}

std::string failure_kind(const std::exception& e) {
  if (const auto* h = dynamic_cast<const net::HttpError*>(&e)) return net::failure_kind_name(h->kind());
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    if (s->code() == std::errc::no_space_on_device || s->code() == std::errc::file_too_large) return "disk_full";
    return "io";
  }
  return "internal";
}

}  // namespace

std::string_view job_state_name(JobState s) {
  switch (s) {
    case JobState::Idle: return "idle";
    case JobState::Downloading: return "downloading";
    case JobState::VerifyFailed: return "verify_failed";
    case JobState::Error: return "error";
  }
  return "idle";
}

void write_all(std::FILE* file, std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw std::system_error(errno ? errno : EIO, std::generic_category(), "write");
}

std::string sha256_file(const fs::path& path) {
  Sha256 h;
  hash_file(path, h);
  return h.hex();
}

DownloadJob::DownloadJob(DownloadOptions options) : options_(std::move(options)) {}

DownloadJob::~DownloadJob() { cancel_and_wait(); }

JobSnapshot DownloadJob::snapshot() const {
  std::lock_guard lock(mu_);
  JobSnapshot s;
  s.state = state_;
  s.error = error_;
  s.bytes_done = bytes_done_.load();
  s.bytes_total = bytes_total_.load();
  s.thread_alive = alive_.load();
  return s;
}

void DownloadJob::start(const Catalogue& catalogue, const Variant& variant, const std::optional<fs::path>& root) {
  if (auto missing = variant.missing_required(); !missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    refuse(K::Unprocessable, "incomplete_variant", "Variant " + variant.id + " lacks " + list + ".");
  }
  if (!root) refuse(K::Conflict, "not_file_backed", "There is no data directory to store a model in.");
  for (const auto& f : variant.files)
    if (!safe_path(f.path)) refuse(K::Unprocessable, "invalid_catalogue", "Refusing catalogue file path '" + f.path + "'.");
  // The whole list is checked before anything starts, so a refused last file does not leave the
  // first ones fetched.
  for (const auto& f : variant.files) {
    std::string url = catalogue.url_for(variant, f);
    if (!catalogue.url_allowed(url))
      refuse(K::Unprocessable, "host_not_allowed", "Download host of '" + url + "' is not allowed.");
  }
  std::lock_guard lock(mu_);
  // A cancelled job keeps refusing until its thread is gone: two threads never share a part file.
  if (alive_.load()) refuse(K::Conflict, "download_in_progress", "A model download is already running.");
  // A finished thread is still joinable, and assigning over a joinable std::thread would call
  // std::terminate. alive_ is false by now, so the join is short.
  if (thread_.joinable()) thread_.join();
  state_ = JobState::Downloading;
  error_.reset();
  cancel_ = false;
  bytes_done_ = 0;
  bytes_total_ = variant.size_bytes();
  alive_ = true;
  thread_ = std::thread([this, catalogue, variant, dir = *root] { run(catalogue, variant, dir); });
}

void DownloadJob::cancel() {
  // The flag comes first: a finish() after this point reports idle, and the result of an earlier
  // one is overwritten below. The worker may still be running, which is why alive_ is left alone.
  cancel_ = true;
  std::lock_guard lock(mu_);
  state_ = JobState::Idle;
  error_.reset();
}

void DownloadJob::cancel_and_wait() {
  cancel();
  wait();
}

void DownloadJob::wait() {
  // The handle is moved out under the lock and joined without it, because the worker needs mu_ in
  // finish() and the two would otherwise deadlock.
  std::thread t;
  {
    std::lock_guard lock(mu_);
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void DownloadJob::finish(JobState state, std::optional<JobError> error) {
  std::lock_guard lock(mu_);
  if (cancel_) {
    state_ = JobState::Idle;
    error_.reset();
  } else {
    state_ = state;
    error_ = std::move(error);
  }
  alive_ = false;
}

void DownloadJob::run(Catalogue catalogue, Variant variant, fs::path root) {
  try {
    fs::path staging = staging_dir(root, variant.id);
    fs::create_directories(staging);
    for (const auto& f : variant.files) {
      if (cancel_) return finish(JobState::Idle, std::nullopt);
      fetch_file(catalogue, variant, f, staging);
      // fetch_file() also returns normally when cancelled, so without this check a half-fetched
      // last file would go on to be installed.
      if (cancel_) return finish(JobState::Idle, std::nullopt);
    }
    if (options_.before_install) options_.before_install();
    fs::path target = install_dir(root, variant.id);
    // A rename onto a non-empty folder fails, so an earlier install of this variant has to go
    // first.
    if (fs::exists(target)) uninstall(target);
    fs::rename(staging, target);
    write_manifest(target, variant, std::chrono::system_clock::now());
    // Other installed folders are removed after the new one is in place, so a download that fails
    // before that leaves them untouched.
    for (const auto& folder : installed_folders(root))
      if (folder != target) uninstall(folder);
    kLog.info("Installed the local model {}", variant.model_id());
    finish(JobState::Idle, std::nullopt);
  } catch (const core::Error& e) {
    bool verify = e.code() == "verify_failed";
    // Errors that follow a cancel are not logged, and finish() drops them in favour of the idle
    // state.
    if (!cancel_) kLog.warning("Model download stopped: {}", e.message());
    finish(verify ? JobState::VerifyFailed : JobState::Error, JobError{e.code(), e.message()});
  } catch (const std::exception& e) {
    std::string kind = failure_kind(e);
    if (!cancel_) kLog.exception("Model download failed", e);
    finish(JobState::Error, JobError{"download_failed", "Download failed (" + kind + ")."});
  }
}

void DownloadJob::fetch_file(const Catalogue& catalogue, const Variant& variant, const ModelFile& file,
                             const fs::path& staging) {
  fs::path final_path = staging / file.path;
  fs::path part = final_path;
  part += ".part";
  fs::create_directories(final_path.parent_path());
  std::error_code ec;
  if (fs::is_regular_file(final_path, ec)) {
    if (static_cast<std::int64_t>(fs::file_size(final_path)) == file.size && sha256_file(final_path) == file.sha256) {
      bytes_done_ += file.size;
      return;
    }
    fs::remove(final_path);
  }
  if (fs::is_regular_file(part, ec) && static_cast<std::int64_t>(fs::file_size(part)) > file.size) fs::remove(part);

  Sha256 hash;
  std::int64_t offset = 0;
  // Hashing what is already on disk lets the digest go on from there. With a pinned size of 1000
  // and a part of 400 bytes, offset is 400, the request asks for bytes=400- and progress starts
  // 400 higher. With all 1000 present the request is skipped and just the check remains.
  if (fs::is_regular_file(part, ec)) offset = hash_file(part, hash);
  bytes_done_ += offset;
  std::int64_t written = offset;

  auto fail_verify = [&] {
    // The removal error is dropped so that the mismatch is what gets reported. With the part gone,
    // the next attempt starts from zero.
    std::error_code rm;
    fs::remove(part, rm);
    refuse(K::Conflict, "verify_failed", file.path + " did not match its pinned SHA-256 and was deleted.");
  };

  if (offset < file.size) {
    FileCloser out{std::fopen(part.c_str(), "ab")};
    if (!out.f) throw std::system_error(errno, std::generic_category(), "open");
    net::HttpRequest req;
    req.url = catalogue.url_for(variant, file);
    if (offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    req.follow_redirects = true;
    req.https_only = true;
    req.connect_timeout = kConnectTimeout;
    req.read_timeout = kReadTimeout;
    req.max_body_bytes = static_cast<std::size_t>(-1);
    req.cancel = &cancel_;
    bool oversize = false;
    std::string pending;
    pending.reserve(kChunk);
    auto flush = [&] {
      options_.writer(out.f, pending);
      hash.update(pending);
      bytes_done_ += static_cast<std::int64_t>(pending.size());
      pending.clear();
    };
    net::StreamHandler h;
    h.on_head = [&](int status, const net::HeaderMap& headers) {
      if (status == 206) {
        std::string range;
        if (auto it = headers.find("Content-Range"); it != headers.end()) range = it->second;
        std::string expected = "bytes " + std::to_string(offset) + "-";
        // The header must begin with the offset asked for, so for 400 with "bytes 400-". Appending
        // any other range would corrupt the part file.
        if (range.rfind(expected, 0) != 0)
          refuse(K::BadGateway, "download_failed",
                 file.path + ": 206 with Content-Range '" + range + "', expected offset " + std::to_string(offset) + ".");
        return true;
      }
      if (status == 200) {
        if (offset > 0) {
          // The server sends the whole file: start it again.
          out.f = std::freopen(part.c_str(), "wb", out.f);
          if (!out.f) throw std::system_error(errno, std::generic_category(), "reopen");
          // Progress is taken back while offset still holds the old value; the hash and written
          // then restart along with the emptied file.
          bytes_done_ -= offset;
          hash.reset();
          offset = 0;
          written = 0;
        }
        return true;
      }
      refuse(K::BadGateway, "download_failed", file.path + ": HTTP " + std::to_string(status) + ".");
    };
    h.on_data = [&](std::string_view data) {
      // written includes bytes still pending, so the limit acts before they reach the disk: at
      // size 1000 with 900 written, a block of 200 is turned away whole.
      if (written + static_cast<std::int64_t>(data.size()) > file.size) {
        oversize = true;
        return false;
      }
      written += static_cast<std::int64_t>(data.size());
      pending.append(data);
      if (pending.size() >= kChunk) flush();
      return !cancel_.load();
    };
    net::StreamResult r;
    try {
      r = options_.http->stream(req, h);
    } catch (...) {
      // What arrived stays for a resume.
      if (!pending.empty() && out.f) {
        try {
          flush();
        } catch (...) {
        }
      }
      throw;
    }
    if (!pending.empty()) flush();
    std::fflush(out.f);
    out.close();
    // After a cancel the part stays unchecked, since it is probably short and a mismatch would
    // delete what a resume can use.
    if (cancel_) return;
    if (oversize) fail_verify();
  }
  if (static_cast<std::int64_t>(fs::file_size(part)) != file.size || hash.hex() != file.sha256) fail_verify();
  // The file gets its final name after the check, so a name without .part marks a file that
  // matched.
  fs::rename(part, final_path);
}

}  // namespace localai
