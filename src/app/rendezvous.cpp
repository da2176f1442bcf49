#include "app/rendezvous.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <future>

#include "commands/tray_labels.hpp"
#include "session/host/incoming_request.hpp"
#include "session/session_manager.hpp"
#include "storage/settings/server_address.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::app {

namespace logging = utils::logging;

namespace {
constexpr std::string_view kLog = "ovindra_lib::app::bootstrap";
// How long the start-up waits for the stored login before it goes on without it.
constexpr std::chrono::seconds kLoginWait{2};
}

std::shared_ptr<server::credentials::CredentialStore> open_credential_store(const std::filesystem::path& data_dir) {
  return std::make_shared<server::credentials::CredentialStore>(
      data_dir / "server-credentials.dat", std::make_shared<server::credentials::LoginKeys>(data_dir),
      server::credentials::default_seal_label());
}

void adopt_stored_remote_id(base::AppHandle& app, std::shared_ptr<server::credentials::CredentialStore> store,
                            const std::string& server_url, device::DeviceIdentity& identity,
                            const std::filesystem::path& data_dir) {
  auto address = storage::settings::parse_server_url(server_url);
  if (!address) return;
  auto reading = std::make_shared<std::promise<Result<server::credentials::CredentialFile>>>();
  auto read = reading->get_future();
  boost::asio::post(app.blocking_pool(), [store = std::move(store), reading] { reading->set_value(store->load()); });
  // A late answer goes with the promise.
  Result<server::credentials::CredentialFile> logins = unexpected(
      base::AppError::platform("the stored login was not read within " + std::to_string(kLoginWait.count()) + " s"));
  if (read.wait_for(kLoginWait) == std::future_status::ready) logins = read.get();
  if (!logins) {
    logging::warn(kLog, "cannot read the server login: " + logins.error().text());
    return;
  }
  auto login = logins->servers.find(address->url);
  if (login == logins->servers.end()) return;
  if (auto adopted = device::identity::adopt_server_id(identity, data_dir / "device.json", login->second.remote_id);
      !adopted)
    logging::warn(kLog, "cannot save the Remote ID: " + adopted.error().text());
}

std::shared_ptr<server::ServerService> make_server_service(base::AppHandle& app, std::shared_ptr<state::AppState> state,
                                                           std::shared_ptr<server::credentials::CredentialStore> store) {
  server::StateView view{state->data_dir, state->host_info, &state->settings, &state->identity};
  auto service = std::make_shared<server::ServerService>(app, std::move(view), std::move(store));
  // Each request the server announces is served on a strand of its own, like one from the LAN.
  service->set_incoming_handler([&app](server::sessions::IncomingSessionRequest request) {
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime()),
                          session::host::serve_server_request(app, std::move(request.channel), request.remote_id,
                                                              std::move(request.name), request.accept_timeout),
                          boost::asio::detached);
  });
  service->set_remote_id_observer([&app] {
    if (auto sessions = app.state().get<session::SessionManager>()) sessions->refresh_lan_advertisement();
    commands::tray::update_tooltip(app);
  });
  return service;
}

}  // namespace ovindra::app
