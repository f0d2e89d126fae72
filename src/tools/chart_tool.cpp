// render_chart: checks and normalises a chart description; the chat client draws it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/arguments.h"
#include "tools/chart_tool.h"

namespace tools {
namespace {

// Treats no key, null, an empty string and an empty array alike as absent. Values such as 0, false
// or an empty object count as present here and are left to the type checks in render_chart.
bool missing(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return true;
  if (it->is_string()) return it->get_ref<const std::string&>().empty();
  if (it->is_array()) return it->empty();
  return false;
}

// Text passes unchanged, while a value of another type goes through python_literal, so labels and
// titles need not arrive as strings.
std::string as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return python_literal(v);
}

// A chart value as a number: null is 0; numbers and numeric text pass; anything else, and every
// value that is not finite (JSON cannot carry it), is refused.
std::optional<double> chart_number(const Json& v) {
  if (v.is_null()) return 0.0;
  double out = 0.0;
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    out = v.get<double>();
  } else if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    std::size_t b = text.find_first_not_of(" \t\r\n");
    // Blank text is refused, unlike null, which counts as 0. Returning here also keeps npos out of
    // the substr arithmetic below.
    if (b == std::string::npos) return std::nullopt;
    std::size_t e = text.find_last_not_of(" \t\r\n");
    std::string trimmed = text.substr(b, e - b + 1);
    char* end = nullptr;
    errno = 0;
    out = std::strtod(trimmed.c_str(), &end);
    // strtod stops at the first character it cannot use, so the text is a number only if it
    // stopped at the very end: "1e3" gives 1000, while "12abc" and "12%" are refused.
    if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod reads "inf" and "nan" without complaint and turns "1e999" into infinity, so this test,
  // not errno, is what stops them.
  if (!std::isfinite(out)) return std::nullopt;
  return out;
}

}  // namespace

Json render_chart(const Json& args) {
  std::vector<std::string> absent;
  // Gathers the absent names before throwing, so a single message lists them all, for example
  // 'labels', 'datasets'.
  for (const char* name : {"chart_type", "title", "labels", "datasets"})
    if (missing(args, name)) absent.emplace_back(name);
  if (!absent.empty()) {
    std::string names;
    for (const auto& n : absent) names += (names.empty() ? "'" : ", '") + n + "'";
    throw std::runtime_error("render_chart called without [" + names +
                             "]. Skip the chart and answer in prose if you don't have data ready, or call the "
                             "appropriate get_* analytics tool first to fetch values.");
  }
  // args is const, and operator[] on a const object needs the key to exist. The check above
  // guarantees that for the four required keys, so it has to stay ahead of these reads.
  const Json& type = args["chart_type"];
  static const std::vector<std::string> kTypes = {"bar", "doughnut", "line", "pie", "stacked_bar"};
  const std::string type_text = as_text(type);
  // A type that is not a string is refused even if its text would match; type_text then serves
  // only to show the bad value in the message.
  if (!type.is_string() || std::find(kTypes.begin(), kTypes.end(), type_text) == kTypes.end())
    throw std::runtime_error("Invalid chart_type '" + type_text +
                             "'. Must be one of: ['bar', 'doughnut', 'line', 'pie', 'stacked_bar']");
  const Json& labels_in = args["labels"];
  // A non-empty string or a number gets past missing(), so the array test is still needed here.
  if (!labels_in.is_array() || labels_in.empty())
    throw std::runtime_error("labels must be a non-empty list of strings");
  const Json& datasets_in = args["datasets"];
  if (!datasets_in.is_array() || datasets_in.empty())
    throw std::runtime_error("datasets must be a non-empty list of {label, values} objects");

  Json labels = Json::array();
  for (const auto& l : labels_in) labels.push_back(as_text(l));
  Json datasets = Json::array();
  for (std::size_t i = 0; i < datasets_in.size(); ++i) {
    const Json& ds = datasets_in[i];
    const std::string where = "datasets[" + std::to_string(i) + "]";
    if (!ds.is_object() || !ds.contains("values"))
      throw std::runtime_error(where + " must be an object with 'label' and 'values'");
    // This list ends up exactly as long as labels: with three labels, [4] becomes [4, 0, 0] and
    // [1, 2, 3, 4] loses its 4. The numbers are checked before the cut, so a bad surplus value
    // still refuses the chart.
    Json values = Json::array();
    const Json& raw = ds["values"];
    if (raw.is_array()) {
      for (const auto& v : raw) {
        auto n = chart_number(v);
        if (!n) throw std::runtime_error(where + ".values must contain numbers");
        values.push_back(*n);
      }
    }
    while (values.size() < labels.size()) values.push_back(0.0);
    while (values.size() > labels.size()) values.erase(values.size() - 1);
    std::string label;
    if (auto it = ds.find("label"); it != ds.end() && !it->is_null()) label = as_text(*it);
    // An absent, null or empty label is named by position counted from 1, so the second dataset
    // becomes "Series 2", although an error message calls it datasets[1].
    if (label.empty()) label = "Series " + std::to_string(i + 1);
    datasets.push_back(Json{{"label", label}, {"values", values}});
  }
  std::string title = as_text(args["title"]);
  if (title.empty()) title = "Chart";
  // The axis labels are passed on as given, and as null when absent, so both keys are present in
  // the result.
  return Json{{"chart_type", type_text},
              {"title", title},
              {"labels", labels},
              {"datasets", datasets},
              {"x_label", args.value("x_label", Json())},
              {"y_label", args.value("y_label", Json())}};
}

}  // namespace tools
