#pragma once
// The host peer on the runtime's sockets.

#include <boost/asio/any_io_executor.hpp>

#include <string>
#include <vector>

#include "session/host/peer.hpp"

namespace ovindra::session::host {

// One UDP socket per address; unless relay_only, a host candidate for each in the offer.
Result<CreatedPeer> create_live_peer(const boost::asio::any_io_executor& executor,
                                     const std::vector<std::string>& addresses, bool relay_only);

}  // namespace ovindra::session::host
