/*
 * Decodes one message of the viewer's input channel into a typed value or an error. decode checks
 * the size and parses strictly, shape_of brings the object and array forms to one list of values,
 * and a function for each kind that has members checks those values. Malformed stands for a wrong
 * structure or JSON type, BadValue for a value of the right type that breaks a rule.
 */
#include "session/control/viewer_message.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "utils/json/strict_reader.hpp"

namespace ovindra::session::control {

namespace {

using Json = nlohmann::ordered_json;
using Error = ViewerMessageError;
using Decoded = Expected<ViewerMessage, Error>;

enum class Kind { Move, Button, Wheel, Key, Release, Hello };

struct KindSpec {
  std::string_view name;
  Kind kind;
  // The functions that read the values index them by this order, so changing it here means
  // changing them too.
  std::vector<std::string_view> members;  // in the order of the array form
};

const std::array<KindSpec, 6>& kinds() {
  // Built once on first use and kept until the program ends, so pointers to its entries stay
  // valid.
  static const std::array<KindSpec, 6> table{{
      {"move", Kind::Move, {"x", "y"}},
      {"button", Kind::Button, {"b", "down", "x", "y"}},
      {"wheel", Kind::Wheel, {"dx", "dy"}},
      {"key", Kind::Key, {"code", "down"}},
      {"release", Kind::Release, {}},
      {"hello", Kind::Hello, {"app", "features"}},
  }};
  return table;
}

const KindSpec* kind_named(const Json& value) {
  // Needed before get_ref, which throws when the value is not a string.
  if (!value.is_string()) return nullptr;
  const auto& name = value.get_ref<const std::string&>();
  for (const KindSpec& spec : kinds()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// The message's kind and its members' values in the order of the kind's list, from either the
// object form or the array form.
struct Shape {
  const KindSpec* spec = nullptr;
  // These point into the parsed message, which must outlive the shape; decode keeps both as
  // locals.
  std::vector<const Json*> values;
};

std::optional<Shape> shape_of(const Json& message) {
  Shape shape;
  if (message.is_object()) {
    const auto kind = message.find("t");
    if (kind == message.end() || !(shape.spec = kind_named(*kind))) return std::nullopt;
    // A release carries nothing, so whatever else it holds is ignored.
    if (shape.spec->kind == Kind::Release) return shape;
    // One more than the members, for "t": a move needs exactly three, as in
    // {"t":"move","x":0.5,"y":0.5}. Together with the lookups below this refuses unknown members.
    if (message.size() != shape.spec->members.size() + 1) return std::nullopt;
    for (std::string_view name : shape.spec->members) {
      const auto member = message.find(name);
      if (member == message.end()) return std::nullopt;
      shape.values.push_back(&*member);
    }
    return shape;
  }
  if (message.is_array() && !message.empty()) {
    if (!(shape.spec = kind_named(message.front()))) return std::nullopt;
    // The kind's name takes the first place, as in ["move",0.5,0.5]. Unlike the object form, a
    // release gets no exception here: ["release"] passes and ["release",1] does not.
    if (message.size() != shape.spec->members.size() + 1) return std::nullopt;
    for (auto element = std::next(message.begin()); element != message.end(); ++element) {
      shape.values.push_back(&*element);
    }
    return shape;
  }
  return std::nullopt;
}

std::optional<double> number(const Json* value) {
  if (!value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::int32_t> integer32(const Json* value) {
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  // Must be asked first, because is_number_integer is also true for unsigned values, and reading a
  // very large one as signed would wrap. 2147483648 is refused here, one above the highest value
  // allowed. A number stored as floating point, such as 3.0, matches neither test and is refused.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(highest)) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < lowest || number > highest) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

std::optional<bool> boolean(const Json* value) {
  if (!value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> text(const Json* value) {
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// One element that is not a string refuses the whole list; an empty array gives an empty list.
std::optional<std::vector<std::string>> texts(const Json* value) {
  if (!value->is_array()) return std::nullopt;
  std::vector<std::string> result;
  for (const Json& element : *value) {
    if (!element.is_string()) return std::nullopt;
    result.push_back(element.get<std::string>());
  }
  return result;
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Accepts 1 to 32 bytes, each of which must pass the given test.
bool is_short_word(std::string_view text, bool (*allowed)(char)) {
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), allowed);
}

bool is_version_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '+' || c == '-'; }

// A position must be finite; it is then kept on the picture.
std::optional<double> position(double fraction) {
  // Has to come before the clamp, which would let NaN through and turn infinity into an edge. A
  // finite 1.2 becomes 1.0.
  if (!std::isfinite(fraction)) return std::nullopt;
  return std::clamp(fraction, 0.0, 1.0);
}

// Large turns are cut, not refused: 5000 becomes 2400 and -5000 becomes -2400.
std::int32_t wheel_amount(std::int32_t amount) { return std::clamp(amount, -2400, 2400); }

Decoded pointer_move(const std::vector<const Json*>& v) {
  const auto x = number(v[0]), y = number(v[1]);
  if (!x || !y) return unexpected(Error::Malformed);
  const auto px = position(*x), py = position(*y);
  if (!px || !py) return unexpected(Error::BadValue);
  return ViewerMessage{input::PointerMove{*px, *py}};
}

Decoded pointer_button(const std::vector<const Json*>& v) {
  const auto name = text(v[0]);
  // An unknown button name ends up empty just like a value that is not text, so both count as
  // Malformed.
  const auto button = name ? input::mouse_button_named(*name) : std::nullopt;
  const auto down = boolean(v[1]);
  const auto x = number(v[2]), y = number(v[3]);
  if (!button || !down || !x || !y) return unexpected(Error::Malformed);
  const auto px = position(*x), py = position(*y);
  if (!px || !py) return unexpected(Error::BadValue);
  return ViewerMessage{input::PointerButton{*button, *down, *px, *py}};
}

Decoded wheel_turn(const std::vector<const Json*>& v) {
  const auto dx = integer32(v[0]), dy = integer32(v[1]);
  if (!dx || !dy) return unexpected(Error::Malformed);
  return ViewerMessage{input::WheelTurn{wheel_amount(*dx), wheel_amount(*dy)}};
}

Decoded key_press(const std::vector<const Json*>& v) {
  auto code = text(v[0]);
  const auto down = boolean(v[1]);
  if (!code || !down) return unexpected(Error::Malformed);
  // Checks only the form of the code; whether such a key can be sent is found out later, when the
  // input events are built.
  if (!is_short_word(*code, is_ascii_alnum)) return unexpected(Error::BadValue);
  return ViewerMessage{input::KeyPress{std::move(*code), *down}};
}

Decoded hello(const std::vector<const Json*>& v) {
  auto app = text(v[0]);
  auto features = texts(v[1]);
  if (!app || !features) return unexpected(Error::Malformed);
  // The app text may also hold dots, plus signs and hyphens, as in "1.2.0-rc1", while feature
  // names are letters and digits only. Up to 16 features are accepted, and none at all is fine.
  if (!is_short_word(*app, is_version_char) || features->size() > 16 ||
      !std::all_of(features->begin(), features->end(),
                   [](const std::string& feature) { return is_short_word(feature, is_ascii_alnum); })) {
    return unexpected(Error::BadValue);
  }
  return ViewerMessage{HelloMessage{std::move(*app), std::move(*features)}};
}

}  // namespace

std::string_view error_name(ViewerMessageError error) {
  switch (error) {
    case ViewerMessageError::TooLong: return "TooLong";
    case ViewerMessageError::Malformed: return "Malformed";
    case ViewerMessageError::BadValue: return "BadValue";
  }
  return {};
}

Expected<ViewerMessage, ViewerMessageError> ViewerMessage::decode(std::string_view bytes) {
  // Comes first, so that an oversized message is neither searched nor parsed.
  if (bytes.size() > kMaxBytes) return unexpected(Error::TooLong);
  // The JSON reader takes a NUL byte for the end of its input and would ignore what follows.
  if (bytes.find('\0') != std::string_view::npos) return unexpected(Error::Malformed);
  // Anything that fits in the limit may nest as deep as it likes: a release ignores its members.
  const auto parsed = utils::json::read_strict(bytes, {.max_depth = kMaxBytes});
  if (!parsed) return unexpected(Error::Malformed);
  const auto shape = shape_of(*parsed);
  if (!shape) return unexpected(Error::Malformed);
  switch (shape->spec->kind) {
    case Kind::Move: return pointer_move(shape->values);
    case Kind::Button: return pointer_button(shape->values);
    case Kind::Wheel: return wheel_turn(shape->values);
    case Kind::Key: return key_press(shape->values);
    // The values are not looked at, since a release has no members.
    case Kind::Release: return ViewerMessage{input::ReleaseAll{}};
    case Kind::Hello: return hello(shape->values);
  }
  return unexpected(Error::Malformed);
}

}  // namespace ovindra::session::control
