/*
 * Ties the stored language and choice settings, the model folders on disk, the download job and
 * the on-device runtime into one service. Each action that a route calls changes a setting, the
 * job or the folders and then answers through status(), which reads settings and folders anew.
 * Digests take another path: the coordinator calls digest_context(), which hands out a summariser
 * over one shared Runtime, made on first need. The job and the coordinator unload that runtime
 * through callbacks. Code outside the routes reaches the service through a process-wide weak
 * reference, which has to be set first.
 */
#include "localai/service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/session.h"
#include "settings/store.h"

namespace localai {

namespace {

const core::log::Logger kLog("localai");
using K = core::ErrorKind;

// Always throws, so the code after a failed check can rely on what was checked without a return of
// its own.
[[noreturn]] void refuse(K kind, const char* code, std::string message) { throw core::Error(kind, std::move(message), code); }

// Guards g_instance, which is written at set-up and may be read from several threads.
std::mutex g_instance_mu;
std::weak_ptr<LocalAi> g_instance;

// The separator goes in front of every code but the first: {"de", "en"} gives "de, en" and an
// empty list gives "".
std::string joined(const std::vector<std::string>& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : ", ") + c;
  return out;
}

}  // namespace

// The parse runs with exceptions off, so broken JSON comes back as a discarded value and ends as
// an empty selection instead of an error. Entries that are not strings are skipped one by one, and
// the rest still count.
std::vector<std::string> stored_languages(db::Session& s) {
  auto raw = settings::get_raw(s, kLanguagesKey);
  if (!raw) return {};
  auto j = nlohmann::json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  std::vector<std::string> codes;
  for (const auto& v : j)
    if (v.is_string()) codes.push_back(v.get<std::string>());
  return normalise_languages(codes);
}

// Any other stored text reads as undecided. digest_context() stops only on "digest_only", so an
// undecided user still gets model summaries once a model is installed.
std::optional<std::string> stored_choice(db::Session& s) {
  auto raw = settings::get_raw(s, kChoiceKey);
  if (!raw) return std::nullopt;
  std::string v(core::trim(*raw));
  if (v == "local_model" || v == "digest_only") return v;
  return std::nullopt;
}

// The callbacks capture this, so neither the job nor the coordinator may be used after the service
// is gone. The job's hook unloads the model however recently it was used, while the coordinator's
// only unloads one that has been idle long enough.
LocalAi::LocalAi(std::shared_ptr<db::Pool> pool, LocalAiOptions options)
    : pool_(std::move(pool)), options_(std::move(options)) {
  DownloadOptions d;
  d.http = options_.http;
  d.writer = options_.writer ? options_.writer : FileWriter(write_all);
  d.before_install = [this] { unload_runtime(false); };
  job_ = std::make_unique<DownloadJob>(std::move(d));
  coordinator_ = std::make_unique<DigestCoordinator>(
      pool_, [this](db::Session& s) { return digest_context(s); },
      [this] { unload_runtime(true); });
}

LocalAi::~LocalAi() { shutdown(); }

bool LocalAi::runtime_available() const { return options_.runtime && options_.runtime() != nullptr; }

// Built once, even when several threads ask together. Half the cores go to the decoder, at least
// one: 8 cores give 4 threads, while 1 core, or the 0 that means unknown, gives 0 and is raised to
// 1.
Runtime& LocalAi::runtime() {
  std::call_once(runtime_once_, [this] {
    unsigned cores = std::thread::hardware_concurrency();
    runtime_ = std::make_unique<Runtime>(options_.runtime ? options_.runtime() : nullptr,
                                         static_cast<int>(std::max(1u, cores / 2)));
    // Published only after the object is complete, so unload_runtime() on another thread sees
    // either null or a usable runtime.
    made_runtime_ = runtime_.get();
  });
  return *runtime_;
}

// Reads the atomic pointer instead of calling runtime(), so that unloading never creates a runtime
// just to empty it.
void LocalAi::unload_runtime(bool only_idle) {
  Runtime* r = made_runtime_.load();
  if (!r) return;
  if (only_idle)
    r->unload_if_idle();
  else
    r->unload();
}

std::optional<Installed> LocalAi::installed() const {
  if (!options_.models_root) return std::nullopt;
  return localai::installed(*options_.models_root, options_.catalogue);
}

// The cheap refusals come first, so the runtime is not built until a model is installed and the
// library loads. The summariser keeps a reference to this service's runtime and must not outlive
// the service.
std::optional<DigestContext> LocalAi::digest_context(db::Session& s) {
  if (stored_choice(s) == "digest_only") return std::nullopt;
  auto inst = installed();
  if (!inst || !runtime_available()) return std::nullopt;
  ModelSetup setup;
  setup.model_id = inst->model_id();
  setup.folder = inst->path.string();
  const Variant* v = options_.catalogue.find(inst->variant_id);
  // An installed model whose variant is no longer in the catalogue still works, with the ChatML
  // template.
  setup.chat_template = v ? v->chat_template_or_default() : std::string(kChatMlTemplate);
  DigestContext ctx;
  ctx.summariser = std::make_shared<RuntimeSummariser>(runtime(), std::move(setup));
  ctx.language_hint = joined(stored_languages(s));
  return ctx;
}

