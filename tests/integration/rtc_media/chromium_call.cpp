// The stack sends H.264 made by libx264 to headless Chromium or Qt WebEngine in a network
// namespace of the test's own; the page plays it and reports getStats(). Between the stack's
// socket and the wire sits the test's own impairment stage: it drops a share of the media
// packets and caps the rate with a drop-tail buffer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <random>
#include <thread>

#include "encoder/ffmpeg/ffmpeg_encoder.hpp"
#include "integration/rtc_media/chromium_call.hpp"
#include "integration/rtc_media/call_parts.hpp"
#include "support/child_process.hpp"

namespace ovindra::rtc::interop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kPage = R"(<!doctype html><html><body><script src="/presentation.js"></script><script>
const post = (path, body) => fetch(path, {method: 'POST', body});
// Chromium learns the namespace's interfaces a moment after it starts; a connection made
// before that gathers nothing and never sends a check. Wait until a probe gathers a candidate.
async function network_ready() {
  for (let i = 0; i < 40; i++) {
    const probe = new RTCPeerConnection();
    probe.createDataChannel('probe');
    const gathered = new Promise((resolve) => { probe.onicecandidate = (e) => resolve(!!(e.candidate && e.candidate.candidate)); });
    await probe.setLocalDescription();
    const ready = await Promise.race([gathered, new Promise((resolve) => setTimeout(() => resolve(false), 500))]);
    probe.close();
    if (ready) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}
(async () => {
  await network_ready();
  const pc = new RTCPeerConnection({bundlePolicy: 'max-bundle'});
  pc.ontrack = (e) => {
    play_at_once(e.receiver);
    const v = document.createElement('video');
    v.muted = true; v.autoplay = true; v.srcObject = new MediaStream([e.track]);
    document.body.appendChild(v); v.play();
    presented.ours.watch(v);
  };
  pc.ondatachannel = () => {};
  const offer = await (await fetch('/offer')).text();
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  await pc.setLocalDescription(await pc.createAnswer());
  await post('/answer', pc.localDescription.sdp);
  // A report every 500 ms; statistics every 100 ms where the page counts the freezes itself.
  let tick = 0;
  let counting = false;
  setInterval(async () => {
    const due = tick++ % 5 === 0;
    if (!due && !counting) return;
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
      counting = s.freezeCount === undefined;
      if (counting) s = {...s, ...freezes_from_delays(s)};
      if (due) post('/stats', JSON.stringify({...s, ...presented.ours.figures()}));
    });
  }, 100);
})().catch((e) => post('/error', String(e)));

// As the viewer does: no jitter-buffer target where the engine has one, else the older hint.
function play_at_once(receiver) {
  if ('jitterBufferTarget' in receiver) receiver.jitterBufferTarget = 0; else receiver.playoutDelayHint = 0;
}

const presented = {ours: presentationWatch(), reference: presentationWatch()};

// An older engine (Qt 6.4's) counts no freezes. From its inter-frame delay sums between two
// reports 100 ms apart: k frames whose delays add up to T with squares adding up to Q have none
// longer than (T + sqrt((k - 1)(kQ - T^2))) / k. A freeze is a delay over 200 ms.
const delays = {previous: null, freezeCount: 0, totalFreezesDuration: 0, longestInterFrameDelay: 0};
function freezes_from_delays(s) {
  const p = delays.previous;
  const k = p ? s.framesDecoded - p.framesDecoded : 0;
  if (k > 0) {
    const sum = s.totalInterFrameDelay - p.totalInterFrameDelay;
    const squares = s.totalSquaredInterFrameDelay - p.totalSquaredInterFrameDelay;
    const longest = (sum + Math.sqrt(Math.max(0, (k - 1) * (k * squares - sum * sum)))) / k;
    delays.longestInterFrameDelay = Math.max(delays.longestInterFrameDelay, longest);
    if (longest > 0.2) { delays.freezeCount++; delays.totalFreezesDuration += longest; }
  }
  delays.previous = s;
  const {previous, ...counts} = delays;
  return {...counts, freezesFromDelays: true};
}

