#pragma once
// The application handle of the desktop program: its windows, its tray and the desktop's
// opener and folder picker, with the async runtime and the blocking pool beside them.

#include <QTimer>

#include <memory>
#include <string_view>

#include "app/runtime_threads.hpp"
#include "app/xdg_autostart.hpp"
#include "base/app_handle.hpp"
#include "shell/qt/desktop_shell.hpp"
#include "shell/qt/tray.hpp"

namespace ovindra::shell::qt {

// The window in which the person at this computer answers a request: small, above the others.
WindowOptions approval_window_options(QString title);

class QtApp : public base::AppHandle {
 public:
  QtApp(const app::UiAssets& assets, std::filesystem::path program);
  ~QtApp() override;

  DesktopShell& shell() { return shell_; }
  // Builds the tray icon, and keeps following whether the desktop has a notification area: the
  // icon comes when one appears and goes with it, and the main window is then never left hidden.
  Result<void> build_tray();
  // The one orderly end of the program: logs why with `target`, then ends the event loop with 0.
  void quit(std::string_view target, std::string_view why);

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
  void handle_call(PageCall call);
  bool on_main_window_close(WebWindow& window);
  void follow_notification_area();

  base::PackageInfo package_;
  app::XdgAutostart autostart_;
  DesktopShell shell_;
  std::unique_ptr<Tray> tray_;
  QTimer* tray_check_ = nullptr;
  app::RuntimeThreads threads_;
};

}  // namespace ovindra::shell::qt
