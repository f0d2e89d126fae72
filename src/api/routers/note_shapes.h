/*
 * Binds JSON keys to struct members for the notes types, one ShapeOf specialization per struct, so
 * requests are decoded and answers written from the same kind of table. Each get() builds its
 * Shape on the first call in a function-local static and hands out a reference to it from then on;
 * C++ runs that initialization once even when several threads arrive together. The request shapes
 * carry rules such as a lower bound, while the served ones only list keys. The update fields sit
 * in a function template so that a struct derived from notes::NoteUpdate can reuse them and add
 * its own.
 */
#pragma once
// Shapes of the notes service's structs: what the note routes decode and answer, and what other
// answers that carry served notes or risk markers describe them with.
#include <string>
#include <utility>

#include "shape/shape.h"
#include "shape/shape_date.h"
#include "notes/notes.h"

namespace shape {

// The mention as a client writes it. NoteMentionOut below repeats these three keys and adds two,
// so a key renamed here has to be renamed there as well.
template <>
struct ShapeOf<notes::Mention> {
  using T = notes::Mention;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("NoteMention").field("type", &T::type).field("id", &T::id).field("text", &T::text);
    return s;
  }
};

template <>
struct ShapeOf<notes::NoteCreate> {
  using T = notes::NoteCreate;
  static const Shape<T>& get() {
    // Only title and category are marked as not required here. The bound on estimated_cost is
    // inclusive: 0 is accepted, -0.01 is refused.
    static const auto s = Shape<T>("NoteCreate")
                              .field("title", &T::title, {.required = false})
                              .field("category", &T::category, {.required = false})
                              .field("note_date", &T::note_date, {.description = "Absent or null: today."})
                              .field("body_markdown", &T::body_markdown)
                              .field("epic_id", &T::epic_id)
                              .field("task_id", &T::task_id)
                              .field("mentions", &T::mentions)
                              .field("risk_state", &T::risk_state)
                              .field("impact_date", &T::impact_date)
                              .field("estimated_cost", &T::estimated_cost, {.ge = 0.0});
    return s;
  }
};

// The note's fields only: a link cannot be moved, so link keys are ignored like any undeclared key.
template <class T>
Shape<T> note_update_shape(std::string name) {
  // T must be notes::NoteUpdate or derive from it, because the member pointers belong to that
  // struct. The Shape is returned by value so that a caller can chain further fields onto it. A
  // field added here reaches both the plain update and the update with files. The cost bound
  // repeats the one in NoteCreate, so the two should change together.
  return Shape<T>(std::move(name))
      .field("title", &notes::NoteUpdate::title)
      .field("category", &notes::NoteUpdate::category)
      .field("note_date", &notes::NoteUpdate::note_date)
      .field("body_markdown", &notes::NoteUpdate::body_markdown)
      .field("mentions", &notes::NoteUpdate::mentions)
      .field("risk_state", &notes::NoteUpdate::risk_state)
      .field("impact_date", &notes::NoteUpdate::impact_date)
      .field("estimated_cost", &notes::NoteUpdate::estimated_cost, {.ge = 0.0});
}

template <>
struct ShapeOf<notes::NoteUpdate> {
  static const Shape<notes::NoteUpdate>& get() {
    static const auto s = note_update_shape<notes::NoteUpdate>("NoteUpdate");
    return s;
  }
};

template <>
struct ShapeOf<notes::ServedMention> {
  using T = notes::ServedMention;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("NoteMentionOut")
                              .field("type", &T::type)
                              .field("id", &T::id)
                              .field("text", &T::text)
                              .field("name", &T::name)
                              .field("exists", &T::exists);
    return s;
  }
};

template <>
struct ShapeOf<notes::ServedAttachment> {
  using T = notes::ServedAttachment;
  static const Shape<T>& get() {
    // The file's bytes are not among the keys; a client fetches them through the attachment
    // download route.
    static const auto s = Shape<T>("NoteAttachmentOut")
                              .field("id", &T::id)
                              .field("filename", &T::filename)
                              .field("content_type", &T::content_type)
                              .field("byte_size", &T::byte_size)
                              .field("created_at", &T::created_at);
    return s;
  }
};

template <>
struct ShapeOf<notes::RiskMarker> {
  using T = notes::RiskMarker;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("RiskMarker")
                              .field("id", &T::id)
                              .field("title", &T::title)
                              .field("impact_date", &T::impact_date)
                              .field("estimated_cost", &T::estimated_cost);
    return s;
  }
};

template <>
struct ShapeOf<notes::ServedNote> {
  using T = notes::ServedNote;
  static const Shape<T>& get() {
    // The shapes of mentions and attachments stand earlier in the header because a specialization
    // must be declared before the first use that would instantiate it.
    static const auto s = Shape<T>("NoteOut")
                              .field("id", &T::id)
                              .field("project_id", &T::project_id)
                              .field("epic_id", &T::epic_id)
                              .field("task_id", &T::task_id)
                              .field("category", &T::category)
                              .field("title", &T::title)
                              .field("note_date", &T::note_date)
                              .field("body_markdown", &T::body_markdown)
                              .field("linked_issue_name", &T::linked_issue_name)
                              .field("mentions", &T::mentions)
                              .field("attachments", &T::attachments)
                              .field("risk_state", &T::risk_state)
                              .field("impact_date", &T::impact_date)
                              .field("estimated_cost", &T::estimated_cost)
                              .field("created_at", &T::created_at)
                              .field("updated_at", &T::updated_at);
    return s;
  }
};

}  // namespace shape
