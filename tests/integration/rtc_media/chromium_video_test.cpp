// The stack sends H.264 made by libx264 to headless Chromium in a network namespace of the
// test's own; the page plays it and reports getStats(). Between the stack's socket and the
// wire sits the test's own impairment stage: it drops a share of the media packets and caps
// the rate with a drop-tail buffer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <random>
#include <thread>

#include "encoder/ffmpeg/ffmpeg_encoder.hpp"
#include "rtc/stack.hpp"
#include "support/child_process.hpp"

namespace ovindra::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kPage = R"(<!doctype html><html><body><script>
const post = (path, body) => fetch(path, {method: 'POST', body});
(async () => {
  const pc = new RTCPeerConnection({bundlePolicy: 'max-bundle'});
  pc.ontrack = (e) => {
    const v = document.createElement('video');
    v.muted = true; v.autoplay = true; v.srcObject = new MediaStream([e.track]);
    document.body.appendChild(v); v.play();
  };
  pc.ondatachannel = () => {};
  const offer = await (await fetch('/offer')).text();
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  await pc.setLocalDescription(await pc.createAnswer());
  await post('/answer', pc.localDescription.sdp);
  setInterval(async () => {
    const report = await pc.getStats();
    report.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') post('/stats', JSON.stringify(s)); });
  }, 500);
})().catch((e) => post('/error', String(e)));
</script></body></html>)";

int run(const std::string& command) { return std::system(command.c_str()); }

