#pragma once
// This computer on the local network: its advertisement under its Remote ID, and look-ups of
// other computers by theirs, by multicast DNS.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "device/remote_id.hpp"
#include "signaling/discovery/lan_peer.hpp"
#include "signaling/discovery/mdns_responder.hpp"

namespace ovindra::signaling::discovery {

class LanDiscovery {
 public:
  // Starts the responder; one per process.
  static Result<std::shared_ptr<LanDiscovery>> create();

  // Replaces the current advertisement (withdraw, then register). Waits for nothing but its lock.
  Result<void> advertise(device::RemoteId id, std::string_view name, std::uint16_t port);

  // Block the calling thread up to `limit`; run them on the blocking pool.
  Result<std::optional<LanPeer>> find_peer(device::RemoteId wanted, std::chrono::milliseconds limit);
  Result<std::vector<boost::asio::ip::address>> find_duplicates(device::RemoteId own_id,
                                                                std::span<const boost::asio::ip::address> own,
                                                                std::chrono::milliseconds limit);

  // Withdraws the advertisement and stops the responder. Never fails.
  void shutdown();

  explicit LanDiscovery(std::unique_ptr<MdnsResponder> responder) : responder_(std::move(responder)) {}

 private:
  // Calls `each` with every resolved service until the deadline or until it returns true.
  template <class Each>
  Result<void> browse(std::chrono::milliseconds limit, Each each);

  std::unique_ptr<MdnsResponder> responder_;
  base::Mutex<std::optional<std::string>> advertisement_;  // the full name of the registered record
  base::Mutex<bool> lookup_;                               // one browse of the service type at a time
};

// The name as advertised: its first 64 characters, and no more than a TXT entry can carry.
std::string advertised_name(std::string_view name);

}  // namespace ovindra::signaling::discovery
