/*
 * Runs a page against a separate host program, with the test as the go-between. call_host_session
 * prepares the namespaces and a thread, on which run starts the program, waits for its listening
 * event, connects to the reported port and opens the browser. From then on one loop carries the
 * traffic: framed messages from the LAN socket go to on_signal, lines of the program's output to
 * on_host_event, and on_tick gets a sender for each of the two. Reads from both are non-blocking,
 * so the same thread can also serve the page's requests.
 */
#include "integration/ui_viewer/host_session_call.hpp"

#include <sys/wait.h>

#include <optional>

#include "integration/rtc_media/call_parts.hpp"

namespace ovindra::rtc::interop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A program with a pipe to its standard input and one from its standard output, read without
// waiting, line by line. It runs as the leader of its own process group, ended as a whole.
class LineProgram {
 public:
  explicit LineProgram(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // With 0 and 1 duplicated, the originals must go: a copy of in[1] left open in the child
      // would keep its own standard input from ever reaching end of file.
      for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    ::fcntl(from_, F_SETFL, O_NONBLOCK);
  }
  // Ends the program in steps: its input is closed, the group gets SIGTERM, the program has up to
  // 5 seconds (50 times 100 ms) to exit, and SIGKILL takes what remains of the group. The negative
  // pid addresses the group, which takes in children the program started and left there.
  ~LineProgram() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void send(const Json& line) {
    const auto text = line.dump() + "\n";
    (void)!::write(to_, text.data(), text.size());
  }
  // The lines that have come since the last call.
  std::vector<Json> lines() {
    char chunk[65536];
    for (ssize_t n; (n = ::read(from_, chunk, sizeof chunk)) > 0;) buffer_.append(chunk, static_cast<std::size_t>(n));
    std::vector<Json> out;
    // A read can stop in the middle of a line; that rest stays in buffer_ until a later call
    // brings its newline. Parsing with false reports bad text without throwing, and complete lines
    // that are not JSON objects are dropped.
    for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos; buffer_.erase(0, end + 1)) {
      auto line = Json::parse(buffer_.substr(0, end), nullptr, false);
      if (line.is_object()) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// The viewer's end of the LAN connection: frames of a 4-byte big-endian length and one JSON
// message.
class LanSignal {
 public:
  // Takes over the descriptor and closes it in the end. The socket should be connected already, as
  // a non-blocking connect could return before the connection stands.
  explicit LanSignal(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, O_NONBLOCK); }
  ~LanSignal() { ::close(fd_); }
  void send(const Json& message) {
    const auto text = message.dump();
    // The length leaves out the prefix itself: a message of 300 bytes is preceded by 00 00 01 2C.
    const std::uint32_t length = htonl(static_cast<std::uint32_t>(text.size()));
    std::string frame(reinterpret_cast<const char*>(&length), 4);
    frame += text;
    // A non-blocking send may take just part of the frame, so each round goes on from the first
    // byte not yet taken. MSG_NOSIGNAL makes a write to a closed connection an error instead of a
    // SIGPIPE that would end the test.
    for (std::size_t sent = 0; sent < frame.size();) {
      const auto n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        pollfd watch{fd_, POLLOUT, 0};
        if (::poll(&watch, 1, 1000) <= 0) return;
        continue;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  std::vector<Json> messages() {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) buffer_.append(chunk, static_cast<std::size_t>(n));
    std::vector<Json> out;
    while (buffer_.size() >= 4) {
      std::uint32_t length;
      std::memcpy(&length, buffer_.data(), 4);
      length = ntohl(length);
      // TCP keeps no message borders. With 10 bytes buffered and a length of 8 the frame needs 12,
      // so it stays for the next call; two whole frames from one read come out together.
      if (buffer_.size() < 4 + length) break;
      out.push_back(Json::parse(buffer_.substr(4, length), nullptr, false));
      buffer_.erase(0, 4 + length);
    }
    return out;
  }

 private:
  int fd_;
  std::string buffer_;
};

// Everything of the test's side runs on one thread inside the host namespace: the LAN
// connection and the page's server are made there.
Expected<void, std::string> run(PageHost& page, const std::string& host_program, const std::string& webengine_page, const Namespaces& ns) {
  const int net = ::open(("/run/netns/" + ns.host).c_str(), O_RDONLY);
  const bool entered = net >= 0 && setns(net, CLONE_NEWNET) == 0;
  if (net >= 0) ::close(net);
  if (!entered) return unexpected(std::string("cannot enter the host namespace"));

  const TempDir logs(std::filesystem::temp_directory_path() / ("zuv-host-logs-" + std::to_string(getpid())));
  std::filesystem::create_directories(logs.path);
  LineProgram host({"env", "OVINDRA_FORCE_SOFTWARE_ENCODER=1", host_program, "--listen", "10.77.0.1", "--log-dir", logs.path.string()});
  if (!host.started()) return unexpected(std::string("cannot start the host program"));
  std::optional<int> port;
  // The port is known once the program reports it, so its output is read every 20 ms for up to 20
  // seconds. Other events that come meanwhile go to the page host and are not lost.
  for (const auto deadline = Clock::now() + 20s; !port && Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    for (const auto& line : host.lines()) {
      if (line.value("event", "") == "listening") port = line.value("port", 0);
      else page.on_host_event(line);
    }
  }
  if (!port) return unexpected(std::string("the host program does not listen"));

  const int lan = ::socket(AF_INET, SOCK_STREAM, 0);
  const auto host_address = inet("10.77.0.1", static_cast<std::uint16_t>(*port));
  if (lan < 0 || ::connect(lan, reinterpret_cast<const sockaddr*>(&host_address), sizeof host_address) != 0)
    return unexpected(std::string("cannot reach the host's listener"));
  LanSignal signal(lan);
  const PageHost::Send send_signal = [&](const Json& message) { signal.send(message); };
  const PageHost::Send send_command = [&](const Json& command) { host.send(command); };

  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  auto address = inet("10.77.0.1", 0);
  socklen_t length = sizeof address;
  if (tcp < 0 || ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(tcp, 16) != 0 ||
      ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return unexpected(std::string("cannot open the page's server"));
  Http http(tcp);
  const TempDir profile(std::filesystem::temp_directory_path() / ("zuv-browser-" + std::to_string(getpid())));
  const auto url = "http://10.77.0.1:" + std::to_string(ntohs(address.sin_port)) + page.start_path();
  const Browser browser(ns.browser, url, profile.path, webengine_page, true);

  for (const auto give_up = Clock::now() + 60s; !page.finished() && Clock::now() < give_up;) {
    for (const auto& message : signal.messages()) page.on_signal(message);
    for (const auto& line : host.lines()) page.on_host_event(line);
    page.on_tick(Clock::now(), send_signal, send_command);
    pollfd watch{tcp, POLLIN, 0};
    // Waits up to 5 ms for a page request, which also sets how often the LAN socket and the
    // program's output are looked at when the page is quiet.
    if (::poll(&watch, 1, 5) > 0) http.serve([&](const std::string& method, const std::string& path, const std::string& body) {
      return page.serve(method, path, body, send_signal);
    });
  }
  ::close(tcp);
  if (!page.finished()) return unexpected("the page did not finish in time; the browser said: " + browser.said());
  return {};
}

}  // namespace

Expected<void, std::string> call_host_session(PageHost& page, const std::string& host_program, const std::string& webengine_page) {
  Namespaces ns;
  if (!ns.ok) return unexpected(std::string("cannot set up the network namespaces"));
  // The host's side gathers its addresses from a network with a route, as a desktop has.
  if (std::system(("ip -n " + ns.host + " route add default via 10.77.0.2").c_str()) != 0)
    return unexpected(std::string("cannot route the host namespace"));
  std::optional<Expected<void, std::string>> outcome;
  // run switches the namespace of this new thread alone, so the caller keeps its own. outcome is
  // filled by the time join returns.
  std::thread([&] { outcome = run(page, host_program, webengine_page, ns); }).join();
  return std::move(*outcome);
}

}  // namespace ovindra::rtc::interop
