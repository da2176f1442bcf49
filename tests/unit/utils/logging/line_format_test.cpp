#include "utils/logging/line_format.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace ovindra::utils::logging {
namespace {

using namespace std::chrono;

std::string line_of(const Record& record) {
  fmt::memory_buffer out;
  format_line(record, out);
  return fmt::to_string(out);
}

RecordTime at(sys_days day, microseconds since_midnight) { return RecordTime(day + since_midnight); }

TEST(LineFormat, WritesTimeLevelTargetMessageAndFields) {
  const auto time = at(sys_days(2025y / January / 31), hours(9) + minutes(5) + seconds(3) + microseconds(42));
  const std::filesystem::path data_dir = "/home/ada/.local/share/app.zelvora.ovindra";
  EXPECT_EQ(line_of({time, Level::Info, "ovindra_lib::app::bootstrap", "Zelvora starting",
                     {{"version", "0.2.0"}, {"profile", "\"work\""}, {"data_dir", data_dir}}}),
            "2025-01-31T09:05:03.000042Z  INFO ovindra_lib::app::bootstrap: Zelvora starting version=0.2.0 "
            "profile=\"work\" data_dir=/home/ada/.local/share/app.zelvora.ovindra\n");
}

TEST(LineFormat, RightAlignsEveryLevelInFiveCharacters) {
  const auto time = at(sys_days(1999y / December / 31), hours(23) + minutes(59) + seconds(59) + microseconds(999'999));
  const std::pair<Level, const char*> cases[] = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, " INFO"}, {Level::Warn, " WARN"},
      {Level::Error, "ERROR"}};
  for (const auto& [level, text] : cases)
    EXPECT_EQ(line_of({time, level, "ovindra_lib::ui", "m", {}}),
              std::string("1999-12-31T23:59:59.999999Z ") + text + " ovindra_lib::ui: m\n");
}

TEST(LineFormat, WritesNumbersAndFlagsAsText) {
  const auto time = at(sys_days(2025y / March / 1), microseconds(0));
  EXPECT_EQ(line_of({time, Level::Warn, "ovindra_lib::session::host", "bitrate",
                     {{"kbps", 2500}, {"delta", -3}, {"frames", std::uint64_t{18446744073709551615u}},
                      {"loss", 0.25}, {"relay", true}, {"lan", false}}}),
            "2025-03-01T00:00:00.000000Z  WARN ovindra_lib::session::host: bitrate kbps=2500 delta=-3 "
            "frames=18446744073709551615 loss=0.25 relay=true lan=false\n");
}

// The shape the log page splits lines by.
TEST(LineFormat, MatchesTheShapeThePageReads) {
  const std::regex page_shape(R"(^(\S+Z)\s+(TRACE|DEBUG|INFO|WARN|ERROR)\s+([\w:]+): (.*)$)");
  const auto line = line_of({RecordTime(floor<microseconds>(system_clock::now())), Level::Info,
                             "ovindra_lib::capture::x11", "monitor added", {{"id", "DP-1"}}});
  std::smatch parts;
  const std::string without_break = line.substr(0, line.size() - 1);
  ASSERT_TRUE(std::regex_match(without_break, parts, page_shape)) << line;
  EXPECT_EQ(parts[3], "ovindra_lib::capture::x11");
  EXPECT_EQ(parts[4], "monitor added id=DP-1");
}

}  // namespace
}  // namespace ovindra::utils::logging
