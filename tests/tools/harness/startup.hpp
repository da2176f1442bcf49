#pragma once
// The start-up steps that need no window, in the program's order: folders, settings, logging,
// identity, history, the managed values and the background tasks.

#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/error.hpp"
#include "update/update_service.hpp"

namespace ovindra::harness {

struct StartOptions {
  // None: the update loop is not started, so nothing reaches for the real update host.
  std::optional<update::UpdateCheckConfig> update_check;
};

Result<void> start(app::AppHandle& app, const StartOptions& options);

}  // namespace ovindra::harness
