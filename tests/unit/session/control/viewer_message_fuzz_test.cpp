// Seeded random and mutated input-channel messages: the decoder may refuse any of them, but it
// must not crash or hang, and whatever it accepts lies within its clamps and reads back the same
// once written out again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "session/control/viewer_message.hpp"
#include "support/mutate.hpp"

namespace ovindra::session::control {
namespace {

constexpr int kRounds = 30000;
constexpr auto kTimeBudget = std::chrono::seconds(5);

// Valid messages of every kind and both forms, several at the edge of a limit.
const std::string kSamples[] = {
    R"({"t":"move","x":0.25,"y":0.75})",
    R"(["move",1e-5,-0.0])",
    R"({"t":"button","b":"right","down":true,"x":0.5,"y":2})",
    R"(["button","forward",false,0,1])",
    R"({"t":"wheel","dx":-2147483648,"dy":2400})",
    R"(["wheel",120,-240])",
    R"({"t":"key","code":"AbcdefghijAbcdefghijAbcdefghij12","down":true})",
    R"(["key","KeyA",false])",
    R"({"t":"release","x":[1,{"a":[2,null,"\u00e4"]}],"down":true})",
    R"(["release"])",
    R"({"t":"hello","app":"1.2.3-beta+7","features":["control","verificationCode"]})",
    R"(["hello","0.2.0",["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p"]])",
};

// Pieces of JSON that move a mutated message between kinds, types and limits.
const std::string_view kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u0000", "\\ud800", "\xc3", "\xff", " ", "\n",
    "null", "true", "false", "0", "-0", "1", "-1", "1.5", "1e400", "-1e400", "1e-400", "2147483648",
    "-2147483649", "18446744073709551616", "\"t\"", "\"move\"", "\"button\"", "\"wheel\"", "\"key\"",
    "\"release\"", "\"hello\"", "\"x\":", "\"y\":", "\"b\":", "\"down\":", "\"dx\":", "\"dy\":",
    "\"code\":", "\"app\":", "\"features\":", "\"left\"", "\"KeyA\"",
};

std::string mutate(std::string text, std::mt19937& random) {
  const auto at = [&] { return random() % (text.size() + 1); };
  const auto token = [&] { return kTokens[random() % std::size(kTokens)]; };
  switch (random() % 6) {
    case 0: text.insert(at(), token()); break;
    case 1: {
      // Part of one message grafted into another.
      const std::string& other = kSamples[random() % std::size(kSamples)];
      text.replace(at(), random() % 8, other.substr(random() % other.size()));
      break;
    }
    case 2: {
      const auto depth = random() % 130;
      text = std::string(depth, '[') + text + std::string(depth, ']');
      break;
    }
    case 3: text.resize(ViewerMessage::kMaxBytes - 8 + random() % 16, ' '); break;
    case 4:
      text.clear();
      for (auto count = random() % 30 + 1; count > 0; --count) text += token();
      break;
    default: text = testing::mutate(std::move(text), random);
  }
  return text;
}

std::string shown(const std::string& bytes) {
  return nlohmann::json(bytes).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_word(const std::string& text, std::string_view also_allowed = {}) {
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [&](char c) {
    return is_ascii_alnum(c) || also_allowed.find(c) != std::string_view::npos;
  });
}

bool on_picture(double fraction) { return fraction >= 0 && fraction <= 1; }

bool within_bounds(const input::ViewerInput& input) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, input::PointerMove> || std::is_same_v<T, input::PointerButton>) {
          return on_picture(m.x) && on_picture(m.y);
        } else if constexpr (std::is_same_v<T, input::WheelTurn>) {
          return m.dx >= -2400 && m.dx <= 2400 && m.dy >= -2400 && m.dy <= 2400;
        } else if constexpr (std::is_same_v<T, input::KeyPress>) {
          return is_word(m.code);
        } else {
          return true;
        }
      },
      input);
}

bool within_bounds(const HelloMessage& hello) {
  return is_word(hello.app, ".+-") && hello.features.size() <= 16 &&
         std::all_of(hello.features.begin(), hello.features.end(), [](const auto& f) { return is_word(f); });
}

// The array form: without spaces or escapes it fits the size limit whatever it was read from.
nlohmann::json written(const input::ViewerInput& input) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        using nlohmann::json;
        if constexpr (std::is_same_v<T, input::PointerMove>) {
          return json::array({"move", m.x, m.y});
        } else if constexpr (std::is_same_v<T, input::PointerButton>) {
          return json::array({"button", input::mouse_button_name(m.button), m.down, m.x, m.y});
        } else if constexpr (std::is_same_v<T, input::WheelTurn>) {
          return json::array({"wheel", m.dx, m.dy});
        } else if constexpr (std::is_same_v<T, input::KeyPress>) {
          return json::array({"key", m.code, m.down});
        } else {
          return json::array({"release"});
        }
      },
      input);
}

nlohmann::json written(const HelloMessage& hello) {
  return nlohmann::json::array({"hello", hello.app, hello.features});
}

::testing::AssertionResult decodes_soundly(const std::string& bytes) {
  const auto decoded = ViewerMessage::decode(bytes);
  if (bytes.size() > ViewerMessage::kMaxBytes) {
    if (!decoded && decoded.error() == ViewerMessageError::TooLong) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not refused as too long: " << shown(bytes);
  }
  if (!decoded) return ::testing::AssertionSuccess();
  const bool bounded = std::visit([](const auto& content) { return within_bounds(content); }, decoded->content);
  if (!bounded) return ::testing::AssertionFailure() << "accepted beyond its bounds: " << shown(bytes);
  const std::string again =
      std::visit([](const auto& content) { return written(content).dump(); }, decoded->content);
  const auto reread = ViewerMessage::decode(again);
  if (!reread) {
    return ::testing::AssertionFailure() << shown(bytes) << " written out as " << again << " is refused as "
                                         << error_name(reread.error());
  }
  if (!(*reread == *decoded)) {
    return ::testing::AssertionFailure() << shown(bytes) << " written out as " << again << " reads differently";
  }
  return ::testing::AssertionSuccess();
}

TEST(ViewerMessageFuzz, AcceptsOnlyBoundedMessagesThatReadBackTheSame) {
  for (const std::string& sample : kSamples) {
    ASSERT_TRUE(ViewerMessage::decode(sample)) << sample;
    ASSERT_TRUE(decodes_soundly(sample));
  }
  std::mt19937 random(20261221);
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    std::string text = kSamples[random() % std::size(kSamples)];
    for (auto mutations = random() % 3 + 1; mutations > 0; --mutations) text = mutate(std::move(text), random);
    ASSERT_TRUE(decodes_soundly(text)) << "round " << round;
  }
}

}  // namespace
}  // namespace ovindra::session::control
