#include "server/connection/supervisor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/connection/backoff.hpp"
#include "server/connection/run.hpp"
#include "server/server_service.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::connection {

namespace asio = boost::asio;
namespace logging = utils::logging;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::connection";

class Supervisor {
 public:
  Supervisor(ServerService& service, sessions::OutgoingQueue outgoing)
      : service_(&service),
        clock_(service.options().clock),
        outgoing_(std::move(outgoing)),
        backoff_(service.options().random_unit ? service.options().random_unit : thread_random_unit) {}

  asio::awaitable<void> cycles() {
    for (;;) {
      auto cycle = one_cycle();
      co_await std::move(cycle);
    }
  }

 private:
  void reset() {
    backoff_.reset();
    server_delay_uses_ = 0;
  }

  asio::awaitable<void> wait_for_reconnect() {
    co_await service_->reconnect_request().raised();
    service_->reconnect_request().take();
  }

  // The account for this server address: the same one while the address stays.
  void keep_account(const ServerEndpoints& endpoints) {
    if (account_ && account_->server_key() == endpoints.server_base) return;
    pushed_allow_incoming_.reset();
    account_.reset();
    auto api = api::ApiClient::create(endpoints.api_base, endpoints.device.client_version,
                                      service_->options().api_limits);
    if (!api) {
      logging::error(kLog, "cannot create the HTTP client: " + api.error().text());
      return;
    }
    auto clock = service_->options().clock;
    account_ = std::make_shared<Account>(*api, service_->credentials(), endpoints.server_base,
                                         service_->app().blocking_pool(), [clock] { return clock->now(); });
  }

  asio::awaitable<void> one_cycle() {
    auto endpoints = service_->read_endpoints();
    if (!endpoints) {
      logging::warn(kLog, "server address is invalid: " + endpoints.error().text());
      ServerStatus status = service_->status();
      status.state = ServerState::Stopped;
      status.problem = ServerProblem::invalid_address;
      service_->set_status(status);
      co_await wait_for_reconnect();
      co_return;
    }
    keep_account(*endpoints);
    service_->set_account(account_);
    if (!account_) {
      service_->set_status({ServerState::Stopped, endpoints->authority, ServerProblem::network, std::nullopt});
      co_await wait_for_reconnect();
      co_return;
    }

    service_->set_status({ServerState::Connecting, endpoints->authority, std::nullopt, std::nullopt});
    bool reached_online = false;
    auto running = connection_task(
        RunContext{*service_, *account_, *endpoints, pushed_allow_incoming_, reached_online, outgoing_});
    auto cut = service_->reconnect_request().raised();
    auto ended = co_await (std::move(running) || std::move(cut));
    if (ended.index() == 1) {
      service_->reconnect_request().take();
      logging::info(kLog, "reconnecting to the server on request");
      service_->sessions().fail_pending_requests();
      reset();
      co_return;
    }
    const RunOutcome outcome = std::get<0>(ended);
    service_->sessions().fail_pending_requests();
    if (reached_online) reset();
    logging::info(kLog, "server connection ended", {{"outcome", outcome.text()}});

    if (const auto* stop = std::get_if<RunOutcome::Stop>(&outcome.kind)) {
      service_->set_status({ServerState::Stopped, endpoints->authority, stop->problem, std::nullopt});
      co_await wait_for_reconnect();
      reset();
      co_return;
    }
    const auto& retry = std::get<RunOutcome::Retry>(outcome.kind);
    const std::chrono::nanoseconds delay = choose_delay(retry.after);
    const auto delay_ms = std::chrono::duration_cast<milliseconds>(delay).count();
    service_->set_status({ServerState::Retrying, endpoints->authority, retry.problem, clock_->wall_ms() + delay_ms});
    auto sleeping = clock_->sleep_until(clock_->now() + delay);
    auto woken = service_->reconnect_request().raised();
    auto waited = co_await (std::move(sleeping) || std::move(woken));
    if (waited.index() == 1) {
      service_->reconnect_request().take();
      reset();
    }
  }

  // The server's own delay is used as it is at most twice in a row; then the back-off's counts
  // too, so that a server that keeps asking cannot make this computer hammer it.
  std::chrono::nanoseconds choose_delay(std::optional<milliseconds> after) {
    if (!after) return backoff_.next_delay();
    if (server_delay_uses_ < 2) {
      ++server_delay_uses_;
      return *after;
    }
    return std::max<std::chrono::nanoseconds>(*after, backoff_.next_delay());
  }

  ServerService* service_;
  std::shared_ptr<Clock> clock_;
  sessions::OutgoingQueue outgoing_;
  Backoff backoff_;
  int server_delay_uses_ = 0;
  std::shared_ptr<Account> account_;
  std::optional<bool> pushed_allow_incoming_;
};

}  // namespace

asio::awaitable<void> supervisor_task(ServerService& service) {
  auto outgoing = service.take_outgoing_receiver();
  if (!outgoing) {
    logging::error(kLog, "the server connection task is already running");
    co_return;
  }
  Supervisor supervisor(service, std::move(*outgoing));
  co_await supervisor.cycles();
}

}  // namespace ovindra::server::connection
