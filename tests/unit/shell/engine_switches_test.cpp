// The user's engine switches stay beside the program's: one switch of each name, one list of
// features each way, the user's word on a feature standing, and no remote debugging.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/qt/engine_switches.hpp"

namespace ovindra::shell::qt {
namespace {

TEST(EngineSwitches, TheUsersStayBesideTheProgramsWithoutDuplicatesOrFights) {
  const std::vector<std::string> ours = {"--disable-features=Occlusion --disable-renderer-backgrounding", "--no-sandbox"};
  struct Case {
    const char* user;
    const char* merged;
  };
  const Case cases[] = {
      {"", "--disable-features=Occlusion --disable-renderer-backgrounding --no-sandbox"},
      {"  --disable-frame-rate-limit\t--disable-gpu-vsync ",
       "--disable-features=Occlusion --disable-frame-rate-limit --disable-gpu-vsync --disable-renderer-backgrounding --no-sandbox"},
      // One list each way; a feature the user enables is not disabled behind their back.
      {"--disable-features=A,B --enable-features=Occlusion,C --disable-features=B,D",
       "--disable-features=A,B,D --enable-features=Occlusion,C --disable-renderer-backgrounding --no-sandbox"},
      // A switch the user set is not set again, whatever its spelling.
      {"-no-sandbox --disable-renderer-backgrounding=0", "--disable-features=Occlusion --no-sandbox --disable-renderer-backgrounding=0"},
      {"--remote-debugging-port=9222 --remote-debugging-address=0.0.0.0 --remote-debugging-pipe --lang=uz",
       "--disable-features=Occlusion --lang=uz --disable-renderer-backgrounding --no-sandbox"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_engine_switches(c.user, ours), c.merged) << c.user;
}

}  // namespace
}  // namespace ovindra::shell::qt
