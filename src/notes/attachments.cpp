/*
 * Checks uploaded files, stores their bytes once per SHA-256 digest and links them to notes.
 * Uploads are first turned into staged files in memory, with name, type, size and digest settled,
 * and only then written as a blob plus an attachment row. Several rows may share one blob, so
 * removing an attachment never removes bytes directly: a blob goes only when neither an attachment
 * nor the history refers to it. The functions work in the caller's session and flush without
 * committing here.
 */
#include "notes/attachments.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/session.h"
#include "model/projects.h"
#include "notes/text.h"

namespace notes {

namespace {

const core::log::Logger kLog("notes.attachments");

[[noreturn]] void refuse(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }
// Being noreturn, this and refuse() act as guards: code after a failed check may use the value
// that was checked.
[[noreturn]] void not_found(std::string message) { throw core::Error(core::ErrorKind::NotFound, std::move(message)); }

// Keys are lower case without the dot; content_type_for lowers the extension before looking it up.
// An extension missing from this table cannot be uploaded.
const std::map<std::string, std::string>& allowed_types() {
  static const std::map<std::string, std::string> types = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"md", "text/markdown"},
      {"zip", "application/zip"},
  };
  return types;
}

// Two digits per byte, high half first: 0xAF gives "af", so a 32-byte SHA-256 digest becomes 64
// characters.
std::string hex(const unsigned char* digest, unsigned int n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0x0F]);
  }
  return out;
}

// Incremental hash for a single use: update() any number of times, then hex_digest() once.
// Finalising ends the context, so neither may be called afterwards.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw core::Error(core::ErrorKind::Internal, "SHA-256 is not available");
  }
  void update(const std::uint8_t* data, std::size_t n) {
    // An empty input may come with a null pointer, so it is skipped; the digest is then that of
    // zero bytes.
    if (n && EVP_DigestUpdate(ctx_.get(), data, n) != 1) throw core::Error(core::ErrorKind::Internal, "SHA-256 failed");
  }
  std::string hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &n) != 1) throw core::Error(core::ErrorKind::Internal, "SHA-256 failed");
    return hex(md, n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string now_stored() { return core::utc_timestamp(core::clock().now()); }

// Distinct non-empty digests, first occurrence first.
std::vector<std::string> distinct(const std::vector<std::string>& digests) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& d : digests)
    if (!d.empty() && seen.insert(d).second) out.push_back(d);
  return out;
}

}  // namespace

// Reduces a client's file name to a bare, printable name of limited length. The order matters: the
// path is cut first, then characters are filtered, and only then are spaces and outer dots
// trimmed, because filtering can expose new ones at the ends.
std::string sanitise_filename(std::string_view raw) {
  std::string name = text::nfc(text::valid_utf8(raw));
  std::replace(name.begin(), name.end(), '\\', '/');
  // Backslashes were turned into slashes above, so "C:\docs\a.txt" and "/tmp/a.txt" both become
  // "a.txt".
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);

  std::string kept;
  kept.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, n] = text::decode_at(name, i);
    // Quotes and line breaks are dropped along with unprintable characters. The loop advances by
    // the decoded length n, so multi-byte characters are kept or dropped whole.
    if (cp != U'"' && cp != U'\r' && cp != U'\n' && text::is_printable(cp)) kept.append(name, i, n);
    i += n;
  }

  std::string_view v = text::trim(kept);
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  std::string out(v);

  // Length is counted in code points, not bytes. An extension of 1 to 10 characters survives the
  // cut, since content_type_for depends on it: for ".docx" the stem gets kFilenameMax - 1 - 4,
  // which together with dot and extension is exactly the maximum.
  if (core::code_points(out) > kFilenameMax) {
    auto dot = out.rfind('.');
    std::size_t ext_len = dot == std::string::npos ? 0 : core::code_points(std::string_view(out).substr(dot + 1));
    if (dot != std::string::npos && ext_len >= 1 && ext_len <= 10) {
      std::string ext = out.substr(dot + 1);
      std::string stem(core::cut(std::string_view(out).substr(0, dot), kFilenameMax - 1 - ext_len));
      out = stem + "." + ext;
    } else {
      out = std::string(core::cut(out, kFilenameMax));
    }
  }
  // Names made only of dots, spaces or removed characters end up empty and get the fallback.
  if (out.empty()) out = std::string(kFallbackFilename);
  return out;
}

// Only the part after the last dot counts, in any case: "Report.PDF" is a PDF, while "a.tar.gz" is
// looked up as "gz" and refused. The content itself is not examined.
std::optional<std::string> content_type_for(std::string_view filename) {
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = core::lower_ascii(filename.substr(dot + 1));
  const auto& types = allowed_types();
  auto it = types.find(ext);
  if (it == types.end()) return std::nullopt;
  return it->second;
}

