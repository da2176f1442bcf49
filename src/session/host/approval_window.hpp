#pragma once
// The window that asks the person at this computer to allow a request, even while the main
// window is hidden in the tray. The shell draws it; these are its uses by the request flow and
// by the window's own close button.

#include <string>
#include <string_view>

#include "base/app_handle.hpp"

namespace ovindra::session::host::approval {

// The window's title in the interface language; Uzbek when the settings cannot be read.
std::string window_title(base::AppHandle& app);

// True when the window exists and was shown; false when it cannot be built, and the request is
// then shown in the main window.
bool open_approval_window(base::AppHandle& app, std::string_view title);

void close_approval_window(base::AppHandle& app);

// The person closed the approval window: a host request still waiting for the decision is
// declined. Anything else is left alone.
void decline_on_window_close(base::AppHandle& app);

}  // namespace ovindra::session::host::approval
