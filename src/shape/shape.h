/*
 * Converts between JSON and C++ structs and derives the JSON Schema from the same field list.
 * Shape::field stores three closures per member, each bound to the Codec of the member's type, and
 * decode, encode and schema walk that list. Codecs recurse: lists, maps and optionals call the
 * codec of their inner type, and nested structs come back through shape_of to their own Shape.
 * Decoding passes a location path and one shared problem list downwards, so problems pile up and
 * Shape::decode throws at the end. Schema building shares a SchemaSet in the same way.
 */
#pragma once
// Request and response shapes described once by field descriptors. A shape decodes JSON with
// tri-state fields (absent / null / value), collects every problem for the 422 list, rejects
// extra fields where it forbids them, encodes in declaration order, and emits its JSON Schema
// (for /openapi.json and for tool schemas).
//
//   struct LaunchModeIn { std::string mode; static const Shape<LaunchModeIn>& shape(); };
//   const Shape<LaunchModeIn>& LaunchModeIn::shape() {
//     static const auto s = Shape<LaunchModeIn>("LaunchModeIn").forbid_extra()
//                               .field("mode", &LaunchModeIn::mode, {.one_of = {"app", "browser"}});
//     return s;
//   }
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"

namespace shape {

using Loc = std::vector<core::LocPart>;
using Problems = std::vector<core::Problem>;

// A field of a partial update: absent (leave alone), null (clear) or a value.
template <class T>
class Tri {
 public:
  // Starts as Absent, so a field that decoding skips stays "leave alone".
  Tri() = default;
  static Tri null() {
    Tri t;
    t.state_ = State::Null;
    return t;
  }
  // Being implicit, this lets a plain value be assigned straight to a Tri member.
  Tri(T v) : state_(State::Value), value_(std::move(v)) {}  // NOLINT: implicit on purpose
  bool present() const { return state_ != State::Absent; }
  bool is_null() const { return state_ == State::Null; }
  bool has_value() const { return state_ == State::Value; }
  // Does not check the state: on an absent or null field it returns whatever value_ holds, so test
  // has_value() first.
  const T& value() const { return value_; }
  T& value() { return value_; }
  // Absent and null both become nullopt here; use present() or is_null() where the difference
  // matters.
  std::optional<T> as_optional() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }
  // Changes the state alone; an earlier value stays in value_ and is hidden by has_value().
  void set_null() { state_ = State::Null; }
  void set(T v) {
    state_ = State::Value;
    value_ = std::move(v);
  }

 private:
  enum class State { Absent, Null, Value };
  State state_ = State::Absent;
  T value_{};
};

// One set of rules serves every codec, and each codec reads just the rules it knows: ge on a text
// field or one_of on a number has no effect.
struct Rules {
  bool required = true;  // plain members only; optional and Tri members are never required
  std::optional<std::size_t> min_length;  // text: code points; lists: items
  std::optional<std::size_t> max_length;
  // ge and le include the bound, gt and lt exclude it.
  std::optional<double> ge, le, gt, lt;
  std::vector<std::string> one_of;  // allowed text values
  // Put into the schema by Shape::field and Shape::dropped, not by the codecs.
  std::string description;
};

inline void add_problem(Problems& out, const Loc& loc, std::string msg, std::string type) {
  out.push_back(core::Problem{loc, std::move(msg), std::move(type)});
}

// Collects the schemas of nested shapes under their names.
struct SchemaSet {
  // Keyed by shape name, so names must be unique within one set; see Shape::ref.
  Json components = Json::object();
};

std::string format_number(double v);  // 0 → "0", 2.5 → "2.5"
std::string quote_list(const std::vector<std::string>& values);  // 'a', 'b' or 'c'

// Declared without a body, so using a type that has no codec fails at compile time. The second
// parameter leaves room for enable_if in the partial specialisations.
template <class T, class = void>
struct Codec;

template <class T>
concept HasOwnShape = requires { T::shape(); };

template <class S>
class Shape;

// The shape of a struct that lives below the API (a service's input or result), which cannot
// carry a shape() itself: specialise with `static const Shape<T>& get();` in api/.
template <class T>
struct ShapeOf;

