#include "webrtc/host/peer_inputs.hpp"

#include <deque>
#include <limits>
#include <mutex>

namespace ovindra::webrtc::host {

namespace detail {

struct InputLanes {
  explicit InputLanes(const boost::asio::any_io_executor& executor)
      : readable(executor), datagram_room(executor), stream_room(executor) {}

  std::mutex mutex;
  std::deque<Datagram> datagrams;
  std::deque<turn::transport::TurnStream> streams;
  std::deque<NetworkInput> control;
  int senders = 0;
  bool receiver_open = true;
  signaling::Wakeup readable;
  signaling::Wakeup datagram_room;
  signaling::Wakeup stream_room;
};

}  // namespace detail

namespace {

using detail::InputLanes;

enum class Pushed { Queued, Full, Closed };

template <class T>
Pushed try_push(InputLanes& lanes, std::deque<T>& lane, std::size_t capacity, T& item) {
  {
    std::lock_guard held(lanes.mutex);
    if (!lanes.receiver_open) return Pushed::Closed;
    if (lane.size() >= capacity) return Pushed::Full;
    lane.push_back(std::move(item));
  }
  lanes.readable.ring();
  return Pushed::Queued;
}

template <class T>
std::optional<T> take_front(std::deque<T>& lane) {
  if (lane.empty()) return std::nullopt;
  auto item = std::move(lane.front());
  lane.pop_front();
  return item;
}

}  // namespace

PeerInputs::PeerInputs(std::shared_ptr<InputLanes> lanes) : lanes_(std::move(lanes)) {}
PeerInputs::PeerInputs(PeerInputs&&) noexcept = default;
PeerInputs& PeerInputs::operator=(PeerInputs&&) noexcept = default;

PeerInputs::~PeerInputs() {
  if (!lanes_) return;
  {
    std::lock_guard held(lanes_->mutex);
    lanes_->receiver_open = false;
    lanes_->datagrams.clear();
    lanes_->streams.clear();
  }
  lanes_->datagram_room.ring();
  lanes_->stream_room.ring();
}

std::optional<NetworkInput> PeerInputs::try_next() {
  auto& lanes = *lanes_;
  std::optional<NetworkInput> taken;
  bool network_room = false;
  bool withheld = false;
  {
    std::lock_guard held(lanes.mutex);
    if (served_in_a_row_ >= kBurst) {
      served_in_a_row_ = 0;
      if (auto report = take_front(lanes.control)) return report;
      withheld = !lanes.datagrams.empty() || !lanes.streams.empty();
    } else if (auto datagram = take_front(lanes.datagrams)) {
      taken = std::move(*datagram);
      network_room = true;
    } else if (auto stream = take_front(lanes.streams)) {
      taken = std::move(*stream);
      network_room = true;
    } else if (auto report = take_front(lanes.control)) {
      taken = std::move(*report);
    }
  }
  if (withheld) {
    lanes.readable.ring();  // the rest is still there for the next look
    return std::nullopt;
  }
  if (network_room) {
    ++served_in_a_row_;
    if (std::holds_alternative<Datagram>(*taken)) lanes.datagram_room.ring();
    else lanes.stream_room.ring();
  } else {
    served_in_a_row_ = 0;
  }
  return taken;
}

signaling::Wakeup& PeerInputs::readable() { return lanes_->readable; }

boost::asio::awaitable<std::optional<NetworkInput>> PeerInputs::next() {
  for (;;) {
    if (auto input = try_next()) co_return input;
    {
      std::lock_guard held(lanes_->mutex);
      const bool empty = lanes_->datagrams.empty() && lanes_->streams.empty() && lanes_->control.empty();
      if (empty && lanes_->senders == 0) co_return std::nullopt;
    }
    co_await lanes_->readable.wait();
  }
}

InputSenders::InputSenders(std::shared_ptr<InputLanes> lanes) : lanes_(std::move(lanes)) {
  std::lock_guard held(lanes_->mutex);
  ++lanes_->senders;
}

InputSenders::InputSenders(const InputSenders& other) : InputSenders(other.lanes_) {}

InputSenders::~InputSenders() {
  {
    std::lock_guard held(lanes_->mutex);
    --lanes_->senders;
  }
  lanes_->readable.ring();
}

boost::asio::awaitable<bool> InputSenders::push_datagram(Datagram datagram) {
  for (;;) {
    switch (try_push(*lanes_, lanes_->datagrams, PeerInputs::kDatagramCapacity, datagram)) {
      case Pushed::Queued: co_return true;
      case Pushed::Closed:
        lanes_->datagram_room.ring();  // the next waiting reader learns it too
        co_return false;
      case Pushed::Full: co_await lanes_->datagram_room.wait();
    }
  }
}

boost::asio::awaitable<bool> InputSenders::push_stream(turn::transport::TurnStream stream) {
  for (;;) {
    switch (try_push(*lanes_, lanes_->streams, PeerInputs::kStreamCapacity, stream)) {
      case Pushed::Queued: co_return true;
      case Pushed::Closed:
        lanes_->stream_room.ring();
        co_return false;
      case Pushed::Full: co_await lanes_->stream_room.wait();
    }
  }
}

bool InputSenders::push_control(NetworkInput input) {
  return try_push(*lanes_, lanes_->control, std::numeric_limits<std::size_t>::max(), input) == Pushed::Queued;
}

std::pair<InputSenders, PeerInputs> make_peer_inputs(const boost::asio::any_io_executor& executor) {
  auto lanes = std::make_shared<InputLanes>(executor);
  return {InputSenders(lanes), PeerInputs(lanes)};
}

}  // namespace ovindra::webrtc::host
