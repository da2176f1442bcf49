#include "headless_app.hpp"

namespace ovindra::harness {

using Json = nlohmann::ordered_json;

HeadlessApp::HeadlessApp(HeadlessOptions options, std::function<void(const Json&)> output)
    : options_(std::move(options)),
      output_(std::move(output)),
      package_{.shell_version = "headless"},
      autostart_(options_.autostart_entry, options_.program),
      threads_(options_.runtime_threads, 2) {}

HeadlessApp::~HeadlessApp() {
  threads_.stop();
  state().clear();
}

void HeadlessApp::stop_runtime() { threads_.stop(); }

Expected<void, std::string> HeadlessApp::emit(std::string_view event, const Json& payload) {
  output_(Json{{"event", event}, {"payload", payload}});
  return {};
}

void HeadlessApp::show_main_window() { output_(Json{{"shell", "showMain"}}); }

Expected<bool, std::string> HeadlessApp::open_approval_window(std::string_view title) {
  if (options_.approval_window_failure) return unexpected(*options_.approval_window_failure);
  const bool built = !approval_open_.exchange(true);
  output_(Json{{"shell", "openApproval"}, {"title", title}, {"built", built}});
  return built;
}

Expected<void, std::string> HeadlessApp::destroy_approval_window() {
  if (approval_open_.exchange(false)) output_(Json{{"shell", "destroyApproval"}});
  return {};
}

Expected<void, std::string> HeadlessApp::request_attention(std::string_view window) {
  output_(Json{{"shell", "attention"}, {"window", window}});
  return {};
}

Expected<void, std::string> HeadlessApp::set_tray_labels(std::string_view show, std::string_view quit) {
  output_(Json{{"shell", "trayLabels"}, {"show", show}, {"quit", quit}});
  return {};
}

Expected<void, std::string> HeadlessApp::set_tray_tooltip(std::string_view text) {
  output_(Json{{"shell", "trayTooltip"}, {"text", text}});
  return {};
}

Expected<void, std::string> HeadlessApp::open_url(std::string_view url) {
  if (!url.starts_with("https:")) return unexpected(std::string("only https links are opened"));
  output_(Json{{"shell", "openUrl"}, {"url", url}});
  return {};
}

std::optional<std::filesystem::path> HeadlessApp::pick_folder(const std::string& title) {
  output_(Json{{"shell", "pickFolder"}, {"title", title}});
  return options_.picked_folder;
}

Expected<void, std::string> HeadlessApp::open_folder(const std::filesystem::path& folder) {
  output_(Json{{"shell", "openFolder"}, {"path", folder.native()}});
  return {};
}

}  // namespace ovindra::harness
