#include "media/preview_channels.hpp"

#include "media/preview_event.hpp"

namespace ovindra::media {

bool PreviewChannels::stream(const PreviewStreamInfo& info) { return preview::send_stream_info(*events_, info); }

bool PreviewChannels::frame(const encoder::EncodedFrame& frame) {
  return frames_->send_binary(PreviewFrame::encode(frame));
}

void PreviewChannels::stats(const PreviewStats& stats) {
  if (auto text = PreviewEvent{stats}.serialize()) (void)events_->send_text(std::move(*text));
}

void PreviewChannels::ended(const EndReason& reason) { preview::send_ended(*events_, reason); }

}  // namespace ovindra::media
