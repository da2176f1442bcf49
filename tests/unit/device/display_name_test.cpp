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
      // Bidirectional controls, which could make a name read in another order, go too.
      {"Desk\u202E\u2066gpj.exe\u2069\u202C", "Deskgpj.exe"},
      {"\u200E\u200F\u061C\u202A\u202B\u202D\u2067\u2068 Lab", "Lab"},
      {"\u202E", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_display_name(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace ovindra::device
