// Reading and pruning the audit log.
#include <algorithm>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/json.h"
#include "core/clock.h"
#include "core/date.h"
#include "core/gate.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/unit_of_work.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "history/audit.h"
#include "history/audit_chat.h"
#include "history/values.h"
#include "jobs/loop.h"
#include "settings/store.h"

namespace history {

namespace {

// A function-local static is built on first use, so a reader can be registered even while other
// static objects are being initialised.
std::mutex& reader_mu() {
  static std::mutex m;
  return m;
}

AuditChatReader& reader_slot() {
  static AuditChatReader r;
  return r;
}

// Returns a copy made under the lock. The reader then runs without holding it, and replacing the
// reader does not disturb a call in progress.
AuditChatReader chat_reader() {
  std::lock_guard lock(reader_mu());
  return reader_slot();
}

}  // namespace

void set_audit_chat_reader(AuditChatReader reader) {
  std::lock_guard lock(reader_mu());
  reader_slot() = std::move(reader);
}

namespace {

const core::log::Logger kLog("history.audit");

// read_list_item reads these by position, so a column added or moved here must be moved there too.
// New ones for a single query belong after the list, as get_audit_row does.
constexpr const char* kListColumns =
    "id, created_at, entity_type, entity_id, action, summary, actor_kind, chat_session_id, chat_message_id, tool_name, "
    "tool_use_id, user_prompt, reasoning, destructive_op_id, request_id, scenario_id";

Json value_json(const db::Value& v) { return db::to_json(v); }

// A NULL time stays absent instead of being formatted.
std::optional<std::string> time_of(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional(audit_time(v.as_text()));
}

// The columns of kListColumns, in its order.
void read_list_item(const db::Row& r, AuditLogRow& out) {
  out.id = r.get<std::int64_t>(0);
  out.created_at = time_of(r[1]);
  out.entity_type = r.get<std::string>(2);
  out.entity_id = r.get<std::optional<std::int64_t>>(3);
  out.action = r.get<std::string>(4);
  out.summary = r.get<std::string>(5);
  out.actor_kind = r.get<std::string>(6);
  out.chat_session_id = r.get<std::optional<std::string>>(7);
  out.chat_message_id = r.get<std::optional<std::int64_t>>(8);
  out.tool_name = r.get<std::optional<std::string>>(9);
  out.tool_use_id = r.get<std::optional<std::string>>(10);
  out.user_prompt = r.get<std::optional<std::string>>(11);
  out.reasoning = r.get<std::optional<std::string>>(12);
  out.destructive_op_id = r.get<std::optional<std::int64_t>>(13);
  out.request_id = r.get<std::optional<std::string>>(14);
  out.scenario_id = r.get<std::optional<std::int64_t>>(15);
}

// The stored JSON parsed; the raw text when it does not parse (a cut text); null when empty.
Json parsed(const db::Value& v) {
  if (v.is_null() || v.as_text().empty()) return nullptr;
  Json j = core::parse_json(v.as_text());
  if (j.is_discarded()) return v.as_text();
  return j;
}

// The bound is compared with created_at as text, so it is spelled out down to the second.
std::string day_start(const std::string& day) { return day + " 00:00:00"; }

// Gives the exclusive upper bound that makes the last day count in full: "2024-02-29" becomes
// "2024-03-01 00:00:00". A day that does not parse is returned unchanged.
std::string next_day(const std::string& day) {
  auto d = core::Date::parse(day);
  return d ? d->add_days(1).iso() + " 00:00:00" : day;
}

}  // namespace

std::string audit_time(std::string_view stored) { return iso_from_storage(stored) + "+00:00"; }

// 0 turns the purge by age off, as the purge acts on positive values alone.
int retention_days(db::Session& s) {
  return static_cast<int>(settings::read_int(s, "audit_log_retention_days", 0, 1000000000, kRetentionDaysDefault));
}

// 0, the default, means no cap.
int retention_max_rows(db::Session& s) {
  return static_cast<int>(
      settings::read_int(s, "audit_log_retention_max_rows", 0, 1000000000, kRetentionMaxRowsDefault));
}

// The age limit runs first, so the cap counts only the rows that survived it. The two limits work
// independently, and a limit that is off reports 0 deleted rows.
PurgeResult purge_expired_audit_rows(db::Session& s) {
  PurgeResult out;
  int days = retention_days(s);
  int max_rows = retention_max_rows(s);
  if (days > 0) {
    auto cutoff = core::clock().now() - std::chrono::hours(24) * days;
    out.deleted_by_age = s.exec("DELETE FROM audit_log WHERE created_at < ?", core::utc_timestamp(cutoff));
  }
  if (max_rows > 0) {
    auto count = s.query_value("SELECT COUNT(*) FROM audit_log")->as_int();
    if (count > max_rows) {
      // Sorted newest first, the rows to keep are skipped and the rest deleted. With 1200 rows and
      // a cap of 1000 this is LIMIT 200 OFFSET 1000, the 200 oldest. The id settles ties between
      // rows of one flush, which share a timestamp.
      out.deleted_by_cap = s.exec(
          "DELETE FROM audit_log WHERE id IN (SELECT id FROM audit_log ORDER BY created_at DESC, id DESC "
          "LIMIT ? OFFSET ?)",
          count - max_rows, max_rows);
    }
  }
  return out;
}

// The returned loop holds its own share of the pool, so the pool lives at least as long as the
// loop does.
std::unique_ptr<jobs::Loop> make_audit_retention_loop(std::shared_ptr<db::Pool> pool) {
  jobs::Loop::Options o;
  o.name = "audit-retention";
  o.interval = std::chrono::hours(24);
  // The loop waits out a restore itself (a minute at a time) instead of skipping a whole day.
  o.gate_aware = false;
  kLog.info("audit retention task started");
  return std::make_unique<jobs::Loop>(o, [pool](const std::stop_token& stop) {
    // The purge is a write phase in the gate, so a restore never replaces the file under it.
    std::optional<jobs::GatePass> pass;
    // Each emplace drops the refused pass and asks for a new one, once a minute, until it is let
    // in or the loop is stopped. The pass that got in lives to the end of the run and so covers
    // the purge.
    for (pass.emplace(); !pass->entered(); pass.emplace()) {
      if (!jobs::sleep_for(stop, std::chrono::seconds(60))) return;
    }
    // A failed purge is logged and ends this run only; the exception does not reach the loop.
    try {
      auto r = db::run(*pool, {}, [](db::Session& s) { return purge_expired_audit_rows(s); });
      if (r.deleted_by_age + r.deleted_by_cap > 0)
        kLog.info("audit retention purged {{'deleted_by_age': {}, 'deleted_by_cap': {}}}", r.deleted_by_age,
                  r.deleted_by_cap);
    } catch (const std::exception& e) {
      kLog.exception("audit retention purge failed", e);
    }
  });
}

// Collects the filters into one WHERE text and a matching argument list, then uses both for the
// total and for the page. Arguments are bound by position, so each must be pushed in the order its
// placeholder appears in the text.
AuditPage list_audit_rows(db::Session& s, const AuditFilter& f) {
  // The condition that always holds lets each filter append its own " AND ...", whichever of them
  // are set.
  std::string where = " WHERE 1 = 1";
  std::vector<db::Value> args;
  if (f.from) {
    where += " AND created_at >= ?";
    args.emplace_back(day_start(*f.from));
  }
  if (f.to) {
    where += " AND created_at < ?";
    args.emplace_back(next_day(*f.to));
  }
  if (f.entity_type) {
    where += " AND entity_type = ?";
    args.emplace_back(*f.entity_type);
  }
  if (f.entity_id) {
    where += " AND entity_id = ?";
    args.emplace_back(*f.entity_id);
  }
  if (f.actor_kind) {
    where += " AND actor_kind = ?";
    args.emplace_back(*f.actor_kind);
  }
  if (f.chat_session_id) {
    where += " AND chat_session_id = ?";
    args.emplace_back(*f.chat_session_id);
  }
  if (f.scenario_id) {
    where += " AND scenario_id = ?";
    args.emplace_back(*f.scenario_id);
  }
  if (f.q && !f.q->empty()) {
    // instr, not LIKE: the search text is matched literally, % and _ included.
    where +=
        " AND (instr(lower(summary), lower(?1q)) > 0 OR instr(lower(coalesce(user_prompt, '')), lower(?1q)) > 0 OR "
        "instr(lower(coalesce(tool_name, '')), lower(?1q)) > 0)";
    // The marker stands for the search text and occurs three times. Each pass turns one into a
    // plain placeholder and pushes the text once more, which keeps placeholders and arguments
    // equal in number.
    for (std::size_t pos; (pos = where.find("?1q")) != std::string::npos;) {
      where.replace(pos, 3, "?");
      args.emplace_back(*f.q);
    }
  }
  auto total = s.query_one_values("SELECT COUNT(*) FROM audit_log" + where, args)->get<std::int64_t>(0);
  // A copy, because the count above has no LIMIT and OFFSET; these two must be the last arguments.
  auto page_args = args;
  page_args.emplace_back(static_cast<std::int64_t>(f.limit));
  page_args.emplace_back(f.offset);
  AuditPage out;
  for (const auto& r : s.query_values(std::string("SELECT ") + kListColumns + " FROM audit_log" + where +
                                          " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                                      page_args))
    read_list_item(r, out.items.emplace_back());
  out.total = total;
  out.returned = static_cast<std::int64_t>(out.items.size());
  out.offset = f.offset;
  out.limit = f.limit;
  // Offset 100 with 50 rows returned and a total of 150 gives false; a total of 151 gives true.
  out.has_more = f.offset + out.returned < total;
  return out;
}

// Reads the row with its two JSON columns, then asks the registered reader for the chat. The chat
// is an extra: without a session id or a reader, or when reading fails, the row is returned with
// no messages.
std::optional<AuditLogRowDetail> get_audit_row(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT ") + kListColumns + ", changes_json, entity_snapshot_json FROM audit_log WHERE id = ?",
                       id);
  if (!r) return std::nullopt;
  AuditLogRowDetail out;
  // Works here because the two extra columns come after the listed ones and leave their positions
  // unchanged; they are read by name.
  read_list_item(*r, out);
  out.changes_json = parsed((*r)["changes_json"]);
  out.entity_snapshot_json = parsed((*r)["entity_snapshot_json"]);
  std::vector<AuditChatMessage> messages;
  const db::Value& chat = (*r)["chat_session_id"];
  // The chat tables belong to the chat agent, which reads them (history/audit_chat.h).
  auto reader = chat_reader();
  if (!chat.is_null() && reader) try {
    // The positions in m follow the column order fixed for AuditChatReader.
    for (const auto& m : reader(s, chat)) {
      AuditChatMessage msg;
      if (!m[6].is_null()) {
        Json b = core::parse_json(m[6].as_text());
        // Blocks that do not parse or are not an object leave provider_blocks unset.
        if (!b.is_discarded() && b.is_object()) {
          // Counts 0 when "blocks" is missing or not an array.
          std::size_t n = b.contains("blocks") && b["blocks"].is_array() ? b["blocks"].size() : 0;
          msg.provider_blocks =
              ChatBlocks{b.value("provider", Json()), b.value("model", Json()), static_cast<std::int64_t>(n)};
        }
      }
      msg.id = value_json(m[0]);
      msg.seq = value_json(m[1]);
      msg.role = value_json(m[2]);
      if (!m[3].is_null()) msg.content = std::string(core::cut(m[3].as_text(), 2000));
      msg.tool_calls_json = parsed(m[4]);
      msg.tool_use_id = value_json(m[5]);
      msg.created_at = time_of(m[7]);
      messages.push_back(std::move(msg));
    }
  } catch (const std::exception& e) {
    kLog.exception("reading the chat messages of an audit row failed", e);
    // Drops the messages read before the failure, so a partial chat is not shown as if it were the
    // whole.
    messages.clear();
  }
  out.chat_messages = std::move(messages);
  return out;
}

AuditStats audit_stats(db::Session& s) {
  // An aggregate without GROUP BY returns one row even for an empty table; the count is then 0 and
  // MIN is NULL, which time_of turns into no time.
  auto r = s.query_one("SELECT COUNT(*), MIN(created_at) FROM audit_log");
  AuditStats out;
  out.count = (*r)[0].as_int();
  out.oldest_created_at = time_of((*r)[1]);
  out.retention_days = retention_days(s);
  out.retention_max_rows = retention_max_rows(s);
  return out;
}

}  // namespace history
