#pragma once
// The rendezvous server's HTTPS API under "<server>/api/v1": registration, token refresh, the
// device settings and a session's ICE servers. One client per server address; it logs nothing.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "server/api/api_error.hpp"
#include "server/api/api_records.hpp"
#include "base/expected.hpp"
#include "utils/http/client.hpp"

namespace ovindra::server::api {

template <class T>
using ApiResult = Expected<T, ApiError>;

struct ApiLimits {
  std::chrono::steady_clock::duration request = std::chrono::seconds(15);
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
};

class ApiClient {
 public:
  // The user agent is "Zelvora/<client version> (linux)".
  static ApiResult<std::shared_ptr<ApiClient>> create(std::string api_base, const std::string& client_version,
                                                      ApiLimits limits = {});

  boost::asio::awaitable<ApiResult<RegisterResponse>> register_device(RegisterRequest request);
  boost::asio::awaitable<ApiResult<TokenResponse>> refresh(std::string refresh_token);
  boost::asio::awaitable<ApiResult<void>> update_device_settings(std::string access_token, bool allow_incoming);
  boost::asio::awaitable<ApiResult<IceServerList>> ice_servers(std::string access_token, std::string session_id);

  const std::string& api_base() const { return api_base_; }

 private:
  ApiClient(std::string api_base, std::shared_ptr<utils::http::Client> http)
      : api_base_(std::move(api_base)), http_(std::move(http)) {}

  // A 2xx reply with its body, or the error every other outcome is.
  boost::asio::awaitable<ApiResult<std::string>> read_response(utils::http::Request request);

  std::string api_base_;
  std::shared_ptr<utils::http::Client> http_;
};

}  // namespace ovindra::server::api
