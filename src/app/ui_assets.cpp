#include "app/ui_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace ovindra::app {

std::optional<Result<std::vector<std::uint8_t>>> UiAssets::read(std::string_view path) const {
  for (const EmbeddedFile& file : files_)
    if (file.path == path) return brotli_decompress(file.compressed);
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return unexpected(base::AppError::internal("cannot create the brotli decoder"));

  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::size_t available_out = sizeof(chunk);
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    const char* reason = result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                             ? "truncated data"
                             : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()));
    return unexpected(base::AppError::internal(std::string("cannot decompress an embedded file: ") + reason));
  }
}

std::string_view media_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, media_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"},      {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".json", "application/json"},
  };
  for (const Type& type : kTypes)
    if (path.ends_with(type.extension)) return type.media_type;
  return "application/octet-stream";
}

}  // namespace ovindra::app
