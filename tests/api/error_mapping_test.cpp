// Failures to responses: the status and body every kind of failure answers with, and which of them
// are logged with their cause.
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/error_mapping.h"
#include "core/error.h"
#include "core/log.h"
#include "db/error.h"
#include "model/tables.h"

namespace {

using core::ErrorKind;

// SQLite's result codes, which only the database layer may take from its header.
constexpr int kBusy = 5;               // SQLITE_BUSY
// The constraint codes are SQLite's extended result codes: the low byte is the general constraint
// code 19 and the next byte tells which kind failed. 8 * 256 + 19 gives 2067, and 7 * 256 + 19
// gives 1811.
constexpr int kUniqueFailed = 2067;    // SQLITE_CONSTRAINT_UNIQUE
constexpr int kTriggerFailed = 1811;   // SQLITE_CONSTRAINT_TRIGGER

template <class E>
std::exception_ptr raised(E e) {
  // The stored exception has the static type E, deduced from the argument, so the table must pass
  // the concrete error type for a handler that catches by type to find it.
  return std::make_exception_ptr(std::move(e));
}

// A route's own sentence over the database failure that caused it.
std::exception_ptr wrapped(const std::string& sentence, db::DbError cause) {
  try {
    try {
      throw cause;
    } catch (...) {
      // throw_with_nested picks up the exception being handled at this moment, so it has to run
      // inside this handler. Called outside, the new error would carry no cause and the "Caused
      // by" line expected below could not appear.
      std::throw_with_nested(core::Error(ErrorKind::Internal, sentence));
    }
  } catch (...) {
    // The returned pointer shares ownership of the exception, so the sentence and its nested cause
    // outlive both handlers.
    return std::current_exception();
  }
}

// Collects what the error mapping logs for as long as the object lives. The constructor registers
// a callback that holds this object's address, and the destructor removes it, so an instance must
// stay where it was built: a copy would remove the same capture a second time.
struct Logged {
  Logged() {
    id_ = core::log::add_capture([this](core::log::Level level, std::string_view logger, std::string_view,
                                        std::string_view message) {
      // Lines from other loggers are ignored, so that unrelated output can't disturb the record
      // count. The message arrives as a view and is copied, because the records are read after the
      // log call has returned.
      if (logger == "api.errors") records.push_back({level, std::string(message)});
    });
  }
  ~Logged() { core::log::remove_capture(id_); }
  struct Record {
    core::log::Level level;
    std::string message;
  };
  std::vector<Record> records;

