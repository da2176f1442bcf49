#include "signaling/discovery/mdns_responder.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "base/error.hpp"
#include "signaling/discovery/multicast_limit.hpp"
#include "signaling/discovery/on_link.hpp"
#include "signaling/discovery/unicast_reply.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::signaling::discovery {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::string_view kTarget = "ovindra_lib::signaling::discovery";
constexpr std::uint16_t kPort = 5353;
constexpr std::uint32_t kGroup = 0xE00000FB;  // 224.0.0.251
constexpr auto kAnnounceRepeat = std::chrono::seconds(1);
constexpr auto kQueryInterval = std::chrono::seconds(1);
constexpr auto kInterfaceRefresh = std::chrono::seconds(2);
const std::string kStopped = "the responder has been shut down";

std::string system_error(const char* what) { return std::string(what) + ": " + base::errno_text(errno); }

bool set_int_option(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The IPv4 addresses of every interface that is up, can multicast and is not the loopback.
std::map<int, std::vector<InterfaceAddress>> multicast_interfaces() {
  std::map<int, std::vector<InterfaceAddress>> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_MULTICAST) || (entry->ifa_flags & IFF_LOOPBACK)) {
      continue;
    }
    const unsigned index = if_nametoindex(entry->ifa_name);
    if (index == 0) continue;
    const auto ipv4 = [](const sockaddr* address) {
      return address ? ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) : 0u;
    };
    found[static_cast<int>(index)].push_back({ipv4(entry->ifa_addr), ipv4(entry->ifa_netmask)});
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

std::optional<ResolvedService> BrowseEvents::next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock held(mutex_);
  changed_.wait_until(held, deadline, [&] { return !events_.empty() || ended_; });
  if (events_.empty()) return std::nullopt;
  ResolvedService service = std::move(events_.front());
  events_.pop_front();
  return service;
}

void BrowseEvents::push(ResolvedService service) {
  {
    std::lock_guard held(mutex_);
    events_.push_back(std::move(service));
  }
  changed_.notify_all();
}

