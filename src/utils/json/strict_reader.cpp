/*
 * Parses JSON text through the library's SAX callbacks and builds the document itself, which lets
 * it refuse duplicate names and deep nesting while reading. The iterator counts consumed
 * characters in a variable of read_strict(), and the builder reads that same variable to place its
 * own errors. A callback that returns false stops the parse, leaving an error with a byte offset
 * that is then turned into a line and column. The finished document may be taken only after a
 * successful parse.
 */
#include "utils/json/strict_reader.hpp"

#include <iterator>
#include <set>
#include <vector>

namespace ovindra::utils::json {

namespace {

using Json = nlohmann::ordered_json;

// A char iterator that tells how far the parser has read, so that errors raised from the
// SAX callbacks (which get no position) can still say where they are.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  // The count lives outside the iterator because the parser works on copies; through the shared
  // pointer they all advance the same counter.
  CountingIterator& operator++() {
    ++at_;
    ++*consumed_;
    return *this;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
};

class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(const std::size_t& consumed, ReadOptions options) : consumed_(consumed), options_(options) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    const bool checked = options_.duplicates == Duplicates::refused || stack_.size() == 1;
    // The name is recorded before the check, and the flag stays in the frame until the member's
    // value arrives, where append_member() uses it. A stack of size one means the outermost
    // container.
    frame.repeated = !frame.keys.insert(name).second;
    if (frame.repeated && checked) return fail("duplicate member");
    frame.pending_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // The library's own text quotes the offending input; keep only its kind.
    const bool bad_utf8 = std::string_view(error.what()).find("UTF-8") != std::string_view::npos;
    // The library counts the characters read, so the last one read sits at position - 1; zero
    // stays zero rather than wrapping around.
    error_ = {std::string(bad_utf8 ? "invalid UTF-8" : "syntax error"), position == 0 ? 0 : position - 1};
    return false;
  }

  Json take() { return std::move(root_); }
  const ReadError& error() const { return error_; }

 private:
  struct Frame {
    // Points into the parent container or at root_. It stays valid because a parent gains no
    // further element until this frame is closed.
    Json* value;
    std::set<std::string> keys;
    std::string pending_key;
    bool repeated = false;
  };

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value->is_object()) {
      append_member(frame, std::move(value));
    } else {
      frame.value->push_back(std::move(value));
    }
    return true;
  }

  // A new name is appended without the ordered object's own look-up, which would make reading
  // an object quadratic in its size; a repeated one (where allowed) replaces the earlier value.
  static Json& append_member(Frame& frame, Json value) {
    // The repeated name keeps its first place: where repeats are allowed, {"a":1,"b":2,"a":3}
    // becomes {"a":3,"b":2}.
    if (frame.repeated) return (*frame.value)[frame.pending_key] = std::move(value);
    auto& members = static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
    members.emplace_back(std::move(frame.pending_key), std::move(value));
    return members.back().second;
  }

  bool open(Json container) {
    // The stack holds the containers already open, so with a limit of 64 the 64th nested container
    // is accepted and the 65th refused. Scalars outside any container are not limited.
    if (stack_.size() >= options_.max_depth) return fail("nesting too deep");
    Json* slot;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      Frame& frame = stack_.back();
      if (frame.value->is_object()) {
        slot = &append_member(frame, std::move(container));
      } else {
        frame.value->push_back(std::move(container));
        slot = &frame.value->back();
      }
    }
    stack_.push_back({slot, {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail(const char* what) {
    // The offset is that of the last character read. In {"a":1,"a":2} the second name is complete
    // after 10 characters, which gives offset 9 and column 10, its closing quote.
    error_ = {what, consumed_ == 0 ? 0 : consumed_ - 1};
    return false;
  }

  const std::size_t& consumed_;
  ReadOptions options_;
  Json root_;
  std::vector<Frame> stack_;
  ReadError error_;
};

std::string with_position(std::string_view text, const ReadError& error) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < error.offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return error.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Expected<nlohmann::ordered_json, ReadError> read_strict(std::string_view text, ReadOptions options) {
  // The library takes a NUL byte for the end of the input; JSON allows none anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    ReadError error{"syntax error", nul};
    error.message = with_position(text, error);
    return unexpected(std::move(error));
  }
  std::size_t consumed = 0;
  StrictBuilder builder(consumed, options);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), &consumed);
  // The final argument makes the parser refuse anything but whitespace after the value.
  if (!Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true)) {
    ReadError error = builder.error();
    error.message = with_position(text, error);
    return unexpected(std::move(error));
  }
  return builder.take();
}

}  // namespace ovindra::utils::json
