#include "server/connection/dispatch.hpp"

#include "server/server_service.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::connection {

namespace asio = boost::asio;
namespace logging = utils::logging;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::connection";

}  // namespace

asio::awaitable<std::optional<RunOutcome>> dispatch_server_message(ServerService& service, Account& account,
                                                                  const messages::Incoming& message) {
  const Dispatch decision = decide(message);
  switch (decision.kind) {
    case Dispatch::Kind::go_on: co_return std::nullopt;
    case Dispatch::Kind::to_sessions:
      if (auto request = service.sessions().handle_message(message)) service.start_incoming(std::move(*request));
      co_return std::nullopt;
    case Dispatch::Kind::disconnect: break;
  }
  if (decision.then == Dispatch::Then::forget_login) co_await account.forget_login();
  if (decision.then == Dispatch::Then::forget_token) co_await account.invalidate_access_token();
  co_return decision.outcome;
}

asio::awaitable<void> push_incoming_setting(ServerService& service, Account& account, const DeviceDescription& device,
                                            std::optional<bool>& pushed) {
  std::optional<bool> setting;
  if (auto settings = base::read(*service.state().settings)) setting = (*settings)->allow_incoming;
  // A setting that cannot be read is not guessed at: the server keeps the value it has.
  if (!setting) co_return;
  const bool allow = *setting;
  if (pushed == allow) co_return;

  std::optional<api::AccountError> failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto signing_in = account.refresh_access_token(std::chrono::seconds(30), device);
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in) {
      failure = signed_in.error();
      break;
    }
    auto storing = account.api().update_device_settings(signed_in->access_token, allow);
    auto stored = co_await std::move(storing);
    if (stored) {
      logging::info(kLog, "incoming-connection setting stored on the server", {{"allow_incoming", allow}});
      pushed = allow;
      co_return;
    }
    failure = api::AccountError::from_api_error(stored.error());
    const auto* http = stored.error().http();
    if (!http || http->status != 401) break;
    co_await account.invalidate_access_token();
  }
  logging::warn(kLog, "cannot store the incoming-connection setting on the server: " + failure->text());
}

}  // namespace ovindra::server::connection
