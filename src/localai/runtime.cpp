/*
 * Loads the model runtime as a shared library and runs one summary at a time per Runtime.
 * process_runtime() tries the library once per process; a Runtime works through a table of its
 * functions. summarise() loads the model unless it is already there, shrinks the batch to make the
 * prompt fit, then generates and decodes the reply. mu_ is held for that whole run, so unload()
 * and loaded_model() wait for it, while unload_if_idle() gives up at once. load(), count_tokens()
 * and release() take no lock and rely on their caller to hold it.
 */
#include "localai/runtime.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "notes/text.h"

namespace localai {

namespace {

const core::log::Logger kLog("localai.runtime");

template <class F>
bool resolve(void* lib, const char* name, F& slot) {
  void* sym = dlsym(lib, name);
  if (!sym) return false;
  slot = reinterpret_cast<F>(sym);
  return true;
}

// RAII for a handle of the runtime.
struct Owned {
  void* h = nullptr;
  void (*destroy)(void*) = nullptr;
  Owned() = default;
  Owned(void* handle, void (*d)(void*)) : h(handle), destroy(d) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // The source is left with a null handle, so a single Owned destroys it.
  Owned(Owned&& o) noexcept : h(std::exchange(o.h, nullptr)), destroy(o.destroy) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      if (h && destroy) destroy(h);
      h = std::exchange(o.h, nullptr);
      destroy = o.destroy;
    }
    return *this;
  }
  ~Owned() {
    if (h && destroy) destroy(h);
  }
};

}  // namespace

std::optional<GenAiApi> load_runtime_library(const char* file) {
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  GenAiApi a;
  // All or nothing: one missing function rejects the library, so a table returned from here has
  // each of these entries filled.
  bool ok = resolve(lib, "OgaResultGetError", a.result_get_error) && resolve(lib, "OgaDestroyResult", a.destroy_result) &&
            resolve(lib, "OgaCreateConfig", a.create_config) && resolve(lib, "OgaConfigOverlay", a.config_overlay) &&
            resolve(lib, "OgaCreateModelFromConfig", a.create_model_from_config) &&
            resolve(lib, "OgaDestroyConfig", a.destroy_config) && resolve(lib, "OgaCreateModel", a.create_model) &&
            resolve(lib, "OgaDestroyModel", a.destroy_model) && resolve(lib, "OgaCreateTokenizer", a.create_tokenizer) &&
            resolve(lib, "OgaDestroyTokenizer", a.destroy_tokenizer) &&
            resolve(lib, "OgaCreateSequences", a.create_sequences) &&
            resolve(lib, "OgaDestroySequences", a.destroy_sequences) &&
            resolve(lib, "OgaTokenizerEncode", a.tokenizer_encode) &&
            resolve(lib, "OgaSequencesGetSequenceCount", a.sequences_count) &&
            resolve(lib, "OgaCreateGeneratorParams", a.create_generator_params) &&
            resolve(lib, "OgaDestroyGeneratorParams", a.destroy_generator_params) &&
            resolve(lib, "OgaGeneratorParamsSetSearchNumber", a.params_set_number) &&
            resolve(lib, "OgaGeneratorParamsSetSearchBool", a.params_set_bool) &&
            resolve(lib, "OgaCreateGenerator", a.create_generator) &&
            resolve(lib, "OgaDestroyGenerator", a.destroy_generator) &&
            resolve(lib, "OgaGenerator_AppendTokenSequences", a.generator_append_sequences) &&
            resolve(lib, "OgaGenerator_IsDone", a.generator_is_done) &&
            resolve(lib, "OgaGenerator_GenerateNextToken", a.generator_next_token) &&
            resolve(lib, "OgaGenerator_GetSequenceCount", a.generator_sequence_count) &&
            resolve(lib, "OgaGenerator_GetSequenceData", a.generator_sequence_data) &&
            resolve(lib, "OgaTokenizerDecode", a.tokenizer_decode) && resolve(lib, "OgaDestroyString", a.destroy_string);
  if (!ok) {
    dlclose(lib);
    return std::nullopt;
  }
  // The library stays loaded for the life of the process.
  return a;
}

