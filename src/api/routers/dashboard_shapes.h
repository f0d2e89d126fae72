#pragma once
// Shapes of the pieces several dashboards share (a month's figures, a milestone, a task, a label), described once
// for every router that answers them.
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "planning/labels.h"
#include "planning/projects.h"

namespace shape {

template <>
struct ShapeOf<planning::MonthPd> {
  using T = planning::MonthPd;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("MonthFigures")
                              .field("year", &T::year)
                              .field("month", &T::month)
                              .field("actual_pd", &T::actual_pd)
                              .field("assignment_pd", &T::assignment_pd);
    return s;
  }
};

template <>
struct ShapeOf<planning::DashboardMilestone> {
  using T = planning::DashboardMilestone;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("DashboardMilestone")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("start_date", &T::start_date)
                              .field("progress", &T::progress);
    return s;
  }
};

// A task of a project's dashboard; the fields lead the epic dashboard's tasks too.
template <>
struct ShapeOf<planning::ProjectDetailTask> {
  using T = planning::ProjectDetailTask;
  template <class S>
  static Shape<S>& fields(Shape<S>& s) {
    return s.field("id", &T::id)
        .field("name", &T::name)
        .field("task_type", &T::task_type)
        .field("start_date", &T::start_date)
        .field("end_date", &T::end_date)
        .field("progress", &T::progress)
        .field("epic_id", &T::epic_id)
        .field("parent_id", &T::parent_id)
        .field("spent_pd", &T::spent_pd);
  }
  static const Shape<T>& get() {
    static const auto s = [] {
      Shape<T> sh("ProjectDetailTask");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelBrief> {
  using T = planning::LabelBrief;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("LabelBrief").field("id", &T::id).field("name", &T::name).field("color", &T::color);
    return s;
  }
};

}  // namespace shape
