#pragma once
// Bookings: "this employee on that project for so many person-days" is one special task per
// (project, employee), the allocation task, so a booking flows through the same Plan derivation as
// any task. Also the conversion of the legacy manual Plan lane into such bookings.
// Everything runs in the caller's transaction and never commits.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/error.h"
#include "model/rows.h"
#include "scheduling/effort.h"

namespace db {
class Session;
}

namespace planning {

// A refused booking; the message is shown to the user unchanged. Raised before any write of the
// booking.
class BookingError : public core::Error {
 public:
  explicit BookingError(std::string message) : core::Error(core::ErrorKind::BadRequest, std::move(message)) {}
  const char* type_name() const noexcept override { return "BookingError"; }
};

using YearMonth = scheduling::effort::YearMonth;

struct BookingResult {
  std::optional<std::int64_t> task_id;
  std::optional<std::string> task_name;
  bool created = false;
  bool deleted = false;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

// First and last day of the month.
std::pair<core::Date, core::Date> month_bounds(int year, unsigned month);
// "Allocation — " and the employee's name, cut to 100 characters.
std::string allocation_task_name(std::string_view employee_name);
// The project's allocation task of the employee (by its marker, the lowest id wins).
std::optional<model::Task> find_allocation_task(db::Session& s, std::int64_t project_id, std::int64_t employee_id);
// The task's Plan per month for its employee (pins and absences honoured).
std::map<YearMonth, double> allocation_monthly(db::Session& s, const model::Task& task, std::int64_t employee_id);

// Books the employee on the project over [start, end]: with monthly values each month is pinned
// to its value; without them (a flat booking) the total spreads by the kernel. Monthly values
// summing to zero remove the booking.
BookingResult book_allocation(db::Session& s, std::int64_t project_id, std::int64_t employee_id, core::Date start,
                              core::Date end, const std::optional<std::map<YearMonth, double>>& monthly,
                              double total);

// Adds (or, with replace, sets) monthly figures on top of the existing booking.
BookingResult add_to_allocation(db::Session& s, std::int64_t project_id, std::int64_t employee_id, core::Date start,
                                core::Date end, const std::map<YearMonth, double>& additions, bool replace);

struct PlannedConversion {
  std::int64_t project_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t months = 0;
  double planned_pd = 0.0;
  double booked_pd = 0.0;
  double covered_pd = 0.0;
  std::optional<std::int64_t> task_id;
  bool skipped = false;
};
struct ConversionResult {
  std::vector<PlannedConversion> pairs;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};
// Books the excess of the legacy planned_pd over what tasks already plan, then zeroes planned_pd.
ConversionResult convert_planned_pd(db::Session& s, const std::vector<std::int64_t>& project_ids);

}  // namespace planning
