#pragma once
// Note attachments: the limits and the file-type allowlist, staged reading of uploads, the
// content-addressed blob store and its two reclaim paths (eager release, bounded sweep), and the
// with-files saves that write a note and its files in one transaction. Refusals are
// core::Error(BadRequest) with the sentence the route answers unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/note_attachments.h"
#include "model/notes.h"
#include "notes/notes.h"

namespace db {
class Session;
}

namespace notes {

inline constexpr std::uint64_t kMaxFileBytes = 10485760;   // MAX_FILE_BYTES, 10 MiB per file
inline constexpr std::uint64_t kMaxNoteBytes = 52428800;   // MAX_NOTE_BYTES, 50 MiB per note
inline constexpr std::size_t kMaxFilesPerNote = 10;        // MAX_FILES_PER_NOTE
inline constexpr std::size_t kFilenameMax = 200;           // FILENAME_MAX, characters
inline constexpr std::size_t kReadChunk = 65536;
inline constexpr std::string_view kFallbackFilename = "attachment";
inline constexpr std::string_view kDownloadContentType = "application/octet-stream";
inline constexpr int kSweepPage = 200;
inline constexpr int kSweepLimit = 1000;

// The stored file name: NFC; the text after the last "/" or "\"; without non-printable
// characters (notes::text::is_printable), double quotes, CR and LF; blanks, then dots trimmed;
// longer than 200 characters: the stem cut so a 1-10 character extension stays; empty:
// "attachment".
std::string sanitise_filename(std::string_view raw);
// The stored content type of the name's extension (case-insensitive); nothing when not allowed.
std::optional<std::string> content_type_for(std::string_view filename);

// A file part as received: the client's file name and its bytes.
struct Upload {
  std::string filename;
  std::vector<std::uint8_t> bytes;
};

// One validated upload, held until the note's transaction commits.
struct StagedFile {
  std::string filename;  // sanitised
  std::string content_type;
  std::vector<std::uint8_t> bytes;
  std::string sha256;  // lower-case hex
  std::uint64_t size() const { return bytes.size(); }
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(const std::uint8_t* data, std::size_t size);

// Reads one upload into a staged file (the bytes move): the type is refused before any byte is
// read; then the bytes are read in 64 KiB chunks and refused at the first chunk that takes them
// past 10 MiB or past the note budget left (when given).
StagedFile read_upload(Upload&& upload, std::optional<std::uint64_t> note_budget_left);
// Every upload with a non-empty file name, in the order received; more than ten are refused
// before any is read. Each is read against 50 MiB less the kept bytes and the earlier uploads.
std::vector<StagedFile> read_uploads(std::vector<Upload>&& uploads, std::uint64_t kept_bytes);
// The note's kept files plus the new ones: at most ten, at most 50 MiB.
void check_note_budget(const std::vector<StagedFile>& staged, std::size_t kept_count, std::uint64_t kept_bytes);

// Inserts the blob unless one with that digest exists; the bytes move into the statement.
model::note_attachments::BlobHead ensure_blob(db::Session& s, const std::string& sha256, std::vector<std::uint8_t>&& data);
// Stores each staged file on the note (blob, then attachment row) and flushes.
void attach_staged(db::Session& s, std::int64_t note_id, std::vector<StagedFile>&& staged);
// Deletes the blobs behind the digests that nothing references any more (no attachment row, no
// undo entry, snapshot or template naming the digest), one row at a time; returns how many.
int release_unreferenced_blobs(db::Session& s, const std::vector<std::string>& digests);
// Deletes up to `limit` unreferenced blobs, walking the blobs no attachment row references in
// digest order; stops when `deadline_seconds` have passed since it began. Returns how many.
int sweep_orphan_blobs(db::Session& s, int limit = kSweepLimit, std::optional<double> deadline_seconds = std::nullopt);

// POST with files: the uploads are read and budget-checked first, then the note is created
// (NotFound "Project not found"; every note-field refusal) and the files attached.
model::ProjectNote create_note_with_files(db::Session& s, std::int64_t project_id, const NoteCreate& data,
                                          std::vector<Upload>&& uploads);
// PUT with files. keep: nullopt keeps every current attachment; otherwise duplicates go, each id
// must be an attachment of this note (NotFound "Attachment #<id> does not belong to this note."),
// and every unlisted attachment is dropped. Then uploads are read against the kept files, the
// fields applied, dropped rows deleted, new files attached, and the dropped bytes released.
model::ProjectNote update_note_with_files(db::Session& s, const model::ProjectNote& note, const NoteUpdate& data,
                                          const std::optional<std::vector<std::int64_t>>& keep,
                                          std::vector<Upload>&& uploads);

// The download of attachment `aid` through its note and project: NotFound "Attachment not found"
// unless the chain matches, "Attachment bytes are missing" without its blob.
struct Download {
  std::string filename;
  std::vector<std::uint8_t> bytes;
};
Download attachment_download(db::Session& s, std::int64_t project_id, std::int64_t note_id, std::int64_t attachment_id);

}  // namespace notes
