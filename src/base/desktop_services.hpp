#pragma once
// What command bodies need of the desktop: its folder picker and its opener. The shell
// implements it on Qt; tests use a fake.

#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace ovindra::base {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Shows the folder picker (no starting folder, no filters) and waits for the user.
  // Nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;

  // Asks the desktop to show the folder in its file browser; the error is the opener's text.
  virtual Expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace ovindra::base
