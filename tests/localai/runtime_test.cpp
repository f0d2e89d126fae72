// The runtime loader's call sequence against a fake table of the runtime's calls: loading through
// the configuration overlay (or straight from the folder), greedy generation bounded by the
// context, only the new tokens decoded, the prompt cut to fit, errors mapped to their kind, and
// the one loaded model kept, replaced and unloaded when idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "localai/catalogue.h"
#include "localai/runtime.h"

namespace {

using localai::GenAiApi;

// The fake runtime's state; the table's plain functions reach it through this pointer.
struct Fake {
  // Names are pushed in call order, but not by every function: those for sequences, parameters and
  // token steps leave no entry, so tests that compare the start of this list count only the calls
  // that do.
  std::vector<std::string> calls;
  std::string overlay;
  bool config_fails = false;
  bool step_fails = false;
  int chars_per_token = 4;
  // The generator reports itself done after this many steps. Three is far below the 320-token
  // limit, so generation here ends because the generator is done and not because it ran out of
  // room.
  std::size_t new_tokens = 3;
  std::vector<std::size_t> encoded_lengths;  // prompt characters per encode
  std::vector<std::int32_t> sequence;        // the generator's tokens
  std::size_t max_length = 0;
  bool do_sample = true;
  std::size_t decoded_from = 0;
  std::size_t decoded_count = 0;
  int results_destroyed = 0;
  // Both ways of creating a model add one and destroying one subtracts one, so a replaced model
  // that was not freed would show as 2.
  int models_alive = 0;
  std::size_t pending_input = 0;
  int steps = 0;
};
// The table's functions use this without a null check, so they may run only between the fixture's
// constructor and the end of its destructor.
Fake* g = nullptr;

// Handles are just distinct addresses in this array; the fake does not read what lies behind them.
int handle_storage[8];
void* H(int i) { return &handle_storage[i]; }
// The error result is the message pointer itself, which result_get_error casts back. Callers pass
// string literals, so the text stays valid even after destroy_result. The log gets an entry such
// as "error:no config".
void* fail(const char* what) {
  g->calls.push_back(std::string("error:") + what);
  return const_cast<char*>(what);
}

// A null return means success, and a non-null one is an error result for the caller to read and
// destroy. Handles come back through the out parameter.
GenAiApi fake_table() {
  GenAiApi a;
  a.result_get_error = [](void* r) -> const char* { return static_cast<const char*>(r); };
  a.destroy_result = [](void*) { ++g->results_destroyed; };
  a.create_config = [](const char*, void** out) -> void* {
    g->calls.push_back("create_config");
    if (g->config_fails) return fail("no config");
    *out = H(0);
    return nullptr;
  };
  a.config_overlay = [](void*, const char* json) -> void* {
    g->calls.push_back("config_overlay");
    g->overlay = json;
    return nullptr;
  };
  a.create_model_from_config = [](void*, void** out) -> void* {
    g->calls.push_back("create_model_from_config");
    ++g->models_alive;
    *out = H(1);
    return nullptr;
  };
  a.destroy_config = [](void*) { g->calls.push_back("destroy_config"); };
  a.create_model = [](const char*, void** out) -> void* {
    g->calls.push_back("create_model");
    ++g->models_alive;
    *out = H(1);
    return nullptr;
  };
  a.destroy_model = [](void*) {
    g->calls.push_back("destroy_model");
    --g->models_alive;
  };
  a.create_tokenizer = [](void*, void** out) -> void* {
    g->calls.push_back("create_tokenizer");
    *out = H(2);
    return nullptr;
  };
  a.destroy_tokenizer = [](void*) { g->calls.push_back("destroy_tokenizer"); };
  a.create_sequences = [](void** out) -> void* {
    *out = H(3);
    return nullptr;
  };
  a.destroy_sequences = [](void*) {};
  a.tokenizer_encode = [](void*, const char* text, void*) -> void* {
    std::size_t n = std::string(text).size();
    g->encoded_lengths.push_back(n);
    // Rounds up, as a partly filled token still takes a place: 5 characters at 4 per token give (5
    // + 3) / 4 = 2.
    g->pending_input = (n + g->chars_per_token - 1) / g->chars_per_token;
    return nullptr;
  };
  a.sequences_count = [](void*, std::size_t) { return g->pending_input; };
  a.create_generator_params = [](void*, void** out) -> void* {
    *out = H(4);
    return nullptr;
  };
  a.destroy_generator_params = [](void*) {};
  a.params_set_number = [](void*, const char* name, double v) -> void* {
    if (std::string(name) == "max_length") g->max_length = static_cast<std::size_t>(v);
    return nullptr;
  };
  a.params_set_bool = [](void*, const char* name, bool v) -> void* {
    if (std::string(name) == "do_sample") g->do_sample = v;
    return nullptr;
  };
  a.create_generator = [](void*, void*, void** out) -> void* {
    g->calls.push_back("create_generator");
    *out = H(5);
    return nullptr;
  };
  a.destroy_generator = [](void*) { g->calls.push_back("destroy_generator"); };
  a.generator_append_sequences = [](void*, void*) -> void* {
    // Prompt tokens are all 7 and generated ones start at 101, so the two parts can be told apart.
    // Resetting the steps lets one fake serve several summaries in a row.
    g->sequence.assign(g->pending_input, 7);
    g->steps = 0;
    return nullptr;
  };
  a.generator_is_done = [](void*) { return static_cast<std::size_t>(g->steps) >= g->new_tokens; };
  a.generator_next_token = [](void*) -> void* {
    // Fails before the step is counted, so the sequence still holds just the prompt.
    if (g->step_fails) return fail("step failed");
    ++g->steps;
    g->sequence.push_back(100 + g->steps);
    return nullptr;
  };
  a.generator_sequence_count = [](void*, std::size_t) { return g->sequence.size(); };
  a.generator_sequence_data = [](void*, std::size_t) -> const std::int32_t* { return g->sequence.data(); };
  a.tokenizer_decode = [](void*, const std::int32_t* tokens, std::size_t count, const char** out) -> void* {
    // The offset is found by pointer subtraction, so the caller must pass a pointer into the
    // sequence itself. With 20 prompt tokens, decoding from the first new one records 20.
    g->decoded_from = static_cast<std::size_t>(tokens - g->sequence.data());
    g->decoded_count = count;
    *out = "  The summary.\n";
    return nullptr;
  };
  a.destroy_string = [](const char*) { g->calls.push_back("destroy_string"); };
  return a;
}

class RuntimeCalls : public ::testing::Test {
 protected:
  // The 4 is the thread count that turns up in the overlay. The clock reads the member at the time
  // of each call, so a test moves time by assigning to it. g is set after the runtime is built, so
  // building it must not reach the recording functions.
  RuntimeCalls() : api(fake_table()), runtime(&api, 4, [this] { return now; }) { g = &fake; }
  ~RuntimeCalls() override {
    // Members are destroyed after this body has run. A model still loaded then would be released
    // through a null g, so it is unloaded first.
    runtime.unload();
    g = nullptr;
  }
  localai::ModelSetup setup(const std::string& id = "tiny@r1") {
    return {id, "/models/tiny", std::string(localai::kChatMlTemplate)};
  }
  Fake fake;
  GenAiApi api;
  double now = 0.0;
  localai::Runtime runtime;
};

TEST_F(RuntimeCalls, LoadsThroughTheOverlayAndGeneratesGreedilyDecodingOnlyTheNewTokens) {
  // The fake decodes to text with leading spaces and a trailing newline, so this match also shows
  // that the result is trimmed.
  EXPECT_EQ(runtime.summarise(setup(), "", "NEW: [general] A", "en"), "The summary.");
  EXPECT_EQ(fake.overlay, R"({"model":{"decoder":{"session_options":{"intra_op_num_threads":4}}}})");
  const std::vector<std::string> load = {"create_config", "config_overlay", "create_model_from_config", "destroy_config",
                                         "create_tokenizer", "create_generator"};
  EXPECT_EQ(std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 6), load);
  // The sequence ends as the prompt followed by the new tokens, so taking off the new ones leaves
  // the prompt's length.
  std::size_t n_in = fake.sequence.size() - fake.new_tokens;
  // The limit handed to the generator counts prompt and output together, hence the prompt's length
  // plus 320.
  EXPECT_EQ(fake.max_length, n_in + 320);
  EXPECT_FALSE(fake.do_sample);
  EXPECT_EQ(fake.decoded_from, n_in);
  EXPECT_EQ(fake.decoded_count, fake.new_tokens);
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "destroy_string"), 1);  // the decoded text is freed
  EXPECT_EQ(fake.calls.back(), "destroy_generator");
  EXPECT_EQ(runtime.loaded_model(), "tiny@r1");

  // The same model stays loaded; another one replaces it.
  runtime.summarise(setup(), "x", "y", "");
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "create_model_from_config"), 1);
  runtime.summarise(setup("other@r2"), "x", "y", "");
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "destroy_model"), 1);
  EXPECT_EQ(fake.models_alive, 1);
  EXPECT_EQ(runtime.loaded_model(), "other@r2");
}

