/*
 * Keeps one rolling, model-written summary per project and decides when it is out of date. A
 * stored digest carries a fingerprint of the notes it covers, plus the model and prompt version;
 * is_current compares these with the live state. build_digest reads the notes in one session,
 * closes it, feeds them to the summariser in batches and commits after each batch, so an
 * interrupted build can resume from the last watermark. Model output passes through
 * drop_unsupported_numbers and cap_digest before it is stored. Failures are written to the same
 * project's digest record, where the back-off check finds them.
 */
#include "notes/digests.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/backup.h"
#include "jobs/loop.h"
#include "model/notes.h"
#include "notes/notes.h"
#include "notes/text.h"

namespace notes {

namespace {

const core::log::Logger kLog("notes.digests");

namespace nd = model::note_digests;

// Stored digests are judged by kDigestPromptVersion, not by this text, so a new wording causes
// rebuilds only if the version changes too. The ban on invented figures is backed up by
// drop_unsupported_numbers.
constexpr std::string_view kSystemPrompt =
    "You maintain a rolling summary of a project's notes for a project manager. Summarise themes, decisions, risks "
    "and open questions in at most 8 sentences. Write in the language the notes are written in. Do not write counts, "
    "totals, percentages or dates. Never invent anything that is not in the previous summary or the new notes. "
    "Output only the updated summary.";

std::string now_stamp() { return core::utc_timestamp(core::clock().now()); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One note as shown to the model, with the change time that becomes the watermark once its batch
// is stored.
struct Line {
  std::string text;
  std::string changed_at;
};

// Uses a write session of its own, as build_digest holds none while the model runs. The project
// may have been deleted in the meantime, so it is looked up again. Without a gate pass the error
// is not recorded.
void record_error(db::Pool& pool, std::int64_t project_id, const std::string& kind) {
  jobs::GatePass pass;
  if (!pass.entered()) return;
  db::Session s(pool, db::Access::Write);
  if (!nd::project_exists(s, project_id)) return;
  std::string error(core::cut("inference failed: " + kind, 200));
  nd::write_error(s, project_id, error, now_stamp());
  s.commit();
}

}  // namespace

Fingerprint fingerprint(db::Session& s, std::int64_t project_id) { return nd::fingerprint(s, project_id); }

bool is_current(const std::optional<DigestRow>& row, const Fingerprint& live,
                const std::optional<std::string>& installed_model_id) {
  if (!row || !row->digest_text || !installed_model_id) return false;
  if (row->model_id != installed_model_id) return false;
  if (row->prompt_version != kDigestPromptVersion) return false;
  if (!row->source_count || *row->source_count != live.count) return false;
  // An equal count is not enough: one deletion plus one addition leaves it unchanged but moves
  // max_id, and an edit moves the latest change time.
  return row->source_max_id == live.max_id && row->built_through_at == live.latest;
}

// An error counts as recent until a later build succeeds. With no build at all, any error counts;
// at equal times it does not. If either stamp cannot be parsed, the two are compared as text.
bool has_recent_error(const DigestRow& row) {
  if (!row.last_error) return false;
  if (!row.built_at) return true;
  if (!row.error_at) return false;
  auto err = history::backup::parse_iso(*row.error_at);
  auto built = history::backup::parse_iso(*row.built_at);
  if (err && built) return *err > *built;
  return *row.error_at > *row.built_at;
}

// A missing or unparsable error time gives no back-off, so the project can be tried again at once.
bool in_error_backoff(const DigestRow& row, std::chrono::system_clock::time_point now) {
  if (!has_recent_error(row) || !row.error_at) return false;
  auto at = history::backup::parse_iso(*row.error_at);
  if (!at) return false;
  return now - *at < kErrorBackoff;
}

// Returns nothing for an outdated digest instead of stale text. An empty string is a valid result:
// it is what a rebuild stores for a project without notes.
std::optional<std::string> current_digest(db::Session& s, std::int64_t project_id, const std::string& model_id) {
  auto row = nd::find(s, project_id);
  if (!is_current(row, nd::fingerprint(s, project_id), model_id)) return std::nullopt;
  return row->digest_text;
}

std::string_view outcome_name(BuildOutcome o) {
  switch (o) {
    case BuildOutcome::Current: return "current";
    case BuildOutcome::Built: return "built";
    case BuildOutcome::Error: return "error";
    case BuildOutcome::Aborted: return "aborted";
  }
  return "error";
}

BuildOutcome build_digest(db::Pool& pool, std::int64_t project_id, Summariser& summariser, const BuildOptions& options) {
  const std::string model_id = summariser.model_id();
  Fingerprint live;
  bool full = false;
  std::string previous;
  std::vector<Line> lines;
  {
    db::Session s(pool, db::Access::Read);
    if (!nd::project_exists(s, project_id)) return BuildOutcome::Aborted;
    live = nd::fingerprint(s, project_id);
    auto row = nd::find(s, project_id);
    if (is_current(row, live, model_id)) return BuildOutcome::Current;
    // A full rebuild starts without the old summary. It is needed when there is no usable text or
    // when another model or prompt version wrote it.
    full = !row || !row->digest_text || row->model_id != model_id || row->prompt_version != kDigestPromptVersion;
    if (!full) {
      if (!row->built_through_at || !row->source_count) {
        full = true;
      } else {
        // A deletion paired with an addition keeps the plain count equal.
        std::int64_t added = nd::count_created_after(s, project_id, *row->built_through_at);
        // With 10 notes at the last build and 2 created since, 12 are expected; a live count of 11
        // proves a deletion. The old summary may still mention the deleted note, so it cannot be
        // extended.
        full = live.count < *row->source_count + added;
      }
    }
    std::vector<nd::DigestNote> picked = full ? nd::newest_notes(s, project_id, kRebuildNotes)
                                              : nd::notes_changed_after(s, project_id, *row->built_through_at);
    if (!full) previous = *row->digest_text;
    if (!picked.empty()) {
      std::map<std::int64_t, model::ProjectNote> by_id;
      for (auto& n : model::notes::of_project(s, project_id)) by_id.emplace(n.id, std::move(n));
      std::vector<model::ProjectNote> rows;
      for (const auto& p : picked)
        if (auto it = by_id.find(p.id); it != by_id.end()) rows.push_back(it->second);
      std::vector<ServedNote> served = serialize_notes(s, rows);
      // served and picked are paired by position, which holds only while every picked note was
      // found in by_id and serialize_notes keeps the order.
      for (std::size_t i = 0; i < served.size() && i < picked.size(); ++i) {
        const auto& n = served[i];
        // In an incremental build, a note created by the old watermark but changed later is marked
        // UPDATED, so the model can tell a revision from an addition.
        bool is_new = full || picked[i].created_at > *row->built_through_at;
        std::string line = std::string(is_new ? "NEW" : "UPDATED") + ": [" + n.category + "] " + n.title;
        if (auto body = flatten_note_body(n, kNoteBodyChars); body && !body->empty()) line += ": " + *body;
        lines.push_back({std::move(line), picked[i].changed_at});
      }
    }
  }  // no transaction stays open while the model runs

  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const auto& l : lines) texts.push_back(l.text);
  std::size_t at = 0;
  // Each batch is summarised on top of the result of the one before, so batches must run in order.
  // On failure the batches already committed stay.
  for (const auto& batch : batch_lines(texts)) {
    std::string batch_text;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i) batch_text += '\n';
      batch_text += batch[i];
    }
    std::string out;
    try {
      out = summariser.summarise(previous, batch_text, options.language_hint);
    } catch (const InferenceError& e) {
      kLog.warning("Digest of project {} failed: inference failed: {}", project_id, e.kind());
      record_error(pool, project_id, e.kind());
      return BuildOutcome::Error;
    } catch (const std::exception& e) {
      kLog.warning("Digest of project {} failed: {}", project_id, core::log::exception_type_name(e));
      record_error(pool, project_id, "internal");
      return BuildOutcome::Error;
    }
    // The previous summary counts as a source too, so figures carried over from earlier batches
    // survive.
    out = cap_digest(drop_unsupported_numbers(out, previous + "\n" + batch_text));
    at += batch.size();
    // `at` now counts the lines consumed, so this is the change time of the batch's last line. It
    // stands for all lines before it, which relies on the notes being ordered by change time.
    const std::string& watermark = lines[at - 1].changed_at;
    jobs::GatePass pass;
    if (!pass.entered()) return BuildOutcome::Aborted;
    db::Session s(pool, db::Access::Write);
    if (!nd::project_exists(s, project_id)) return BuildOutcome::Aborted;
    // Stores the count up to the watermark, not the live one, so that the deletion check balances
    // on resuming: 18 notes by the watermark plus 12 created later match 30 live ones, and no full
    // rebuild is forced.
    auto [count, max_id] = nd::created_through(s, project_id, watermark);
    nd::write_build(s, project_id, {out, model_id, kDigestPromptVersion, watermark, count, max_id, now_stamp()});
    s.commit();
    previous = std::move(out);
  }

  jobs::GatePass pass;
  if (!pass.entered()) return BuildOutcome::Aborted;
  db::Session s(pool, db::Access::Write);
  if (!nd::project_exists(s, project_id)) return BuildOutcome::Aborted;
  // A full rebuild with no notes clears the text; an incremental build that picked nothing keeps
  // the old one.
  std::string text = lines.empty() && full ? std::string() : previous;
  // Stores the fingerprint read at the start, not a new one. Notes changed while the model ran
  // then make is_current fail, and the next build picks them up.
  nd::write_build(s, project_id, {text, model_id, kDigestPromptVersion, live.latest, live.count, live.max_id, now_stamp()});
  s.commit();
  return BuildOutcome::Built;
}