// The order of the branches is the priority: a running download hides an installed model, and an
// installed model hides a failed job.
Status LocalAi::status(db::Session& s) {
  Status st;
  JobSnapshot job = job_->snapshot();
  st.runtime_available = runtime_available();
  st.languages_available = languages();
  st.languages = stored_languages(s);
  st.choice = stored_choice(s);
  if (const Variant* v = options_.catalogue.smallest_covering(st.languages))
    st.recommended = Status::Offer{v->id, v->label, v->size_bytes(), v->license};
  if (auto i = installed()) st.installed = Status::InstalledOut{i->variant_id, i->label, i->size_bytes, i->installed_at};
  if (job.state == JobState::Downloading) {
    st.state = "downloading";
    st.progress = Status::Progress{job.bytes_done, job.bytes_total};
  } else if (st.installed) {
    st.state = "installed";
  } else if (job.state == JobState::VerifyFailed || job.state == JobState::Error) {
    st.state = std::string(job_state_name(job.state));
  } else if (!options_.catalogue.any_available()) {
    st.state = "unavailable";
  } else {
    st.state = "not_installed";
  }
  // Set apart from the state, so a failed download beside a working model reports "installed"
  // together with the error.
  if (job.state == JobState::VerifyFailed || job.state == JobState::Error) st.error = job.error;
  return st;
}

// Refuses the whole list if one code is unknown, before anything is stored. The message names each
// unknown code once, in the order of first appearance: {"xx", "yy", "xx"} is reported as "xx, yy".
Status LocalAi::set_languages(db::Session& s, const std::vector<std::string>& codes) {
  std::vector<std::string> unknown;
  for (const auto& c : codes)
    if (!known_language(c) && std::find(unknown.begin(), unknown.end(), c) == unknown.end()) unknown.push_back(c);
  if (!unknown.empty()) refuse(K::Unprocessable, "unknown_language", "Unknown language code(s): " + joined(unknown) + ".");
  nlohmann::json list = normalise_languages(codes);
  settings::put_raw(s, kLanguagesKey, list.dump());
  return status(s);
}

Status LocalAi::set_choice(db::Session& s, const std::string& choice) {
  std::string v(core::trim(choice));
  if (v != "local_model" && v != "digest_only")
    refuse(K::Unprocessable, "unknown_choice", "choice must be one of: digest_only, local_model.");
  settings::put_raw(s, kChoiceKey, v);
  return status(s);
}

// Every refusal comes before the job starts or a setting changes. The first test asks for a live
// thread, not for the downloading state, so a job that has not wound down yet also blocks a new
// one.
Status LocalAi::start_download(db::Session& s) {
  if (job_->snapshot().thread_alive) refuse(K::Conflict, "download_in_progress", "A model download is already running.");
  auto codes = stored_languages(s);
  if (codes.empty()) refuse(K::Unprocessable, "no_languages", "Pick at least one language first.");
  const Variant* v = options_.catalogue.smallest_covering(codes);
  if (!v) refuse(K::Conflict, "catalogue_unpinned", "No verified model covers the selected languages yet.");
  if (!runtime_available())
    refuse(K::Conflict, "runtime_unavailable", "The local model runtime is not available on this installation.");
  if (!options_.models_root) refuse(K::Conflict, "not_file_backed", "There is no data directory to store a model in.");
  job_->start(options_.catalogue, *v, options_.models_root);
  // Written only once start() has returned; if that throws, the earlier choice stays.
  settings::put_raw(s, kChoiceKey, "local_model");
  return status(s);
}

Status LocalAi::cancel_download(db::Session& s) {
  job_->cancel();
  return status(s);
}

// The order matters: the job must have ended before the folders go, or it could write into them
// again, and the model is unloaded before its files are deleted.
Status LocalAi::delete_model(db::Session& s) {
  job_->cancel_and_wait();
  unload_runtime(false);
  if (options_.models_root) localai::remove_all(*options_.models_root);
  return status(s);
}

void LocalAi::sweep_installs() {
  if (options_.models_root) remove_all_but_winner(*options_.models_root, options_.catalogue);
}

// The destructor calls this too, so it has to bear being run twice.
void LocalAi::shutdown() {
  if (job_) job_->cancel_and_wait();
  unload_runtime(false);
}

// The returned pointer keeps the service alive while the caller uses it; null once the last owner
// has let go.
std::shared_ptr<LocalAi> process_local_ai() {
  std::lock_guard lock(g_instance_mu);
  return g_instance.lock();
}

std::optional<std::string> installed_model_id() {
  auto svc = process_local_ai();
  if (!svc) return std::nullopt;
  auto inst = svc->installed();
  if (!inst) return std::nullopt;
  return inst->model_id();
}

void nudge(std::int64_t project_id) {
  if (auto svc = process_local_ai()) svc->nudge(project_id);
}

// Stores a weak reference only, so the caller must keep its own shared_ptr for as long as the
// service is to be found.
void set_process_local_ai(std::shared_ptr<LocalAi> service) {
  std::lock_guard lock(g_instance_mu);
  g_instance = service;
}

}  // namespace localai
