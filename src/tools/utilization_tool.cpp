/*
 * Builds a JSON report of planned load and free capacity per employee over a window of months. The
 * arguments are checked and the window resolved before anything is loaded, so bad input ends in a
 * std::runtime_error that tells the caller what is accepted. The monthly figures are then summed
 * per employee, filtered, and sorted with the most free days first. The month reader can also be
 * called on its own; it shares nothing with the report but the date it is given as today.
 */
#include "tools/utilization_tool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/number.h"
#include "model/employees.h"
#include "planning/read_models.h"
#include "tools/date_phrase.h"

namespace tools {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which UTF-8 bytes can be. Blank text gives an empty string.
std::string lower_trimmed(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const auto b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = out.find_last_not_of(" \t\r\n");
  return out.substr(b, e - b + 1);
}

// Empty text is not a number here, so a std::stoi guarded by this check does not meet an empty
// string.
bool all_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 1..12 for an English month name or abbreviation (one trailing dot allowed), else 0.
unsigned month_number(std::string word) {
  // Expects lower-case input, which read_month ensures through lower_trimmed.
  if (!word.empty() && word.back() == '.') word.pop_back();
  static const std::array<const char*, 12> kNames = {"january", "february", "march",     "april",   "may",      "june",
                                                     "july",    "august",   "september", "october", "november", "december"};
  for (unsigned i = 0; i < 12; ++i) {
    const std::string full = kNames[i];
    if (word == full || word == full.substr(0, 3)) return i + 1;
  }
  // "sept" is neither the full name nor its first three letters, so the loop misses it.
  if (word == "sept") return 9;
  return 0;
}

[[noreturn]] void invalid_month(std::string_view text) {
  throw std::runtime_error("Invalid month '" + std::string(text) +
                           "'. Use 'YYYY-MM', a month name ('September', 'Sep 2026'), 'this month' or 'next month'.");
}

// Filters compare these rounded values, so a row is chosen by the same numbers it shows.
double r1(double v) { return core::round_half_even(v, 1); }

}  // namespace

// Tries the forms from the narrowest to the loosest and takes the first that fits. A bare month
// name means the current year even if that month has passed: in November 2026, "march" is March
// 2026.
core::Month read_month(std::string_view raw, core::Date today) {
  const std::string t = lower_trimmed(raw);
  const core::Month current = today.month_of();
  if (t == "this month") return current;
  if (t == "next month") return current.next();
  // Only a first dash at index 4 followed by one or two digits counts: "2026-9" matches, while
  // "2026-09-15" falls through to the date parser. The length limits also keep std::stoi from
  // overflowing.
  if (auto dash = t.find('-'); dash == 4 && all_digits(t.substr(0, 4)) && all_digits(t.substr(5)) &&
                               t.size() - 5 <= 2) {
    const int year = std::stoi(t.substr(0, 4));
    const int month = std::stoi(t.substr(5));
    if (month < 1 || month > 12) invalid_month(raw);
    return core::Month{year, static_cast<unsigned>(month)};
  }
  if (unsigned m = month_number(t)) return core::Month{current.year, m};
  // A month name with a year ("Sep 2026", "September, 2026"), else any day the date parser reads.
  if (auto space = t.find(' '); space != std::string::npos) {
    std::string word = t.substr(0, space);
    if (!word.empty() && word.back() == ',') word.pop_back();
    std::string rest = lower_trimmed(t.substr(space + 1));
    // "sep 5" has no four-digit rest, so it is left to the date parser.
    if (unsigned m = month_number(word); m && rest.size() == 4 && all_digits(rest))
      return core::Month{std::stoi(rest), m};
  }
  if (auto d = parse_date(t, today)) return d->month_of();
  invalid_month(raw);
}

