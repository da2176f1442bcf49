#pragma once
// The managed value of the update check: the last status and the wake-up of the check loop,
// which fetches the manifest shortly after start, then every six hours and whenever asked.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/app_handle.hpp"
#include "update/update_status.hpp"
#include "update/wake_up.hpp"

namespace ovindra::update {

struct UpdateCheckConfig {
  std::string manifest_url;
  std::string update_domain;  // download links must lead there
  std::string user_agent;
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(15);
  std::chrono::steady_clock::duration first_delay = std::chrono::seconds(30);
  std::chrono::steady_clock::duration period = std::chrono::hours(6);
  std::function<std::int64_t()> now_ms;
};

// The update host of this build and the program's version.
UpdateCheckConfig default_check_config();

class UpdateService : public std::enable_shared_from_this<UpdateService> {
 public:
  UpdateService(std::string current_version, const boost::asio::any_io_executor& executor);

  UpdateStatus status() const;

  // Wakes the loop; while a check runs, it causes exactly one more check after it.
  void request_check() { wake_up_.wake(); }

  // Starts the check loop on the async runtime and returns at once. Called once.
  void start(base::AppHandle& app, UpdateCheckConfig config);

 private:
  boost::asio::awaitable<void> check_loop(base::AppHandle& app, UpdateCheckConfig config);
  // True when `latest`, `required` or `url` changed.
  bool replace_status(const UpdateStatus& status);

  mutable std::shared_mutex status_mutex_;
  UpdateStatus status_;
  WakeUp wake_up_;
};

}  // namespace ovindra::update