 private:
  int id_;
};

TEST(ErrorMappingTest, EveryFailureHasOneStatusAndBodyAndEvery5xxIsLoggedWithItsCause) {
  // The named constraints' refusals come with their tables.
  model::register_core_tables();
  struct Case {
    const char* what;
    std::exception_ptr error;
    int status;
    Json body;
    std::string logged;  // empty: nothing logged
    bool warning = false;  // logged as a warning rather than an error
    std::string retry_after = "";
  } cases[] = {
      {"plain refusal", raised(core::Error(ErrorKind::NotFound, "Scenario not found")), 404,
       {{"detail", "Scenario not found"}}, ""},
      {"refusal with a code", raised(core::Error(ErrorKind::Forbidden, "Not here.", "foreign_origin")), 403,
       {{"detail", "Not here."}, {"code", "foreign_origin"}}, ""},
      {"object detail", raised(core::Error(ErrorKind::TooLarge, "The file is larger than 2 GB.", "",
                                           Json{{"code", "too_large"}, {"message", "The file is larger than 2 GB."}})),
       413, {{"detail", {{"code", "too_large"}, {"message", "The file is larger than 2 GB."}}}}, ""},
      {"wrong method", raised(core::Error(ErrorKind::MethodNotAllowed, "Method Not Allowed")), 405,
       {{"detail", "Method Not Allowed"}}, ""},
      {"undo refusal", raised(core::Error(ErrorKind::Conflict, "Nothing to undo.", "nothing_to_undo")), 409,
       {{"error", "nothing_to_undo"}, {"detail", "Nothing to undo."}}, ""},
      {"undo refusal with a reason",
       raised(core::Error(ErrorKind::BadRequest, "Can't undo: conflict. Use Snapshots to go back further.",
                          "not_undoable", Json{{"reason", "conflict"}})),
       400,
       {{"error", "not_undoable"}, {"reason", "conflict"}, {"detail", "Can't undo: conflict. Use Snapshots to go back further."}},
       ""},
      {"named constraint",
       raised(db::DbError(kUniqueFailed, "UNIQUE constraint failed: assignments.task_id, assignments.employee_id",
                          "uq_assignment_task_employee")),
       409, {{"detail", "Employee is already assigned to this task"}}, ""},
      {"other constraint", raised(db::DbError(kUniqueFailed, "UNIQUE constraint failed: t.a", "uq_t_a")), 500,
       {{"detail", "Internal server error"}, {"type", "IntegrityError"}}, "IntegrityError: UNIQUE constraint failed: t.a"},
      {"busy", raised(db::DbError(kBusy, "database is locked")), 503,
       {{"detail", "The database is busy — please try again."}, {"code", "db_busy"}}, "database is locked", true, "1"},
      {"bare internal failure", raised(core::Error(ErrorKind::Internal, "The secret key file is not usable")), 500,
       {{"detail", "Internal server error"}, {"type", "Error"}}, "Error: The secret key file is not usable"},
      {"route's sentence over its cause", wrapped("Failed to create employee", db::DbError(kTriggerFailed, "disk on fire")),
       500, {{"detail", "Failed to create employee"}},
       "Error: Failed to create employee\nCaused by: IntegrityError: disk on fire"},
      {"outside service down", raised(core::Error(ErrorKind::Unavailable, "The database is closed")), 503,
       {{"detail", "The database is closed"}}, "Error: The database is closed"},
      {"model not running", raised(core::Error(ErrorKind::BadGateway, "Could not connect to http://127.0.0.1:11434")), 502,
       {{"detail", "Could not connect to http://127.0.0.1:11434"}}, "answered 502: Could not connect", true},
      {"model too slow", raised(core::Error(ErrorKind::GatewayTimeout, "Timed out contacting http://127.0.0.1:11434")), 504,
       {{"detail", "Timed out contacting http://127.0.0.1:11434"}}, "answered 504: Timed out", true},
      {"not our error at all", raised(std::runtime_error("secret internals")), 500,
       {{"detail", "Internal server error"}, {"type", "runtime_error"}}, "runtime_error: secret internals"},
  };
  for (auto& c : cases) {
    // Built before the mapping runs and destroyed at the end of each pass, so the records belong
    // to this one case.
    Logged log;
    api::Response r = api::error_response(c.error, "POST", "/api/things");
    EXPECT_EQ(r.status, c.status) << c.what;
    // Both sides are compared as parsed JSON, so spacing and escaping in the body don't matter.
    EXPECT_EQ(Json::parse(r.body), c.body) << c.what;
    auto retry = r.headers.find("Retry-After");
    // An absent header counts as an empty text. The rows that leave retry_after at its default
    // therefore also check that no delay is announced; only the busy row expects one.
    EXPECT_EQ(retry == r.headers.end() ? "" : retry->second, c.retry_after) << c.what;
    if (c.logged.empty()) {
      EXPECT_TRUE(log.records.empty()) << c.what;
      continue;
    }
    // Asserted rather than expected because the lines below index records[0]. A failure here ends
    // the whole test, so the remaining cases don't run.
    ASSERT_EQ(log.records.size(), 1u) << c.what;
    EXPECT_NE(log.records[0].message.find("POST /api/things"), std::string::npos) << c.what;
    // A substring search lets a row give only the telling part of the message, such as "answered
    // 502: Could not connect" without the address that follows.
    EXPECT_NE(log.records[0].message.find(c.logged), std::string::npos) << c.what << ": " << log.records[0].message;
    EXPECT_EQ(log.records[0].level, c.warning ? core::log::Level::Warning : core::log::Level::Error) << c.what;
  }
}

}  // namespace
