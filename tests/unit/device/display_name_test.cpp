#include "device/display_name.hpp"

#include <gtest/gtest.h>

namespace ovindra::device {
namespace {

TEST(DisplayName, CleansNamesFromOtherComputers) {
  const std::string letters70(70, 'a');
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {" \n \r\n ", std::nullopt},
      {"", std::nullopt},
      {"Office\tPC", "OfficePC"},
      {"Ofis \u0085kompyuter\u009F\x7F", "Ofis kompyuter"},
      {letters70, std::string(64, 'a')},
      {std::string(10, ' ') + letters70, std::string(54, 'a')},
      {"  Кабинет  ", "Кабинет"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_display_name(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace ovindra::device
