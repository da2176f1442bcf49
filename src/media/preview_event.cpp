#include "media/preview_event.hpp"

#include <nlohmann/json.hpp>

namespace ovindra::media {

std::vector<std::uint8_t> PreviewFrame::encode(const encoder::EncodedFrame& frame) {
  std::vector<std::uint8_t> message(12 + frame.data.size());
  message[0] = frame.key_frame ? 1 : 0;
  const auto pts = static_cast<std::uint64_t>(frame.pts_us);
  for (int i = 0; i < 8; ++i) message[4 + i] = static_cast<std::uint8_t>(pts >> (8 * i));
  std::copy(frame.data.begin(), frame.data.end(), message.begin() + 12);
  return message;
}

std::optional<std::string> PreviewEvent::serialize() const {
  nlohmann::ordered_json json;
  if (const auto* info = std::get_if<PreviewStreamInfo>(&content)) {
    json["type"] = "stream";
    json["info"] = info->to_json();
  } else if (const auto* stats = std::get_if<PreviewStats>(&content)) {
    json["type"] = "stats";
    json["stats"] = stats->to_json();
  } else {
    json["type"] = "ended";
    json["reason"] = std::get<EndReason>(content).to_json();
  }
  try {
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace preview {

bool send_stream_info(base::PageChannel& events, const PreviewStreamInfo& info) {
  auto text = PreviewEvent{info}.serialize();
  return text && events.send_text(std::move(*text));
}

void send_ended(base::PageChannel& events, const EndReason& reason) {
  if (auto text = PreviewEvent{reason}.serialize()) (void)events.send_text(std::move(*text));
}

}  // namespace preview
}  // namespace ovindra::media
