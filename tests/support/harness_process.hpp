#pragma once
// Runs ovindra-harness in a fresh data folder and talks to it line by line.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ovindra::testing {

class HarnessProcess {
 public:
  // `environment` is added to the harness's; XDG_DATA_HOME and XDG_CONFIG_HOME point into `root`.
  // A data folder without settings gets the loopback server (support/loopback_server.hpp).
  // A `prefix` runs the harness through that program, as `ip netns exec <namespace>` does.
  explicit HarnessProcess(const std::filesystem::path& root, std::map<std::string, std::string> environment = {},
                          std::vector<std::string> prefix = {});
  ~HarnessProcess();

  // Sends one request and returns its answer line; lines seen meanwhile are kept.
  nlohmann::ordered_json call(const std::string& command, const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
  nlohmann::ordered_json send(nlohmann::ordered_json request);

  // Every line that was no answer to a call, in arrival order.
  const std::vector<nlohmann::ordered_json>& others() const { return others_; }
  const nlohmann::ordered_json& first_line() const { return first_line_; }

  // Closes standard input and returns the exit status.
  int finish();

 private:
  nlohmann::ordered_json read_line();

  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  int next_id_ = 1;
  nlohmann::ordered_json first_line_;
  std::vector<nlohmann::ordered_json> others_;
};

}  // namespace ovindra::testing
