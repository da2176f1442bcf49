#pragma once
// Programs under test run in a process group of their own, which the test ends as a whole:
// helpers they start in turn (some of which ignore SIGTERM) go with them.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

namespace ovindra::test {

// Spawn attributes that make the child the leader of a new group.
class OwnGroup {
 public:
  OwnGroup() {
    posix_spawnattr_init(&attributes_);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes_, 0);
  }
  ~OwnGroup() { posix_spawnattr_destroy(&attributes_); }
  OwnGroup(const OwnGroup&) = delete;
  OwnGroup& operator=(const OwnGroup&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Signals every process left in the group that `leader` started. A group's id is not given to
// another process while any member lives, so this reaches none but ours.
inline void signal_group(pid_t leader, int signal) { ::kill(-leader, signal); }

}  // namespace ovindra::test