std::string sha256_hex(const std::uint8_t* data, std::size_t size) {
  Sha256 h;
  h.update(data, size);
  return h.hex_digest();
}

// Validates one file and takes over its bytes. Without note_budget_left only the per-file limit
// applies. An empty file skips the loop and is accepted with the digest of zero bytes.
StagedFile read_upload(Upload&& upload, std::optional<std::uint64_t> note_budget_left) {
  StagedFile staged;
  staged.filename = sanitise_filename(upload.filename);
  auto type = content_type_for(staged.filename);
  if (!type) refuse(staged.filename + ": unsupported file type.");
  staged.content_type = std::move(*type);

  Sha256 hash;
  const auto& bytes = upload.bytes;
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kReadChunk) {
    std::size_t n = std::min(kReadChunk, bytes.size() - at);
    total += n;
    // Both limits are tested before the chunk is hashed, so an oversized file is refused without
    // hashing the rest.
    if (total > kMaxFileBytes) refuse(staged.filename + ": file is larger than 10 MB.");
    if (note_budget_left && total > *note_budget_left) refuse("Attachments for this note would exceed 50 MB.");
    hash.update(bytes.data() + at, n);
  }
  staged.sha256 = hash.hex_digest();
  // The bytes move only after hashing; until then the loop reads them through a reference into
  // upload.
  staged.bytes = std::move(upload.bytes);
  return staged;
}

// Stages the files of one save in order, each against what the kept attachments and earlier files
// have left. The number of files is checked before any is read. Entries without a file name are
// ignored and do not count.
std::vector<StagedFile> read_uploads(std::vector<Upload>&& uploads, std::uint64_t kept_bytes) {
  std::vector<Upload*> files;
  for (auto& u : uploads)
    if (!u.filename.empty()) files.push_back(&u);
  if (files.size() > kMaxFilesPerNote) refuse("Too many attachments (max 10 per note).");
  std::vector<StagedFile> staged;
  std::uint64_t used = kept_bytes;
  for (Upload* u : files) {
    // The comparison prevents unsigned wrap-around when kept_bytes already reaches the limit. The
    // budget is then 0, and only empty files still pass.
    std::uint64_t budget = used < kMaxNoteBytes ? kMaxNoteBytes - used : 0;
    staged.push_back(read_upload(std::move(*u), budget));
    used += staged.back().size();
  }
  return staged;
}

// Checks the state the note will have after saving. read_uploads knows only the new files' number,
// so 8 kept plus 3 new files are caught here, as 11 exceeds the stated maximum of 10.
void check_note_budget(const std::vector<StagedFile>& staged, std::size_t kept_count, std::uint64_t kept_bytes) {
  if (kept_count + staged.size() > kMaxFilesPerNote) refuse("Too many attachments (max 10 per note).");
  std::uint64_t total = kept_bytes;
  for (const auto& f : staged) total += f.size();
  if (total > kMaxNoteBytes) refuse("Attachments for this note would exceed 50 MB.");
}

model::note_attachments::BlobHead ensure_blob(db::Session& s, const std::string& sha256,
                                              std::vector<std::uint8_t>&& data) {
  // Known content needs no write, and data is then left as it was.
  if (auto head = model::note_attachments::blob_head(s, sha256)) return *head;
  // Two saves of the same new file at once both succeed and share the one row.
  model::note_attachments::insert_blob_if_absent(s, sha256, data, now_stored());
  std::vector<std::uint8_t>().swap(data);  // stored: the staged bytes go at once
  // Read again instead of assuming the insert took effect, as the row may come from the other
  // save.
  auto head = model::note_attachments::blob_head(s, sha256);
  if (!head) throw core::Error(core::ErrorKind::Internal, "The attachment bytes were not stored");
  return *head;
}

// Expects files that have passed the checks. Two staged files with equal bytes get two attachment
// rows but one blob, since the second ensure_blob finds the first one's row.
void attach_staged(db::Session& s, std::int64_t note_id, std::vector<StagedFile>&& staged) {
  for (auto& f : staged) {
    model::note_attachments::Attachment row;
    row.note_id = note_id;
    row.filename = f.filename;
    row.content_type = f.content_type;
    row.byte_size = static_cast<std::int64_t>(f.size());
    row.sha256 = f.sha256;
    row.created_at = now_stored();
    // The blob goes in before the row that names its digest. The move comes after the size has
    // been read into the row.
    ensure_blob(s, f.sha256, std::move(f.bytes));
    model::note_attachments::insert(s, row);
  }
  s.flush();
}

