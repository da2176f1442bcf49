#include "session/host/approval_window.hpp"

#include "session/session_manager.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::session::host::approval {

namespace {

namespace logging = utils::logging;
using storage::settings::Language;
constexpr std::string_view kLog = "ovindra_lib::app::approval";

Language interface_language(base::AppHandle& app) {
  const auto state = app.state().get<state::AppState>();
  if (!state) return Language::Uz;
  auto settings = base::read(state->settings);
  return settings ? (*settings)->language : Language::Uz;
}

}  // namespace

std::string window_title(base::AppHandle& app) {
  switch (interface_language(app)) {
    case Language::Ru: return "Zelvora — запрос на подключение";
    case Language::En: return "Zelvora — connection request";
    case Language::Uz: break;
  }
  return "Zelvora — ulanish soʻrovi";
}

bool open_approval_window(base::AppHandle& app, std::string_view title) {
  auto opened = app.open_approval_window(title);
  if (!opened) {
    logging::warn(kLog, "cannot open the request window, using the main window: " + opened.error());
    return false;
  }
  if (*opened) {
    if (auto flashed = app.request_attention("approval"); !flashed)
      logging::debug(kLog, "cannot flash the request window: " + flashed.error());
  }
  return true;
}

void close_approval_window(base::AppHandle& app) {
  if (auto closed = app.destroy_approval_window(); !closed)
    logging::debug(kLog, "cannot close the request window: " + closed.error());
}

void decline_on_window_close(base::AppHandle& app) {
  const auto sessions = app.state().get<SessionManager>();
  if (!sessions) return;
  const auto snapshot = sessions->snapshot();
  if (!snapshot || !*snapshot) return;
  const SessionSnapshot& current = **snapshot;
  if (current.role != SessionRole::host || current.phase != SessionPhase::awaiting_approval) return;
  logging::info("ovindra_lib::app::window", "request window closed: declining",
                {{"session_id", utils::uuid_text(current.id)}});
  // A session that ended meanwhile has nothing left to decline.
  (void)sessions->send_command(current.id, command::Respond{.accept = false, .allow_control = false});
}

}  // namespace ovindra::session::host::approval
