#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ovindra::app::single_instance {
namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvora-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(SingleInstance, ProfilesGetTheirOwnSocket) {
  const std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
  EXPECT_EQ(socket_path(std::nullopt, environment), "/run/user/1000/app.zelvora.ovindra.instance.default");
  EXPECT_EQ(socket_path("work", environment), "/run/user/1000/app.zelvora.ovindra.instance.work");
  EXPECT_EQ(socket_path(std::nullopt, {}),
            "/tmp/app.zelvora.ovindra-" + std::to_string(::getuid()) + "/app.zelvora.ovindra.instance.default");
}

TEST_F(SingleInstance, ASecondLaunchWakesTheFirst) {
  const auto path = socket_path("work", {{"XDG_RUNTIME_DIR", folder_.string()}});
  auto first = acquire(path);
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(first));

  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  auto watcher = watch(std::get<InstanceGuard>(first), [&] {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_all();
  });
  ASSERT_TRUE(watcher) << watcher.error();

  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(acquire(path)));
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(5), [&] { return wakes == 1; }));
  }

  // An orderly end stops the watcher and leaves no socket behind.
  watcher->reset();
  first = AlreadyRunning{};
  EXPECT_FALSE(std::filesystem::exists(path));

  // Another profile runs side by side.
  EXPECT_TRUE(std::holds_alternative<InstanceGuard>(acquire(socket_path("home", {{"XDG_RUNTIME_DIR", folder_}}))));
}

TEST_F(SingleInstance, AStaleSocketIsTakenOver) {
  const auto path = folder_ / "app.zelvora.ovindra.instance.default";
  // A socket file nobody listens on, as a crashed copy leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::holds_alternative<InstanceGuard>(acquire(path)));
}

TEST_F(SingleInstance, AFallbackFolderOthersCanEnterIsRefused) {
  char pattern[] = "/tmp/zelvora-open-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path open_folder = pattern;
  ::chmod(open_folder.c_str(), 0777);
  auto outcome = acquire(open_folder / "app.zelvora.ovindra.instance.default");
  std::filesystem::remove_all(open_folder);
  ASSERT_TRUE(std::holds_alternative<CheckFailed>(outcome));
  EXPECT_NE(std::get<CheckFailed>(outcome).text.find("is not a private folder"), std::string::npos);
}

}  // namespace
}  // namespace ovindra::app::single_instance
