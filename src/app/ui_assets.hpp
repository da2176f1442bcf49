#pragma once
// The user interface's files, compiled into the program brotli-compressed and
// decompressed only when a page asks for one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ovindra::app {

struct EmbeddedFile {
  std::string_view path;  // absolute, "/index.html", "/assets/index-1a2b3c4d.js"
  std::span<const std::uint8_t> compressed;
};

class UiAssets {
 public:
  explicit UiAssets(std::span<const EmbeddedFile> files) : files_(files) {}

  std::span<const EmbeddedFile> files() const { return files_; }
  // The file's bytes, or nothing when no file has that path.
  std::optional<Result<std::vector<std::uint8_t>>> read(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// The media type a page expects for one of the files, by its extension.
std::string_view media_type_for(std::string_view path);

}  // namespace ovindra::app
