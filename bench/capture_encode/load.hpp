#pragma once
// Other work on the computer while the benchmark runs, as a desktop has it: a process spinning, or
// a compiler in a loop, on every other core (the second, the fourth, …). Each loader is a child
// process of its own group, ended by its id when the load goes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ovindra::bench {

class Load {
 public:
  // "none", "spin", "compile", optionally with ":N" loaders (default: half the cores; more than
  // that go round the odd cores again).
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
