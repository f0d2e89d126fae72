#pragma once
// The chart check of render_chart, apart so the query tools' registration can add it.
#include "core/json.h"

namespace tools {

// The normalised chart {chart_type, title, labels, datasets, x_label, y_label}; refuses a chart
// that cannot be drawn with a message the model can act on.
Json render_chart(const Json& arguments);

}  // namespace tools