Json employee_utilization(db::Session& s, std::int64_t scenario_id, const Json& args, core::Date today) {
  // A filter that is missing or not a string means "all"; an unknown string is refused.
  const std::string filter = args.contains("filter") && args["filter"].is_string() ? args["filter"].get<std::string>()
                                                                                   : std::string("all");
  if (filter != "all" && filter != "overloaded" && filter != "underused" && filter != "available")
    throw std::runtime_error("Invalid filter '" + filter + "'. Use: all | overloaded | underused | available");

  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || it->is_null() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto month = text_of("month"), month_to = text_of("month_to");
  // With neither argument the window is the current month and the five after it.
  core::Month first = today.month_of(), last = first.add(5);
  if (month || month_to) {
    if (!month) throw std::runtime_error("month_to needs month: pass month (the first month) as well.");
    first = read_month(*month, today);
    // month alone gives a window of one month.
    last = month_to ? read_month(*month_to, today) : first;
    // Counts both ends: November 2026 to February 2027 is 24326 - 24323 + 1 = 4.
    const long long span = (static_cast<long long>(last.year) * 12 + last.month) -
                           (static_cast<long long>(first.year) * 12 + first.month) + 1;
    if (span < 1) throw std::runtime_error("month_to (" + *month_to + ") is before month (" + *month + ").");
    if (span > 12)
      throw std::runtime_error("Window is " + std::to_string(span) + " months; at most 12. Narrow month / month_to.");
  }
  const core::Date start = first.first_day(), end = last.last_day();
  const auto free = planning::monthly_free_capacity(s, scenario_id, start, end);

  struct Entry {
    double free_pd;
    Json row;
  };
  std::vector<Entry> entries;
  for (const auto& e : model::employees::of_scenario(s, scenario_id)) {
    auto it = free.find(e.id);
    // Employees without capacity figures are left out, even under "all".
    if (it == free.end()) continue;
    // Sums stay unrounded until the end, so totals can differ from the shown months: two months of
    // 1.04 show as 1.0 each but total 2.1.
    double cap = 0.0, plan = 0.0;
    Json months = Json::array(), overloaded = Json::array();
    for (const auto& m : it->second) {
      cap += m.capacity_pd;
      plan += m.plan_pd;
      char key[16];
      std::snprintf(key, sizeof key, "%04d-%02u", m.year, m.month);
      // Rounded before the sign test, so -0.04 does not mark the month as overloaded but -0.06
      // does.
      const double month_free = r1(m.free_pd);
      months.push_back(Json{{"month", key}, {"capacity_pd", r1(m.capacity_pd)}, {"plan_pd", r1(m.plan_pd)},
                            {"free_pd", month_free}});
      if (month_free < 0) overloaded.push_back(key);
    }
    const double free_pd = r1(cap - plan);
    // No capacity gives 0 instead of a division by zero, and so falls under "underused".
    const double pct = cap > 0 ? r1(plan / cap * 100.0) : 0.0;
    Json row{{"employee_id", e.id},
             {"name", e.name},
             {"role", e.role ? Json(*e.role) : Json()},
             {"capacity", e.capacity ? Json(*e.capacity) : Json()},
             {"capacity_pd", r1(cap)},
             {"plan_pd", r1(plan)},
             {"free_pd", free_pd},
             {"capacity_utilization_pct", pct},
             {"period_months", it->second.size()}};
    // For a single month the list would only repeat the totals.
    if (it->second.size() > 1) row["months"] = std::move(months);
    if (!overloaded.empty()) row["overloaded_months"] = overloaded;
    // "overloaded" looks at single months and "available" at the whole window, so one employee can
    // match both.
    const bool keep = filter == "all" || (filter == "available" && free_pd > 0) ||
                      (filter == "overloaded" && !overloaded.empty()) || (filter == "underused" && pct < 50);
    if (keep) entries.push_back({free_pd, std::move(row)});
  }
  // Stable, so equal free days keep the order in which the employees were loaded.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.free_pd > b.free_pd; });
  Json list = Json::array();
  for (auto& e : entries) list.push_back(std::move(e.row));
  // Taken before the list is moved into the result.
  const auto count = list.size();
  return Json{{"window_start", start.iso()}, {"window_end", end.iso()}, {"filter", filter},
              {"employees", std::move(list)}, {"employee_count", count}};
}

}  // namespace tools
