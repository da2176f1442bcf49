#include "server/connection/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cctype>
#include <variant>

#include "server/connection/backoff.hpp"
#include "server/connection/dispatch.hpp"
#include "server/connection/handshake.hpp"
#include "server/connection/server_socket.hpp"
#include "server/server_service.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::connection {

namespace asio = boost::asio;
namespace logging = utils::logging;
using namespace asio::experimental::awaitable_operators;
using messages::Incoming;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::connection";
constexpr auto kConnectTime = std::chrono::seconds(15);
constexpr auto kReplyTime = std::chrono::seconds(10);
constexpr auto kSignInValidity = std::chrono::seconds(60);

// A handshake reply, or the end of the run.
using Reply = std::variant<Incoming, RunOutcome>;

class Run {
 public:
  explicit Run(RunContext context)
      : ctx_(context), clock_(*context.service.options().clock), random_(context.service.options().random_unit) {
    if (!random_) random_ = thread_random_unit;
  }

  asio::awaitable<RunOutcome> go() {
    auto signing_in = ctx_.account.refresh_access_token(kSignInValidity, ctx_.endpoints.device);
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in) {
      logging::warn(kLog, "cannot sign in to the server: " + signed_in.error().text());
      co_return sign_in_outcome(signed_in.error());
    }
    ctx_.service.adopt_server_remote_id(signed_in->remote_id);
    auto pushing = push_incoming_setting(ctx_.service, ctx_.account, ctx_.endpoints.device, ctx_.pushed_allow_incoming);
    co_await std::move(pushing);

    auto connecting = connect();
    auto connected = co_await std::move(connecting);
    if (auto* outcome = std::get_if<RunOutcome>(&connected)) co_return *outcome;
    socket_ = std::move(std::get<std::unique_ptr<ServerSocket>>(connected));

