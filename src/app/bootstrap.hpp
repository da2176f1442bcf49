#pragma once
// The start-up sequence: folders, settings, logging, identity, history, the managed values,
// the tray, the background tasks and the main window. The desktop shell and the headless
// driver run the same sequence; what only a shell has comes in through `Options`.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "update/update_service.hpp"

namespace ovindra::app::bootstrap {

struct Options {
  // The process's arguments, the program path included.
  std::vector<std::string> arguments;
  // None: the update loop is not started.
  std::optional<update::UpdateCheckConfig> update_check;
  // Builds the tray once the managed values exist; none for a shell without one.
  std::function<Result<void>()> build_tray;
  // False where the desktop has no notification area: the main window is then always shown.
  bool can_stay_in_tray = true;
  // False: no LAN listener, no advertisement (the headless driver's copies run side by side).
  bool lan_listener = true;
};

// True when one argument is exactly "--autostart".
bool started_by_autostart(const std::vector<std::string>& arguments);

Result<void> setup(base::AppHandle& app, const Options& options);

// When the event loop has ended: the LAN advertisement is withdrawn and the mDNS service stopped.
void on_exit(base::AppHandle& app);

}  // namespace ovindra::app::bootstrap
