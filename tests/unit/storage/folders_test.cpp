#include "storage/folders.hpp"

#include <gtest/gtest.h>

#include <map>


namespace ovindra::storage {
namespace {

Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Folders, FollowTheXdgDataHome) {
  const struct {
    std::map<std::string, std::string> variables;
    std::optional<std::string> profile;
    Folders expected;
  } cases[] = {
      {{{"HOME", "/home/me"}},
       std::nullopt,
       {"/home/me/.local/share/app.zelvora.ovindra", "/home/me/.local/share/app.zelvora.ovindra/logs"}},
      {{{"HOME", "/home/me"}, {"XDG_DATA_HOME", "/data"}},
       "work",
       {"/data/app.zelvora.ovindra/profiles/work", "/data/app.zelvora.ovindra/logs/profiles/work"}},
      {{{"HOME", "/home/me"}, {"XDG_DATA_HOME", "relative/data"}},
       std::nullopt,
       {"/home/me/.local/share/app.zelvora.ovindra", "/home/me/.local/share/app.zelvora.ovindra/logs"}},
      {{{"HOME", "/home/me"}, {"XDG_DATA_HOME", ""}},
       std::nullopt,
       {"/home/me/.local/share/app.zelvora.ovindra", "/home/me/.local/share/app.zelvora.ovindra/logs"}},
  };
  for (const auto& c : cases) {
    auto folders = resolve_folders(environment(c.variables), c.profile);
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, c.expected) << c.expected.data_dir;
  }
  auto nowhere = resolve_folders(environment({}), std::nullopt);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), base::AppError::Kind::Platform);
}

}  // namespace
}  // namespace ovindra::storage