// A socket made inside a namespace stays in it.
int socket_in(const std::string& ns, int type) {
  int fd = -1;
  std::thread([&] {
    const int net = ::open(("/run/netns/" + ns).c_str(), O_RDONLY);
    if (net >= 0 && setns(net, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, type, 0);
    if (net >= 0) ::close(net);
  }).join();
  return fd;
}

sockaddr_in inet(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

struct Namespaces {
  Namespaces() {
    const auto id = std::to_string(getpid());
    host = "zrmh" + id;
    browser = "zrmb" + id;
    const auto a = "zrma" + id, b = "zrmc" + id;
    ok = run("ip netns add " + host) == 0 && run("ip netns add " + browser) == 0 &&
         run("ip link add " + a + " netns " + host + " type veth peer name " + b + " netns " + browser) == 0 &&
         run("ip -n " + host + " addr add 10.77.0.1/24 dev " + a) == 0 && run("ip -n " + browser + " addr add 10.77.0.2/24 dev " + b) == 0 &&
         run("ip -n " + host + " link set " + a + " up") == 0 && run("ip -n " + browser + " link set " + b + " up") == 0 &&
         run("ip -n " + host + " link set lo up") == 0 && run("ip -n " + browser + " link set lo up") == 0 &&
         // Chromium gathers nothing without a default route; any will do.
         run("ip -n " + browser + " route add default via 10.77.0.1") == 0;
  }
  ~Namespaces() {
    run("ip netns del " + host + " 2>/dev/null");
    run("ip netns del " + browser + " 2>/dev/null");
  }
  std::string host, browser;
  bool ok = false;
};

struct TempDir {
  explicit TempDir(std::filesystem::path p) : path(std::move(p)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

std::vector<encoder::EncodedFrame> encode_stream(std::uint32_t width, std::uint32_t height, int frames, std::uint32_t bitrate) {
  const auto start = Clock::now();
  auto encoder = encoder::ffmpeg::FfmpegEncoder::open("libx264", "", {.width = width, .height = height, .fps = 30, .bitrate_bps = bitrate, .gop = 60}, start);
  EXPECT_TRUE(encoder) << encoder.error().text();
  std::vector<encoder::EncodedFrame> out;
  encoder::Nv12Picture picture{width, height, std::vector<std::uint8_t>(width * height), std::vector<std::uint8_t>(width * height / 2, 128)};
  for (int i = 0; i < frames; ++i) {
    // Moving bands plus blocks that change every frame, so that P frames cost real bits.
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto block = (x / 16 * 31 + y / 16 * 17 + static_cast<std::uint32_t>(i) * 7) % 64;
        picture.luma[y * width + x] = static_cast<std::uint8_t>(((x + y + static_cast<std::uint32_t>(i) * 6) & 0x7F) + (block < 6 ? (x * y + static_cast<std::uint32_t>(i)) % 97 : 0));
      }
    }
    auto encoded = (*encoder)->encode(picture, start + i * 33'333us, false);
    EXPECT_TRUE(encoded);
    for (auto& f : *encoded) out.push_back(std::move(f));
  }
  auto rest = (*encoder)->poll_output();
  if (rest) for (auto& f : *rest) out.push_back(std::move(f));
  return out;
}

class Http {
 public:
  explicit Http(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // One request: method, path, body; answered by `reply`.
  template <class Reply>
  void serve(Reply reply) {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string data;
    char buffer[65536];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || data.size() < need) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        const auto at = data.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
        need = end + 4 + length;
      }
    }
    const auto end = data.find("\r\n\r\n");
    const auto first_space = data.find(' ');
    const auto method = data.substr(0, first_space);
    const auto path = data.substr(first_space + 1, data.find(' ', first_space + 1) - first_space - 1);
    const auto body = end == std::string::npos ? std::string() : data.substr(end + 4);
    const std::string content = reply(method, path, body);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(content.size()) + "\r\n\r\n" + content;
    (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(client);
  }

 private:
  int fd_;
};

// The test's relay: loss on media packets, a rate cap with a 150 ms drop-tail buffer.
class Impairment {
 public:
  Impairment(int socket, std::uint32_t seed) : socket_(socket), rng_(seed) {}
  double loss = 0;
  double rate_bps = 0;  // 0: no cap

  void send(Transmit transmit, Clock::time_point now) {
    if (Stack::classify(transmit.bytes) == DatagramKind::Rtp && std::uniform_real_distribution<double>(0, 1)(rng_) < loss) return;
    if (rate_bps <= 0) return put(transmit);
    const auto start = std::max(now, free_at_);
    if (start - now > 150ms) return;
    free_at_ = start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(transmit.bytes.size()) * 8e9 / rate_bps));
    queue_.emplace(free_at_, std::move(transmit));
  }
  void flush(Clock::time_point now) {
    while (!queue_.empty() && queue_.begin()->first <= now) {
      put(queue_.begin()->second);
      queue_.erase(queue_.begin());
    }
  }

 private:
  void put(const Transmit& transmit) {
    const auto to = inet(transmit.destination.ip.to_string(), transmit.destination.port);
    (void)::sendto(socket_, transmit.bytes.data(), transmit.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  int socket_;
  std::mt19937 rng_;
  Clock::time_point free_at_{};
  std::multimap<Clock::time_point, Transmit> queue_;
};

struct Outcome {
  std::size_t frames_sent = 0;
  nlohmann::json stats;  // the page's last inbound-rtp report
  int keyframe_requests = 0;
  std::vector<std::pair<double, double>> estimates;  // seconds into the stream, bit/s
  double estimate_at(double seconds) const {
    double value = 0;
    for (const auto& [at, bps] : estimates) {
      if (at <= seconds) value = bps;
    }
    return value;
  }
  double lowest_between(double from, double to) const {
    double low = 1e12;
    for (const auto& [at, bps] : estimates) {
      if (at >= from && at <= to) low = std::min(low, bps);
    }
    return low;
  }
  double jitter_buffer_ms() const {
    return 1000.0 * stats.value("jitterBufferDelay", 0.0) / std::max(1, stats.value("jitterBufferEmittedCount", 1));
  }
};

struct Scenario {
  std::vector<encoder::EncodedFrame> frames;
  double loss = 0;
  // Seconds into the stream and the cap from then on (0: none).
  std::vector<std::pair<double, double>> caps;
};

// Connects, streams every frame at its time, waits a moment for the last statistics.
void stream_to_chromium(const Scenario& scenario, Outcome& outcome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  Namespaces ns;
  ASSERT_TRUE(ns.ok);
  const int udp = socket_in(ns.host, SOCK_DGRAM);
  const int tcp = socket_in(ns.host, SOCK_STREAM);
  ASSERT_GE(udp, 0);
  ASSERT_GE(tcp, 0);
  auto local = inet("10.77.0.1", 0);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &length);
  auto http_address = inet("10.77.0.1", 0);
  ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&http_address), sizeof http_address), 0);
  ::listen(tcp, 16);
  length = sizeof http_address;
  ::getsockname(tcp, reinterpret_cast<sockaddr*>(&http_address), &length);
  const SocketAddr local_addr = *webrtc::turn::SocketAddress::parse("10.77.0.1:" + std::to_string(ntohs(local.sin_port)));

  Stack stack(StackConfig{.crypto = *CryptoProvider::create(std::chrono::system_clock::now())}, Clock::now());
  ASSERT_TRUE(stack.add_local_candidate(*Candidate::host(local_addr, Protocol::Udp)));
  auto change = stack.sdp_api();
  const auto video = change.add_media_video_sendonly();
  change.add_channel({.label = "input"});
  auto offered = change.apply();
  const std::string offer = offered->first.text();
  std::optional<PendingOffer> pending(std::move(offered->second));

  // Declared before the browser, so removed after it has ended.
  const TempDir profile(std::filesystem::temp_directory_path() / ("zrm-chromium-" + std::to_string(getpid())));
  const auto url = "http://10.77.0.1:" + std::to_string(ntohs(http_address.sin_port)) + "/";
  test::ChildProcess chromium({"ip", "netns", "exec", ns.browser, "chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                               "--no-first-run", "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile.path.string(), url},
                              {});

  Http http(tcp);
  Impairment relay(udp, static_cast<std::uint32_t>(getpid()));
  relay.loss = scenario.loss;
  std::string page_error;
  bool connected = false;
  std::size_t next_frame = 0;
  Clock::time_point stream_start;
  const auto give_up = Clock::now() + 20s + std::chrono::microseconds(scenario.frames.back().pts_us);
  std::optional<Clock::time_point> done_at;
  auto drain = [&] {
    while (true) {
      auto output = stack.poll_output();
      ASSERT_TRUE(output) << output.error();
      if (auto* transmit = std::get_if<Transmit>(&*output)) {
        relay.send(std::move(*transmit), Clock::now());
      } else if (auto* event = std::get_if<Event>(&*output)) {
        if (std::holds_alternative<EvConnected>(*event)) {
          connected = true;
          stream_start = Clock::now();
        }
        if (std::holds_alternative<EvKeyframeRequest>(*event)) ++outcome.keyframe_requests;
        if (const auto* estimate = std::get_if<EvEgressBitrateEstimate>(&*event); estimate && estimate->kind == EvEgressBitrateEstimate::Twcc)
          outcome.estimates.emplace_back(std::chrono::duration<double>(Clock::now() - stream_start).count(), estimate->bps);
      } else {
        return;
      }
    }
  };
  while (Clock::now() < give_up && !(done_at && Clock::now() > *done_at)) {
    pollfd fds[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
    ::poll(fds, 2, 1);
    const auto now = Clock::now();
    if (connected) {
      const double seconds = std::chrono::duration<double>(now - stream_start).count();
      for (const auto& [from, cap] : scenario.caps) {
        if (seconds >= from) relay.rate_bps = cap;
      }
    }
    relay.flush(now);
    if (fds[1].revents & POLLIN) {
      http.serve([&](const std::string& method, const std::string& path, const std::string& body) -> std::string {
        if (method == "GET" && path == "/") return kPage;
        if (path == "/offer") return offer;
        if (path == "/answer" && pending) {
          auto answer = parse_answer(body);
          EXPECT_TRUE(answer) << answer.error();
          if (answer) EXPECT_TRUE(stack.accept_answer(std::move(*pending), *answer));
          pending.reset();
        }
        if (path == "/stats") outcome.stats = nlohmann::json::parse(body, nullptr, false);
        if (path == "/error") page_error = body;
        return "";
      });
      drain();
    }
    if (fds[0].revents & POLLIN) {
      std::uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const auto n = ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n > 0) {
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        const Receive input{.time = Clock::now(), .proto = Protocol::Udp,
                            .source = *webrtc::turn::SocketAddress::parse(std::string(ip) + ":" + std::to_string(ntohs(from.sin_port))),
                            .destination = local_addr, .bytes = std::span(buffer, static_cast<std::size_t>(n))};
        if (stack.accepts(input)) ASSERT_TRUE(stack.handle_input(input));
      }
    }
    ASSERT_TRUE(stack.handle_timeout(Clock::now()));
    drain();
    if (connected && next_frame < scenario.frames.size() &&
        Clock::now() >= stream_start + scenario.frames[next_frame].pts_us * 1us) {
      auto* writer = stack.writer(video);
      ASSERT_NE(writer, nullptr);
      const auto& frame = scenario.frames[next_frame++];
      ASSERT_TRUE(writer->write(108, std::chrono::system_clock::now(), static_cast<std::uint32_t>(frame.pts_us * 9 / 100), frame.data));
      drain();
      if (next_frame == scenario.frames.size()) done_at = Clock::now() + 1500ms;
    }
  }
  outcome.frames_sent = next_frame;
  ::close(udp);
  ::close(tcp);
  ASSERT_TRUE(page_error.empty()) << page_error;
  ASSERT_TRUE(connected) << chromium.errors();
  ASSERT_EQ(next_frame, scenario.frames.size());
  ASSERT_TRUE(outcome.stats.is_object()) << "no statistics from the page";
  std::printf("frames sent %zu, decoded %d, freezes %d (%.3f s), jitter buffer %.1f ms per frame, NACKs %d, PLIs %d, FIRs %d\n",
              outcome.frames_sent, outcome.stats.value("framesDecoded", 0), outcome.stats.value("freezeCount", 0),
              outcome.stats.value("totalFreezesDuration", 0.0), outcome.jitter_buffer_ms(), outcome.stats.value("nackCount", 0),
              outcome.stats.value("pliCount", 0), outcome.stats.value("firCount", 0));
}

