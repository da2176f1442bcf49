#pragma once
// A private LAN for the discovery tests: one network namespace per computer, each joined by a
// veth pair to a bridge in a namespace of its own, computer i at 192.0.2.(i+1)/24. Everything is
// named after this process and a counter, and removed again.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace ovindra::lan_test {

// Runs a program (no shell) to its end; the empty text on success, else what went wrong.
std::string run(const std::vector<std::string>& argv);

class LanNetwork {
 public:
  explicit LanNetwork(int computers);
  ~LanNetwork();
  LanNetwork(const LanNetwork&) = delete;
  LanNetwork& operator=(const LanNetwork&) = delete;

  // Empty when the network is up, else the first failure.
  const std::string& problem() const { return problem_; }
  const std::string& computer(int i) const { return computers_.at(static_cast<std::size_t>(i)); }
  std::string interface(int i) const { return computer(i) + "e"; }
  static std::string address(int i) { return "192.0.2." + std::to_string(i + 1); }

  // Starts a program inside computer i's namespace.
  std::unique_ptr<test::ChildProcess> start(int i, std::vector<std::string> argv) const;
  // What runs a program inside computer i's namespace, to put before its arguments.
  std::vector<std::string> launcher(int i) const { return {"ip", "netns", "exec", computer(i)}; }
  // A socket of computer i (SOCK_STREAM, SOCK_DGRAM), made in its namespace: binding and
  // connecting it then happen there whatever thread does them. -1 when it cannot be made.
  int socket(int i, int type) const;

 private:
  void step(const std::vector<std::string>& argv);

  std::string hub_;
  std::vector<std::string> computers_;
  std::string problem_;
};

// The JSON lines of the program's output so far that hold `key`, in order.
std::vector<nlohmann::json> lines_with(const test::ChildProcess& process, const std::string& key);
// Waits until there are at least `count` of them; what there is then.
std::vector<nlohmann::json> wait_for_lines(const test::ChildProcess& process, const std::string& key,
                                           std::size_t count, std::chrono::milliseconds timeout);

}  // namespace ovindra::lan_test