const GenAiApi* process_runtime() {
  static std::once_flag once;
  static std::optional<GenAiApi> api;
  // A failed load is remembered too, so a library installed later is not seen until the process
  // restarts.
  std::call_once(once, [] {
    api = load_runtime_library();
    kLog.info("On-device model runtime {}", api ? "loaded" : "is not available on this installation");
  });
  return api ? &*api : nullptr;
}

bool runtime_available() { return process_runtime() != nullptr; }

std::string fill_template(std::string_view chat_template, std::string_view system, std::string_view user) {
  std::string out;
  std::size_t i = 0;
  // One pass over the template, so a {user} inside the inserted text stays as it is. Replacing in
  // two rounds would expand it: a system text that mentions {user} would get the user prompt
  // pasted in.
  while (i < chat_template.size()) {
    if (chat_template.compare(i, 8, "{system}") == 0) {
      out += system;
      i += 8;
    } else if (chat_template.compare(i, 6, "{user}") == 0) {
      out += user;
      i += 6;
    } else {
      out += chat_template[i++];
    }
  }
  return out;
}

// Members are destroyed in reverse order, so the tokenizer goes before the model it was made from.
struct Runtime::Loaded {
  std::string model_id;
  Owned model;
  Owned tokenizer;
};

Runtime::Runtime(const GenAiApi* api, int threads, std::function<double()> monotonic)
    : api_(api), threads_(threads < 1 ? 1 : threads), monotonic_(std::move(monotonic)) {
  if (!monotonic_) monotonic_ = [] { return core::clock().monotonic(); };
}

Runtime::~Runtime() { unload(); }

// Turns a failed call into an InferenceError; a null result means success. It takes over the
// result and copies the message out before destroying it, so callers have nothing to free.
void Runtime::check(void* result, const char* kind) {
  if (!result) return;
  std::string message = api_->result_get_error ? std::string(api_->result_get_error(result) ? api_->result_get_error(result) : "") : "";
  api_->destroy_result(result);
  throw notes::InferenceError(kind, message);
}

void Runtime::load(const ModelSetup& setup) {
  if (loaded_ && loaded_->model_id == setup.model_id) return;
  // The old model goes before the new one is created, so this Runtime does not hold two at once.
  // If loading then throws, loaded_ stays empty and the next call tries again.
  release();
  auto l = std::make_unique<Loaded>();
  l->model_id = setup.model_id;
  void* model = nullptr;
  // Through the configuration with the decoder's thread count, else straight from the folder.
  void* config = nullptr;
  void* r = api_->create_config(setup.folder.c_str(), &config);
  if (!r && config) {
    Owned cfg(config, api_->destroy_config);
    std::string overlay = R"({"model":{"decoder":{"session_options":{"intra_op_num_threads":)" +
                          std::to_string(threads_) + "}}}}";
    r = api_->config_overlay(config, overlay.c_str());
    if (!r) r = api_->create_model_from_config(config, &model);
  }
  // A failure on the way through the configuration is discarded rather than thrown; the plain load
  // below then decides whether the model can be used.
  if (r) {
    api_->destroy_result(r);
    model = nullptr;
    check(api_->create_model(setup.folder.c_str(), &model), "load");
  }
  l->model = Owned(model, api_->destroy_model);
  void* tok = nullptr;
  check(api_->create_tokenizer(model, &tok), "load");
  l->tokenizer = Owned(tok, api_->destroy_tokenizer);
  // Stored last, so a tokenizer failure frees the model through l and leaves nothing half loaded.
  loaded_ = std::move(l);
}