int decoded(const Outcome& outcome) { return outcome.stats.value("framesDecoded", 0); }

// Thirty seconds, every frame decoded but a few, no freeze.
void plays_without_freezes(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate) {
  Outcome outcome;
  stream_to_chromium({.frames = encode_stream(width, height, 900, bitrate), .loss = 0, .caps = {}}, outcome);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  EXPECT_GE(decoded(outcome), static_cast<int>(outcome.frames_sent * 98 / 100));
  EXPECT_EQ(outcome.stats.value("freezeCount", 0), 0);
}

TEST(RtcMediaChromium, Plays720pWithoutFreezes) { plays_without_freezes(1280, 720, 4'000'000); }
TEST(RtcMediaChromium, Plays1080pWithoutFreezes) { plays_without_freezes(1920, 1080, 8'000'000); }

TEST(RtcMediaChromium, RecoversTwoPercentLossWithRetransmissions) {
  Outcome outcome;
  stream_to_chromium({.frames = encode_stream(1280, 720, 450, 4'000'000), .loss = 0.02, .caps = {}}, outcome);
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_GE(decoded(outcome), static_cast<int>(outcome.frames_sent * 95 / 100));
  EXPECT_GT(outcome.stats.value("nackCount", 0), 0);
}

TEST(RtcMediaChromium, FollowsACapDownAndRisesAfterItLifts) {
  Outcome outcome;
  stream_to_chromium({.frames = encode_stream(1280, 720, 900, 6'000'000), .loss = 0, .caps = {{0, 20e6}, {8, 3e6}, {16, 20e6}}}, outcome);
  if (HasFatalFailure() || IsSkipped()) return;
  std::string trace;
  for (const auto& [at, bps] : outcome.estimates) trace += std::to_string(at).substr(0, 5) + "s " + std::to_string(bps / 1e6).substr(0, 5) + "M; ";
  std::printf("estimate: %.2f Mbit/s at 8 s, lowest %.2f by 13 s, %.2f at 16 s, %.2f at 30 s\n", outcome.estimate_at(8) / 1e6,
              outcome.lowest_between(8, 13) / 1e6, outcome.estimate_at(16) / 1e6, outcome.estimate_at(30) / 1e6);
  EXPECT_LT(outcome.lowest_between(8, 13), 3e6) << trace;
  EXPECT_GT(outcome.estimate_at(30), outcome.estimate_at(16)) << trace;
}

TEST(RtcMediaChromium, APictureLossFromThePageBecomesAKeyFrameRequest) {
  // Without its key frame the stream starts undecodable: the page asks for one.
  auto frames = encode_stream(1280, 720, 150, 4'000'000);
  frames.erase(frames.begin());
  Outcome outcome;
  stream_to_chromium({.frames = std::move(frames), .loss = 0, .caps = {}}, outcome);
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_GT(outcome.stats.value("pliCount", 0) + outcome.stats.value("firCount", 0), 0);
  EXPECT_GT(outcome.keyframe_requests, 0);
}

}  // namespace
}  // namespace ovindra::rtc
