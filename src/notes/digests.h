#pragma once
// The rolling digest of a project's notes: its currency rule, the builder that brings it up to
// date (incrementally from the stored digest plus the changed notes, or rebuilt over the newest
// notes), and the one seam to a model, Summariser. The builder runs in sessions of its own on a
// background thread and never holds a transaction while the model runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/note_digests.h"

namespace db {
class Pool;
class Session;
}  // namespace db

namespace notes {

inline constexpr std::int64_t kDigestPromptVersion = 1;
inline constexpr std::size_t kDigestMaxChars = 1500;
inline constexpr std::size_t kNoteBodyChars = 600;
inline constexpr std::size_t kBatchMaxChars = 3000;
inline constexpr int kRebuildNotes = 60;
inline constexpr std::chrono::seconds kErrorBackoff{300};

// The only way to a model: its id ("{variant}@{revision}") and one summarising call.
class Summariser {
 public:
  virtual ~Summariser() = default;
  virtual std::string model_id() const = 0;
  // The updated digest from the previous one, a batch of note lines and the preferred language
  // codes ("de, en"; empty when none are chosen). Throws InferenceError.
  virtual std::string summarise(std::string_view previous, std::string_view batch, std::string_view language_hint) = 0;
};

// A failed generation; `kind` is a short machine word ("load", "generate", "tokenize", ...)
// recorded as "inference failed: {kind}". It never carries note text.
class InferenceError : public std::runtime_error {
 public:
  InferenceError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

using Fingerprint = model::note_digests::Fingerprint;
using DigestRow = model::NoteDigestRow;

Fingerprint fingerprint(db::Session& s, std::int64_t project_id);
// Text present, the installed model's id, the current prompt version, and the live fingerprint.
bool is_current(const std::optional<DigestRow>& row, const Fingerprint& live,
                const std::optional<std::string>& installed_model_id);
// A failure recorded after the last build (or with no build yet).
bool has_recent_error(const DigestRow& row);
// A recent error less than the back-off old at `now`.
bool in_error_backoff(const DigestRow& row, std::chrono::system_clock::time_point now);

// The digest text when the project's digest is current for that model; nullopt otherwise. What
// the status report shows as the model's summary.
std::optional<std::string> current_digest(db::Session& s, std::int64_t project_id, const std::string& model_id);

enum class BuildOutcome { Current, Built, Error, Aborted };
std::string_view outcome_name(BuildOutcome o);  // "current", "built", "error", "aborted"

struct BuildOptions {
  std::string language_hint;
  // Whether writes may go on (the maintenance gate is open); checked before every write.
  std::function<bool()> may_write;
};

// Brings the project's digest up to date with the summariser, each write in a session of its own
// that commits. A failed summarise records the error and answers Error; a closed gate or a
// vanished project answers Aborted.
BuildOutcome build_digest(db::Pool& pool, std::int64_t project_id, Summariser& summariser,
                          const BuildOptions& options = {});

// ---- the rules the builder and the runtime share (pure) ----

// The system and user prompts of the current prompt version.
std::string_view digest_system_prompt();
std::string digest_user_prompt(std::string_view previous, std::string_view batch, std::string_view language_hint);
// Every sentence with a run of digits not found verbatim in `sources` dropped; kept sentences
// joined by blanks.
std::string drop_unsupported_numbers(std::string_view output, std::string_view sources);
// At most 1,500 characters: cut after the last sentence end within them when it lies at or beyond
// character 750, else the first 1,499 characters right-trimmed and "…".
std::string cap_digest(std::string_view text);
// Consecutive lines, each counting its length + 1, a batch closed before it would pass the limit.
std::vector<std::vector<std::string>> batch_lines(const std::vector<std::string>& lines,
                                                  std::size_t limit = kBatchMaxChars);

}  // namespace notes
