/*
 * Reads and writes attachment rows and the blobs they name by sha256, so several rows can share
 * one stored copy. Removing an attachment leaves its blob behind; unreferenced_after lists
 * candidates for removal, and remove_blob deletes without checking references. Other tables may
 * name digests too: their owners register them in a process-wide, mutex-guarded list, which
 * referenced_by_history searches.
 */
#include "model/note_attachments.h"

#include <mutex>
#include <utility>

#include "db/session.h"
#include "model/lists.h"

namespace model::note_attachments {

namespace {

// read() takes these columns by index, so the order here and there must change together.
constexpr const char* kColumns = "id, note_id, filename, content_type, byte_size, sha256, created_at";

Attachment read(const db::Row& r) {
  return Attachment{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
                    r.get<std::int64_t>(4),  r.get<std::string>(5),  r.get<std::string>(6)};
}

std::vector<Attachment> read_all(const std::vector<db::Row>& rows) {
  std::vector<Attachment> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read(r));
  return out;
}

// The places outside the attachment rows that name blobs by digest: (table, searched columns),
// registered by the tables' owners.
struct DigestHolder {
  // Table and column names are pasted into the SQL text unquoted, so they must be names SQLite
  // accepts that way.
  std::string table;
  std::vector<std::string> columns;
};
struct Holders {
  std::mutex mu;
  std::vector<DigestHolder> list;
};
Holders& holders() {
  static Holders h;
  return h;
}
// Returns a copy, so the mutex is not held while the caller builds and runs its query.
std::vector<DigestHolder> digest_holders() {
  std::lock_guard lock(holders().mu);
  return holders().list;
}

}  // namespace

void register_digest_holder(std::string table, std::vector<std::string> columns) {
  std::lock_guard lock(holders().mu);
  for (auto& h : holders().list)
    if (h.table == table) {
      // The new column list replaces the old one whole; columns left out are no longer searched.
      h.columns = std::move(columns);
      return;
    }
  holders().list.push_back({std::move(table), std::move(columns)});
}

std::optional<Attachment> find(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT ") + kColumns + " FROM note_attachments WHERE id = ?", id);
  if (!r) return std::nullopt;
  return read(*r);
}

std::vector<Attachment> of_note(db::Session& s, std::int64_t note_id) {
  return read_all(s.query(std::string("SELECT ") + kColumns + " FROM note_attachments WHERE note_id = ? ORDER BY id", note_id));
}

std::vector<Attachment> of_notes(db::Session& s, const std::vector<std::int64_t>& note_ids) {
  if (note_ids.empty()) return {};
  // A note id listed twice does not repeat its attachments, since the list is used only as an IN
  // set.
  return read_all(s.query(std::string("SELECT ") + kColumns +
                              " FROM note_attachments WHERE note_id IN (SELECT value FROM json_each(?)) ORDER BY id",
                          detail::id_array(note_ids)));
}

// Any id already in the row is ignored. The new one must be fetched before another insert on this
// session changes it.
std::int64_t insert(db::Session& s, Attachment& row) {
  s.exec("INSERT INTO note_attachments (note_id, filename, content_type, byte_size, sha256, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?)",
         row.note_id, row.filename, row.content_type, row.byte_size, row.sha256, row.created_at);
  row.id = s.last_insert_id();
  return row.id;
}

// The blob is left alone because other rows may carry the same digest.
void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM note_attachments WHERE id = ?", id); }

std::optional<BlobHead> blob_head(db::Session& s, const std::string& sha256) {
  auto r = s.query_one("SELECT sha256, byte_size, created_at FROM note_attachment_blobs WHERE sha256 = ?", sha256);
  if (!r) return std::nullopt;
  return BlobHead{r->get<std::string>(0), r->get<std::int64_t>(1), r->get<std::string>(2)};
}

std::optional<db::Blob> blob_bytes(db::Session& s, const std::string& sha256) {
  auto r = s.query_one("SELECT data FROM note_attachment_blobs WHERE sha256 = ?", sha256);
  if (!r) return std::nullopt;
  // A zero-length blob may read back as an empty text or null; it is still the (empty) file.
  const db::Value& v = (*r)[0];
  if (v.type() == db::Value::Type::Blob) return v.as_blob();
  return db::Blob{};
}