// ShapeOf has no general definition, so the second half holds just for types with a
// specialisation. That specialisation must be declared before the type is first used with a codec.
template <class T>
concept HasShape = HasOwnShape<T> || requires { ShapeOf<T>::get(); };

template <class T>
const Shape<T>& shape_of() {
  // A struct's own shape() wins over a ShapeOf specialisation when both exist.
  if constexpr (HasOwnShape<T>) {
    return T::shape();
  } else {
    return ShapeOf<T>::get();
  }
}

namespace detail {
// Adds one problem per broken bound and returns nothing; callers compare the size of the problem
// list before and after. With gt = 0 the value 0 fails, since 0 <= 0, while ge = 0 accepts it.
inline void check_number_rules(double v, const Loc& loc, Problems& p, const Rules& r) {
  if (r.ge && v < *r.ge)
    add_problem(p, loc, "Input should be greater than or equal to " + format_number(*r.ge), "greater_than_equal");
  if (r.gt && v <= *r.gt) add_problem(p, loc, "Input should be greater than " + format_number(*r.gt), "greater_than");
  if (r.le && v > *r.le)
    add_problem(p, loc, "Input should be less than or equal to " + format_number(*r.le), "less_than_equal");
  if (r.lt && v >= *r.lt) add_problem(p, loc, "Input should be less than " + format_number(*r.lt), "less_than");
}
// Writes the same four bounds as schema keywords, so the published schema agrees with
// check_number_rules.
inline void number_schema(Json& s, const Rules& r) {
  if (r.ge) s["minimum"] = *r.ge;
  if (r.gt) s["exclusiveMinimum"] = *r.gt;
  if (r.le) s["maximum"] = *r.le;
  if (r.lt) s["exclusiveMaximum"] = *r.lt;
}
}  // namespace detail

template <>
struct Codec<std::string> {
  static bool decode(const Json& j, std::string& out, const Loc& loc, Problems& p, const Rules& r) {
    if (!j.is_string()) {
      add_problem(p, loc, "Input should be a valid string", "string_type");
      return false;
    }
    // The text is stored before the rules run, so a false result can still leave a new value in
    // out.
    out = j.get<std::string>();
    // Length is counted in code points, not bytes: "é" counts as 1 although it takes two bytes in
    // UTF-8.
    std::size_t n = core::code_points(out);
    bool ok = true;
    if (r.min_length && n < *r.min_length) {
      add_problem(p, loc,
                  "String should have at least " + std::to_string(*r.min_length) +
                      (*r.min_length == 1 ? " character" : " characters"),
                  "string_too_short");
      ok = false;
    }
    if (r.max_length && n > *r.max_length) {
      add_problem(p, loc,
                  "String should have at most " + std::to_string(*r.max_length) +
                      (*r.max_length == 1 ? " character" : " characters"),
                  "string_too_long");
      ok = false;
    }
    // Each rule is tested independently, so one text can report both a length problem and a wrong
    // choice. An empty one_of allows any text.
    if (!r.one_of.empty()) {
      bool found = false;
      for (auto& v : r.one_of) found = found || v == out;
      if (!found) {
        add_problem(p, loc, "Input should be " + quote_list(r.one_of), "literal_error");
        ok = false;
      }
    }
    return ok;
  }
  static Json encode(const std::string& v) { return v; }
  static Json schema(const Rules& r, SchemaSet&) {
    Json s = {{"type", "string"}};
    if (r.min_length) s["minLength"] = *r.min_length;
    if (r.max_length) s["maxLength"] = *r.max_length;
    if (!r.one_of.empty()) s["enum"] = r.one_of;
    return s;
  }
};

