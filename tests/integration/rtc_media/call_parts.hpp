#pragma once
// The parts of a browser call in network namespaces of the test's own: the two namespaces, the
// page's browser (headless Chromium or Qt WebEngine) in one of them, and a small HTTP server for
// the page. Shared by the stack's browser calls and the viewer page's test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace ovindra::rtc::interop {

inline int run(const std::string& command) { return std::system(command.c_str()); }

// A socket made inside a namespace stays in it.
inline int socket_in(const std::string& ns, int type) {
  int fd = -1;
  std::thread([&] {
    const int net = ::open(("/run/netns/" + ns).c_str(), O_RDONLY);
    if (net >= 0 && setns(net, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, type, 0);
    if (net >= 0) ::close(net);
  }).join();
  return fd;
}

inline sockaddr_in inet(const std::string& ip, std::uint16_t port) {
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

// The page's browser in the viewer namespace. The child process's own group holds it with
// everything it starts (xvfb-run's X server, Qt WebEngine's processes), and goes with it.
class Browser {
 public:
  Browser(const std::string& ns, const std::string& url, const std::filesystem::path& profile, const std::string& webengine_page,
          bool large)
      : process_(argv(ns, url, profile, webengine_page, large), environment(webengine_page)) {}
  std::string said() const { return process_.output() + process_.errors(); }

 private:
  // A large window shows a whole page as a person sees it; the driver's own page needs none.
  static std::vector<std::string> argv(const std::string& ns, const std::string& url, const std::filesystem::path& profile,
                                       const std::string& webengine_page, bool large) {
    // No setsid: the child leads its group already, so setsid would fork and take the browser
    // out of the group that ends with the child.
    std::vector<std::string> out = {"ip", "netns", "exec", ns};
    if (!webengine_page.empty()) {
      for (const auto* part : {"xvfb-run", "-a", webengine_page.c_str(), "--alone"}) out.emplace_back(part);
      if (large) out.emplace_back("--size=1280x720");
      out.push_back(url);
      return out;
    }
    for (const auto* part : {"chromium", "--headless=new", "--disable-gpu", "--no-first-run", "--autoplay-policy=no-user-gesture-required"})
      out.emplace_back(part);
    if (large) out.emplace_back("--window-size=1280,720");
    out.push_back("--user-data-dir=" + profile.string());
    for (const auto& flag : chromium_flags()) out.push_back(flag);
    out.push_back(url);
    return out;
  }
  static std::map<std::string, std::string> environment(const std::string& webengine_page) {
    if (webengine_page.empty()) return {};
    std::string flags;
    for (const auto& flag : chromium_flags()) flags += (flags.empty() ? "" : " ") + flag;
    return {{"QTWEBENGINE_CHROMIUM_FLAGS", flags}};
  }
  static std::vector<std::string> chromium_flags() {
    std::vector<std::string> flags;
    // Chromium refuses to run as root inside its sandbox.
    if (geteuid() == 0) flags.emplace_back("--no-sandbox");
    // Chromium's mDNS responder does not always start in a fresh namespace, and without it no
    // host candidate is used at all. The page sends no candidates anyway: the stack learns the
    // browser's address from its checks, as with the viewer.
    flags.emplace_back("--disable-features=WebRtcHideLocalIpsWithMdns");
    return flags;
  }

  test::ChildProcess process_;
};

struct TempDir {
  explicit TempDir(std::filesystem::path p) : path(std::move(p)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// Module scripts load only with a script type.
inline std::string content_type(const std::string& path) {
  const auto extension = std::filesystem::path(path.substr(0, path.find('?'))).extension();
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".woff2") return "font/woff2";
  return "text/html";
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
      // A connection the browser opened ahead and left idle must not hold up the stack.
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, data.empty() ? 100 : 2000) <= 0) break;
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
    // Nothing asked: answering would pair the reply with the browser's next request.
    if (data.find("\r\n\r\n") == std::string::npos) {
      ::close(client);
      return;
    }
    const auto end = data.find("\r\n\r\n");
    const auto first_space = data.find(' ');
    const auto method = data.substr(0, first_space);
    const auto path = data.substr(first_space + 1, data.find(' ', first_space + 1) - first_space - 1);
    const auto body = end == std::string::npos ? std::string() : data.substr(end + 4);
    const std::string content = reply(method, path, body);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type(path) + "\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(content.size()) + "\r\n\r\n" + content;
    (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(client);
  }

 private:
  int fd_;
};


}  // namespace ovindra::rtc::interop
