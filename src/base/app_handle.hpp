#pragma once
// The one interface between the core and the application shell. The desktop shell implements it
// with windows and a tray; the headless driver of the tests implements it on standard output.
// Command bodies and background tasks reach the shell only through it.

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/autostart.hpp"
#include "base/desktop_services.hpp"
#include "base/expected.hpp"
#include "base/package_info.hpp"
#include "base/state_registry.hpp"

namespace ovindra::base {

// It is also the desktop services of the command bodies: the folder picker and the opener.
class AppHandle : public DesktopServices {
 public:

  virtual const PackageInfo& package() const = 0;

  // Delivers an event to every window, from any thread; the failure is the shell's text.
  virtual Expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Un-minimises, shows and focuses the main window; safe from any thread.
  virtual void show_main_window() = 0;

  // The approval window, on the page's approval route and above other windows: an existing one
  // gets the title and comes to the front (false), else it is built and shown (true). The
  // failure is the shell's text. Safe from any thread, as are the two below.
  virtual Expected<bool, std::string> open_approval_window(std::string_view title) = 0;
  // Destroyed at once rather than closed, so that it does not count as the person's close.
  // Nothing happens when there is no approval window.
  virtual Expected<void, std::string> destroy_approval_window() = 0;
  // Asks the window system to draw the person to the window ("main", "approval") until it is
  // brought to the front.
  virtual Expected<void, std::string> request_attention(std::string_view window) = 0;

  // Replaces the labels of the tray menu's two entries. Nothing happens while there is no menu.
  virtual Expected<void, std::string> set_tray_labels(std::string_view show, std::string_view quit) = 0;
  virtual Expected<void, std::string> set_tray_tooltip(std::string_view text) = 0;

  // Opens a web address with the user's browser. Only https links are ever handed on.
  virtual Expected<void, std::string> open_url(std::string_view url) = 0;

  virtual Autostart& autostart() = 0;

  StateRegistry& state() { return registry_; }

  // The async runtime, on which background tasks and task commands run.
  virtual boost::asio::any_io_executor runtime() = 0;
  // The pool for work that blocks its thread (files, dialogs, joins).
  virtual boost::asio::any_io_executor blocking_pool() = 0;

 private:
  StateRegistry registry_;
};

}  // namespace ovindra::base