template <>
struct Codec<bool> {
  // Accepts true and false alone; 0, 1 and "true" are type errors.
  static bool decode(const Json& j, bool& out, const Loc& loc, Problems& p, const Rules&) {
    if (!j.is_boolean()) {
      add_problem(p, loc, "Input should be a valid boolean", "bool_type");
      return false;
    }
    out = j.get<bool>();
    return true;
  }
  static Json encode(bool v) { return v; }
  static Json schema(const Rules&, SchemaSet&) { return {{"type", "boolean"}}; }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static bool decode(const Json& j, I& out, const Loc& loc, Problems& p, const Rules& r) {
    long long v = 0;
    if (j.is_number_integer()) {
      v = j.is_number_unsigned() ? static_cast<long long>(j.get<unsigned long long>()) : j.get<long long>();
    } else if (j.is_number_float()) {
      double d = j.get<double>();
      // The magnitude limit lies below 2^53 (about 9.007e15), up to which a double holds every
      // whole number exactly, so the cast that follows loses nothing.
      if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) {
        add_problem(p, loc, "Input should be a valid integer, got a number with a fractional part",
                    "int_from_float");
        return false;
      }
      v = static_cast<long long>(d);
    } else {
      add_problem(p, loc, "Input should be a valid integer", "int_type");
      return false;
    }
    // Types narrower than long long need a range check before the final cast, which would
    // otherwise change the value: 3000000000 is refused for a 32-bit int.
    if constexpr (sizeof(I) < sizeof(long long)) {
      if (v < static_cast<long long>(std::numeric_limits<I>::min()) ||
          v > static_cast<long long>(std::numeric_limits<I>::max())) {
        add_problem(p, loc, "Input should be a valid integer", "int_type");
        return false;
      }
    }
    // The list may already hold problems of other fields, so success means "nothing added here",
    // not "list empty".
    std::size_t before = p.size();
    detail::check_number_rules(static_cast<double>(v), loc, p, r);
    out = static_cast<I>(v);
    return p.size() == before;
  }
  static Json encode(I v) { return v; }
  static Json schema(const Rules& r, SchemaSet&) {
    Json s = {{"type", "integer"}};
    detail::number_schema(s, r);
    return s;
  }
};

template <>
struct Codec<double> {
  static bool decode(const Json& j, double& out, const Loc& loc, Problems& p, const Rules& r) {
    // Integers count as numbers too: 5 decodes as 5.0.
    if (!j.is_number()) {
      add_problem(p, loc, "Input should be a valid number", "float_type");
      return false;
    }
    out = j.get<double>();
    // JSON text cannot spell infinity or NaN, but a Json value built in code can hold them. NaN
    // would slip through the bound checks, because every comparison with it is false.
    if (!std::isfinite(out)) {
      add_problem(p, loc, "Input should be a finite number", "finite_number");
      return false;
    }
    std::size_t before = p.size();
    detail::check_number_rules(out, loc, p, r);
    return p.size() == before;
  }
  static Json encode(double v) { return v; }
  static Json schema(const Rules& r, SchemaSet&) {
    Json s = {{"type", "number"}};
    detail::number_schema(s, r);
    return s;
  }
};

