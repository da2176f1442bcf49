#pragma once
// The application-wide rendezvous service: its status, the connection supervisor, the registry of
// relayed sessions, the current account, and what the session engine and the commands ask of it.
//
// It sits below the application state and the session engine: the application hands it the parts
// of its state it reads and writes (StateView) and the two handlers through which it reaches the
// layers above (a new incoming session, a changed Remote ID).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/locks.hpp"
#include "device/host_info.hpp"
#include "device/identity.hpp"
#include "server/account.hpp"
#include "server/api/api_records.hpp"
#include "server/clock.hpp"
#include "server/endpoints.hpp"
#include "server/credentials/credential_store.hpp"
#include "server/server_status.hpp"
#include "server/sessions/server_sessions.hpp"
#include "server/wake_request.hpp"
#include "signaling/task.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::server {

// What the service uses of the application state; the state outlives the service.
struct StateView {
  std::filesystem::path data_dir;
  device::HostInfo host_info;
  base::RwLock<storage::settings::Settings>* settings = nullptr;
  base::RwLock<device::DeviceIdentity>* identity = nullptr;
};

// Time limits and sources of chance, given so that tests can shorten or fix them.
struct ServiceOptions {
  std::shared_ptr<Clock> clock = system_clock();
  api::ApiLimits api_limits;
  std::function<double()> random_unit;  // uniform in [0, 1); the thread's generator when empty
};

// Its tasks run on the application's runtime, which stops before the service goes.
class ServerService {
 public:
  // The status starts as "connecting" at the authority of the configured address (the setting
  // itself when it is no valid address).
  ServerService(base::AppHandle& app, StateView state, std::shared_ptr<credentials::CredentialStore> credentials,
                ServiceOptions options = {});

  // Set by the start-up sequence, before start().
  // Runs the host side of a request that arrived through the server, as a task of its own.
  void set_incoming_handler(std::function<void(sessions::IncomingSessionRequest)> handler);
  // Called after this computer's Remote ID changed (the LAN advertisement, the tray tooltip).
  void set_remote_id_observer(std::function<void()> observer);

  // Starts the connection supervisor on the runtime and returns at once.
  void start();
  // Ends the supervisor and its connection while the runtime still runs; returns once they are
  // gone or the time is up. Their tasks wait on each other's wake-ups, so a runtime stopped under
  // them would never destroy them. Not from a runtime thread.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(2));

  ServerStatus status() const;
  bool is_online() const { return status().state == ServerState::Online; }

  // Wake-ups that keep one pending request each: the supervisor cuts its run or its wait (server
  // address or computer name changed, reconnect_server, a new Remote ID); the online run pushes
  // allowIncoming again.
  void request_reconnect() { reconnect_.raise(); }
  void request_incoming_setting_push() { incoming_setting_.raise(); }

  // The viewer's road: the session's channel, or why the server opened none. The viewer asks only
  // while the status is online; a run that ends meanwhile answers unreachable.
  boost::asio::awaitable<sessions::RequestResult> request_session(device::RemoteId target);

  // Fresh ICE servers (TURN credentials) for a relayed session; the failure is a text.
  boost::asio::awaitable<Expected<std::vector<signaling::IceServer>, std::string>> session_ice_servers(
      std::string session_id);

  // The command: forgets the login and reconnects, so that the server gives a new Remote ID.
  boost::asio::awaitable<Result<void>> request_new_remote_id();

  // The rest serves the connection supervisor and run.
  // Stores and announces a status that differs from the current one.
  void set_status(const ServerStatus& status);
  WakeRequest& reconnect_request() { return reconnect_; }
  WakeRequest& incoming_setting_changed() { return incoming_setting_; }
  // Once: the receiving end of the server outgoing queue.
  std::optional<sessions::OutgoingQueue> take_outgoing_receiver();
  void set_account(std::shared_ptr<Account> account);
  std::shared_ptr<Account> account() const;
  sessions::ServerSessions& sessions() { return *sessions_; }
  // Makes `id` this computer's Remote ID (source server) when it differs from the current one.
  void adopt_server_remote_id(device::RemoteId id);
  // The endpoints and this computer's description from the settings now in force.
  Result<ServerEndpoints> read_endpoints() const;
  // Starts the host side of a new incoming session.
  void start_incoming(sessions::IncomingSessionRequest request);

  base::AppHandle& app() { return app_; }
  const StateView& state() const { return state_; }
  const ServiceOptions& options() const { return options_; }
  const std::shared_ptr<credentials::CredentialStore>& credentials() const { return credentials_; }

 private:
  base::AppHandle& app_;
  StateView state_;
  std::shared_ptr<credentials::CredentialStore> credentials_;
  ServiceOptions options_;
  std::shared_ptr<sessions::ServerSessions> sessions_;
  WakeRequest reconnect_;
  WakeRequest incoming_setting_;

  mutable base::RwLock<ServerStatus> status_;
  base::Mutex<std::optional<sessions::OutgoingQueue>> outgoing_;
  mutable base::RwLock<std::shared_ptr<Account>> account_;

  std::mutex handlers_mutex_;
  std::function<void(sessions::IncomingSessionRequest)> incoming_handler_;
  std::function<void()> remote_id_observer_;
  base::Mutex<std::optional<signaling::TaskHandle>> supervisor_;
};

}  // namespace ovindra::server
