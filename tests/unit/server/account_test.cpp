/*
 * Tests how an account obtains an access token: from memory while it lasts, by refreshing with the
 * stored login, or by registering the device when there is no usable login. The fixture puts an
 * account between a scripted HTTP server and a credential file in a temporary folder. A test
 * prepares the server, the file or both, signs in, and then compares the result with the server's
 * counters, the last request or the file. Time is a field that the tests move forward by hand.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>


#include "login_file.hpp"
#include "run_sync.hpp"
#include "server/account.hpp"
#include "support/keyring_session.hpp"
#include "support/rendezvous_script.hpp"

namespace ovindra::server {
namespace {

using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpExchange;
using testing::login;

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::without_secret_service(folder_.root()); }

  // Each call makes a new account without remembered tokens, on the same server, key and
  // credential folder. The clock callback reads now_ whenever it is called, so moving now_ ages a
  // token the account already holds. It captures this, so the account must not use it after the
  // fixture is gone.
  std::shared_ptr<Account> account() {
    auto api = api::ApiClient::create(server_.server_url() + "/api/v1", "0.2.0");
    return std::make_shared<Account>(*api, folder_.store(), key_, pool_.get_executor(), [this] { return now_; });
  }

  AccountResult sign_in(Account& account, std::chrono::seconds minimum = 60s) {
    return run_sync(account.refresh_access_token(minimum, device_));
  }

  // Asks the store and not the account, so it shows what was written rather than what the account
  // remembers. Empty when there is no entry under key_.
  std::optional<credentials::Credentials> stored() {
    auto content = folder_.store()->load();
    EXPECT_TRUE(content);
    auto entry = content->servers.find(key_);
    return entry == content->servers.end() ? std::nullopt : std::optional(entry->second);
  }

  // Needs at least one earlier request, as back() on an empty list is undefined.
  std::string last_body() { return server_.requests().back().body; }

  testing::LoginFolder folder_;
  testing::RendezvousDouble server_{{}};
  // Built from server_, so it must stay declared after it.
  testing::AccountDesk script_{server_};
  testing::SyncRunner run_sync;
  // After the runner: the pool's thread, which may still hold the runner's executor as it
  // finishes, is joined before the runner's context goes.
  boost::asio::thread_pool pool_{1};
  std::string key_ = "https://rendezvous.test:3477";
  DeviceDescription device_{"Büro", "Debian", "0.2.0"};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + 1000h;
};

TEST_F(AccountTest, RegistersOnTheFirstSignInAndStoresTheLogin) {
  auto signed_in = sign_in(*account());
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  EXPECT_EQ(signed_in->access_token, "at-reg-200000001");
  EXPECT_EQ(signed_in->remote_id.number(), 200000001u);
  EXPECT_EQ(script_.registrations(), 1);
  EXPECT_EQ(stored(), (credentials::Credentials{"dev-200000001", signed_in->remote_id, "rt-200000001"}));
}

TEST_F(AccountTest, RefreshesOnlyWhenTheTokenWouldNotLastTheCallersMinimum) {
  auto account = this->account();
  ASSERT_TRUE(sign_in(*account));
  now_ += 60s;  // 45 s left of 105
  // 30 s is less than the 45 s left, so no refresh goes out; the 60 s asked for further down is
  // more, so the token is replaced.
  auto reused = sign_in(*account, 30s);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->access_token, "at-reg-200000001");
  EXPECT_EQ(script_.refreshes(), 0);

  auto refreshed = sign_in(*account, 60s);
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  EXPECT_EQ(refreshed->access_token, "at-1");
  EXPECT_EQ(refreshed->remote_id.number(), 200000001u);
  EXPECT_EQ(last_body(), R"({"refresh_token":"rt-200000001"})");
  EXPECT_EQ(stored()->refresh_token, "rt-new-1");

  // Drops the token, so the next call refreshes although its minimum is only 30 s and the clock
  // has not moved.
  run_sync(account->invalidate_access_token());
  ASSERT_TRUE(sign_in(*account, 30s));
  EXPECT_EQ(script_.refreshes(), 2);
}

TEST_F(AccountTest, RegistersAnewWhenTheServerNoLongerAcceptsTheLogin) {
  struct Case {
    unsigned status;
    std::string code;
  };
  // The 401 case has a meaningless code, so there the status is enough; with 400 and 403 the code
  // decides. A 403 with device_blocked, in the next test, keeps the login.
  const std::vector<Case> cases = {{401, "anything"},           {400, "token_revoked"},          {400, "invalid_token"},
                                   {400, "refresh_token_reused"}, {403, "invalid_refresh_token"}, {400, "refresh_token_expired"},
                                   {400, "refresh_token_revoked"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(folder_.store()->put(key_, login(111111111, "rt-old")));
    script_.answer_refresh_with([&] { return HttpAnswer::json(c.status, R"({"error":{"code":")" + c.code + R"("}})"); });
    // The counter runs on across the cases, hence the comparison with its value before the
    // sign-in.
    const int before = script_.registrations();
    auto signed_in = sign_in(*account());
    ASSERT_TRUE(signed_in) << c.code << ": " << signed_in.error().text();
    EXPECT_EQ(script_.registrations(), before + 1) << c.code;
    EXPECT_EQ(signed_in->remote_id.number(), script_.last_id()) << c.code;
    EXPECT_EQ(stored()->remote_id.number(), script_.last_id()) << c.code;
  }
}

TEST_F(AccountTest, KeepsTheLoginWhenARefreshFailsOtherwise) {
  struct Case {
    std::function<HttpAnswer()> answer;
    std::string text;
  };
  // The last case is a success status whose body lacks the tokens; it too must leave the login
  // alone.
  const std::vector<Case> cases = {
      {[] { return HttpAnswer::json(403, R"({"error":{"code":"device_blocked"}})"); }, "device blocked"},
      {[] { return HttpAnswer::json(429, "{}"); }, "rate limited for 60s"},
      {[] { return HttpAnswer::json(500, R"({"error":{"code":"oops"}})"); }, "rejected: oops"},
      {[] { return HttpAnswer::json(200, "{}"); },
       "network: the reply is not the expected record: reply.access_token: missing"},
  };
  ASSERT_TRUE(folder_.store()->put(key_, login(111111111, "rt-old")));
  for (const auto& c : cases) {
    script_.answer_refresh_with(c.answer);
    auto account = this->account();
    auto signed_in = sign_in(*account);
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().text(), c.text);
    EXPECT_EQ(script_.registrations(), 0);
    EXPECT_EQ(stored(), login(111111111, "rt-old"));
    // Memory keeps it too: the next attempt refreshes with the same token.
    script_.answer_refresh_with(nullptr);
    ASSERT_TRUE(sign_in(*account));
    EXPECT_EQ(last_body(), R"({"refresh_token":"rt-old"})");
    // The successful refresh above changed the stored token, so the old login is put back for the
    // next case.
    ASSERT_TRUE(folder_.store()->put(key_, login(111111111, "rt-old")));
  }
}

TEST_F(AccountTest, RefusesARegistrationWithoutAValidRemoteIdAndTriesAgainNextTime) {
  script_.answer_register_with([] {
    // The Remote ID has nine digits but starts with a zero, which is refused; the credential file
    // must not even be created.
    return HttpAnswer::json(201, R"({"device_id":"d","remote_id":"012345678","access_token":"a","access_token_expires_in":1,"refresh_token":"r"})");
  });
  auto account = this->account();
  auto refused = sign_in(*account);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "rejected: server sent an invalid Remote ID");
  EXPECT_FALSE(std::filesystem::exists(folder_.file()));

  script_.answer_register_with([] { return HttpAnswer::json(400, R"({"error":{"code":"invalid_enrollment_key"}})"); });
  auto enrollment = sign_in(*account);
  ASSERT_FALSE(enrollment);
  EXPECT_EQ(enrollment.error().text(), "registration needs an enrollment key");
  // Both attempts reached the server, so the first refusal was not remembered.
  EXPECT_EQ(script_.registrations(), 2);
}

TEST_F(AccountTest, KeepsTheSpentRefreshTokenWhenTheNewOneCannotBeWritten) {
  ASSERT_TRUE(folder_.store()->put(key_, login(111111111, "rt-old")));
  auto account = this->account();
  // A directory in the place of the temporary file makes writing the credentials fail, while
  // reading them still works.
  std::filesystem::create_directories(folder_.data_dir() / "server-credentials.dat.tmp");
  auto failed = sign_in(*account);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("credential storage: file system error: ")) << failed.error().text();
  std::filesystem::remove(folder_.data_dir() / "server-credentials.dat.tmp");
  // The same account sends rt-old again: a new token that could not be written does not replace
  // the old one in memory either.
  ASSERT_TRUE(sign_in(*account));
  EXPECT_EQ(last_body(), R"({"refresh_token":"rt-old"})");
}

TEST_F(AccountTest, RegistersAtOnceAfterTheLoginIsForgottenWithoutReadingTheFileAgain) {
  ASSERT_TRUE(folder_.store()->put(key_, login(111111111, "rt-old")));
  // The second entry shows that forgetting removes only the login under key_.
  ASSERT_TRUE(folder_.store()->put("http://127.0.0.1:9", login(333333333, "rt-other")));
  auto account = this->account();
  ASSERT_TRUE(sign_in(*account));
  run_sync(account->forget_login());
  EXPECT_FALSE(stored());
  EXPECT_TRUE(folder_.store()->load()->servers.contains("http://127.0.0.1:9"));
  // A login that appears in the file afterwards is not read.
  ASSERT_TRUE(folder_.store()->put(key_, login(111111111, "rt-old")));
  auto signed_in = sign_in(*account);
  ASSERT_TRUE(signed_in);
  // The first sign-in refreshed rt-old, so this one registration belongs to the second.
  EXPECT_EQ(script_.registrations(), 1);
  EXPECT_EQ(signed_in->remote_id.number(), 200000001u);
}

TEST_F(AccountTest, IgnoresTheLoginOfAnotherServer) {
  ASSERT_TRUE(folder_.store()->put("https://elsewhere.test", login(111111111, "rt-other")));
  auto signed_in = sign_in(*account());
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(script_.registrations(), 1);
  EXPECT_EQ(script_.refreshes(), 0);
}

TEST_F(AccountTest, ReadsAFileThatFailedOnceAgainOnTheNextCall) {
  // A directory at the file's own path makes loading fail. Once it is removed there is no file at
  // all, which counts as having no login and not as an error.
  std::filesystem::create_directories(folder_.file());
  auto account = this->account();
  auto failed = sign_in(*account);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("credential storage: ")) << failed.error().text();
  std::filesystem::remove(folder_.file());
  EXPECT_TRUE(sign_in(*account));
}

TEST_F(AccountTest, LetsConcurrentCallersShareOneRegistration) {
  auto account = this->account();
  std::vector<AccountResult> results;
  // All three calls are queued before the context runs, so they overlap; the later ones must wait
  // for the first registration and get its token instead of registering too.
  for (int i = 0; i < 3; ++i) {
    boost::asio::co_spawn(run_sync.context(), [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await account->refresh_access_token(30s, device_));
    }, boost::asio::detached);
  }
  // A context that has run out of work returns from run() at once until it is restarted.
  run_sync.context().restart();
  run_sync.context().run();
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) EXPECT_TRUE(result && result->access_token == "at-reg-200000001");
  EXPECT_EQ(script_.registrations(), 1);
}

}  // namespace
}  // namespace ovindra::server