// Any JSON value, passed through.
template <>
struct Codec<Json> {
  static bool decode(const Json& j, Json& out, const Loc&, Problems&, const Rules&) {
    out = j;
    return true;
  }
  static Json encode(const Json& v) { return v; }
  // An empty schema object places no restriction on the value.
  static Json schema(const Rules&, SchemaSet&) { return Json::object(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool decode(const Json& j, std::vector<T>& out, const Loc& loc, Problems& p, const Rules& r) {
    if (!j.is_array()) {
      add_problem(p, loc, "Input should be a valid list", "list_type");
      return false;
    }
    out.clear();
    bool ok = true;
    Rules item_rules;  // list rules apply to the list, not its items
    for (std::size_t i = 0; i < j.size(); ++i) {
      Loc l = loc;
      // The index becomes part of the path, so a problem in the third item ends in 2.
      l.push_back(static_cast<long long>(i));
      T v{};
      // The decode call stands left of && so that it runs even after an earlier item failed;
      // swapped, the remaining items would be skipped and their problems lost.
      ok = Codec<T>::decode(j[i], v, l, p, item_rules) && ok;
      // Failed items are kept as well, so positions in out match the input. The caller should use
      // the list just when decode returns true.
      out.push_back(std::move(v));
    }
    // Counts the items of the input, whether or not they decoded.
    if (r.min_length && j.size() < *r.min_length) {
      add_problem(p, loc, "List should have at least " + std::to_string(*r.min_length) +
                              (*r.min_length == 1 ? " item" : " items") + " after validation, not " +
                              std::to_string(j.size()),
                  "too_short");
      ok = false;
    }
    if (r.max_length && j.size() > *r.max_length) {
      add_problem(p, loc, "List should have at most " + std::to_string(*r.max_length) +
                              (*r.max_length == 1 ? " item" : " items") + " after validation, not " +
                              std::to_string(j.size()),
                  "too_long");
      ok = false;
    }
    return ok;
  }
  static Json encode(const std::vector<T>& v) {
    Json a = Json::array();
    for (auto& x : v) a.push_back(Codec<T>::encode(x));
    return a;
  }
  static Json schema(const Rules& r, SchemaSet& set) {
    // Items are described with empty rules, matching the empty rules they are decoded with.
    Json s = {{"type", "array"}, {"items", Codec<T>::schema(Rules{}, set)}};
    if (r.min_length) s["minItems"] = *r.min_length;
    if (r.max_length) s["maxItems"] = *r.max_length;
    return s;
  }
};

// An object of values keyed by text.
template <class T>
struct Codec<std::map<std::string, T>> {
  // The field's own rules are ignored: a min_length on a map checks nothing.
  static bool decode(const Json& j, std::map<std::string, T>& out, const Loc& loc, Problems& p, const Rules&) {
    if (!j.is_object()) {
      add_problem(p, loc, "Input should be a valid dictionary", "dict_type");
      return false;
    }
    out.clear();
    bool ok = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      Loc l = loc;
      // The key takes the place an index has in a list's path.
      l.push_back(it.key());
      T v{};
      // Decoded before the && for the same reason as in lists: every entry gets to report its
      // problems.
      ok = Codec<T>::decode(it.value(), v, l, p, Rules{}) && ok;
      out.emplace(it.key(), std::move(v));
    }
    return ok;
  }
  static Json encode(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, x] : v) o[k] = Codec<T>::encode(x);
    return o;
  }
  static Json schema(const Rules&, SchemaSet& set) {
    return {{"type", "object"}, {"additionalProperties", Codec<T>::schema(Rules{}, set)}};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool decode(const Json& j, std::optional<T>& out, const Loc& loc, Problems& p, const Rules& r) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    T v{};
    // The rules pass through to the inner type, so max_length on an optional text limits the text.
    // Null has already returned and skips them.
    bool ok = Codec<T>::decode(j, v, loc, p, r);
    out = std::move(v);
    return ok;
  }
  static Json encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : Json(); }
  static Json schema(const Rules& r, SchemaSet& set) {
    return {{"anyOf", Json::array({Codec<T>::schema(r, set), Json{{"type", "null"}}})}};
  }
};

// A partial update's field: absent stays nullopt (the shape never calls the codec), null is an
// engaged empty inner value, anything else the value.
template <class T>
struct Codec<std::optional<std::optional<T>>> {
  static bool decode(const Json& j, std::optional<std::optional<T>>& out, const Loc& loc, Problems& p,
                     const Rules& r) {
    if (j.is_null()) {
      // Engages the outer optional around an empty inner one. Assigning nullopt instead would read
      // as absent, and a request to clear the field would be lost.
      out.emplace();
      return true;
    }
    T v{};
    bool ok = Codec<T>::decode(j, v, loc, p, r);
    out.emplace(std::move(v));
    return ok;
  }
  static Json encode(const std::optional<std::optional<T>>& v) {
    // Absent and null both encode as null, so the difference does not survive a round trip.
    return v && *v ? Codec<T>::encode(**v) : Json();
  }
  // The schema of a value cannot say "absent"; that is expressed by leaving the field out of the
  // required list.
  static Json schema(const Rules& r, SchemaSet& set) { return Codec<std::optional<T>>::schema(r, set); }
};

template <class T>
struct Codec<Tri<T>> {
  static bool decode(const Json& j, Tri<T>& out, const Loc& loc, Problems& p, const Rules& r) {
    if (j.is_null()) {
      out.set_null();
      return true;
    }
    T v{};
    bool ok = Codec<T>::decode(j, v, loc, p, r);
    out.set(std::move(v));
    return ok;
  }
  // As with the nested optional, absent and null both come out as null.
  static Json encode(const Tri<T>& v) { return v.has_value() ? Codec<T>::encode(v.value()) : Json(); }
  static Json schema(const Rules& r, SchemaSet& set) { return Codec<std::optional<T>>::schema(r, set); }
};

