#include "update/update_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <mutex>

#include "update/check.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::update {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::update";

std::string_view optional_text(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("none");
}


}  // namespace

UpdateCheckConfig default_check_config() {
  UpdateCheckConfig config;
  config.manifest_url = std::string("https://") + ZELVORA_UPDATE_HOST + "/download/latest.json";
  config.update_domain = ZELVORA_UPDATE_HOST;
  config.user_agent = std::string("Zelvora/") + ZELVORA_VERSION + " (linux)";
  config.now_ms = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  return config;
}

UpdateService::UpdateService(std::string current_version, const boost::asio::any_io_executor& executor)
    : status_(first_status(std::move(current_version))), wake_up_(executor) {}

UpdateStatus UpdateService::status() const {
  std::shared_lock held(status_mutex_);
  return status_;
}

bool UpdateService::replace_status(const UpdateStatus& status) {
  std::unique_lock held(status_mutex_);
  const bool changed =
      status.latest != status_.latest || status.required != status_.required || status.url != status_.url;
  status_ = status;
  return changed;
}

void UpdateService::start(base::AppHandle& app, UpdateCheckConfig config) {
  boost::asio::co_spawn(wake_up_.strand(), check_loop(app, std::move(config)), boost::asio::detached);
}

boost::asio::awaitable<void> UpdateService::check_loop(base::AppHandle& app, UpdateCheckConfig config) {
  auto self = shared_from_this();
  auto client = make_check_client(config);
  if (!client) {
    logging::warn(kLog, "update checks are unavailable: " + client.error());
    co_return;
  }

  auto delay = config.first_delay;
  while (true) {
    co_await wake_up_.wait_until(std::chrono::steady_clock::now() + delay);
    delay = config.period;
    const std::string current = this->status().current;
    auto status = co_await run_check(**client, config, current);
    if (!status) {
      logging::debug(kLog, "update check: " + logging::untrusted(status.error()));
      continue;
    }
    if (replace_status(*status))
      logging::info(kLog, "update check",
                    {{"latest", optional_text(status->latest)},
                     {"minimum", optional_text(status->minimum)},
                     {"available", status->available},
                     {"required", status->required}});
    (void)app.emit("update://status", to_json(*status));
  }
}

}  // namespace ovindra::update