void insert_blob_if_absent(db::Session& s, const std::string& sha256, std::span<const std::uint8_t> data,
                           const std::string& created_at) {
  const auto size = static_cast<std::int64_t>(data.size());
  // The size is bound twice: as the length of the zero-filled value and as byte_size. The value
  // needs its full length now because an in-place blob write cannot make it longer.
  s.exec("INSERT INTO note_attachment_blobs (sha256, data, byte_size, created_at) VALUES (?, zeroblob(?), ?, ?) "
         "ON CONFLICT (sha256) DO NOTHING",
         sha256, size, size, created_at);
  // On a conflict nothing is inserted and last_insert_id() still refers to some earlier insert, so
  // carrying on would write these bytes to the wrong row.
  if (s.changes() == 0 || size == 0) return;  // already stored, or nothing to write
  s.write_blob("note_attachment_blobs", "data", s.last_insert_id(), data);
}

// Deletes unconditionally, so ask both referenced_by_attachment and referenced_by_history first.
void remove_blob(db::Session& s, const std::string& sha256) {
  s.exec("DELETE FROM note_attachment_blobs WHERE sha256 = ?", sha256);
}

bool referenced_by_attachment(db::Session& s, const std::string& sha256) {
  return s.query_one("SELECT 1 FROM note_attachments WHERE sha256 = ? LIMIT 1", sha256).has_value();
}

bool referenced_by_history(db::Session& s, const std::string& sha256) {
  // One statement over the holders this database has (instr: a literal substring search).
  std::string sql;
  for (const auto& h : digest_holders()) {
    std::string cond;
    // The numbered ?1 lets one bound digest serve every column. Columns a and b of table t give
    // EXISTS (SELECT 1 FROM t WHERE instr(a, ?1) > 0 OR instr(b, ?1) > 0). A null column does not
    // hide a match in the other, but a holder needs at least one column for the WHERE to be
    // complete.
    for (const auto& c : h.columns) cond += std::string(cond.empty() ? "" : " OR ") + "instr(" + c + ", ?1) > 0";
    sql += std::string(sql.empty() ? "SELECT " : " OR ") + "EXISTS (SELECT 1 FROM " + h.table + " WHERE " + cond + ")";
  }
  // With no holder registered the answer is false, so the owners must have registered before a
  // deletion relies on it.
  if (sql.empty()) return false;
  auto v = s.query_value(sql, sha256);
  return v && !v->is_null() && v->as_int() != 0;
}

// The comparison is strict, so passing the last digest of one page as `after` fetches the next,
// even if that blob has been deleted since. Blobs named only by a digest holder are listed as
// well.
std::vector<std::string> unreferenced_after(db::Session& s, const std::string& after, int limit) {
  std::vector<std::string> out;
  for (const auto& r : s.query("SELECT b.sha256 FROM note_attachment_blobs b WHERE b.sha256 > ? AND NOT EXISTS "
                               "(SELECT 1 FROM note_attachments a WHERE a.sha256 = b.sha256) ORDER BY b.sha256 LIMIT ?",
                               after, limit))
    out.push_back(r.get<std::string>(0));
  return out;
}

// A 100-byte file on two notes plus a 50-byte orphan gives perceived_bytes 200 and stored_bytes
// 100. COALESCE is there because SUM over no rows is null.
Figures figures(db::Session& s) {
  Figures f;
  if (auto v = s.query_value("SELECT COALESCE(SUM(byte_size), 0) FROM note_attachments")) f.perceived_bytes = v->as_int();
  if (auto v = s.query_value("SELECT COALESCE(SUM(b.byte_size), 0) FROM note_attachment_blobs b WHERE EXISTS "
                             "(SELECT 1 FROM note_attachments a WHERE a.sha256 = b.sha256)"))
    f.stored_bytes = v->as_int();
  return f;
}

}  // namespace model::note_attachments
