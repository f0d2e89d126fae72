#pragma once
// A failure reported by the database driver. Busy and locked (by primary result code, so every
// extended variant such as SQLITE_BUSY_SNAPSHOT counts) become kind Busy, answered as db_busy;
// everything else is kind Database with the driver's own message.
#include <string>

#include "core/error.h"

namespace db {

class DbError : public core::Error {
 public:
  DbError(int sqlite_code, std::string driver_message, std::string constraint = {});

  // The extended result code.
  int sqlite_code() const noexcept { return sqlite_code_; }
  const std::string& driver_message() const noexcept { return driver_message_; }
  // The name of the named CHECK or UNIQUE constraint that failed; empty otherwise.
  const std::string& constraint() const noexcept { return constraint_; }
  bool is_constraint() const noexcept;
  // "IntegrityError" for constraint failures, "OperationalError" for everything else.
  const char* type_name() const noexcept override;

 private:
  int sqlite_code_;
  std::string driver_message_;
  std::string constraint_;
};

}  // namespace db
