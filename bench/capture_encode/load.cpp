/*
 * Forks child processes that keep cores busy while something else is measured. Load::parse turns a
 * text into a kind and a count, and nothing runs until start, which forks the loaders and records
 * each one's process group. The destructor works from that record: it kills the groups, reaps
 * their leaders, then deletes the scratch directory the compilers read from.
 */
#include "load.hpp"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ovindra::bench {
namespace {

// Enough templates that one compile takes a few seconds, much of it in memory, as real builds do.
constexpr const char* kSource = R"(#include <map>
#include <regex>
#include <string>
#include <vector>
template <int N> struct Step { static std::string run(const std::string& s) {
  std::map<std::string, std::vector<int>> m; m[s].push_back(N);
  return std::regex_replace(s, std::regex("a+" + std::to_string(N)), "b") + Step<N - 1>::run(s); } };
template <> struct Step<0> { static std::string run(const std::string& s) { return s; } };
std::string all(const std::string& s) { return Step<60>::run(s); }
)";

}  // namespace

std::optional<Load> Load::parse(const std::string& text) {
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  // Half the cores by default, so 8 cores give 4 loaders; a ":N" suffix replaces this.
  int loaders = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) / 2;
  // atoi gives 0 for text that is no number, so "spin:x" ends as nullopt just as "spin:0" does.
  if (colon != std::string::npos) loaders = std::atoi(text.c_str() + colon + 1);
  if (loaders < 1) return std::nullopt;
  if (kind == "none") return Load(Kind::Quiet, 0);
  if (kind == "spin") return Load(Kind::Spinning, loaders);
  if (kind == "compile") return Load(Kind::Compiling, loaders);
  return std::nullopt;
}

void Load::start() {
  if (kind_ == Kind::Compiling) {
    char scratch[] = "/tmp/capture-encode-load-XXXXXX";
    // mkdtemp writes the final name over the X's, so the array has to be writable.
    if (mkdtemp(scratch) == nullptr) return;
    scratch_ = scratch;
    // The temporary stream closes at the end of this statement, so the source is complete before
    // the first fork.
    std::ofstream(scratch_ + "/unit.cpp") << kSource;
  }
  for (int i = 0; i < loaders_; ++i) {
    const pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      setpgid(0, 0);
      // Every other core: the second, the fourth, …, round again past the last.
      const long cores = sysconf(_SC_NPROCESSORS_ONLN);
      cpu_set_t one;
      CPU_ZERO(&one);
      // On 8 cores, i = 0 to 3 gives cores 1, 3, 5 and 7, and i = 4 gives 9 % 8 = 1 again.
      CPU_SET(static_cast<int>((2 * i + 1) % cores), &one);
      sched_setaffinity(0, sizeof one, &one);
      if (kind_ == Kind::Spinning)
        for (;;) __asm__ __volatile__("");
      const std::string loop = "while :; do c++ -O2 -c " + scratch_ + "/unit.cpp -o /dev/null; done";
      // Group and affinity survive the exec and pass to the compilers the shell starts.
      execlp("sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first.
    setpgid(pid, pid);
    groups_.push_back(pid);
  }
}

Load::~Load() {
  // The negative id reaches the whole group; killing the shell alone would leave its current
  // compiler running.
  for (const pid_t group : groups_) kill(-group, SIGKILL);
  for (const pid_t group : groups_) waitpid(group, nullptr, 0);
  if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
}

std::string Load::describe() const {
  switch (kind_) {
    case Kind::Quiet: return "no load of our own";
    case Kind::Spinning: return std::to_string(loaders_) + " spinning processes";
    case Kind::Compiling: return std::to_string(loaders_) + " compilers in a loop";
  }
  return "";
}

}  // namespace ovindra::bench