std::size_t Runtime::count_tokens(const std::string& prompt, void** sequences_out) {
  void* seq = nullptr;
  check(api_->create_sequences(&seq), "tokenize");
  // Guards seq while encoding can throw; on success ownership passes to the caller through
  // sequences_out.
  Owned owned(seq, api_->destroy_sequences);
  check(api_->tokenizer_encode(loaded_->tokenizer.h, prompt.c_str(), seq), "tokenize");
  std::size_t n = api_->sequences_count(seq, 0);
  *sequences_out = std::exchange(owned.h, nullptr);
  return n;
}

std::string Runtime::summarise(const ModelSetup& setup, std::string_view previous, std::string_view batch,
                               std::string_view language_hint) {
  if (!api_) throw notes::InferenceError("unavailable", "the runtime is not available");
  std::lock_guard lock(mu_);
  load(setup);
  std::string text(batch);
  void* seq = nullptr;
  std::size_t n_in = 0;
  while (true) {
    std::string prompt = fill_template(setup.chat_template, notes::digest_system_prompt(),
                                       notes::digest_user_prompt(previous, text, language_hint));
    if (seq) api_->destroy_sequences(seq);
    seq = nullptr;
    n_in = count_tokens(prompt, &seq);
    std::size_t chars = core::code_points(text);
    // Prompt and reply share the context, so room for kMaxNewTokens is kept free. Each further
    // round asks for 85 percent of the batch, rounded down: 1000 code points become 850, then 722,
    // then 613. The previous digest is not shortened, and below 200 code points the loop ends
    // whatever the token count.
    if (n_in + kMaxNewTokens <= static_cast<std::size_t>(kContextTokens) || chars < 200) break;
    text = std::string(core::cut(text, chars * 85 / 100));
  }
  Owned sequences(seq, api_->destroy_sequences);
  void* params = nullptr;
  check(api_->create_generator_params(loaded_->model.h, &params), "generate");
  Owned p(params, api_->destroy_generator_params);
  // The limit covers the prompt as well as the reply, hence the sum; kMaxNewTokens alone would
  // leave a long prompt no room.
  check(api_->params_set_number(params, "max_length", static_cast<double>(n_in + kMaxNewTokens)), "generate");
  check(api_->params_set_bool(params, "do_sample", false), "generate");
  void* gen = nullptr;
  check(api_->create_generator(loaded_->model.h, params, &gen), "generate");
  Owned g(gen, api_->destroy_generator);
  check(api_->generator_append_sequences(gen, seq), "generate");
  while (!api_->generator_is_done(gen)) check(api_->generator_next_token(gen), "generate");
  std::size_t total = api_->generator_sequence_count(gen, 0);
  const std::int32_t* data = api_->generator_sequence_data(gen, 0);
  std::string out;
  // The sequence starts with the prompt, so the reply begins at index n_in: with 1000 prompt
  // tokens and a total of 1080, the last 80 are decoded. With nothing generated the result is
  // empty.
  if (total > n_in && data) {
    const char* decoded = nullptr;
    check(api_->tokenizer_decode(loaded_->tokenizer.h, data + n_in, total - n_in, &decoded), "decode");
    if (decoded) {
      out = decoded;
      api_->destroy_string(decoded);
    }
  }
  // Idle time counts from the end of a run, so a long generation is not taken for idleness.
  last_use_ = monotonic_();
  return std::string(notes::text::trim(out));
}

void Runtime::release() { loaded_.reset(); }

void Runtime::unload() {
  std::lock_guard lock(mu_);
  release();
}

bool Runtime::unload_if_idle() {
  // Trying the lock keeps the caller from waiting out a generation; a held lock is treated as a
  // model in use.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || !loaded_) return false;
  if (monotonic_() - last_use_ < kIdleUnloadSeconds) return false;
  release();
  return true;
}

std::optional<std::string> Runtime::loaded_model() const {
  std::lock_guard lock(mu_);
  if (!loaded_) return std::nullopt;
  return loaded_->model_id;
}

}  // namespace localai