TEST_F(RuntimeCalls, AFolderWithoutAUsableConfigurationIsOpenedDirectly) {
  fake.config_fails = true;
  runtime.summarise(setup(), "", "b", "");
  // No destroy_config follows the error, because no configuration was created. The failed call is
  // survivable, yet its result must still be destroyed once.
  EXPECT_EQ(std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 4),
            (std::vector<std::string>{"create_config", "error:no config", "create_model", "create_tokenizer"}));
  EXPECT_EQ(fake.results_destroyed, 1);
}

TEST_F(RuntimeCalls, APromptTooLongForTheContextKeepsTheFirstPartOfTheBatch) {
  // One character per token makes the encoded lengths below equal to token counts.
  fake.chars_per_token = 1;
  std::string batch(3000, 'n');
  runtime.summarise(setup(), "", batch, "");
  // Each try keeps 85 % of the batch until the prompt and 320 new tokens fit into 2,048 tokens.
  ASSERT_GE(fake.encoded_lengths.size(), 3u);
  for (std::size_t i = 0; i + 1 < fake.encoded_lengths.size(); ++i)
    EXPECT_GT(fake.encoded_lengths[i] + 320, 2048u) << i;
  EXPECT_LE(fake.encoded_lengths.back() + 320, 2048u);
  // The rest of the prompt stays the same on every try, so it can be measured once from the first
  // one.
  std::size_t overhead = fake.encoded_lengths[0] - 3000;
  std::size_t kept = 3000;
  // Whole-number division rounds down at each step, so the factor must be applied step by step:
  // 3000, 2550, 2167, 1841.
  for (std::size_t i = 1; i < fake.encoded_lengths.size(); ++i) kept = kept * 85 / 100;
  EXPECT_EQ(fake.encoded_lengths.back(), overhead + kept);

  // A batch under 200 characters is sent as it is, however long the rest of the prompt.
  fake.encoded_lengths.clear();
  // The 2,500 characters alone are past the 2,048 limit, so a longer batch would be cut and
  // encoded again. A single encode shows that no cut was tried.
  runtime.summarise(setup(), std::string(2500, 'p'), std::string(199, 'b'), "");
  EXPECT_EQ(fake.encoded_lengths.size(), 1u);
}

