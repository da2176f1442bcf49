#include "server/account.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "base/blocking.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server {

namespace asio = boost::asio;
namespace logging = utils::logging;
using api::AccountError;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::account";

// Refusals of a refresh that mean the server no longer accepts this login at all.
constexpr std::array<std::string_view, 6> kLoginRejectedCodes = {
    "token_revoked", "invalid_token", "refresh_token_reused", "invalid_refresh_token", "refresh_token_expired",
    "refresh_token_revoked"};

bool rejects_login(const api::ApiError& error) {
  const auto* http = error.http();
  if (!http) return false;
  if (http->status == 401) return true;
  return std::find(kLoginRejectedCodes.begin(), kLoginRejectedCodes.end(), http->code) != kLoginRejectedCodes.end();
}

AccountError storage_error(const base::AppError& error) {
  return AccountError{AccountError::Storage{error.text(), credentials::is_key_source_unavailable(error)}};
}

}  // namespace

Account::Account(std::shared_ptr<api::ApiClient> api, std::shared_ptr<credentials::CredentialStore> store,
                 std::string server_key, asio::any_io_executor blocking_pool, MonotonicNow now)
    : api_(std::move(api)),
      store_(std::move(store)),
      server_key_(std::move(server_key)),
      blocking_pool_(std::move(blocking_pool)),
      now_(std::move(now)) {}

template <class F>
asio::awaitable<Result<void>> Account::on_pool(F work) {
  // Made apart from the co_await: g++ 12 destroys by-value arguments of a coroutine called inside one twice.
  auto running = base::run_blocking(blocking_pool_, std::move(work));
  auto done = co_await std::move(running);
  if (!done) co_return unexpected(base::AppError::internal(done.error()));
  co_return std::move(*done);
}

steady_clock::time_point Account::expiry(steady_clock::time_point start, std::uint64_t lifetime_s) const {
  // A lifetime beyond the clock's range counts as not expiring while the program runs.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - start);
  if (lifetime_s >= static_cast<std::uint64_t>(room.count())) return steady_clock::time_point::max();
  return start + std::chrono::seconds(lifetime_s);
}

asio::awaitable<AccountResult> Account::refresh_access_token(std::chrono::seconds min_validity,
                                                             const DeviceDescription& device) {
  auto held = co_await lock_.lock();
  if (!loaded_) {
    std::optional<credentials::Credentials> found;
    auto load = [&]() -> Result<void> {
      auto content = OVINDRA_TRY(store_->load());
      if (auto entry = content.servers.find(server_key_); entry != content.servers.end()) found = entry->second;
      return {};
    };
    auto loading = on_pool(std::move(load));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return unexpected(storage_error(loaded.error()));
    login_ = std::move(found);
    loaded_ = true;
  }
  if (!login_) co_return co_await register_device(device);

  const auto now = now_();
  if (token_ && token_->expires_at > now + min_validity) co_return SignedIn{token_->text, login_->remote_id};

  auto refreshing = api_->refresh(login_->refresh_token);
  auto refreshed = co_await std::move(refreshing);
  if (refreshed) {
    credentials::Credentials next = *login_;
    next.refresh_token = refreshed->refresh_token;
    auto storing = on_pool([&] { return store_->put(server_key_, next); });
    auto stored = co_await std::move(storing);
    if (!stored) co_return unexpected(storage_error(stored.error()));
    login_ = std::move(next);
    token_ = AccessToken{refreshed->access_token, expiry(now, refreshed->access_token_expires_in)};
    co_return SignedIn{token_->text, login_->remote_id};
  }
  if (!rejects_login(refreshed.error())) co_return unexpected(AccountError::from_api_error(refreshed.error()));

  const auto& http = *refreshed.error().http();
  logging::warn(kLog, "the server no longer accepts this device's login; registering again (the Remote ID will change)",
                {{"code", http.code}, {"old_id", device::remote_id::format(login_->remote_id)}});
  login_.reset();
  token_.reset();
  auto removing = on_pool([&] { return store_->remove(server_key_); });
  auto removed = co_await std::move(removing);
  if (!removed) logging::warn(kLog, "cannot remove the old server login: " + removed.error().text());
  co_return co_await register_device(device);
}

asio::awaitable<AccountResult> Account::register_device(const DeviceDescription& device) {
  logging::info(kLog, "registering this device on the server", {{"server", server_key_}});
  const auto start = now_();
  api::RegisterRequest request{.device_name = device.device_name,
                               .os_version = device.os_version,
                               .client_version = device.client_version};
  auto registering = api_->register_device(std::move(request));
  auto registered = co_await std::move(registering);
  if (!registered) co_return unexpected(AccountError::from_api_error(registered.error()));
  const auto remote_id = device::remote_id::parse(registered->remote_id);
  if (!remote_id) co_return unexpected(AccountError{AccountError::Rejected{"server sent an invalid Remote ID"}});

  credentials::Credentials login{registered->device_id, *remote_id, registered->refresh_token};
  auto storing = on_pool([&] { return store_->put(server_key_, login); });
  auto stored = co_await std::move(storing);
  if (!stored) co_return unexpected(storage_error(stored.error()));
  logging::info(kLog, "registered on the server", {{"remote_id", device::remote_id::format(*remote_id)}});
  login_ = std::move(login);
  token_ = AccessToken{registered->access_token, expiry(start, registered->access_token_expires_in)};
  co_return SignedIn{token_->text, *remote_id};
}

asio::awaitable<void> Account::invalidate_access_token() {
  auto held = co_await lock_.lock();
  token_.reset();
}

asio::awaitable<void> Account::forget_login() {
  auto held = co_await lock_.lock();
  login_.reset();
  token_.reset();
  loaded_ = true;
  auto removing = on_pool([&] { return store_->remove(server_key_); });
  auto removed = co_await std::move(removing);
  if (!removed) logging::warn(kLog, "cannot remove the server login: " + removed.error().text());
}

}  // namespace ovindra::server
