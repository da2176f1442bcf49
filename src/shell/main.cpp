// zelvora: one running copy per user and profile, its windows, its tray and its commands.
#include <QApplication>

#include <cstdlib>
#include <map>
#include <iostream>
#include <variant>

#include "app/bootstrap.hpp"
#include "app/profile.hpp"
#include "app/single_instance.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/qt/quit_signals.hpp"
#include "shell/qt/scheme_handler.hpp"
#include "update/update_service.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::shell {
extern const app::UiAssets app_ui_assets;
}

namespace {

using namespace ovindra;
namespace logging = utils::logging;

std::filesystem::path own_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("zelvora") : program;
}

}  // namespace

int main(int argc, char** argv) {
  // An invalid profile is reported by the start-up sequence; the guard then uses "default".
  auto profile = app::profile::from_env();
  std::map<std::string, std::string> environment;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR")) environment["XDG_RUNTIME_DIR"] = runtime_dir;
  const auto socket = app::single_instance::socket_path(profile ? *profile : std::nullopt, environment);
  auto outcome = app::single_instance::acquire(socket);
  if (std::holds_alternative<app::single_instance::AlreadyRunning>(outcome)) return 0;
  if (auto* failed = std::get_if<app::single_instance::CheckFailed>(&outcome))
    std::cerr << "cannot check for another running copy of Zelvora: " << failed->text << "\n";

  shell::qt::register_app_scheme();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zelvora"));
  QApplication::setApplicationVersion(QStringLiteral(ZELVORA_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);  // the main window may live on in the tray
#ifdef ZELVORA_TEST_BUILD
  const std::string view_drawing = shell::qt::configure_engine_switches(shell::qt::RemoteDebugging::FromEnvironment);
#else
  const std::string view_drawing = shell::qt::configure_engine_switches();
#endif

  int status = 0;
  {
    shell::qt::QtApp app(shell::app_ui_assets, own_program());
    shell::qt::QuitSignals quit_signals([&app](const char* name) {
      app.quit("ovindra_lib", std::string("quit requested by ") + name);
    });
    app::bootstrap::Options options{
        .arguments = std::vector<std::string>(argv, argv + argc),
        .update_check = update::default_check_config(),
        .build_tray = [&app] { return app.build_tray(); },
        .can_stay_in_tray = shell::qt::Tray::available(),
    };
    if (auto started = app::bootstrap::setup(app, options); !started) {
      // The failure goes to standard error only; what was logged before it stays in the log.
      std::cerr << "Failed to setup app: error encountered during setup hook: " << started.error().text() << "\n";
      logging::flush();
      return 101;
    }
    logging::info("ovindra_lib::shell", view_drawing);
    std::unique_ptr<app::single_instance::Watcher> watcher;
    if (auto* guard = std::get_if<app::single_instance::InstanceGuard>(&outcome)) {
      auto watching = app::single_instance::watch(*guard, [&app] {
        logging::info("ovindra_lib", "Zelvora was started again; showing the running copy");
        app.show_main_window();
      });
      if (watching) watcher = std::move(*watching);
      else logging::warn("ovindra_lib::app::single_instance::imp", "cannot watch for further launches: " + watching.error());
    }
    status = application.exec();
    app::bootstrap::on_exit(app);
    logging::info("ovindra_lib", "Zelvora stopped");
  }
  logging::flush();
  return status;
}
