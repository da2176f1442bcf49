#include "integration/turn/lab.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

extern char** environ;

namespace ovindra::webrtc::turn::lab {
namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Waits until the server accepts TCP on its port, from the calling thread's namespace.
bool wait_until_listening(const std::string& ip, unsigned short port) {
  namespace asio = boost::asio;
  asio::io_context io;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(ip), port);
  for (int attempt = 0; attempt < 100; ++attempt) {
    asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(endpoint, error);
    if (!error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

bool run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = c_argv(argv);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Network::Network() {
  const auto tag = "zt" + std::to_string(getpid());
  server_ = tag + "s";
  client_ = tag + "c";
  original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ok_ = original_ >= 0 && run({"ip", "netns", "add", server_}) && run({"ip", "netns", "add", client_}) &&
        run({"ip", "link", "add", tag + "a", "netns", server_, "type", "veth", "peer", "name", tag + "b", "netns",
             client_}) &&
        run({"ip", "-n", server_, "addr", "add", std::string(kServerIp) + "/24", "dev", tag + "a"}) &&
        run({"ip", "-n", client_, "addr", "add", std::string(kClientIp) + "/24", "dev", tag + "b"}) &&
        run({"ip", "-n", server_, "link", "set", tag + "a", "up"}) &&
        run({"ip", "-n", client_, "link", "set", tag + "b", "up"}) &&
        run({"ip", "-n", server_, "link", "set", "lo", "up"}) && run({"ip", "-n", client_, "link", "set", "lo", "up"});
}

Network::~Network() {
  if (original_ >= 0) {
    setns(original_, CLONE_NEWNET);
    close(original_);
  }
  run({"ip", "netns", "del", server_});
  run({"ip", "netns", "del", client_});
}

bool Network::enter_client() {
  const auto path = "/run/netns/" + client_;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

Credentials rest_credentials(const std::string& secret, long valid_for_s) {
  const auto username = std::to_string(std::time(nullptr) + valid_for_s) + ":zelvora";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest, &size);
  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                                          static_cast<int>(size))));
  return {username, encoded};
}

bool make_certificate(const std::filesystem::path& dir, const std::string& name, const std::string& ip) {
  return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", (dir / (name + "-key.pem")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "1",
              "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:" + ip});
}

Coturn::Coturn(const Network& network, const std::filesystem::path& dir, CoturnOptions options)
    : dir_(dir), options_(options) {
  if (!network.ok() || !make_certificate(dir, "cert", kServerIp)) return;
  std::vector<std::string> argv = {
      "/usr/bin/turnserver", "-n", "--no-cli", "--listening-ip", kServerIp, "--relay-ip", kServerIp,
      "--listening-port", std::to_string(kPort), "--tls-listening-port", std::to_string(kTlsPort), "--no-dtls",
      "--cert", (dir / "cert.pem").string(), "--pkey", (dir / "cert-key.pem").string(), "--realm", kRealm,
      "--stale-nonce=" + std::to_string(options.stale_nonce_s), "--min-port", "50000", "--max-port", "50999",
      "--relay-threads", "1", "--fingerprint", "--no-multicast-peers", "--userdb", (dir / "turndb").string(),
      "--pidfile", (dir / "turn.pid").string(), "--log-file", (dir / "turn.log").string(), "--simple-log",
      "--no-stdout-log"};
  if (options.credentials == CoturnOptions::Credentials::StaticUser) {
    argv.insert(argv.end(), {"--lt-cred-mech", "--user", std::string(kStaticUser) + ":" + kStaticPassword});
  } else {
    argv.insert(argv.end(), {"--use-auth-secret", "--static-auth-secret", kRestSecret});
  }
  auto args = c_argv(argv);
  const auto ns_path = "/run/netns/" + network.server_namespace();
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (options.cpu >= 0) CPU_SET(options.cpu, &cpus);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only system calls from here: this is a copy of a possibly threaded process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    const int fd = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(126);
    if (options.cpu >= 0) sched_setaffinity(0, sizeof cpus, &cpus);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);  // its log file has everything
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  // Ready once both TCP listeners accept; checked from inside the server's namespace.
  const int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int server_ns = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
  bool listening = false;
  if (server_ns >= 0 && setns(server_ns, CLONE_NEWNET) == 0) {
    listening = wait_until_listening(kServerIp, kPort) && wait_until_listening(kServerIp, kTlsPort);
    setns(original, CLONE_NEWNET);
  }
  if (server_ns >= 0) close(server_ns);
  if (original >= 0) close(original);
  if (!listening) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

Coturn::~Coturn() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

Credentials Coturn::credentials() const {
  if (options_.credentials == CoturnOptions::Credentials::StaticUser) return {kStaticUser, kStaticPassword};
  return rest_credentials(kRestSecret, 3600);
}

std::string Coturn::log() const {
  std::ifstream file(dir_ / "turn.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvora-turn-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace ovindra::webrtc::turn::lab
