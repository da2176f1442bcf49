/*
 * Connects the SCTP association's channels with the stack's events. pump_channels drains the SCTP
 * events, which keep the map from stream to ChannelId up to date, and then passes SCTP's packets
 * to DTLS. Writes go the other way: a Channel calls the stack, which looks up the stream, gives
 * SCTP the data and pumps.
 */
#include <algorithm>

#include "rtc/stack_impl.hpp"

namespace ovindra::rtc {

Result<void> Stack::Impl::pump_channels() {
  Result<void> outcome;
  while (auto event = sctp->poll_event()) {
    if (std::holds_alternative<sctp::AssociationUp>(*event)) {
      // The waiting list is emptied before the loop, so each entry is tried once. One that fails
      // is reported but does not keep the others from opening.
      for (auto& [id, channel_config] : std::exchange(to_open, {})) {
        if (auto stream = sctp->open_channel(channel_config)) channel_of_stream[*stream] = id;
        else keep_first(outcome, unexpected(stream.error()));
      }
    } else if (std::holds_alternative<sctp::AssociationLost>(*event)) {
      emit_closed();
    } else if (const auto* opened = std::get_if<sctp::ChannelOpened>(&*event)) {
      // A stream opened from this side already has its id and keeps it; only a new stream uses up
      // the next number.
      auto [it, fresh] = channel_of_stream.try_emplace(opened->stream, ChannelId{next_channel});
      if (fresh) ++next_channel;
      emit(EvChannelOpen{it->second, opened->label});
    } else if (auto* message = std::get_if<sctp::ChannelMessage>(&*event)) {
      emit(EvChannelData{channel_of_stream.at(message->stream), message->binary, std::move(message->data)});
    } else if (const auto* closed_channel = std::get_if<sctp::ChannelClosed>(&*event)) {
      const auto it = channel_of_stream.find(closed_channel->stream);
      if (it != channel_of_stream.end()) {
        emit(EvChannelClose{it->second});
        channel_of_stream.erase(it);
      }
    }
  }
  while (auto packet = sctp->poll_packet()) {
    if (dtls && dtls->established()) keep_first(outcome, dtls->send(*packet));
  }
  return outcome;
}

// False means the data was not taken, which includes a closed stack and an unknown id; an error is
// kept for failures of SCTP or of the pump.
Result<bool> Stack::Impl::write_channel(ChannelId id, bool binary, std::span<const std::uint8_t> data) {
  if (closed || !sctp) return false;
  const auto it = std::find_if(channel_of_stream.begin(), channel_of_stream.end(), [&](const auto& entry) { return entry.second == id; });
  if (it == channel_of_stream.end()) return false;
  const auto taken = OVINDRA_TRY(sctp->send(it->first, binary, data));
  OVINDRA_TRY(pump());
  return taken;
}

Channel* Stack::channel(ChannelId id) {
  const auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : &it->second;
}

Result<bool> Channel::write(bool binary, std::span<const std::uint8_t> data) {
  return stack_->impl_->write_channel(id_, binary, data);
}

}  // namespace ovindra::rtc
