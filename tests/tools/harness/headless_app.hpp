#pragma once
// The application handle without windows: every effect on the desktop becomes one JSON line for
// the test that drives it, and the async runtime and the blocking pool are real thread pools.

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/runtime_threads.hpp"
#include "app/xdg_autostart.hpp"
#include "base/app_handle.hpp"

namespace ovindra::harness {

struct HeadlessOptions {
  std::filesystem::path autostart_entry;
  std::filesystem::path program;
  // What the folder picker answers; none means the user cancelled.
  std::optional<std::filesystem::path> picked_folder;
  // What building the approval window answers: none builds it, a text is the failure.
  std::optional<std::string> approval_window_failure;
  unsigned runtime_threads = 2;
};

class HeadlessApp : public base::AppHandle {
 public:
  // `output` receives one line per effect, from any thread.
  HeadlessApp(HeadlessOptions options, std::function<void(const nlohmann::ordered_json&)> output);
  ~HeadlessApp() override;
  // Ends the runtime's and the blocking pool's threads, before the test destroys what they may
  // still touch as they finish.
  void stop_runtime();

  const base::PackageInfo& package() const override { return package_; }
  Expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void show_main_window() override;
  Expected<bool, std::string> open_approval_window(std::string_view title) override;
  Expected<void, std::string> destroy_approval_window() override;
  Expected<void, std::string> request_attention(std::string_view window) override;
  Expected<void, std::string> set_tray_labels(std::string_view show, std::string_view quit) override;
  Expected<void, std::string> set_tray_tooltip(std::string_view text) override;
  Expected<void, std::string> open_url(std::string_view url) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  Expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  base::Autostart& autostart() override { return autostart_; }
  boost::asio::any_io_executor runtime() override { return threads_.runtime(); }
  boost::asio::any_io_executor blocking_pool() override { return threads_.blocking_pool(); }

 private:
  HeadlessOptions options_;
  std::function<void(const nlohmann::ordered_json&)> output_;
  base::PackageInfo package_;
  app::XdgAutostart autostart_;
  std::atomic<bool> approval_open_{false};
  app::RuntimeThreads threads_;
};

}  // namespace ovindra::harness