// Tells Shape::field which member types may be missing from the input; a new optional-like wrapper
// needs a specialisation here, or its fields become required.
template <class T>
inline constexpr bool is_optional_member = false;
template <class T>
inline constexpr bool is_optional_member<std::optional<T>> = true;
template <class T>
inline constexpr bool is_optional_member<Tri<T>> = true;

template <class S>
class Shape {
 public:
  explicit Shape(std::string name) : name_(std::move(name)) {}

  // Without this call, unknown keys are ignored silently.
  Shape& forbid_extra() {
    forbid_extra_ = true;
    return *this;
  }
  Shape& describe(std::string text) {
    description_ = std::move(text);
    return *this;
  }

  // A member of S or of a base it extends.
  template <class M, class C>
    requires std::is_base_of_v<C, S>
  Shape& field(std::string name, M C::*base_member, Rules rules = {}) {
    // Turns a pointer to a base's member into a pointer to a member of S, so inherited and own
    // members are handled alike.
    M S::*member = base_member;
    Field f;
    f.name = name;
    // The member type overrides the rule: an optional or Tri member stays optional even though
    // rules.required defaults to true.
    f.required = !is_optional_member<M> && rules.required;
    // Captures copies, because the closures live as long as the shape while the arguments end with
    // this call.
    f.decode = [member, name, rules](const Json& j, S& s, const Loc& loc, Problems& p) {
      return Codec<M>::decode(j, s.*member, loc, p, rules);
    };
    f.encode = [member, name](const S& s, Json& out) {
      // Writes the key unconditionally; an empty optional appears as null instead of being left
      // out.
      out[name] = Codec<M>::encode(s.*member);
    };
    f.schema = [rules](SchemaSet& set) {
      Json s = Codec<M>::schema(rules, set);
      if (!rules.description.empty()) s["description"] = rules.description;
      return s;
    };
    fields_.push_back(std::move(f));
    return *this;
  }

  // A field the shape validates and describes but keeps nowhere: accepted from clients that still
  // send it, though the value is derived elsewhere.
  template <class M>
  Shape& dropped(std::string name, Rules rules = {}) {
    Field f;
    f.name = name;
    // Set regardless of rules.required, since clients may have stopped sending the field.
    f.required = false;
    f.decode = [rules](const Json& j, S&, const Loc& loc, Problems& p) {
      M ignored{};
      // The value is checked like a real field and then thrown away, so a wrong type still
      // produces a problem.
      return Codec<M>::decode(j, ignored, loc, p, rules);
    };
    // Writes no key, so encoded answers do not contain the field.
    f.encode = [](const S&, Json&) {};
    f.schema = [rules](SchemaSet& set) {
      Json s = Codec<std::optional<M>>::schema(rules, set);
      if (!rules.description.empty()) s["description"] = rules.description;
      return s;
    };
    fields_.push_back(std::move(f));
    return *this;
  }

  // A rule over the whole decoded value; adds problems with fixed sentences.
  Shape& check(std::function<void(const S&, const Loc&, Problems&)> fn) {
    // Checks run in the order they were added.
    checks_.push_back(std::move(fn));
    return *this;
  }

  // Decodes, or throws core::ValidationError listing every problem.
  S decode(const Json& j, const Loc& loc = {std::string("body")}) const {
    // Starts from the struct's default member values; fields missing from the input keep them.
    S out{};
    Problems p;
    decode_into(j, out, loc, p);
    if (!p.empty()) throw core::ValidationError(std::move(p));
    return out;
  }

