#include "app/xdg_autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/error.hpp"

namespace ovindra::app {

namespace {

// The Exec key's quoting: the path in double quotes with '"', '`', '$' and '\' escaped by a
// backslash, and every backslash then doubled by the string escaping of the file format.
Expected<std::string, std::string> quoted_program(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return unexpected(std::string("the program path cannot stand in an autostart entry"));
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += "%";  // a literal percent sign is written twice
    quoted += c;
  }
  return quoted + "\"";
}

bool says_hidden(std::istream& entry) {
  std::string line;
  bool in_desktop_entry = false;
  while (std::getline(entry, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      in_desktop_entry = line == "[Desktop Entry]";
      continue;
    }
    if (in_desktop_entry && line == "Hidden=true") return true;
  }
  return false;
}

std::string failure(const std::string& what, int error_number) { return what + ": " + base::errno_text(error_number); }

}  // namespace

std::filesystem::path XdgAutostart::entry_path(const std::map<std::string, std::string>& environment) {
  auto value = [&](const char* name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
  };
  std::filesystem::path config = value("XDG_CONFIG_HOME");
  if (!config.is_absolute()) config = std::filesystem::path(value("HOME")) / ".config";
  return config / "autostart" / "Ovindra.desktop";
}

Expected<std::string, std::string> XdgAutostart::entry_text(const std::filesystem::path& program) {
  auto exec = quoted_program(program.native());
  if (!exec) return unexpected(exec.error());
  return "[Desktop Entry]\nType=Application\nName=Zelvora\nExec=" + *exec +
         " --autostart\nTerminal=false\nX-GNOME-base::Autostart-enabled=true\n";
}

Expected<bool, std::string> XdgAutostart::is_enabled() {
  std::ifstream entry(entry_file_);
  if (!entry) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return unexpected(failure("cannot read " + entry_file_.string(), errno));
  }
  return !says_hidden(entry);
}

Expected<void, std::string> XdgAutostart::enable() {
  auto text = entry_text(program_);
  if (!text) return unexpected(text.error());
  std::error_code error;
  std::filesystem::create_directories(entry_file_.parent_path(), error);
  if (error) return unexpected("cannot create " + entry_file_.parent_path().string() + ": " + base::errno_text(error.value()));

  // Written beside the entry and moved over it, so a reader never sees half a file.
  const auto temporary = entry_file_.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(failure("cannot write " + temporary, errno));
  const bool written = ::write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    return unexpected(failure("cannot write " + temporary, written ? errno : write_errno));
  }
  if (::rename(temporary.c_str(), entry_file_.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return unexpected(failure("cannot write " + entry_file_.string(), rename_errno));
  }
  return {};
}

Expected<void, std::string> XdgAutostart::disable() {
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT)
    return unexpected(failure("cannot remove " + entry_file_.string(), errno));
  return {};
}

}  // namespace ovindra::app
