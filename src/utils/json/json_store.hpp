#pragma once
// The program's small JSON documents on disk: replaced only as a whole, and an undecodable file is
// moved aside rather than stopping the program.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace ovindra::utils::json {

using Json = nlohmann::ordered_json;

template <class T>
struct Loaded {
  T value;
};
struct Missing {};
struct Corrupt {
  std::string error;  // the decoder's text, with line and column where the reader knows them
  std::filesystem::path moved_to;
};
template <class T>
using LoadOutcome = std::variant<Loaded<T>, Missing, Corrupt>;

// What a record's decoder gives: the record, or why the document is not one.
template <class T>
using Decoded = Expected<T, std::string>;

namespace detail {
// The whole file; std::nullopt when nothing exists at the path.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file);
// Strict JSON: no byte-order mark, no duplicate members, nothing after the value.
Decoded<Json> parse_document(std::string_view bytes);
// Moves an undecodable file to a set-aside name for `ms` that no earlier copy holds; gives that name.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file, std::int64_t ms);
}  // namespace detail

// "<stem>.corrupt-<ms><ext>"; later copies of the same millisecond get "-2", "-3", … after the digits.
std::filesystem::path set_aside_path(const std::filesystem::path& file, std::int64_t ms, unsigned copy = 1);

// "<name>.tmp" beside the file.
std::filesystem::path temporary_path(const std::filesystem::path& file);

// `decode` turns the parsed document into T: Decoded<T>(const Json&).
template <class T, class Decode>
Result<LoadOutcome<T>> load_json_file(const std::filesystem::path& file, Decode&& decode) {
  auto bytes = OVINDRA_TRY(detail::read_whole_file(file));
  if (!bytes) return LoadOutcome<T>(Missing{});
  Decoded<T> value = [&]() -> Decoded<T> {
    auto document = detail::parse_document(*bytes);
    if (!document) return unexpected(std::move(document).error());
    return decode(*document);
  }();
  if (value) return LoadOutcome<T>(Loaded<T>{std::move(value).value()});
  auto moved_to = OVINDRA_TRY(detail::set_aside(file, base::now_ms()));
  return LoadOutcome<T>(Corrupt{std::move(value).error(), std::move(moved_to)});
}

// Writes the bytes to "<name>.tmp" (mode 0600), flushes them to the disk and moves that over the
// file. Missing folders are created with mode 0700.
Result<void> save_file(const std::filesystem::path& file, std::string_view bytes);

// The value indented by two spaces, without a final line break, saved as save_file does.
Result<void> save_json_file(const std::filesystem::path& file, const Json& value);

}  // namespace ovindra::utils::json
