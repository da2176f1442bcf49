#include "media/stream_info.hpp"

#include "encoder/h264.hpp"

namespace ovindra::media {

nlohmann::ordered_json PreviewStreamInfo::to_json() const {
  nlohmann::ordered_json json;
  json["codec"] = codec;
  json["width"] = width;
  json["height"] = height;
  json["fps"] = fps;
  json["bitrateBps"] = bitrate_bps;
  json["encoder"] = media::to_json(encoder);
  json["monitor"] = monitor.to_json();
  json["gpu"] = gpu;
  return json;
}

nlohmann::ordered_json to_json(const encoder::EncoderDescription& description) {
  nlohmann::ordered_json json;
  json["name"] = description.name;
  json["hardware"] = description.hardware;
  return json;
}

std::optional<std::string> codec_string(std::span<const std::uint8_t> access_unit) {
  for (const auto& unit : encoder::h264::split_nal_units(access_unit)) {
    if ((unit[0] & 0x1F) != encoder::h264::kSequenceParameterSet) continue;
    if (unit.size() < 4) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string codec = "avc1.";
    for (std::size_t i = 1; i <= 3; ++i) codec += {digits[unit[i] >> 4], digits[unit[i] & 15]};
    return codec;
  }
  return std::nullopt;
}

}  // namespace ovindra::media
