#include "input/scan_codes.hpp"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <set>

#include "input/x11/evdev_codes.hpp"

namespace ovindra::input {
namespace {

TEST(ScanCodes, NamesKeysBySetOneMakeCode) {
  const struct {
    const char* code;
    ScanCode scan_code;
  } known[] = {
      {"Escape", {0x01, false}},      {"Digit0", {0x0B, false}},       {"KeyP", {0x19, false}},
      {"KeyL", {0x26, false}},        {"KeyM", {0x32, false}},         {"F10", {0x44, false}},
      {"NumpadDecimal", {0x53, false}}, {"IntlBackslash", {0x56, false}}, {"NumpadEqual", {0x59, false}},
      {"F13", {0x64, false}},         {"F23", {0x6E, false}},          {"F24", {0x76, false}},
      {"NumpadComma", {0x7E, false}}, {"ControlRight", {0x1D, true}},   {"NumLock", {0x45, true}},
      {"ArrowUp", {0x48, true}},      {"Delete", {0x53, true}},        {"ContextMenu", {0x5D, true}},
  };
  for (const auto& key : known) EXPECT_EQ(scan_code_for(key.code), key.scan_code) << key.code;
  for (const char* code : {"Pause", "Lang1", "F25", "Fn", "BrowserBack", "NumpadParenLeft", "keya", "KEYA", ""}) {
    EXPECT_EQ(scan_code_for(code), std::nullopt) << code;
  }
}

// Every key the viewer can send must reach the X server as a key of its own.
TEST(ScanCodes, EveryKeyHasItsOwnEvdevCode) {
  std::set<std::uint16_t> seen;
  for (const KeyTableEntry& key : key_table()) {
    const auto evdev_code = x11::evdev_code_for(key.scan_code);
    ASSERT_TRUE(evdev_code) << key.code;
    EXPECT_TRUE(seen.insert(*evdev_code).second) << key.code << " shares evdev code " << *evdev_code;
  }
  EXPECT_EQ(x11::evdev_code_for({0x46, true}), std::nullopt);
}

TEST(ScanCodes, EvdevCodesDepartFromScanCodesAboveF12) {
  const struct {
    const char* code;
    std::uint16_t evdev_code;
  } cases[] = {
      {"F12", KEY_F12}, {"NumpadEqual", KEY_KPEQUAL}, {"F13", KEY_F13}, {"F24", KEY_F24},
      {"KanaMode", KEY_KATAKANAHIRAGANA}, {"ControlRight", KEY_RIGHTCTRL}, {"ArrowLeft", KEY_LEFT},
      {"NumLock", KEY_NUMLOCK}, {"ContextMenu", KEY_COMPOSE},
  };
  for (const auto& c : cases) EXPECT_EQ(x11::evdev_code_for(*scan_code_for(c.code)), c.evdev_code) << c.code;
  EXPECT_EQ(x11::x_keycode_for(KEY_F13), 191);
}

}  // namespace
}  // namespace ovindra::input
