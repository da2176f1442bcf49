#pragma once
// Start at login through an XDG autostart entry: registered means the file exists and does not
// say Hidden=true.

#include <filesystem>
#include <map>
#include <string>

#include "base/autostart.hpp"

namespace ovindra::app {

class XdgAutostart : public base::Autostart {
 public:
  // `program` is started with the one argument "--autostart".
  XdgAutostart(std::filesystem::path entry_file, std::filesystem::path program)
      : entry_file_(std::move(entry_file)), program_(std::move(program)) {}

  // $XDG_CONFIG_HOME/autostart/Ovindra.desktop, with $HOME/.config when XDG_CONFIG_HOME is unset
  // or not absolute.
  static std::filesystem::path entry_path(const std::map<std::string, std::string>& environment);

  Expected<bool, std::string> is_enabled() override;
  Expected<void, std::string> enable() override;
  Expected<void, std::string> disable() override;

  // The entry's text; fails for a program path that a desktop entry cannot carry.
  static Expected<std::string, std::string> entry_text(const std::filesystem::path& program);

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path program_;
};

}  // namespace ovindra::app
