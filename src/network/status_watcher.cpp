#include "network/status_watcher.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <optional>

#include "network/status.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::network {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace logging = utils::logging;

namespace {

constexpr std::string_view kTarget = "ovindra_lib::network::status";

// A route socket subscribed to address and link changes; only its readability matters.
std::optional<asio::posix::stream_descriptor> open_change_socket(const asio::any_io_executor& executor) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    logging::debug(kTarget, "cannot watch network changes: " + base::errno_text(errno));
    return std::nullopt;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    logging::debug(kTarget, "cannot watch network changes: " + base::errno_text(errno));
    close(fd);
    return std::nullopt;
  }
  return asio::posix::stream_descriptor(executor, fd);
}

void drain(asio::posix::stream_descriptor& changes) {
  std::array<char, 8192> buffer;
  // An overrun (ENOBUFS) only means that changes were missed; the reading that follows sees them.
  for (;;) {
    const ssize_t got = recv(changes.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got <= 0 && !(got < 0 && errno == ENOBUFS)) return;
  }
}

asio::awaitable<std::optional<NetworkStatus>> read_on(asio::any_io_executor blocking) {
  try {
    co_return co_await asio::co_spawn(
        blocking, []() -> asio::awaitable<NetworkStatus> { co_return read_status(); }, asio::use_awaitable);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

void store_and_announce(const StatusWatcherEnv& env, NetworkStatus reading) {
  {
    auto stored = base::write(*env.stored);
    if (!stored) {
      logging::error(kTarget, "network status update failed: " + stored.error().text());
      return;
    }
    if (**stored == reading) return;
    **stored = reading;
  }
  logging::info(kTarget, "network status changed",
                        {{"online", reading.online},
                         {"addresses", nlohmann::json(reading.lan_addresses).dump()}});
  if (auto sent = env.emit("network://status", to_json(reading)); !sent) {
    logging::warn(kTarget, "cannot emit network status: " + sent.error());
  }
}

}  // namespace

asio::awaitable<void> status_watcher(StatusWatcherEnv env) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto changes = open_change_socket(executor);
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next_tick);
    if (changes) {
      auto woken = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                             changes->async_wait(asio::posix::descriptor_base::wait_read,
                                                 asio::as_tuple(asio::use_awaitable)));
      if (woken.index() == 1) {
        if (auto [error] = std::get<1>(woken); error) {
          changes.reset();  // the periodic readings go on without it
        } else {
          drain(*changes);
        }
      }
    } else {
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) next_tick = now + env.period;
    if (auto reading = co_await read_on(env.blocking)) store_and_announce(env, std::move(*reading));
  }
}

void spawn_status_watcher(StatusWatcherEnv env) {
  auto runtime = env.runtime;
  asio::co_spawn(runtime, status_watcher(std::move(env)), asio::detached);
}

}  // namespace ovindra::network
