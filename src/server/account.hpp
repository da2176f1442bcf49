#pragma once
// This computer's standing with one rendezvous server: the stored login (device id, refresh token,
// Remote ID) and a short-lived access token kept in memory only. It answers one question: which
// access token stays valid for at least a given time, and which Remote ID goes with it. To answer
// it, it uses the cached token, refreshes it, or registers this computer anew (a new Remote ID).
//
// One asynchronous lock serialises every operation, held across its requests and file writes. A
// caller may abandon an operation at any wait; memory and file keep what the last finished step
// left.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/remote_id.hpp"
#include "server/api/api_client.hpp"
#include "server/async_mutex.hpp"
#include "server/credentials/credential_store.hpp"
#include "server/endpoints.hpp"

namespace ovindra::server {

struct SignedIn {
  std::string access_token;
  device::RemoteId remote_id;
};

using AccountResult = Expected<SignedIn, api::AccountError>;

class Account {
 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

  // `blocking_pool` runs the file operations; `server_key` is the server's base address.
  Account(std::shared_ptr<api::ApiClient> api, std::shared_ptr<credentials::CredentialStore> store,
          std::string server_key, boost::asio::any_io_executor blocking_pool,
          MonotonicNow now = std::chrono::steady_clock::now);

  // The caller's minimum: 60 s for the connection's sign-in, 30 s for the other callers.
  // `device` is used only when this computer has to register.
  boost::asio::awaitable<AccountResult> refresh_access_token(std::chrono::seconds min_validity,
                                                             const DeviceDescription& device);
  // The server refused the token: the next call refreshes.
  boost::asio::awaitable<void> invalidate_access_token();
  // The server deleted the device or the person asked for a new Remote ID: the next call
  // registers anew, without reading the file again.
  boost::asio::awaitable<void> forget_login();

  const std::string& server_key() const { return server_key_; }
  api::ApiClient& api() { return *api_; }

 private:
  struct AccessToken {
    std::string text;
    std::chrono::steady_clock::time_point expires_at;
  };

  boost::asio::awaitable<AccountResult> register_device(const DeviceDescription& device);
  template <class F>
  boost::asio::awaitable<Result<void>> on_pool(F work);
  std::chrono::steady_clock::time_point expiry(std::chrono::steady_clock::time_point start,
                                               std::uint64_t lifetime_s) const;

  std::shared_ptr<api::ApiClient> api_;
  std::shared_ptr<credentials::CredentialStore> store_;
  std::string server_key_;
  boost::asio::any_io_executor blocking_pool_;
  MonotonicNow now_;

  AsyncMutex lock_;
  // Under lock_:
  std::optional<credentials::Credentials> login_;
  std::optional<AccessToken> token_;
  bool loaded_ = false;
};

}  // namespace ovindra::server
