#include "storage/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/temp_dir.hpp"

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
  EXPECT_EQ(nowhere.error().kind(), app::AppError::Kind::Platform);
}

TEST(Folders, NewFoldersArePrivateAndExistingOnesStayAsTheyAre) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::permissions(dir / "shared", std::filesystem::perms(0755));
  ASSERT_TRUE(create_private_directories(dir / "shared/a/b"));
  ASSERT_TRUE(create_private_directories(dir / "shared/a/b"));
  auto mode = [](const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
  };
  EXPECT_EQ(mode(dir / "shared"), 0755u);
  EXPECT_EQ(mode(dir / "shared/a"), 0700u);
  EXPECT_EQ(mode(dir / "shared/a/b"), 0700u);

  testing::write_file(dir / "file", "x");
  auto blocked = create_private_directories(dir / "file/sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), app::AppError::Kind::Io);
}

}  // namespace
}  // namespace ovindra::storage
