#include "device/host_info.hpp"

#include <gtest/gtest.h>

namespace ovindra::device {
namespace {

TEST(HostInfo, ReadsTheSystemTexts) {
  const host_info::SystemTexts texts{
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n\n"
      "processor\t: 1\nmodel name\t: Something else\n",
      "MemTotal:       16310532 kB\nMemFree:         1234 kB\n",
      "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm) \\\"x\\\"\"\nID=debian\n"};
  const HostInfo info = host_info::from_system("office", 8, texts);
  EXPECT_EQ(info, (HostInfo{"office", "Debian GNU/Linux 12 (bookworm) \"x\"", "Intel(R) Xeon(R) CPU @ 2.20GHz", 8,
                            16310532ull * 1024}));
  EXPECT_EQ(to_json(info).dump(),
            R"({"hostName":"office","osVersion":"Debian GNU/Linux 12 (bookworm) \"x\"",)"
            R"("cpu":"Intel(R) Xeon(R) CPU @ 2.20GHz","cpuCores":8,"totalMemoryBytes":16701984768})");
}

TEST(HostInfo, FallsBackWhenTheSystemSaysNothing) {
  const HostInfo info = host_info::from_system("", 0, {"processor\t: 0\nmodel name\t:   \n", "", "PRETTY_NAME=''\n"});
  EXPECT_EQ(info.cpu, "Unknown CPU");
  EXPECT_EQ(info.os_version, "linux");
  EXPECT_EQ(info.total_memory_bytes, 0u);
}

TEST(HostInfo, CollectsThisComputer) {
  const HostInfo info = host_info::collect();
  EXPECT_EQ(info.host_name, host_info::host_name());
  EXPECT_GE(info.cpu_cores, 1u);
  EXPECT_GT(info.total_memory_bytes, 0u);
  EXPECT_FALSE(info.os_version.empty());
}

}  // namespace
}  // namespace ovindra::device