  // Appends to p without clearing it and returns whether this call added nothing. Nested shapes
  // come in here with a longer path and the caller's list, and so add to the same report.
  bool decode_into(const Json& j, S& out, const Loc& loc, Problems& p) const {
    // A path of one part is the root, where null means that no body was sent; a null deeper down
    // is a type error.
    if (j.is_null() && loc.size() == 1) {
      add_problem(p, loc, "Field required", "missing");
      return false;
    }
    if (!j.is_object()) {
      add_problem(p, loc, "Input should be a valid dictionary or object to extract fields from", "model_attributes_type");
      return false;
    }
    std::size_t before = p.size();
    for (auto& f : fields_) {
      Loc l = loc;
      l.push_back(f.name);
      auto it = j.find(f.name);
      if (it == j.end()) {
        // Missing and null differ: a missing optional field is skipped, while an explicit null
        // goes to the codec, which refuses it for a plain text member.
        if (f.required) add_problem(p, l, "Field required", "missing");
        continue;
      }
      // The result can be dropped, because the size of p tells at the end whether a field failed.
      f.decode(*it, out, l, p);
    }
    if (forbid_extra_) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        // Dropped fields are in fields_ too, so they count as known and pass.
        for (auto& f : fields_) known = known || f.name == it.key();
        if (!known) {
          Loc l = loc;
          l.push_back(it.key());
          add_problem(p, l, "Extra inputs are not permitted", "extra_forbidden");
        }
      }
    }
    // Whole-value checks run when nothing in this object failed, so they can rely on decoded
    // fields. A cross-field problem therefore shows up after the field problems have been solved.
    if (p.size() == before)
      for (auto& c : checks_) c(out, loc, p);
    return p.size() == before;
  }

  Json encode(const S& value) const {
    Json out = Json::object();
    for (auto& f : fields_) f.encode(value, out);
    return out;
  }

  // The schema object itself (properties, required, additionalProperties).
  Json schema(SchemaSet& set) const {
    Json props = Json::object();
    Json required = Json::array();
    for (auto& f : fields_) {
      // Building a field's schema may register nested shapes in the set on the way.
      props[f.name] = f.schema(set);
      if (f.required) required.push_back(f.name);
    }
    Json s = {{"type", "object"}, {"title", name_}, {"properties", props}};
    // Left out when empty instead of being written as an empty list.
    if (!required.empty()) s["required"] = required;
    if (forbid_extra_) s["additionalProperties"] = false;
    if (!description_.empty()) s["description"] = description_;
    return s;
  }

  // Registers the schema under its name and returns a reference to it.
  Json ref(SchemaSet& set) const {
    // A name already present is not built again; a second shape with the same name would get a
    // reference to the first one's schema.
    if (!set.components.contains(name_)) {
      // For a shape that holds a list of itself, schema() comes back to ref() with this name,
      // finds the placeholder and returns the reference instead of recursing without end. The next
      // line then replaces the placeholder.
      set.components[name_] = Json::object();  // placeholder against recursion
      set.components[name_] = schema(set);
    }
    return {{"$ref", "#/components/schemas/" + name_}};
  }

  const std::string& name() const { return name_; }

 private:
  // Hides the member's type behind closures, so members of different types fit in one list.
  struct Field {
    std::string name;
    bool required = true;
    std::function<bool(const Json&, S&, const Loc&, Problems&)> decode;
    std::function<void(const S&, Json&)> encode;
    std::function<Json(SchemaSet&)> schema;
  };
  std::string name_;
  std::string description_;
  bool forbid_extra_ = false;
  // Kept in the order of the field() and dropped() calls, which is also the order in which field
  // problems are reported and keys are encoded.
  std::vector<Field> fields_;
  std::vector<std::function<void(const S&, const Loc&, Problems&)>> checks_;
};

// Nested shapes: any struct with a static shape().
template <class T>
struct Codec<T, std::enable_if_t<HasShape<T>>> {
  static bool decode(const Json& j, T& out, const Loc& loc, Problems& p, const Rules&) {
    // Tested ahead of decode_into so that a null gets the type problem here, however short the
    // path is.
    if (!j.is_object()) {
      add_problem(p, loc, "Input should be a valid dictionary or object to extract fields from",
                  "model_attributes_type");
      return false;
    }
    return shape_of<T>().decode_into(j, out, loc, p);
  }
  static Json encode(const T& v) { return shape_of<T>().encode(v); }
  // Gives a reference and leaves the full schema in the set, so a shape used in several places is
  // described once.
  static Json schema(const Rules&, SchemaSet& set) { return shape_of<T>().ref(set); }
};

// Encodes any value that has a codec (a shape, a list of shapes, a number...).
template <class T>
Json to_json(const T& value) {
  return Codec<T>::encode(value);
}

// Decodes a request body into a shape.
template <class T>
T from_json(const Json& body) {
  // Needs a type with a shape, not a bare list. The path starts at "body", and any problem ends in
  // core::ValidationError.
  return shape_of<T>().decode(body);
}

}  // namespace shape