TEST_F(RuntimeCalls, AFailedCallEndsWithItsKindAndNoLeakedResult) {
  fake.step_fails = true;
  try {
    runtime.summarise(setup(), "", "b", "");
    ADD_FAILURE() << "no error";
  } catch (const notes::InferenceError& e) {
    EXPECT_EQ(e.kind(), "generate");
    EXPECT_STREQ(e.what(), "step failed");
  }
  EXPECT_EQ(fake.results_destroyed, 1);
  EXPECT_EQ(fake.calls.back(), "destroy_generator");

  localai::Runtime none(nullptr, 1);
  try {
    none.summarise(setup(), "", "b", "");
    ADD_FAILURE() << "no error";
  } catch (const notes::InferenceError& e) {
    EXPECT_EQ(e.kind(), "unavailable");
  }
}

TEST_F(RuntimeCalls, AnIdleModelIsUnloadedAfterTenMinutes) {
  now = 100.0;
  runtime.summarise(setup(), "", "b", "");
  // The model was last used at 100, so this is 599 seconds idle. At 700 it is exactly 600, and the
  // limit itself already counts as idle.
  now = 699.0;
  EXPECT_FALSE(runtime.unload_if_idle());
  now = 700.0;
  EXPECT_TRUE(runtime.unload_if_idle());
  EXPECT_FALSE(runtime.loaded_model());
  EXPECT_EQ(fake.models_alive, 0);
  // The model is the last thing released, after the tokenizer made from it.
  EXPECT_EQ(fake.calls.back(), "destroy_model");
  EXPECT_FALSE(runtime.unload_if_idle());
}

TEST(RuntimeLibrary, ALibraryWithoutTheRuntimesCallsDoesNotCountAsTheRuntime) {
  // The C library can be opened but lacks the needed calls, while the next name cannot be opened
  // at all. Both must end as no runtime.
  EXPECT_FALSE(localai::load_runtime_library("libc.so.6"));
  EXPECT_FALSE(localai::load_runtime_library("libquorvin-no-such-runtime.so"));
  EXPECT_EQ(localai::fill_template("<s>{system}|{user}</s>", "S", "U"), "<s>S|U</s>");
}

}  // namespace