// The reference: a Chromium-to-Chromium H.264 call inside the same page, from a canvas. Its
// content costs the encoder what the stack's test stream costs (moving bands, and noise tiles
// that land somewhere new every frame), at the same size, rate and bitrate, so that both
// calls carry frames of about the same number of packets.
async function chromium_call(bitrate, width, height, fps) {
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  const ctx = canvas.getContext('2d');
  const noise = document.createElement('canvas');
  noise.width = 256; noise.height = 256;
  const pixels = noise.getContext('2d').createImageData(256, 256);
  for (let i = 0; i < pixels.data.length; i++) pixels.data[i] = i % 4 === 3 ? 255 : Math.random() * 256;
  noise.getContext('2d').putImageData(pixels, 0, 0);
  let n = 0;
  setInterval(() => {
    for (let x = 0; x < width; x += 64) {
      ctx.fillStyle = `hsl(${(x + n * 6) % 360}, 60%, 50%)`; ctx.fillRect(x, 0, 64, height);
    }
    for (let k = 0; k < 12 * width * height / (1280 * 720); k++) {
      ctx.drawImage(noise, Math.random() * 208, Math.random() * 208, 48, 48, Math.random() * (width - 48), Math.random() * (height - 48), 48, 48);
    }
    n++;
  }, 1000 / fps);
  const track = canvas.captureStream(fps).getVideoTracks()[0];
  track.contentHint = 'detail';
  // Like the main call: connections made before Chromium sees the namespace's network never connect.
  await network_ready();
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
  const transceiver = a.addTransceiver(track, {direction: 'sendonly', sendEncodings: [{maxBitrate: bitrate}]});
  transceiver.setCodecPreferences(RTCRtpSender.getCapabilities('video').codecs.filter(
      (c) => c.mimeType === 'video/H264' && /42e01f/.test(c.sdpFmtpLine) && /packetization-mode=1/.test(c.sdpFmtpLine)));
  b.ontrack = (e) => {
    play_at_once(e.receiver);
    const v = document.createElement('video');
    v.muted = true; v.autoplay = true; v.srcObject = new MediaStream([e.track]);
    document.body.appendChild(v); v.play();
    presented.reference.watch(v);
  };
  await a.setLocalDescription(); await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(); await a.setRemoteDescription(b.localDescription);
  // A loaded machine must not make the reference smaller than our stream.
  const parameters = transceiver.sender.getParameters();
  parameters.degradationPreference = 'maintain-resolution';
  await transceiver.sender.setParameters(parameters);
  setInterval(async () => {
    const report = await b.getStats();
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        const codec = report.get(s.codecId);
        post('/stats-reference', JSON.stringify({...s, ...presented.reference.figures(), mimeType: codec ? codec.mimeType : ''}));
      }
    });
  }, 500);
}
const query = new URLSearchParams(location.search);
const reference = query.get('reference');
if (reference) {
  chromium_call(Number(reference), Number(query.get('width')), Number(query.get('height')), Number(query.get('fps')))
      .catch((e) => post('/error', String(e)));
}
</script></body></html>)";


}  // namespace

Expected<std::vector<encoder::EncodedFrame>, std::string> encode_stream(std::uint32_t width, std::uint32_t height, int frames,
                                                                         std::uint32_t bitrate, int fps) {
  const auto start = Clock::now();
  auto encoder = encoder::ffmpeg::FfmpegEncoder::open("libx264", "", {.width = width, .height = height, .fps = static_cast<std::uint32_t>(fps), .bitrate_bps = bitrate, .gop = static_cast<std::uint32_t>(2 * fps)}, start);
  if (!encoder) return unexpected("libx264: " + encoder.error().text());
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
    auto encoded = (*encoder)->encode(picture, start + i * 1'000'000us / fps, false);
    if (!encoded) return unexpected("libx264: " + encoded.error().text());
    for (auto& f : *encoded) out.push_back(std::move(f));
  }
  auto rest = (*encoder)->poll_output();
  if (rest) for (auto& f : *rest) out.push_back(std::move(f));
  return out;
}

namespace {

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

}  // namespace