// Call this after the attachment rows have been removed and flushed, otherwise they still count as
// references. Digests without a blob are skipped, so the result counts real removals.
int release_unreferenced_blobs(db::Session& s, const std::vector<std::string>& digests) {
  namespace na = model::note_attachments;
  int released = 0;
  for (const auto& d : distinct(digests)) {
    if (!na::blob_head(s, d)) continue;
    if (na::referenced_by_attachment(s, d)) continue;  // another note, possibly another scenario
    if (na::referenced_by_history(s, d)) continue;
    na::remove_blob(s, d);
    ++released;
  }
  if (released > 0) kLog.info("Attachment GC: released {} unreferenced blob(s)", released);
  return released;
}

// Walks unreferenced digests page by page and returns how many blobs it removed. It can stop at
// any point, because each digest is judged by itself. A limit of 0 or less does nothing.
int sweep_orphan_blobs(db::Session& s, int limit, std::optional<double> deadline_seconds) {
  namespace na = model::note_attachments;
  const double started = core::clock().monotonic();
  int removed = 0;
  std::string after;
  while (removed < limit) {
    auto page = na::unreferenced_after(s, after, kSweepPage);
    if (page.empty()) break;
    for (const auto& d : page) {
      // Moves on even when the digest is kept below. Otherwise a page held entirely by the history
      // would be fetched again and again.
      after = d;
      if (deadline_seconds && core::clock().monotonic() - started > *deadline_seconds) {
        kLog.info("Attachment GC: deadline reached after {} blob(s) — resuming on the next boot", removed);
        return removed;
      }
      // Kept bytes are skipped, not counted: the limit bounds deletions, so orphans behind them
      // are still reached.
      if (na::referenced_by_history(s, d)) continue;
      na::remove_blob(s, d);
      if (++removed >= limit) break;
    }
  }
  if (removed > 0) kLog.info("Attachment GC: removed {} orphan blob(s)", removed);
  return removed;
}

model::ProjectNote create_note_with_files(db::Session& s, std::int64_t project_id, const NoteCreate& data,
                                          std::vector<Upload>&& uploads) {
  // All files are checked before the first write, so a refused upload leaves no note behind.
  auto staged = read_uploads(std::move(uploads), 0);
  check_note_budget(staged, 0, 0);
  if (!model::projects::scenario_of(s, project_id)) not_found("Project not found");
  auto note = create_note(s, project_id, data);
  attach_staged(s, note.id, std::move(staged));
  return note;
}

// Without keep every attachment stays; with an empty list all are dropped. Everything that can be
// refused about ids and files is checked before update_note, the first write.
model::ProjectNote update_note_with_files(db::Session& s, const model::ProjectNote& note, const NoteUpdate& data,
                                          const std::optional<std::vector<std::int64_t>>& keep,
                                          std::vector<Upload>&& uploads) {
  namespace na = model::note_attachments;
  auto current = na::of_note(s, note.id);
  std::vector<na::Attachment> kept;
  std::vector<na::Attachment> dropped;
  if (!keep) {
    kept = current;
  } else {
    std::set<std::int64_t> wanted;
    for (auto id : *keep) {
      // A repeated id is accepted and counted once.
      if (!wanted.insert(id).second) continue;
      bool ours = std::any_of(current.begin(), current.end(), [&](const na::Attachment& a) { return a.id == id; });
      if (!ours) not_found("Attachment #" + std::to_string(id) + " does not belong to this note.");
    }
    for (auto& a : current) (wanted.count(a.id) ? kept : dropped).push_back(a);
  }
  std::uint64_t kept_bytes = 0;
  // A negative stored size counts as 0; cast to unsigned, -1 would become an enormous number and
  // use up the budget.
  for (const auto& a : kept) kept_bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(a.byte_size, 0));
  auto staged = read_uploads(std::move(uploads), kept_bytes);
  check_note_budget(staged, kept.size(), kept_bytes);

  auto row = update_note(s, note, data);
  std::vector<std::string> released;
  for (const auto& a : dropped) {
    na::remove(s, a.id);
    released.push_back(a.sha256);
  }
  s.flush();
  attach_staged(s, note.id, std::move(staged));
  // Must come after attach_staged: if a dropped file was uploaded again with the same bytes, its
  // new row now refers to the blob and keeps it.
  release_unreferenced_blobs(s, released);
  return row;
}

// The ids must form a chain: the attachment belongs to the note and the note to the project. A
// break anywhere gives the same message as an unknown attachment.
Download attachment_download(db::Session& s, std::int64_t project_id, std::int64_t note_id,
                             std::int64_t attachment_id) {
  auto a = model::note_attachments::find(s, attachment_id);
  if (!a || a->note_id != note_id) not_found("Attachment not found");
  auto note = model::notes::find(s, note_id);
  if (!note || note->project_id != project_id) not_found("Attachment not found");
  auto bytes = model::note_attachments::blob_bytes(s, a->sha256);
  if (!bytes) not_found("Attachment bytes are missing");
  return Download{a->filename, std::move(bytes->bytes)};
}

}  // namespace notes
