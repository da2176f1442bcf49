#include "utils/logging/target_filter.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ovindra::utils::logging {
namespace {

struct Expectation {
  Level level;
  const char* target;
  bool enabled;
};

void expect(const TargetFilter& filter, std::initializer_list<Expectation> cases, std::string_view name) {
  for (const auto& c : cases)
    EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled)
        << name << ": level " << static_cast<int>(c.level) << " target " << c.target;
}

TEST(TargetFilter, StandardFilterIsInfoAndDebugForTheProgram) {
  expect(TargetFilter::standard(),
         {{Level::Debug, "ovindra_lib", true},
          {Level::Debug, "ovindra_lib::session::host", true},
          {Level::Trace, "ovindra_lib::session::host", false},
          {Level::Info, "ovindra_lib::ui", true},
          {Level::Debug, "ovindra_library", false},  // not below ovindra_lib
          {Level::Debug, "usrsctp", false},
          {Level::Info, "usrsctp", true},
          {Level::Error, "anything", true}},
         "standard");
}

TEST(TargetFilter, ReadsTheDirectiveGrammar) {
  const auto filter = TargetFilter::parse(" warn , ovindra_lib=INFO,ovindra_lib::rtc::ice=trace,ovindra_lib::ui=off,"
                                          "ovindra_lib::capture,");
  ASSERT_TRUE(filter);
  expect(*filter,
         {{Level::Info, "other", false},
          {Level::Warn, "other", true},
          {Level::Debug, "ovindra_lib::app", false},
          {Level::Info, "ovindra_lib::app", true},
          {Level::Trace, "ovindra_lib::rtc::ice::agent", true},
          {Level::Debug, "ovindra_lib::rtc::dtls", false},
          {Level::Error, "ovindra_lib::ui", false},
          {Level::Trace, "ovindra_lib::capture::x11", true}},
         "mixed");

  const auto later_wins = TargetFilter::parse("ovindra_lib=trace,ovindra_lib=error");
  ASSERT_TRUE(later_wins);
  expect(*later_wins, {{Level::Warn, "ovindra_lib", false}, {Level::Info, "other", false}}, "later wins");
}

TEST(TargetFilter, RefusesWhatIsNoFilter) {
  for (const char* text : {"", " , ", "ovindra_lib=loud", "ovindra_lib=", "=debug", "ovindra lib=debug",
                           "ovindra_lib:::x=debug", "ovindra_lib::=info", "ovindra_lib[span]=debug", "info,a-b"})
    EXPECT_FALSE(TargetFilter::parse(text)) << '"' << text << '"';
}

TEST(TargetFilter, TakesTheVariableOnlyWhenItParses) {
  ::setenv(kFilterVariable, "ovindra_lib=loud", 1);
  expect(TargetFilter::from_environment(),
         {{Level::Debug, "ovindra_lib::app", true}, {Level::Info, "other", true}, {Level::Debug, "other", false}},
         "invalid variable");

  ::setenv(kFilterVariable, "error,ovindra_lib::rtc=trace", 1);
  expect(TargetFilter::from_environment(),
         {{Level::Trace, "ovindra_lib::rtc", true}, {Level::Warn, "ovindra_lib::app", false}}, "valid variable");

  ::unsetenv(kFilterVariable);
  expect(TargetFilter::from_environment(), {{Level::Debug, "ovindra_lib::app", true}, {Level::Debug, "x", false}},
         "unset");
}

}  // namespace
}  // namespace ovindra::utils::logging
