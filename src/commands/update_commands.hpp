#pragma once
// The update check's commands.

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "update/update_service.hpp"

namespace ovindra::commands {

update::UpdateStatus get_update_status(const update::UpdateService& updates);

// Wakes the check loop.
void check_for_updates(update::UpdateService& updates);

// Opens the known download link in the user's browser; never anything but an https link.
Result<void> open_update_download(ovindra::base::AppHandle& app, const update::UpdateService& updates);

}  // namespace ovindra::commands
