#pragma once
// What a tool call answers: the typed failures tools raise, the hint and code a failure message
// earns, and the result envelopes the chat loop reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tools {

// A failure that already knows its code. A kind of validation failure (BadRequest), so code that
// handles those handles it too. `extra` (an object) is merged into the failure envelope.
class ToolError : public core::Error {
 public:
  ToolError(std::string message, std::string_view code, std::optional<std::string> hint = std::nullopt);
  ToolError(std::string message, std::string_view code, std::optional<std::string> hint, const Json& extra);
  const std::string& tool_code() const noexcept { return tool_code_; }
  const std::optional<std::string>& hint() const noexcept { return hint_; }
  const Json& extra() const noexcept;

 private:
  std::string tool_code_;
  std::optional<std::string> hint_;
  std::shared_ptr<const Json> extra_;
};

struct Candidate {
  std::int64_t id = 0;
  std::string name;
  std::string meta;
};

// A name matched more than one entity; the chat loop shows a picker of the candidates (at most 8).
class MultipleMatchError : public std::runtime_error {
 public:
  MultipleMatchError(std::string argument, std::string query, std::vector<Candidate> candidates);
  const std::string& argument() const noexcept { return argument_; }
  const std::string& query() const noexcept { return query_; }
  const std::vector<Candidate>& candidates() const noexcept { return candidates_; }

 private:
  std::string argument_;
  std::string query_;
  std::vector<Candidate> candidates_;
};

// The hint for a failure message: the first rule of the hint table its lower-cased text matches.
std::string hint_for(std::string_view message);
// The stable code of an untyped failure, from its text; the flags win over the text.
std::string_view classify_code(std::string_view message, bool declined = false, bool cancelled = false);

// {error, error_hint, error_code}
Json failure(std::string_view message, std::string_view hint, std::string_view code);
// An untyped failure: hint and code chosen from the message.
Json untyped_failure(std::string_view message);
Json ambiguity(const MultipleMatchError& e);
Json typed_failure(const ToolError& e);
// The envelope of a call that ran out of time; seconds are rounded to a whole number.
Json timeout_failure(std::string_view tool, double seconds);

// True for an envelope with `success` true.
bool succeeded(const Json& envelope);

}  // namespace tools
