#include "session/control/viewer_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovindra::session::control {
namespace {

using Error = ViewerMessageError;
using input::KeyPress;
using input::MouseButton;
using input::PointerButton;
using input::PointerMove;
using input::ReleaseAll;
using input::WheelTurn;

struct Case {
  std::string bytes;
  Expected<ViewerMessage, Error> expected;
};

Expected<ViewerMessage, Error> message(input::ViewerInput input) { return ViewerMessage{std::move(input)}; }
Expected<ViewerMessage, Error> message(HelloMessage hello) { return ViewerMessage{std::move(hello)}; }
Expected<ViewerMessage, Error> refused(Error error) { return unexpected(error); }

void expect_decodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto decoded = ViewerMessage::decode(c.bytes);
    if (c.expected) {
      ASSERT_TRUE(decoded) << "refused as " << error_name(decoded.error());
      EXPECT_EQ(*decoded, *c.expected);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(error_name(decoded.error()), error_name(c.expected.error()));
    }
  }
}

std::string padded_to(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST(ViewerMessageDecode, PointerMovesAreClampedOntoThePicture) {
  expect_decodes({
      {R"({"t":"move","x":0.25,"y":0.75})", message(PointerMove{0.25, 0.75})},
      {R"({"y":1,"x":0,"t":"move"})", message(PointerMove{0, 1})},
      {R"({"t":"move","x":5e-1,"y":-0.0})", message(PointerMove{0.5, 0})},
      {R"({"t":"move","x":1.5,"y":-0.2})", message(PointerMove{1, 0})},
      // Beyond the range of a double there is no finite value to clamp: the reader refuses it.
      {R"({"t":"move","x":1e400,"y":0})", refused(Error::Malformed)},
      {R"({"t":"move","x":0.5,"y":-1e400})", refused(Error::Malformed)},
      {R"({"t":"move","x":"0.5","y":0})", refused(Error::Malformed)},
      {R"({"t":"move","x":0.5})", refused(Error::Malformed)},
      {R"({"t":"move","x":0.5,"y":0.5,"z":0})", refused(Error::Malformed)},
      {R"(["move",0.5,0.5])", message(PointerMove{0.5, 0.5})},
      {R"(["move",0.5])", refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, ButtonsNeedAnExactNameAndABoolean) {
  expect_decodes({
      {R"({"t":"button","b":"right","down":true,"x":0.5,"y":2})",
       message(PointerButton{MouseButton::Right, true, 0.5, 1})},
      {R"({"t":"button","b":"forward","down":false,"x":0,"y":0})",
       message(PointerButton{MouseButton::Forward, false, 0, 0})},
      {R"(["button","back",true,0.1,0.2])", message(PointerButton{MouseButton::Back, true, 0.1, 0.2})},
      {R"({"t":"button","b":"Left","down":true,"x":0,"y":0})", refused(Error::Malformed)},
      {R"({"t":"button","b":"left","down":1,"x":0,"y":0})", refused(Error::Malformed)},
      {R"({"t":"button","b":"left","down":true,"x":0,"y":0,"extra":1})", refused(Error::Malformed)},
      {R"({"t":"button","b":"left","down":true,"x":0,"y":1e999})", refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, WheelAmountsAreWholeNumbersClampedToTwentyNotches) {
  expect_decodes({
      {R"({"t":"wheel","dx":120,"dy":-240})", message(WheelTurn{120, -240})},
      {R"({"t":"wheel","dx":0,"dy":5000})", message(WheelTurn{0, 2400})},
      {R"({"t":"wheel","dx":0,"dy":-99999})", message(WheelTurn{0, -2400})},
      {R"({"t":"wheel","dx":-2147483648,"dy":2147483647})", message(WheelTurn{-2400, 2400})},
      {R"({"t":"wheel","dx":1.5,"dy":0})", refused(Error::Malformed)},
      {R"({"t":"wheel","dx":1.0,"dy":0})", refused(Error::Malformed)},
      {R"({"t":"wheel","dx":1e2,"dy":0})", refused(Error::Malformed)},
      {R"({"t":"wheel","dx":2147483648,"dy":0})", refused(Error::Malformed)},
      {R"({"t":"wheel","dx":0,"dy":-2147483649})", refused(Error::Malformed)},
      {R"({"t":"wheel","dx":0,"dy":18446744073709551616})", refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, KeyCodesAreShortAsciiWords) {
  expect_decodes({
      {R"({"t":"key","code":"KeyA","down":true})", message(KeyPress{"KeyA", true})},
      {R"({"down":false,"code":"Lang1","t":"key"})", message(KeyPress{"Lang1", false})},
      {R"({"t":"key","code":"AbcdefghijAbcdefghijAbcdefghij12","down":true})",
       message(KeyPress{"AbcdefghijAbcdefghijAbcdefghij12", true})},
      {R"({"t":"key","code":"AbcdefghijAbcdefghijAbcdefghij123","down":true})", refused(Error::BadValue)},
      {R"({"t":"key","code":"","down":true})", refused(Error::BadValue)},
      {R"({"t":"key","code":"Key-A","down":true})", refused(Error::BadValue)},
      {"{\"t\":\"key\",\"code\":\"Key\xc3\xa4\",\"down\":true}", refused(Error::BadValue)},
      {R"({"t":"key","code":"KeyA","down":1})", refused(Error::Malformed)},
      {R"({"t":"key","code":65,"down":true})", refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, ReleaseIgnoresWhateverElseItCarries) {
  expect_decodes({
      {R"({"t":"release"})", message(ReleaseAll{})},
      {R"({"x":[1,{"a":[2]}],"t":"release","down":true})", message(ReleaseAll{})},
      {R"(["release"])", message(ReleaseAll{})},
      {R"(["release",1])", refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, HelloNamesAVersionAndAtMostSixteenFeatures) {
  const std::string sixteen = R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p"])";
  const std::string seventeen = R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"])";
  std::vector<std::string> sixteen_names;
  for (char c = 'a'; c <= 'p'; ++c) sixteen_names.emplace_back(1, c);
  expect_decodes({
      {R"({"t":"hello","app":"1.2.3-beta+7","features":["control","verificationCode"]})",
       message(HelloMessage{"1.2.3-beta+7", {"control", "verificationCode"}})},
      {R"({"t":"hello","app":"0.2.0","features":[]})", message(HelloMessage{"0.2.0", {}})},
      {R"({"t":"hello","app":"1","features":)" + sixteen + "}", message(HelloMessage{"1", sixteen_names})},
      {R"({"t":"hello","app":"1","features":)" + seventeen + "}", refused(Error::BadValue)},
      {R"({"t":"hello","app":"0.2 beta","features":[]})", refused(Error::BadValue)},
      {R"({"t":"hello","app":"","features":[]})", refused(Error::BadValue)},
      {R"({"t":"hello","app":"1","features":["con-trol"]})", refused(Error::BadValue)},
      {R"({"t":"hello","app":"1","features":[""]})", refused(Error::BadValue)},
      {R"({"t":"hello","app":"1","features":[1]})", refused(Error::Malformed)},
      {R"({"t":"hello","app":"0.2.0"})", refused(Error::Malformed)},
      {R"(["hello","0.2.0",["control"]])", message(HelloMessage{"0.2.0", {"control"}})},
  });
}

TEST(ViewerMessageDecode, RefusesWhatIsNotOneObjectOfAKnownKind) {
  expect_decodes({
      {R"({"t":"scroll","dx":0,"dy":0})", refused(Error::Malformed)},
      {R"({"x":0.5,"y":0.5})", refused(Error::Malformed)},
      {R"({"t":5})", refused(Error::Malformed)},
      {R"({"t":"Move","x":0.5,"y":0.5})", refused(Error::Malformed)},
      {R"("move")", refused(Error::Malformed)},
      {"42", refused(Error::Malformed)},
      {"null", refused(Error::Malformed)},
      {"[]", refused(Error::Malformed)},
      {"", refused(Error::Malformed)},
      {R"({"t":"release"} {})", refused(Error::Malformed)},
      {R"({"t":"release"},)", refused(Error::Malformed)},
      {" \n\t{\"t\":\"release\"}\r\n ", message(ReleaseAll{})},
  });
}

TEST(ViewerMessageDecode, RefusesDuplicateMembersEvenWhereTheyWouldBeIgnored) {
  expect_decodes({
      {R"({"t":"move","x":0.1,"x":0.2,"y":0})", refused(Error::Malformed)},
      {R"({"t":"move","t":"key","x":0.1,"y":0})", refused(Error::Malformed)},
      {R"({"t":"release","a":1,"a":2})", refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, RefusesBytesThatAreNotUtf8) {
  expect_decodes({
      {"{\"t\":\"key\",\"code\":\"\xff\",\"down\":true}", refused(Error::Malformed)},
      {"{\"t\":\"release\",\"note\":\"\xc3\"}", refused(Error::Malformed)},
      {"{\"t\":\"release\",\"note\":\"\xed\xa0\x80\"}", refused(Error::Malformed)},
      {std::string("{\"t\":\"release\"}\0", 16), refused(Error::Malformed)},
  });
}

TEST(ViewerMessageDecode, ReadsUpTo256BytesAndNoMore) {
  const std::string move = R"({"t":"move","x":0.5,"y":0.5})";
  expect_decodes({
      {padded_to(move, 256), message(PointerMove{0.5, 0.5})},
      {padded_to(move, 257), refused(Error::TooLong)},
      {std::string(257, '\xff'), refused(Error::TooLong)},
  });
}

}  // namespace
}  // namespace ovindra::session::control
