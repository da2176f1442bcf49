#include "support/harness_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/loopback_server.hpp"
#include "support/process_group.hpp"

extern char** environ;

namespace ovindra::testing {

using Json = nlohmann::ordered_json;

HarnessProcess::HarnessProcess(const std::filesystem::path& root, std::map<std::string, std::string> environment,
                               std::vector<std::string> prefix) {
  environment.try_emplace("XDG_DATA_HOME", (root / "data").string());
  environment.try_emplace("XDG_CONFIG_HOME", (root / "config").string());
  const auto profile = environment.find("OVINDRA_PROFILE");
  keep_server_on_loopback(program_data_folder(environment.at("XDG_DATA_HOME"),
                                              profile == environment.end() ? "" : profile->second));
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!environment.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  prefix.push_back(OVINDRA_HARNESS);
  std::vector<char*> argv;
  for (auto& part : prefix) argv.push_back(part.data());
  argv.push_back(nullptr);
  const test::OwnGroup group;
  if (posix_spawnp(&pid_, argv[0], &actions, group.get(), argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start the harness");
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  first_line_ = read_line();
}

HarnessProcess::~HarnessProcess() {
  if (pid_ > 0) {
    test::signal_group(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
}

Json HarnessProcess::read_line() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return Json::parse(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{from_child_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the harness did not answer in time");
    char chunk[4096];
    const auto n = ::read(from_child_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the harness closed its output");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Json HarnessProcess::send(Json request) {
  const int id = next_id_++;
  request["id"] = id;
  const std::string line = request.dump() + "\n";
  if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("cannot write to the harness");
  while (true) {
    Json answer = read_line();
    if (answer.contains("id") && answer["id"] == id) return answer;
    others_.push_back(std::move(answer));
  }
}

Json HarnessProcess::call(const std::string& command, const Json& args) {
  return send(Json{{"cmd", command}, {"args", args}});
}

int HarnessProcess::finish() {
  ::close(to_child_);
  to_child_ = -1;
  while (true) {
    try {
      others_.push_back(read_line());
    } catch (const std::runtime_error&) {
      break;
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ovindra::testing