Expected<Outcome, std::string> stream_to_chromium(const Scenario& scenario) {
  using Failure = Unexpected<std::string>;
  auto fail = [](std::string why) { return Failure(std::move(why)); };
  if (scenario.frames.empty()) return fail("no frames to send");
  Outcome outcome;
  Namespaces ns;
  if (!ns.ok) return fail("cannot set up the network namespaces");
  const int udp = socket_in(ns.host, SOCK_DGRAM);
  const int tcp = socket_in(ns.host, SOCK_STREAM);
  if (udp < 0 || tcp < 0) return fail("cannot open sockets in the host namespace");
  auto local = inet("10.77.0.1", 0);
  if (::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail("cannot bind the UDP socket");
  socklen_t length = sizeof local;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &length);
  auto http_address = inet("10.77.0.1", 0);
  if (::bind(tcp, reinterpret_cast<sockaddr*>(&http_address), sizeof http_address) != 0) return fail("cannot bind the page's server");
  ::listen(tcp, 16);
  length = sizeof http_address;
  ::getsockname(tcp, reinterpret_cast<sockaddr*>(&http_address), &length);
  const SocketAddress local_addr = *rtc::SocketAddress::parse("10.77.0.1:" + std::to_string(ntohs(local.sin_port)));

  Stack stack(StackConfig{.crypto = *CryptoProvider::create(std::chrono::system_clock::now())}, Clock::now());
  if (scenario.desired_bitrate > 0) stack.bwe().set_desired_bitrate(scenario.desired_bitrate);
  stack.add_local_candidate(*Candidate::host(local_addr, Protocol::Udp));
  auto change = stack.sdp_api();
  const auto video = change.add_media_video_sendonly();
  change.add_channel({.label = "input"});
  auto offered = change.apply();
  const std::string offer = offered->first.text();
  std::optional<PendingOffer> pending(std::move(offered->second));

  // Declared before the browser, so removed after it has ended.
  const TempDir profile(std::filesystem::temp_directory_path() / ("zrm-chromium-" + std::to_string(getpid())));
  const auto start_path = scenario.reference_bitrate > 0 ? "/?reference=" + std::to_string(scenario.reference_bitrate) + "&width=" +
                                                                 std::to_string(scenario.width) + "&height=" + std::to_string(scenario.height) +
                                                                 "&fps=" + std::to_string(scenario.fps)
                                                           : "/";
  const auto url = "http://10.77.0.1:" + std::to_string(ntohs(http_address.sin_port)) + start_path;
  const Browser browser(ns.browser, url, profile.path, scenario.webengine_page, false);

  Http http(tcp);
  Impairment relay(udp, static_cast<std::uint32_t>(getpid()));
  relay.loss = scenario.loss;
  std::string page_error;
  std::optional<std::string> failure;
  bool connected = false;
  bool answered = false;
  std::string ice_states;
  int stun_in = 0, stun_out = 0, dtls_in = 0, dtls_out = 0, refused = 0;
  std::size_t next_frame = 0;
  Clock::time_point stream_start;
  const auto give_up = Clock::now() + 20s + std::chrono::microseconds(scenario.frames.back().pts_us);
  std::optional<Clock::time_point> done_at;
  auto drain = [&] {
    while (true) {
      auto output = stack.poll_output();
      if (!output) {
        failure = output.error();
        return;
      }
      if (auto* transmit = std::get_if<Transmit>(&*output)) {
        const auto kind = Stack::classify(transmit->bytes);
        stun_out += kind == DatagramKind::Stun;
        dtls_out += kind == DatagramKind::Dtls;
        relay.send(std::move(*transmit), Clock::now());
      } else if (auto* event = std::get_if<Event>(&*output)) {
        if (std::holds_alternative<EvConnected>(*event)) {
          connected = true;
          stream_start = Clock::now();
        }
        if (std::holds_alternative<EvKeyframeRequest>(*event)) ++outcome.keyframe_requests;
        if (const auto* ice = std::get_if<EvIceState>(&*event)) ice_states += " " + std::string(state_text(ice->state));
        if (const auto* estimate = std::get_if<EvEgressBitrateEstimate>(&*event); estimate && estimate->kind == EvEgressBitrateEstimate::Twcc)
          outcome.estimates.emplace_back(std::chrono::duration<double>(Clock::now() - stream_start).count(), estimate->bps);
      } else {
        return;
      }
    }
  };
  auto apply_answer = [&](const std::string& sdp) {
    if (!pending) return;
    auto answer = parse_answer(sdp);
    if (!answer) failure = "the page's answer: " + answer.error();
    else if (auto accepted = stack.accept_answer(std::move(*pending), *answer); !accepted) failure = accepted.error();
    pending.reset();
    answered = true;
  };
  while (!failure && Clock::now() < give_up && !(done_at && Clock::now() > *done_at)) {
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
        if (path == "/stats") outcome.stats = nlohmann::json::parse(body, nullptr, false);
        if (method == "GET" && path.substr(0, path.find('?')) == "/") return kPage;
        if (path == "/presentation.js") return read_text(presentation_script_path());
        if (path == "/offer") return offer;
        if (path == "/answer") apply_answer(body);
        if (path == "/stats-reference") outcome.reference_stats = nlohmann::json::parse(body, nullptr, false);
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
                            .source = *rtc::SocketAddress::parse(std::string(ip) + ":" + std::to_string(ntohs(from.sin_port))),
                            .destination = local_addr, .bytes = std::span(buffer, static_cast<std::size_t>(n))};
        const auto kind = Stack::classify(input.bytes);
        stun_in += kind == DatagramKind::Stun;
        dtls_in += kind == DatagramKind::Dtls;
        refused += !stack.accepts(input);
        if (stack.accepts(input)) {
          if (auto handled = stack.handle_input(input); !handled) failure = handled.error();
        }
      }
    }
    if (auto handled = stack.handle_timeout(Clock::now()); !handled) failure = handled.error();
    drain();
    if (connected && next_frame < scenario.frames.size() &&
        Clock::now() >= stream_start + scenario.frames[next_frame].pts_us * 1us) {
      auto* writer = stack.writer(video);
      if (writer == nullptr) return fail("the answer accepted no H.264 format");
      const auto& frame = scenario.frames[next_frame++];
      if (auto written = writer->write(108, std::chrono::system_clock::now(), static_cast<std::uint32_t>(frame.pts_us * 9 / 100), frame.data);
          !written)
        failure = written.error();
      drain();
      if (next_frame == scenario.frames.size()) done_at = Clock::now() + 1500ms;
    }
  }
  outcome.frames_sent = next_frame;
  ::close(udp);
  ::close(tcp);
  if (failure) return fail(*failure);
  if (!page_error.empty()) return fail("the page: " + page_error);
  if (!connected)
    return fail(std::string("no connection (answer ") + (answered ? "applied" : "never came") + ", ICE states:" + ice_states +
                ", STUN in/out " + std::to_string(stun_in) + "/" + std::to_string(stun_out) + ", DTLS in/out " + std::to_string(dtls_in) +
                "/" + std::to_string(dtls_out) + ", not accepted " + std::to_string(refused) + "); the browser said: " + browser.said());
  if (next_frame != scenario.frames.size()) return fail("the stream did not finish in time");
  if (!outcome.stats.is_object()) return fail("no statistics from the page");
  const auto& stats = outcome.stats;
  const std::string counted = stats.value("freezesFromDelays", false)
                                  ? "; from inter-frame delays, none longer than " +
                                        std::to_string(std::lround(1000 * stats.value("longestInterFrameDelay", 0.0))) + " ms"
                                  : "";
  std::printf("%s: frames sent %zu, decoded %d, freezes %d (%.3f s%s), jitter buffer %.1f ms per frame, NACKs %d, PLIs %d, FIRs %d\n",
              scenario.webengine_page.empty() ? "Chromium" : "Qt WebEngine", outcome.frames_sent, stats.value("framesDecoded", 0),
              stats.value("freezeCount", 0), stats.value("totalFreezesDuration", 0.0), counted.c_str(), jitter_buffer_ms(stats), stats.value("nackCount", 0),
              stats.value("pliCount", 0), stats.value("firCount", 0));
  return outcome;
}

double Outcome::estimate_at(double seconds) const {
  double value = 0;
  for (const auto& [at, bps] : estimates) {
    if (at <= seconds) value = bps;
  }
  return value;
}

double Outcome::lowest_between(double from, double to) const {
  double low = 1e12;
  for (const auto& [at, bps] : estimates) {
    if (at >= from && at <= to) low = std::min(low, bps);
  }
  return low;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double jitter_buffer_ms(const nlohmann::json& stats) {
  return 1000.0 * stats.value("jitterBufferDelay", 0.0) / std::max(1, stats.value("jitterBufferEmittedCount", 1));
}

}  // namespace ovindra::rtc::interop
