#pragma once
// Today and now come from an injectable clock so tests never sleep or depend on the date.
#include <chrono>
#include <string>

namespace core {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Seconds on a monotonic clock (never jumps with the wall clock).
  virtual double monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  double monotonic() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

// The process clock (the system clock unless a test installed another).
Clock& clock();
void set_clock(Clock* clock);  // nullptr restores the system clock

// UTC time as stored in the database: "YYYY-MM-DD HH:MM:SS.ffffff".
std::string utc_timestamp(std::chrono::system_clock::time_point t);
// UTC time in ISO 8601 without zone, fraction omitted when zero: "YYYY-MM-DDTHH:MM:SS[.ffffff]".
std::string utc_iso(std::chrono::system_clock::time_point t);

}  // namespace core
