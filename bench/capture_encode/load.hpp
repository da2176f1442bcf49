#pragma once
// Other work on the computer while the benchmark runs, as a desktop has it: a process spinning on
// each of the other cores, or a parallel compile. Each loader is a child process of its own
// group, ended by its id when the load goes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ovindra::bench {

class Load {
 public:
  // "none", "spin", "compile", optionally with ":N" loaders (default: one fewer than the cores).
  static std::optional<Load> parse(const std::string& text);
  Load(Load&&) = default;
  Load& operator=(Load&&) = default;
  ~Load();

  void start();
  std::string describe() const;

 private:
  enum class Kind { Quiet, Spinning, Compiling };
  Load(Kind kind, int loaders) : kind_(kind), loaders_(loaders) {}

  Kind kind_;
  int loaders_;
  std::string scratch_;  // the compile's source
  std::vector<pid_t> groups_;
};

}  // namespace ovindra::bench
