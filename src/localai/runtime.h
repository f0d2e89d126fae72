#pragma once
// The on-device model runtime, loaded lazily from its shared library by dlopen through a table of
// function pointers of this project's own (flat C functions over opaque handles). One model is
// kept loaded, keyed by model id; every generation holds the runtime's lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "notes/digests.h"

namespace localai {

inline constexpr int kMaxNewTokens = 320;
inline constexpr int kContextTokens = 2048;
inline constexpr double kIdleUnloadSeconds = 600.0;

// The runtime's calls as this project uses them. Every call that answers a result handle answers
// null on success; a non-null result carries an error text and must be destroyed.
struct GenAiApi {
  using Handle = void*;
  using Result = void*;
  const char* (*result_get_error)(Result) = nullptr;
  void (*destroy_result)(Result) = nullptr;
  Result (*create_config)(const char* folder, Handle* out) = nullptr;
  Result (*config_overlay)(Handle config, const char* json) = nullptr;
  Result (*create_model_from_config)(Handle config, Handle* out) = nullptr;
  void (*destroy_config)(Handle) = nullptr;
  Result (*create_model)(const char* folder, Handle* out) = nullptr;
  void (*destroy_model)(Handle) = nullptr;
  Result (*create_tokenizer)(Handle model, Handle* out) = nullptr;
  void (*destroy_tokenizer)(Handle) = nullptr;
  Result (*create_sequences)(Handle* out) = nullptr;
  void (*destroy_sequences)(Handle) = nullptr;
  Result (*tokenizer_encode)(Handle tokenizer, const char* text, Handle sequences) = nullptr;
  std::size_t (*sequences_count)(Handle sequences, std::size_t index) = nullptr;
  Result (*create_generator_params)(Handle model, Handle* out) = nullptr;
  void (*destroy_generator_params)(Handle) = nullptr;
  Result (*params_set_number)(Handle params, const char* name, double value) = nullptr;
  Result (*params_set_bool)(Handle params, const char* name, bool value) = nullptr;
  Result (*create_generator)(Handle model, Handle params, Handle* out) = nullptr;
  void (*destroy_generator)(Handle) = nullptr;
  Result (*generator_append_sequences)(Handle generator, Handle sequences) = nullptr;
  bool (*generator_is_done)(Handle generator) = nullptr;
  Result (*generator_next_token)(Handle generator) = nullptr;
  std::size_t (*generator_sequence_count)(Handle generator, std::size_t index) = nullptr;
  const std::int32_t* (*generator_sequence_data)(Handle generator, std::size_t index) = nullptr;
  Result (*tokenizer_decode)(Handle tokenizer, const std::int32_t* tokens, std::size_t count, const char** out) = nullptr;
  void (*destroy_string)(const char*) = nullptr;
};

// The library's file name as the loader asks for it.
inline constexpr const char* kRuntimeLibrary = "libonnxruntime-genai.so";

// Opens the library and resolves every call; nullopt when it does not load or a call is missing.
std::optional<GenAiApi> load_runtime_library(const char* file = kRuntimeLibrary);
// Whether the runtime loads, probed once per process; the table when it does.
const GenAiApi* process_runtime();
bool runtime_available();

// The prompt a chat template makes of a system and a user prompt.
std::string fill_template(std::string_view chat_template, std::string_view system, std::string_view user);

struct ModelSetup {
  std::string model_id;
  std::string folder;
  std::string chat_template;
};

class Runtime {
 public:
  // `api` null: every call fails as "unavailable". `threads`: the decoder's intra-op threads.
  Runtime(const GenAiApi* api, int threads, std::function<double()> monotonic = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Under the lock: loads the model when needed, fits the prompt into the context (keeping the
  // first 85 % of the batch while it is too long and at least 200 characters), generates greedily
  // and answers the new tokens decoded and trimmed. Throws notes::InferenceError.
  std::string summarise(const ModelSetup& setup, std::string_view previous, std::string_view batch,
                        std::string_view language_hint);
  void unload();
  // Unloads a model unused for the idle time when the lock is free; true when it did.
  bool unload_if_idle();
  std::optional<std::string> loaded_model() const;

 private:
  struct Loaded;
  void load(const ModelSetup& setup);
  std::size_t count_tokens(const std::string& prompt, void** sequences_out);
  void check(void* result, const char* kind);
  void release();

  const GenAiApi* api_;
  int threads_;
  std::function<double()> monotonic_;
  mutable std::mutex mu_;
  std::unique_ptr<Loaded> loaded_;
  double last_use_ = 0.0;
};

// The summariser of the installed model on the process runtime.
class RuntimeSummariser final : public notes::Summariser {
 public:
  RuntimeSummariser(Runtime& runtime, ModelSetup setup) : runtime_(runtime), setup_(std::move(setup)) {}
  std::string model_id() const override { return setup_.model_id; }
  std::string summarise(std::string_view previous, std::string_view batch, std::string_view language_hint) override {
    return runtime_.summarise(setup_, previous, batch, language_hint);
  }

 private:
  Runtime& runtime_;
  ModelSetup setup_;
};

}  // namespace localai
