#include "base/error.hpp"

#include <gtest/gtest.h>

namespace ovindra::base {
namespace {

TEST(AppError, JsonFormPerVariant) {
  struct Case {
    AppError error;
    const char* json;
  };
  const Case cases[] = {
      {AppError::validation("fpsRange", "The frame rate must be between 5 and 60."),
       R"j({"code":"validation","key":"fpsRange","message":"The frame rate must be between 5 and 60."})j"},
      {AppError::validation(std::nullopt, "bad profile"), R"j({"code":"validation","key":null,"message":"bad profile"})j"},
      {AppError::io(std::errc::permission_denied),
       R"j({"code":"io","key":null,"message":"file system error: Permission denied (errno 13)"})j"},
      {AppError::json("unexpected end of input at line 1, column 2"),
       R"j({"code":"data_format","key":null,"message":"stored data is malformed: unexpected end of input at line 1, column 2"})j"},
      {AppError::platform("cannot open folder: gone"),
       R"j({"code":"platform","key":null,"message":"platform error: cannot open folder: gone"})j"},
      {AppError::internal("state lock poisoned"),
       R"j({"code":"internal","key":null,"message":"internal error: state lock poisoned"})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_json().dump(), c.json);
}

TEST(AppError, ValidationTextIsTheMessageAlone) {
  EXPECT_EQ(AppError::validation("portRange", "The port must be between 1024 and 65535.").text(),
            "The port must be between 1024 and 65535.");
}

TEST(AppError, DebugForm) {
  EXPECT_EQ(AppError::validation("ownId", "m").debug(), R"j(Validation { key: Some("ownId"), message: "m" })j");
  EXPECT_EQ(AppError::validation(std::nullopt, "m").debug(), R"j(Validation { key: None, message: "m" })j");
  EXPECT_EQ(AppError::internal("a \"b\"").debug(), R"j(Internal("a \"b\""))j");
}

}  // namespace
}  // namespace ovindra::base