std::string_view digest_system_prompt() { return kSystemPrompt; }

// A blank previous summary is spelled out as "(none yet)", so the section is never empty.
std::string digest_user_prompt(std::string_view previous, std::string_view batch, std::string_view language_hint) {
  std::string out;
  if (!language_hint.empty()) out += "Preferred languages: " + std::string(language_hint) + ".\n";
  out += "Previous summary:\n";
  std::string_view prev = text::trim(previous);
  out += prev.empty() ? std::string("(none yet)") : std::string(prev);
  out += "\n\nNew or updated notes:\n";
  out += text::trim(batch);
  out += "\n\nWrite the updated summary.";
  return out;
}

// Drops each sentence with a digit run that does not occur in the sources. If they contain "40"
// but no "3", "Budget is 40k. 3 risks are open." becomes "Budget is 40k." Runs match as
// substrings, so "20" is also found in "2024". Numbers written as words are not checked.
std::string drop_unsupported_numbers(std::string_view output, std::string_view sources) {
  // Sentences end after ".", "!" or "?" followed by white space.
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    // Requiring white space after the mark keeps "3.5" in one sentence; its digits are then
    // checked as "3" and "5".
    if ((c == '.' || c == '!' || c == '?') && i + 1 < output.size() && core::is_space(output[i + 1])) {
      sentences.push_back(output.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < output.size()) sentences.push_back(output.substr(start));
  std::string out;
  for (auto sentence : sentences) {
    std::string_view t = core::trim(sentence);
    if (t.empty()) continue;
    bool supported = true;
    for (std::size_t i = 0; i < t.size() && supported;) {
      if (!is_digit(t[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < t.size() && is_digit(t[j])) ++j;
      if (sources.find(t.substr(i, j - i)) == std::string_view::npos) supported = false;
      i = j;
    }
    if (!supported) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Prefers to end at a sentence. With a limit of 1500, a last sentence end at 1400 keeps 1400
// characters; one at 300 would lose too much, so the text is cut at 1499 and an ellipsis added.
// Lengths are code points, not bytes.
std::string cap_digest(std::string_view text) {
  if (core::code_points(text) <= kDigestMaxChars) return std::string(text);
  std::string_view head = core::cut(text, kDigestMaxChars);
  std::size_t best = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < head.size(); ++i)
    if ((head[i] == '.' || head[i] == '!' || head[i] == '?') && head[i + 1] == ' ') best = i + 1;
  // The cut lies just after the punctuation; it counts when at least 750 characters stay.
  if (best != std::string_view::npos && core::code_points(head.substr(0, best)) >= kDigestMaxChars / 2)
    return std::string(head.substr(0, best));
  std::string_view first = core::cut(text, kDigestMaxChars - 1);
  while (!first.empty() && core::is_space(first.back())) first.remove_suffix(1);
  return std::string(first) + "…";
}

std::vector<std::vector<std::string>> batch_lines(const std::vector<std::string>& lines, std::size_t limit) {
  std::vector<std::vector<std::string>> out;
  std::size_t size = 0;
  for (const auto& line : lines) {
    // The extra 1 pays for the line break that joins the lines later. With a limit of 10, three
    // lines of 4 cost 5 each, giving batches of two and one.
    std::size_t n = core::code_points(line) + 1;
    // A line longer than the limit is not split but gets a batch to itself. No input lines means
    // no batches, and so no model call.
    if (out.empty() || size + n > limit) {
      out.emplace_back();
      size = 0;
    }
    out.back().push_back(line);
    size += n;
  }
  return out;
}

}  // namespace notes
