#pragma once
// A private network for TURN tests: a "server" and a "client" network namespace joined by a
// veth pair, with the public addresses 192.0.0.1 and 192.0.0.2, and coturn started in the server
// namespace. Everything is named after this process and removed again.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovindra::webrtc::turn::lab {

inline constexpr const char* kServerIp = "192.0.0.1";
inline constexpr const char* kClientIp = "192.0.0.2";

// Runs a program (no shell) and waits; true when it exited with 0.
bool run(const std::vector<std::string>& argv);

class Network {
 public:
  Network();
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  bool ok() const { return ok_; }
  const std::string& server_namespace() const { return server_; }
  // Moves the calling thread into the client namespace; sockets it opens from then on live there.
  bool enter_client();

 private:
  std::string server_;
  std::string client_;
  int original_ = -1;
  bool ok_ = false;
};

struct CoturnOptions {
  enum class Credentials { StaticUser, RestSecret } credentials = Credentials::StaticUser;
  int stale_nonce_s = 600;
  int cpu = -1;  // pin the server to this CPU, when set
};

inline constexpr const char* kRealm = "zelvora.test";
inline constexpr const char* kStaticUser = "alice";
inline constexpr const char* kStaticPassword = "turn-test-password";
inline constexpr const char* kRestSecret = "turn-test-rest-secret";
inline constexpr unsigned short kPort = 3478;
inline constexpr unsigned short kTlsPort = 5349;

struct Credentials {
  std::string username;
  std::string password;
};

// "expiry:name" and base64(HMAC-SHA1(secret, username)), the TURN REST convention.
Credentials rest_credentials(const std::string& secret, long valid_for_s);

class Coturn {
 public:
  // The certificate of its TLS listener is made for 192.0.0.1 in `dir`, and is its own authority.
  Coturn(const Network& network, const std::filesystem::path& dir, CoturnOptions options);
  ~Coturn();
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  bool ok() const { return pid_ > 0; }
  Credentials credentials() const;
  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  std::string log() const;

 private:
  std::filesystem::path dir_;
  CoturnOptions options_;
  pid_t pid_ = -1;
};

// Makes a self-signed certificate for the IP address; false when openssl failed.
bool make_certificate(const std::filesystem::path& dir, const std::string& name, const std::string& ip);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ovindra::webrtc::turn::lab
