#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "base/clock.hpp"
#include "support/temp_folder.hpp"

namespace ovindra::state {
namespace {

std::unique_ptr<AppState> make_state(const testing::TempFolder& dir) {
  auto history = storage::history::HistoryStore::load(dir.path() / "history.json");
  return std::make_unique<AppState>(
      dir.path(), dir.path() / "logs", std::nullopt, device::HostInfo{"office", "linux", "cpu", 4, 1024}, dir.path() / "logs",
      device::DeviceIdentity{1, *device::RemoteId::from_number(123456789), 1, device::RemoteIdSource::Local},
      storage::settings::Settings{}, std::move(history).value(), network::NetworkStatus{});
}

TEST(AppState, AFaultWhileHoldingTheSettingsPoisonsThemForTheRestOfTheRun) {
  testing::TempFolder dir;
  auto app = make_state(dir);
  try {
    auto settings = write(app->settings);
    ASSERT_TRUE(settings);
    (*settings)->max_fps = 0;
    throw std::runtime_error("fault in the middle of a change");
  } catch (const std::runtime_error&) {
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto settings = read(app->settings);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().to_json().dump(),
              R"({"code":"internal","key":null,"message":"internal error: state lock poisoned"})");
    EXPECT_FALSE(write(app->settings));
  }
  // The other locks are not affected.
  EXPECT_TRUE(read(app->identity));
  EXPECT_TRUE(read(app->network));
  EXPECT_TRUE(lock(app->history));
}

TEST(AppState, TwoSettingsReadersShareAndAWriterWaits) {
  testing::TempFolder dir;
  auto app = make_state(dir);
  auto first = read(app->settings);
  auto second = read(app->settings);
  ASSERT_TRUE(first && second);
  auto writer = std::async(std::launch::async, [&] {
    auto settings = write(app->settings);
    (*settings)->theme = storage::settings::Theme::Dark;
  });
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  { auto released = std::move(first); }
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  { auto released = std::move(second); }
  writer.get();
  EXPECT_EQ((*read(app->settings))->theme, storage::settings::Theme::Dark);
}

TEST(Clock, MillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(base::millis_since_epoch(system_clock::time_point(milliseconds(1700000000123) + microseconds(999))),
            1700000000123);
  EXPECT_EQ(base::millis_since_epoch(system_clock::time_point(-seconds(1))), 0);
  EXPECT_EQ(base::millis_since_epoch(system_clock::time_point()), 0);
  EXPECT_GT(base::now_ms(), 1700000000000);
}

}  // namespace
}  // namespace ovindra::state
