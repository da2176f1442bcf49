#include "capture/display.hpp"

#include <gtest/gtest.h>

#include "capture/x11/monitors.hpp"

namespace ovindra::capture {
namespace {

DisplayInfo display(std::string id, std::int32_t x, std::int32_t y, bool primary) {
  return {std::move(id), "", x, y, 100, 100, primary, 1.0f};
}

std::vector<std::string> ids(const std::vector<DisplayInfo>& displays) {
  std::vector<std::string> out;
  for (const auto& d : displays) out.push_back(d.id + "=" + d.name);
  return out;
}

TEST(DisplayOrder, PrimaryFirstThenXThenYKeepingTies) {
  const auto ordered = order_and_name({display("right", 1920, 0, false), display("low", -1280, 300, false),
                                       display("main", 0, 0, true), display("high", -1280, 0, false),
                                       display("twin-a", 1920, 0, false)});
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"main=Display 1", "high=Display 2", "low=Display 3",
                                                     "right=Display 4", "twin-a=Display 5"}));
  EXPECT_TRUE(order_and_name({}).empty());
}

TEST(ChooseDisplay, ByIdElsePrimaryElseFirst) {
  const std::vector<DisplayInfo> with_primary{display("A", 0, 0, false), display("B", 100, 0, true)};
  const std::vector<DisplayInfo> without_primary{display("A", 0, 0, false), display("C", 100, 0, false)};
  struct Case {
    const std::vector<DisplayInfo>* list;
    std::optional<std::string> id;
    std::string chosen;
  };
  const Case cases[] = {
      {&with_primary, "A", "A"},          {&with_primary, std::nullopt, "B"}, {&with_primary, "gone", "B"},
      {&with_primary, "a", "B"},  // ids are compared byte for byte
      {&without_primary, std::nullopt, "A"}, {&without_primary, "C", "C"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_display(*c.list, c.id);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, c.chosen) << c.id.value_or("(none)");
  }
  auto none = choose_display({}, "A");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "platform error: No display found to capture");
}

TEST(DisplayInfo, JsonMembersInOrder) {
  const DisplayInfo info{"DP-1", "Display 2", -1920, 0, 1920, 1080, false, 1.5f};
  EXPECT_EQ(info.to_json().dump(),
            R"({"id":"DP-1","name":"Display 2","x":-1920,"y":0,"width":1920,"height":1080,"isPrimary":false,"scale":1.5})");
}

TEST(DisplayScale, FromTheXftDpiResource) {
  EXPECT_FLOAT_EQ(x11::scale_from_resources("Xcursor.size:\t24\nXft.dpi:\t144\n"), 1.5f);
  EXPECT_FLOAT_EQ(x11::scale_from_resources("Xft.dpi: 96"), 1.0f);
  EXPECT_FLOAT_EQ(x11::scale_from_resources("Xft.dpi:\tnone\n"), 1.0f);
  EXPECT_FLOAT_EQ(x11::scale_from_resources("Xft.antialias:\t1\n"), 1.0f);
  EXPECT_FLOAT_EQ(x11::scale_from_resources(nullptr), 1.0f);
}

}  // namespace
}  // namespace ovindra::capture
