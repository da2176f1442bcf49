#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "headless_app.hpp"
#include "support/temp_folder.hpp"
#include "tls_server.hpp"
#include "update/check.hpp"
#include "update/update_service.hpp"

namespace ovindra::update {
namespace {

using Json = nlohmann::ordered_json;
using testing::TestCa;
using testing::TlsServer;
using testing::http_response;

const std::string newer = R"({"linux": {"latest": "0.3.0", "url": "https://updates.zelvora.example/zelvora.deb"}})";

class UpdateCheck : public ::testing::Test {
 protected:
  // The process's TLS client reads its trust once, at its first use: the servers of these tests
  // are signed by the one authority it is told to trust.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempFolder>();
    trusted_ = std::make_unique<TestCa>();
    trusted_->write_certificate(folder_->path() / "trusted.pem");
    ::setenv("SSL_CERT_FILE", (folder_->path() / "trusted.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    trusted_.reset();
    folder_.reset();
  }

  UpdateCheckConfig config_for(const TlsServer& server) {
    auto config = default_check_config();
    config.manifest_url = server.url("/download/latest.json");
    config.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    return config;
  }

  // One check, run to its end on a context of its own.
  Expected<UpdateStatus, std::string> check(const TlsServer& server) {
    auto config = config_for(server);
    auto client = make_check_client(config);
    EXPECT_TRUE(client);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, run_check(**client, config, "0.2.0"), boost::asio::use_future);
    io.run();
    return done.get();
  }

  static inline std::unique_ptr<testing::TempFolder> folder_;
  static inline std::unique_ptr<TestCa> trusted_;
};

TEST_F(UpdateCheck, NewerVersionOverHttps) {
  std::string request;
  TlsServer server(*trusted_, [&](const std::string& head) {
    request = head;
    return http_response(newer);
  });
  auto status = check(server);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->available);
  EXPECT_FALSE(status->required);
  EXPECT_EQ(status->url, "https://updates.zelvora.example/zelvora.deb");
  EXPECT_EQ(status->checked_at_ms, 1'700'000'000'000);
  EXPECT_TRUE(request.starts_with("GET /download/latest.json HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("User-Agent: Zelvora/0.2.0 (linux)\r\n"), std::string::npos) << request;
}

TEST_F(UpdateCheck, RequiredUpdate) {
  TlsServer server(*trusted_, [](const std::string&) {
    return http_response(R"({"linux": {"latest": "0.4.0", "minimum": "0.3.0", "url": "https://updates.zelvora.example/"}})");
  });
  auto status = check(server);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->required);
}

TEST_F(UpdateCheck, FailuresOfTheRequest) {
  const std::string big(70'000, ' ');
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 70; ++i) chunked += "3e8\r\n" + std::string(1000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {http_response(big), "the manifest is too large"},
      // The announced length alone refuses it; the body is never sent.
      {"HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n", "the manifest is too large"},
      {chunked, "the manifest is too large"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, "the manifest is too large"},
      {http_response("", "404 Not Found"), "HTTP 404 Not Found"},
      {"HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\nContent-Length: 0\r\n\r\n", "HTTP 302 Found"},
      {http_response(R"({"linux": {"latest": "0.3.0"}})"), "not a manifest: missing field `url`"},
      {http_response(R"({"linux": {"latest": "0.3.0", "url": "http://updates.zelvora.example/z"}})"),
       "the download link does not lead to updates.zelvora.example over HTTPS"},
  };
  for (const auto& c : cases) {
    TlsServer server(*trusted_, [&](const std::string&) { return c.reply; });
    auto status = check(server);
    ASSERT_FALSE(status) << c.error;
    EXPECT_EQ(status.error(), c.error);
  }

  // A body of exactly the limit, without a Content-Length, is still read.
  const std::string padded = newer + std::string(65'536 - newer.size(), ' ');
  TlsServer exact(*trusted_, [&](const std::string&) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + padded; });
  auto status = check(exact);
  EXPECT_TRUE(status) << status.error();
}

// The check's own time limit holds for the request as a whole, however long the server waits.
TEST_F(UpdateCheck, ARequestEndsAtTheChecksTimeLimit) {
  TlsServer server(*trusted_, [](const std::string&) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return http_response(newer);
  });
  auto config = config_for(server);
  config.timeout = std::chrono::milliseconds(200);
  auto client = make_check_client(config);
  ASSERT_TRUE(client);
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, run_check(**client, config, "0.2.0"), boost::asio::use_future);
  io.run();
  auto status = done.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "cannot read the reply: The socket was closed due to a timeout");
}

TEST_F(UpdateCheck, UntrustedCertificateIsRefused) {
  const TestCa stranger("Stranger CA");
  TlsServer server(stranger, [](const std::string&) { return http_response(newer); });
  auto status = check(server);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("TLS handshake failed: ")) << status.error();
  EXPECT_NE(status.error().find("certificate verify failed"), std::string::npos) << status.error();
  EXPECT_EQ(server.requests(), 0);
}

// Records the loop's events and lets the test wait for the n-th.
class Events {
 public:
  void add(const Json& line) {
    std::lock_guard held(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock held(mutex_);
    EXPECT_TRUE(changed_.wait_for(held, std::chrono::seconds(20), [&] { return lines_.size() >= count; }));
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> lines_;
};

TEST_F(UpdateCheck, TwoWakeUpsDuringACheckCauseExactlyOneMore) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool first_may_answer = false;
  bool first_arrived = false;
  TlsServer server(*trusted_, [&](const std::string&) {
    std::unique_lock held(gate_mutex);
    if (!first_arrived) {
      first_arrived = true;
      gate_changed.notify_all();
      gate_changed.wait(held, [&] { return first_may_answer; });
    }
    return http_response(newer);
  });
  auto config = config_for(server);
  config.first_delay = std::chrono::hours(1);

  Events events;
  harness::HeadlessApp app({.autostart_entry = folder_->path() / "entry.desktop", .program = "/bin/true"},
                           [&](const Json& line) { events.add(line); });
  auto updates = std::make_shared<UpdateService>("0.2.0", app.runtime());
  updates->start(app, config);

  updates->request_check();  // ends the long first delay at once
  {
    std::unique_lock held(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(held, std::chrono::seconds(20), [&] { return first_arrived; }));
  }
  updates->request_check();
  updates->request_check();
  {
    std::lock_guard held(gate_mutex);
    first_may_answer = true;
  }
  gate_changed.notify_all();

  const auto lines = events.wait_for(2);
  EXPECT_EQ(lines[0]["event"], "update://status");
  EXPECT_EQ(lines[0]["payload"]["available"], true);
  EXPECT_EQ(updates->status().latest, "0.3.0");
  // The next wait is the six-hour period: give a stray third check the time it would need.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.requests(), 2);
}

}  // namespace
}  // namespace ovindra::update
