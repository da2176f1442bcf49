#include "support/lan_network.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace ovindra::lan_test {

using namespace std::chrono_literals;

std::string run(const std::vector<std::string>& argv) {
  test::ChildProcess process(argv, {});
  const auto status = process.wait_for(20s);
  if (status == 0) return {};
  std::string command;
  for (const auto& part : argv) command += part + " ";
  return command + "failed: " + process.errors();
}

LanNetwork::LanNetwork(int computers) {
  // Short enough for interface names (15 bytes) with the process ID.
  static std::atomic<int> made{0};
  const std::string tag = "zl" + std::to_string(getpid()) + static_cast<char>('a' + made++ % 26);
  hub_ = tag + "h";
  const std::string bridge = tag + "br";
  step({"ip", "netns", "add", hub_});
  step({"ip", "-n", hub_, "link", "add", bridge, "type", "bridge"});
  step({"ip", "-n", hub_, "link", "set", bridge, "up"});
  for (int i = 0; i < computers; ++i) {
    const std::string name = tag + std::to_string(i);
    step({"ip", "netns", "add", name});
    computers_.push_back(name);
    const std::string port = name + "p";
    step({"ip", "link", "add", interface(i), "netns", name, "type", "veth", "peer", "name", port, "netns", hub_});
    step({"ip", "-n", hub_, "link", "set", port, "master", bridge, "up"});
    step({"ip", "-n", name, "addr", "add", address(i) + "/24", "dev", interface(i)});
    step({"ip", "-n", name, "link", "set", interface(i), "up"});
    step({"ip", "-n", name, "link", "set", "lo", "up"});
  }
}

LanNetwork::~LanNetwork() {
  // Deleting a namespace deletes its end of every veth pair, and so the pair.
  for (const auto& name : computers_) run({"ip", "netns", "del", name});
  run({"ip", "netns", "del", hub_});
}

void LanNetwork::step(const std::vector<std::string>& argv) {
  if (problem_.empty()) problem_ = run(argv);
}

std::unique_ptr<test::ChildProcess> LanNetwork::start(int i, std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"ip", "netns", "exec", computer(i)});
  return std::make_unique<test::ChildProcess>(std::move(argv), std::map<std::string, std::string>{});
}

int LanNetwork::socket(int i, int type) const {
  // Entering a namespace changes only the calling thread, so a thread of its own does it.
  int made = -1;
  std::thread([&] {
    const int name_space = ::open(("/run/netns/" + computer(i)).c_str(), O_RDONLY | O_CLOEXEC);
    if (name_space < 0) return;
    if (::setns(name_space, CLONE_NEWNET) == 0) made = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    ::close(name_space);
  }).join();
  return made;
}

std::vector<nlohmann::json> lines_with(const test::ChildProcess& process, const std::string& key) {
  std::vector<nlohmann::json> found;
  std::istringstream output(process.output());
  for (std::string line; std::getline(output, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains(key)) found.push_back(std::move(parsed));
  }
  return found;
}

std::vector<nlohmann::json> wait_for_lines(const test::ChildProcess& process, const std::string& key,
                                           std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto found = lines_with(process, key);
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace ovindra::lan_test
