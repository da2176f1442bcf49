#include <gtest/gtest.h>

#include "server/connection/backoff.hpp"
#include "server/connection/handshake.hpp"
#include "server/connection/run.hpp"
#include "support/started_log.hpp"

namespace ovindra::server::connection {
namespace {

using namespace std::chrono_literals;
using api::AccountError;

TEST(Backoff, DoublesUpToThirtySecondsWithinItsSpread) {
  struct Case {
    double unit;
    double factor;
  };
  for (const Case c : {Case{0.0, 0.7}, Case{0.5, 1.0}, Case{0.999999, 1.2999994}}) {
    Backoff backoff([&] { return c.unit; });
    std::vector<double> seconds;
    for (int i = 0; i < 7; ++i) seconds.push_back(std::chrono::duration<double>(backoff.next_delay()).count());
    const std::vector<double> nominal = {1, 2, 4, 8, 16, 30, 30};
    for (std::size_t i = 0; i < nominal.size(); ++i) EXPECT_NEAR(seconds[i], nominal[i] * c.factor, 1e-6) << c.unit;
    backoff.reset();
    EXPECT_NEAR(std::chrono::duration<double>(backoff.next_delay()).count(), c.factor, 1e-6);
  }
  for (int i = 0; i < 1000; ++i) {
    const double unit = thread_random_unit();
    ASSERT_GE(unit, 0.0);
    ASSERT_LT(unit, 1.0);
  }
}

TEST(Handshake, ClampsTheServersTimingAndKeepsTheBeatWithoutCatchingUp) {
  struct Case {
    std::uint64_t interval, timeout;
    std::chrono::milliseconds heartbeat, silence;
  };
  for (const Case c : {Case{0, 1000, 1s, 5s}, Case{120000, 900000, 60s, 300s}, Case{30000, 7500, 30s, 7500ms}}) {
    messages::Registered registered{"123456789", c.interval, c.timeout, {}};
    const Timing t = timing(registered);
    EXPECT_EQ(t.heartbeat, c.heartbeat);
    EXPECT_EQ(t.silence, c.silence);
  }
  const auto start = std::chrono::steady_clock::time_point() + 100h;
  Liveness liveness({10s, 30s}, start);
  EXPECT_FALSE(liveness.heartbeat_due(start + 9s));
  EXPECT_TRUE(liveness.heartbeat_due(start + 10s));
  liveness.heartbeat_sent(start + 14s);  // late by 4 s: the next one is 10 s after it
  EXPECT_FALSE(liveness.heartbeat_due(start + 23s));
  EXPECT_EQ(liveness.next_wake(start + 5s), start + 24s);
  EXPECT_EQ(liveness.next_wake(start - 10s), start + 20s);
  EXPECT_TRUE(liveness.silent(start + 35s, start + 5s));
  EXPECT_FALSE(liveness.silent(start + 34s, start + 5s));
}

TEST(Handshake, EndsASignInThatFailedByTheAccountsError) {
  struct Case {
    AccountError error;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {{AccountError::Network{"TLS handshake failed: certificate verify failed", true}}, "Retry { after: None, problem: Some(certificate) }"},
      {{AccountError::Network{"cannot connect: Connection refused", false}}, "Retry { after: None, problem: Some(network) }"},
      {{AccountError::RateLimited{60}}, "Retry { after: Some(60s), problem: Some(rateLimited) }"},
      {{AccountError::RateLimited{UINT64_MAX}}, "Retry { after: Some(4611686018.427s), problem: Some(rateLimited) }"},
      {{AccountError::DeviceBlocked{}}, "Stop(blocked)"},
      {{AccountError::EnrollmentKeyRequired{}}, "Stop(enrollmentKey)"},
      {{AccountError::Rejected{"http_502"}}, "Retry { after: None, problem: Some(rejected) }"},
      {{AccountError::Storage{"file system error: Permission denied"}}, "Stop(storage)"},
      {{AccountError::Storage{"platform error: the Secret Service cannot be asked: no answer within 5 s", true}},
       "Retry { after: None, problem: Some(storage) }"},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_outcome(c.error).text(), c.outcome) << c.error.text();
  EXPECT_EQ(RunOutcome::retry(ServerProblem::rate_limited, 1500ms).text(),
            "Retry { after: Some(1.5s), problem: Some(rateLimited) }");
}

TEST(Handshake, ClassifiesAConnectionFailureByItsText) {
  testing::started_log_folder();
  struct Case {
    std::string text;
    bool rate_limited;
    ServerProblem problem;
  };
  const std::vector<Case> cases = {
      {"TLS handshake failed: certificate verify failed (OpenSSL error:0A000086)", false, ServerProblem::certificate},
      {"the peer sent a bad CERTIFICATE", true, ServerProblem::certificate},
      {"the WebSocket upgrade failed: declined", true, ServerProblem::rate_limited},
      {"cannot connect: Connection refused", false, ServerProblem::network},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_connect_error(c.text, c.rate_limited), RunOutcome::retry(c.problem)) << c.text;
  EXPECT_NE(testing::log_text().find("server connection error: cannot connect: Connection refused"), std::string::npos);
}

}  // namespace
}  // namespace ovindra::server::connection
