#pragma once
// Statements on note_attachments (metadata rows) and note_attachment_blobs (the content-addressed
// byte store). Blob bytes are only ever read by the download; everything else reads heads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/value.h"

namespace db {
class Session;
}

namespace model::note_attachments {

struct Attachment {
  std::int64_t id = 0;
  std::int64_t note_id = 0;
  std::string filename;
  std::string content_type;
  std::int64_t byte_size = 0;
  std::string sha256;
  std::string created_at;  // storage form, UTC
};

std::optional<Attachment> find(db::Session& s, std::int64_t id);
// In id order.
std::vector<Attachment> of_note(db::Session& s, std::int64_t note_id);
// Of every listed note, in id order.
std::vector<Attachment> of_notes(db::Session& s, const std::vector<std::int64_t>& note_ids);

// Inserts the row and stores its new id in it.
std::int64_t insert(db::Session& s, Attachment& row);
void remove(db::Session& s, std::int64_t id);

// ---- blobs ----

struct BlobHead {
  std::string sha256;
  std::int64_t byte_size = 0;
  std::string created_at;
};

std::optional<BlobHead> blob_head(db::Session& s, const std::string& sha256);
// The stored bytes; nullopt when there is no such blob.
std::optional<db::Blob> blob_bytes(db::Session& s, const std::string& sha256);
// Inserts the blob unless one with that digest exists (a concurrent insert of the same bytes
// is no conflict). The row is inserted zero-filled and the bytes written into its pages in place,
// so storing a file costs no second copy of it in memory.
void insert_blob_if_absent(db::Session& s, const std::string& sha256, std::span<const std::uint8_t> data,
                           const std::string& created_at);
void remove_blob(db::Session& s, const std::string& sha256);

// Whether any attachment row carries the digest.
bool referenced_by_attachment(db::Session& s, const std::string& sha256);
// Whether the digest occurs in the text of an undo entry (either operation list), a scenario
// snapshot or a scenario template: those carry attachments by digest, so their bytes must stay.
// The holders are the tables their owners registered (register_digest_holder).
// A table outside the attachment rows whose text columns name blobs by digest; its owner registers
// it with the table. Replaces the columns of a table registered before.
void register_digest_holder(std::string table, std::vector<std::string> columns);

bool referenced_by_history(db::Session& s, const std::string& sha256);

// Up to `limit` digests of blobs that no attachment row references, after `after` in digest order.
std::vector<std::string> unreferenced_after(db::Session& s, const std::string& after, int limit);

// What the attachments occupy: every row's size (a file on two notes counts twice), and the
// sizes of the blobs at least one row references (orphans left out).
struct Figures {
  std::int64_t perceived_bytes = 0;
  std::int64_t stored_bytes = 0;
};
Figures figures(db::Session& s);

}  // namespace model::note_attachments
