#pragma once
// What the LLM clients take from the installation: time-outs, the Ollama defaults and the shared
// HTTP client. Built once at start-up from the environment (config_from_env) and installed with
// configure(); tests install their own.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace net {
class HttpClient;
}

namespace llm {

using Millis = std::chrono::milliseconds;

struct ClientConfig {
  std::string ollama_base_url = "http://127.0.0.1:11434";  // OLLAMA_BASE_URL
  std::string ollama_model = "qwen2.5:7b";                 // OLLAMA_MODEL
  Millis ollama_read_timeout{600'000};                     // OLLAMA_READ_TIMEOUT_S
  long long ollama_num_ctx = 32768;                        // OLLAMA_NUM_CTX; 0 or less: none sent
  std::string ollama_keep_alive = "30m";                   // OLLAMA_KEEP_ALIVE
  Millis anthropic_read_timeout{300'000};                  // ANTHROPIC_READ_TIMEOUT_S
  Millis openai_read_timeout{300'000};                     // OPENAI_READ_TIMEOUT_S
  Millis connect_timeout{10'000};
  Millis show_timeout{5'000};      // the Ollama model probe, the whole exchange
  Millis listing_timeout{10'000};  // model listings and key checks, the whole exchange
  // The longest Retry-After a rate-limited hosted call waits for before its one retry.
  Millis max_retry_wait{10'000};
  // Waits that long before a retry; false when the cancel flag (may be null) ended the wait.
  // Empty: a real wait that watches the flag. Tests record the wait instead of sleeping.
  std::function<bool(double seconds, const std::atomic<bool>* cancel)> retry_sleep;
  // Sent as HTTP-Referer to OpenRouter (its attribution of the calling product).
  std::string public_url = "https://quorvin.app";
  std::shared_ptr<net::HttpClient> http;  // null: one libcurl client for the process
};

// The configuration from the environment variables named above (blank or malformed values keep
// the defaults).
ClientConfig config_from_env();
void configure(ClientConfig config);
const ClientConfig& config();
// The configured HTTP client.
net::HttpClient& http();

}  // namespace llm