    auto handshaking = handshake(signed_in->access_token);
    auto registered = co_await std::move(handshaking);
    if (auto* outcome = std::get_if<RunOutcome>(&registered)) co_return *outcome;
    auto online = online_phase(std::get<messages::Registered>(std::move(registered)));
    co_return co_await std::move(online);
  }

 private:
  asio::awaitable<std::variant<std::unique_ptr<ServerSocket>, RunOutcome>> connect() {
    auto opening = ServerSocket::connect(ctx_.endpoints.ws_url, ctx_.service.options().clock);
    auto limit = clock_.sleep_until(clock_.now() + kConnectTime);
    auto raced = co_await (std::move(opening) || std::move(limit));
    if (raced.index() == 1) {
      logging::warn(kLog, "connecting to the server timed out");
      co_return RunOutcome::retry(ServerProblem::network);
    }
    auto& opened = std::get<0>(raced);
    if (!opened) co_return classify_connect_error(opened.error().text, opened.error().rate_limited);
    co_return std::move(*opened);
  }

  // The first readable envelope within the 10 s from the start of the wait.
  asio::awaitable<Reply> next_server_message() {
    const auto deadline = clock_.now() + kReplyTime;
    for (;;) {
      while (auto event = socket_->try_next()) {
        switch (event->kind) {
          case SocketEvent::Kind::text: {
            auto incoming = Incoming::parse(event->text);
            if (incoming) co_return std::move(*incoming);
            logging::warn(kLog, "malformed message from the server: " + incoming.error());
            break;
          }
          case SocketEvent::Kind::other: break;
          case SocketEvent::Kind::closed:
            logging::info(kLog, "the server closed the connection", {{"frame", frame_text(event->text)}});
            co_return RunOutcome::retry(ServerProblem::network);
          case SocketEvent::Kind::failed: co_return classify_connect_error(event->text);
          case SocketEvent::Kind::ended: co_return RunOutcome::retry(ServerProblem::network);
        }
      }
      if (clock_.now() >= deadline) {
        logging::warn(kLog, "the server did not answer in time");
        co_return RunOutcome::retry(ServerProblem::network);
      }
      auto arrived = socket_->readable().wait();
      auto timed_out = clock_.sleep_until(deadline);
      co_await (std::move(arrived) || std::move(timed_out));
    }
  }

  // An unexpected message during the handshake: what the dispatcher makes of it, else the end.
  asio::awaitable<RunOutcome> unexpected_reply(const Incoming& message) {
    auto dispatching = dispatch_server_message(ctx_.service, ctx_.account, message);
    if (auto outcome = co_await std::move(dispatching)) co_return *outcome;
    logging::error(kLog, "unexpected message during the server handshake", {{"kind", logging::untrusted(message.type)}});
    co_return RunOutcome::retry(ServerProblem::rejected);
  }

  asio::awaitable<std::optional<RunOutcome>> send(std::string_view type, messages::Json payload) {
    auto encoded = messages::Outgoing::encode(type, std::nullopt, payload);
    if (!encoded) {
      logging::error(kLog, "cannot encode " + std::string(type) + ": " + encoded.error());
      co_return RunOutcome::retry(ServerProblem::rejected);
    }
    auto sending = send_text(std::move(encoded->text));  // apart from the co_await, for g++ 12
    co_return co_await std::move(sending);
  }

  asio::awaitable<std::optional<RunOutcome>> send_text(std::string text) {
    auto sending = socket_->send(std::move(text));
    auto sent = co_await std::move(sending);
    if (!sent) co_return classify_connect_error(sent.error());
    co_return std::nullopt;
  }

  asio::awaitable<std::variant<messages::Registered, RunOutcome>> handshake(const std::string& access_token) {
    auto first = co_await next_server_message();
    if (auto* outcome = std::get_if<RunOutcome>(&first)) co_return *outcome;
    const Incoming& required = std::get<Incoming>(first);
    if (required.type != "auth.required") co_return co_await unexpected_reply(required);
    if (auto stop = refuse_versions(required)) co_return *stop;

    auto authenticating = send("auth.authenticate", messages::payload::auth_authenticate(access_token));
    if (auto failed = co_await std::move(authenticating)) co_return *failed;
    auto answer = co_await next_server_message();
    if (auto* outcome = std::get_if<RunOutcome>(&answer)) co_return *outcome;
    const Incoming& authenticated = std::get<Incoming>(answer);
    if (authenticated.type == "auth.failed") {
      const SignInRefused refused = sign_in_refused(authenticated);
      if (refused.forget_token) co_await ctx_.account.invalidate_access_token();
      co_return refused.outcome;
    }
    if (authenticated.type != "auth.success") co_return co_await unexpected_reply(authenticated);

    const DeviceDescription& device = ctx_.endpoints.device;
    auto registering = send("device.register", messages::payload::device_register(device.device_name, device.os_version,
                                                                                    device.client_version));
    if (auto failed = co_await std::move(registering)) co_return *failed;
    auto reply = co_await next_server_message();
    if (auto* outcome = std::get_if<RunOutcome>(&reply)) co_return *outcome;
    const Incoming& registration = std::get<Incoming>(reply);
    if (registration.type != "device.registered") co_return co_await unexpected_reply(registration);
    auto registered = registration.read_payload<messages::Registered>();
    if (!registered) {
      logging::error(kLog, "malformed device.registered: " + registered.error());
      co_return RunOutcome::retry(ServerProblem::rejected);
    }
    co_return std::move(*registered);
  }

  void go_online(const messages::Registered& registered) {
    if (auto id = device::remote_id::parse(registered.remote_id)) ctx_.service.adopt_server_remote_id(*id);
    if (!registered.active_sessions.empty())
      logging::info(kLog, "sessions survived the reconnect", {{"count", registered.active_sessions.size()}});
    std::vector<std::string> known;
    for (const auto& session : registered.active_sessions) known.push_back(session.session_id);
    ctx_.service.sessions().reconcile(known);
    ctx_.reached_online = true;
    ctx_.service.set_status({ServerState::Online, ctx_.endpoints.authority, std::nullopt, std::nullopt});
    logging::info(kLog, "online on the server",
                  {{"server", ctx_.endpoints.authority}, {"heartbeat_ms", registered.heartbeat_interval_ms}});
  }

  // What one source of the online phase did: nothing was ready, it acted, or it ended the run.
  struct Step {
    bool acted = false;
    std::optional<RunOutcome> end;
  };
  static Step acted(std::optional<RunOutcome> end = std::nullopt) { return {true, std::move(end)}; }

  asio::awaitable<Step> from_socket() {
    auto event = socket_->try_next();
    if (!event) co_return Step{};
    switch (event->kind) {
      case SocketEvent::Kind::text: {
        auto incoming = Incoming::parse(event->text);
        if (!incoming) {
          logging::warn(kLog, "malformed message from the server: " + incoming.error());
          co_return acted();
        }
        auto dispatching = dispatch_server_message(ctx_.service, ctx_.account, *incoming);
        auto outcome = co_await std::move(dispatching);
        if (outcome) co_await socket_->close();
        co_return acted(std::move(outcome));
      }
      case SocketEvent::Kind::other: co_return acted();
      case SocketEvent::Kind::closed:
        logging::info(kLog, "the server closed the connection", {{"frame", frame_text(event->text)}});
        co_return acted(RunOutcome::retry(ServerProblem::network));
      case SocketEvent::Kind::failed: co_return acted(classify_connect_error(event->text));
      case SocketEvent::Kind::ended: co_return acted(RunOutcome::retry(ServerProblem::network));
    }
    co_return acted();
  }

  asio::awaitable<Step> try_source(std::size_t source, Liveness& liveness) {
    switch (source) {
      case 0: co_return co_await from_socket();
      case 1:
        if (liveness.heartbeat_due(clock_.now())) {
          liveness.heartbeat_sent(clock_.now());
          auto beating = send("device.heartbeat", messages::payload::empty());
          co_return acted(co_await std::move(beating));
        }
        break;
      case 2:
        if (auto taken = ctx_.outgoing.try_pop(); taken.item) {
          auto sending = send_text(std::move(*taken.item));
          co_return acted(co_await std::move(sending));
        }
        break;
      case 3:
        if (ctx_.service.incoming_setting_changed().take()) {
          auto pushing =
              push_incoming_setting(ctx_.service, ctx_.account, ctx_.endpoints.device, ctx_.pushed_allow_incoming);
          co_await std::move(pushing);
          co_return acted();
        }
        break;
      case 4:
        if (liveness.silent(clock_.now(), socket_->last_heard())) {
          const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(liveness.timing().silence);
          logging::warn(kLog, "no message from the server for " + std::to_string(seconds.count()) + "s; reconnecting");
          co_return acted(RunOutcome::retry(ServerProblem::network));
        }
        break;
    }
    co_return Step{};
  }

  asio::awaitable<RunOutcome> online_phase(messages::Registered registered) {
    go_online(registered);
    Liveness liveness(timing(registered), clock_.now());
    constexpr std::size_t kSources = 5;
    for (;;) {
      // When several sources are ready, the first one looked at is chosen at random, so that
      // none can keep the others waiting.
      Step step;
      const auto first = std::min(static_cast<std::size_t>(random_() * kSources), kSources - 1);
      for (std::size_t i = 0; i < kSources && !step.acted; ++i) step = co_await try_source((first + i) % kSources, liveness);
      if (step.end) co_return *step.end;
      if (step.acted) continue;
      auto from_server = socket_->readable().wait();
      auto queued = ctx_.outgoing.readable().wait();
      auto setting = ctx_.service.incoming_setting_changed().bell().wait();
      auto timer = clock_.sleep_until(liveness.next_wake(socket_->last_heard()));
      co_await (std::move(from_server) || std::move(queued) || std::move(setting) || std::move(timer));
    }
  }

  static std::string frame_text(const std::string& frame) {
    return frame.empty() ? std::string("None") : logging::untrusted(frame);
  }

  RunContext ctx_;
  Clock& clock_;
  std::function<double()> random_;
  std::unique_ptr<ServerSocket> socket_;
};

}  // namespace

RunOutcome classify_connect_error(const std::string& text, bool rate_limited) {
  logging::warn(kLog, "server connection error: " + text);
  std::string lowered = text;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered.find("certificate") != std::string::npos) return RunOutcome::retry(ServerProblem::certificate);
  if (rate_limited) return RunOutcome::retry(ServerProblem::rate_limited);
  return RunOutcome::retry(ServerProblem::network);
}

asio::awaitable<RunOutcome> connection_task(RunContext context) {
  Run run(context);
  co_return co_await run.go();
}

}  // namespace ovindra::server::connection
