#pragma once
// A certificate authority made by a test: its certificate goes into a file that the program is
// told to trust through SSL_CERT_FILE, and it signs a server certificate for localhost and
// 127.0.0.1. Verification is never switched off.

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace ovindra::testing {

class TestCa {
 public:
  explicit TestCa(const std::string& name = "Zelvora Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate as PEM.
  void write_certificate(const std::filesystem::path& file) const;
  // Installs a fresh server certificate for localhost, 127.0.0.1 and `address` with its key.
  void serve_with(boost::asio::ssl::context& context, const std::string& address = "127.0.0.1") const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace ovindra::testing
