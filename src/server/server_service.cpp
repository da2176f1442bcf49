#include "server/server_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "server/connection/supervisor.hpp"
#include "server/endpoints.hpp"
#include "storage/settings/server_address.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server {

namespace asio = boost::asio;
namespace logging = utils::logging;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server";
constexpr std::string_view kConnectionLog = "ovindra_lib::server::connection";

std::string first_address(const StateView& state) {
  const auto settings = base::read_ignoring_poison(*state.settings);
  auto address = storage::settings::parse_server_url(settings->server_url);
  return address ? address->host_port : settings->server_url;
}

}  // namespace

ServerService::ServerService(base::AppHandle& app, StateView state,
                             std::shared_ptr<credentials::CredentialStore> credentials, ServiceOptions options)
    : app_(app),
      state_(std::move(state)),
      credentials_(std::move(credentials)),
      options_(std::move(options)),
      reconnect_(app.runtime()),
      incoming_setting_(app.runtime()),
      status_(ServerStatus{ServerState::Connecting, first_address(state_), std::nullopt, std::nullopt}),
      outgoing_(std::nullopt),
      account_(nullptr) {
  auto made = sessions::ServerSessions::make(app.runtime(), options_.clock);
  sessions_ = std::move(made.sessions);
  *base::lock(outgoing_).value() = std::move(made.outgoing);
}

Result<ServerEndpoints> ServerService::read_endpoints() const {
  // A copy, so that the settings' lock is released at once.
  const auto settings = [&]() -> Result<storage::settings::Settings> { return *OVINDRA_TRY(base::read(*state_.settings)); }();
  if (!settings) return unexpected(settings.error());
  return endpoints_from_settings(*settings, state_.host_info, app_.package().version);
}

void ServerService::set_incoming_handler(std::function<void(sessions::IncomingSessionRequest)> handler) {
  std::lock_guard held(handlers_mutex_);
  incoming_handler_ = std::move(handler);
}

void ServerService::set_remote_id_observer(std::function<void()> observer) {
  std::lock_guard held(handlers_mutex_);
  remote_id_observer_ = std::move(observer);
}

void ServerService::start() {
  auto task = signaling::spawn_task(asio::make_strand(app_.runtime()), connection::supervisor_task(*this));
  if (auto held = base::lock(supervisor_)) **held = std::move(task);
}

void ServerService::stop(std::chrono::milliseconds limit) {
  std::optional<signaling::TaskHandle> task;
  if (auto held = base::lock(supervisor_)) task = std::exchange(**held, std::nullopt);
  if (!task) return;
  task->abort();
  auto ended = asio::co_spawn(app_.runtime(), task->wait_for(limit), asio::use_future);
  // A second beyond the task's own limit, in case the runtime has stopped already.
  ended.wait_for(limit + std::chrono::seconds(1));
}

ServerStatus ServerService::status() const { return *base::read_ignoring_poison(status_); }

void ServerService::set_status(const ServerStatus& next) {
  {
    auto current = base::write(status_);
    if (!current || **current == next) return;
    **current = next;
  }
  logging::info(kLog, "server status",
                {{"state", state_text(next.state)}, {"problem", next.problem ? problem_text(*next.problem) : "None"}});
  if (auto emitted = app_.emit("server://status", to_json(next)); !emitted)
    logging::warn(kLog, "cannot emit server status: " + emitted.error());
}

std::optional<sessions::OutgoingQueue> ServerService::take_outgoing_receiver() {
  auto held = base::lock(outgoing_);
  if (!held) return std::nullopt;
  return std::exchange(**held, std::nullopt);
}

void ServerService::set_account(std::shared_ptr<Account> account) {
  if (auto held = base::write(account_)) **held = std::move(account);
}

std::shared_ptr<Account> ServerService::account() const {
  auto held = base::read(account_);
  return held ? **held : nullptr;
}

void ServerService::adopt_server_remote_id(device::RemoteId id) {
  bool changed = false;
  {
    auto identity = base::write(*state_.identity);
    if (!identity) return;
    auto adopted = device::identity::adopt_server_id(**identity, state_.data_dir / "device.json", id);
    if (!adopted) {
      logging::warn(kConnectionLog, "cannot save the Remote ID: " + adopted.error().text());
      changed = true;
    } else {
      changed = *adopted;
    }
  }
  if (!changed) return;
  std::function<void()> observer;
  {
    std::lock_guard held(handlers_mutex_);
    observer = remote_id_observer_;
  }
  if (observer) observer();
  if (auto emitted = app_.emit("device://changed", nullptr); !emitted)
    logging::warn(kConnectionLog, "cannot emit device change: " + emitted.error());
}

void ServerService::start_incoming(sessions::IncomingSessionRequest request) {
  std::function<void(sessions::IncomingSessionRequest)> handler;
  {
    std::lock_guard held(handlers_mutex_);
    handler = incoming_handler_;
  }
  // Without a host side the request's channel is released, which ends it towards the server.
  if (handler) handler(std::move(request));
}

asio::awaitable<sessions::RequestResult> ServerService::request_session(device::RemoteId target) {
  auto asking = sessions_->request_session(target);  // apart from the co_await, for g++ 12
  co_return co_await std::move(asking);
}

asio::awaitable<Expected<std::vector<signaling::IceServer>, std::string>> ServerService::session_ice_servers(
    std::string session_id) {
  auto account = this->account();
  if (!account) co_return unexpected(std::string("not signed in to the server"));
  auto endpoints = read_endpoints();
  if (!endpoints) co_return unexpected(endpoints.error().text());
  const DeviceDescription device = endpoints->device;

  for (int attempt = 0;; ++attempt) {
    auto signing_in = account->refresh_access_token(std::chrono::seconds(30), device);
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in) co_return unexpected(signed_in.error().text());
    auto asking = account->api().ice_servers(signed_in->access_token, session_id);
    auto servers = co_await std::move(asking);
    if (servers) co_return std::move(servers->ice_servers);
    const auto* http = servers.error().http();
    if (attempt == 0 && http && http->status == 401) {
      co_await account->invalidate_access_token();
      continue;
    }
    co_return unexpected(api::AccountError::from_api_error(servers.error()).text());
  }
}

asio::awaitable<Result<void>> ServerService::request_new_remote_id() {
  auto account = this->account();
  if (!account)
    co_return unexpected(base::AppError::validation("newIdNeedsServer",
                                                   "A new ID is issued by the Zelvora server; connect to it first."));
  logging::warn(kLog, "the person here asked for a new Remote ID: registering this computer again");
  co_await account->forget_login();
  reconnect_.raise();
  co_return Result<void>();
}

}  // namespace ovindra::server