void BrowseEvents::end() {
  {
    std::lock_guard held(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

class MdnsResponder::Core : public std::enable_shared_from_this<Core> {
 public:
  Core() : socket_(io_), announce_timer_(io_), query_timer_(io_), refresh_timer_(io_) {}

  Expected<void, std::string> open() {
    boost::system::error_code error;
    socket_.open(udp::v4(), error);
    if (error) return unexpected("cannot open the mDNS socket: " + error.message());
    const int fd = socket_.native_handle();
    if (!set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1) || !set_int_option(fd, SOL_SOCKET, SO_REUSEPORT, 1) ||
        !set_int_option(fd, IPPROTO_IP, IP_PKTINFO, 1) || !set_int_option(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255) ||
        !set_int_option(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1)) {
      return unexpected(system_error("cannot set up the mDNS socket"));
    }
    socket_.bind(udp::endpoint(asio::ip::address_v4::any(), kPort), error);
    if (error) return unexpected("cannot bind the mDNS port: " + error.message());
    socket_.non_blocking(true, error);
    if (error) return unexpected("cannot set up the mDNS socket: " + error.message());
    return {};
  }

  void run() {
    auto self = shared_from_this();
    asio::post(io_, [self] {
      self->refresh_interfaces();
      self->wait_readable();
      self->schedule_refresh();
    });
    // The owner joins the thread before it lets go of the core.
    thread_ = std::thread([this] { io_.run(); });
  }

  template <class Request>
  Expected<void, std::string> post(Request request) {
    if (stopped_.load()) return unexpected(kStopped);
    asio::post(io_, [self = shared_from_this(), request = std::move(request)]() mutable {
      if (!self->stopped_.load()) request(*self);
    });
    return {};
  }

  void stop() {
    if (stopped_.exchange(true)) return;
    asio::post(io_, [self = shared_from_this()] {
      if (self->advertisement_) self->send_goodbye();
      for (auto& browse : self->browses_) browse.events->end();
      self->browses_.clear();
      // With its timers and its socket gone the thread runs out of work and ends.
      self->announce_timer_.cancel();
      self->query_timer_.cancel();
      self->refresh_timer_.cancel();
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Everything below runs on the responder's thread.

  void publish(Advertisement advertisement) {
    advertisement_ = std::move(advertisement);
    announce();
    announce_timer_.expires_after(kAnnounceRepeat);
    announce_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (!error && !self->stopped_.load() && self->advertisement_) self->announce();
    });
  }

  void withdraw() {
    if (!advertisement_) return;
    announce_timer_.cancel();
    send_goodbye();
    advertisement_.reset();
  }

  void add_browse(std::shared_ptr<BrowseEvents> events, dns::Name service_type) {
    browses_.push_back({std::move(events), BrowseCache(std::move(service_type))});
    send_queries(browses_.back());
    if (browses_.size() == 1) schedule_queries();
  }

  void remove_browse(const std::shared_ptr<BrowseEvents>& events) {
    std::erase_if(browses_, [&](const Browse& browse) { return browse.events == events; });
    events->end();
    if (browses_.empty()) query_timer_.cancel();
  }

 private:
  struct Browse {
    std::shared_ptr<BrowseEvents> events;
    BrowseCache cache;
  };

  void send(int interface_index, const dns::Message& message) {
    auto bytes = dns::encode(message);
    if (!bytes) {
      utils::logging::debug(kTarget, "cannot encode mDNS message: " + bytes.error());
      return;
    }
    ip_mreqn via{};
    via.imr_ifindex = interface_index;
    if (setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) return;
    boost::system::error_code ignored;
    socket_.send_to(asio::buffer(*bytes), udp::endpoint(asio::ip::address_v4(kGroup), kPort), 0, ignored);
  }

  void announce() {
    for (const auto& [index, addresses] : interfaces_) announce_on(index, addresses);
  }

  void announce_on(int index, const std::vector<InterfaceAddress>& interface) {
    dns::Message message;
    message.response = true;
    message.answers = advertisement_records(*advertisement_, addresses_of(interface));
    multicast_limit_.multicast(index, message.answers, std::chrono::steady_clock::now());
    send(index, message);
  }

  void send_goodbye() {
    for (const auto& [index, interface] : interfaces_) {
      dns::Message message;
      message.response = true;
      message.answers = advertisement_records(*advertisement_, addresses_of(interface), true);
      send(index, message);
    }
  }

  void send_queries(const Browse& browse) {
    for (const dns::Message& query : browse.cache.queries()) {
      for (const auto& entry : interfaces_) send(entry.first, query);
    }
  }

  void schedule_queries() {
    query_timer_.expires_after(kQueryInterval);
    query_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error || self->stopped_.load() || self->browses_.empty()) return;
      for (const Browse& browse : self->browses_) self->send_queries(browse);
      self->schedule_queries();
    });
  }

  void refresh_interfaces() {
    auto current = multicast_interfaces();
    for (const auto& [index, addresses] : current) {
      ip_mreqn membership{};
      membership.imr_multiaddr.s_addr = htonl(kGroup);
      membership.imr_ifindex = index;
      // EADDRINUSE: already a member on this interface.
      setsockopt(socket_.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
      auto known = interfaces_.find(index);
      const bool changed = known == interfaces_.end() || known->second != addresses;
      if (changed && advertisement_) announce_on(index, addresses);
    }
    interfaces_ = std::move(current);
  }

  void schedule_refresh() {
    refresh_timer_.expires_after(kInterfaceRefresh);
    refresh_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error || self->stopped_.load()) return;
      self->refresh_interfaces();
      self->schedule_refresh();
    });
  }

  void wait_readable() {
    socket_.async_wait(udp::socket::wait_read, [self = shared_from_this()](boost::system::error_code error) {
      if (error || self->stopped_.load()) return;
      self->receive_all();
      self->wait_readable();
    });
  }

  void receive_all() {
    std::array<std::uint8_t, 9000> buffer;
    for (;;) {
      sockaddr_in source{};
      iovec part{buffer.data(), buffer.size()};
      alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
      msghdr header{};
      header.msg_name = &source;
      header.msg_namelen = sizeof source;
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      const ssize_t got = recvmsg(socket_.native_handle(), &header, MSG_DONTWAIT);
      if (got < 0) return;
      int interface_index = 0;
      for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(item), sizeof info);
          interface_index = info.ipi_ifindex;
        }
      }
      auto message = dns::parse(std::span(buffer.data(), static_cast<std::size_t>(got)));
      if (message) handle(*message, static_cast<std::size_t>(got), source, interface_index);
    }
  }

  void handle(const dns::Message& message, std::size_t size, const sockaddr_in& source, int interface_index) {
    if (message.response) {
      // Only answers sent to the mDNS port are multicast DNS (RFC 6762 section 11).
      if (ntohs(source.sin_port) != kPort) return;
      for (Browse& browse : browses_) {
        for (ResolvedService& service : browse.cache.handle_response(ntohl(source.sin_addr.s_addr), message)) {
          browse.events->push(std::move(service));
        }
      }
      return;
    }
    if (!advertisement_) return;
    auto on_interface = interfaces_.find(interface_index);
    if (on_interface == interfaces_.end()) return;
    const std::uint32_t sender = ntohl(source.sin_addr.s_addr);
    if (ntohs(source.sin_port) == kPort) {
      if (!on_link(on_interface->second, sender)) return;
      auto response = answer_query(*advertisement_, message, addresses_of(on_interface->second));
      if (!response) return;
      auto admitted = multicast_limit_.admit(interface_index, std::move(*response), is_probe(message),
                                             std::chrono::steady_clock::now());
      if (admitted) send(interface_index, *admitted);
      return;
    }
    // A one-shot resolver that is no mDNS responder wants a plain unicast DNS answer.
    auto bytes = unicast_reply(*advertisement_, message, size, on_interface->second, sender);
    if (!bytes) return;
    boost::system::error_code ignored;
    socket_.send_to(asio::buffer(*bytes), udp::endpoint(asio::ip::address_v4(sender), ntohs(source.sin_port)), 0,
                    ignored);
  }

  asio::io_context io_;
  udp::socket socket_;
  asio::steady_timer announce_timer_, query_timer_, refresh_timer_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::map<int, std::vector<InterfaceAddress>> interfaces_;
  std::optional<Advertisement> advertisement_;
  MulticastLimit multicast_limit_;
  std::vector<Browse> browses_;
};

Expected<std::unique_ptr<MdnsResponder>, std::string> MdnsResponder::start() {
  auto core = std::make_shared<Core>();
  OVINDRA_TRY(core->open());
  core->run();
  return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(core)));
}

MdnsResponder::~MdnsResponder() {
  core_->stop();
  core_->join();
}

Expected<void, std::string> MdnsResponder::publish(Advertisement advertisement) {
  return core_->post([advertisement = std::move(advertisement)](Core& core) mutable {
    core.publish(std::move(advertisement));
  });
}

Expected<void, std::string> MdnsResponder::withdraw() {
  return core_->post([](Core& core) { core.withdraw(); });
}

Expected<std::shared_ptr<BrowseEvents>, std::string> MdnsResponder::browse(const dns::Name& service_type) {
  auto events = std::make_shared<BrowseEvents>();
  OVINDRA_TRY(core_->post([events, service_type](Core& core) { core.add_browse(events, service_type); }));
  return events;
}

Expected<void, std::string> MdnsResponder::stop_browse(const std::shared_ptr<BrowseEvents>& events) {
  return core_->post([events](Core& core) { core.remove_browse(events); });
}

void MdnsResponder::shutdown() { core_->stop(); }

}  // namespace ovindra::signaling::discovery
