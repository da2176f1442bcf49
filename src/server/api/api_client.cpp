#include "server/api/api_client.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "utils/logging/log.hpp"
#include "utils/tls/client.hpp"

namespace ovindra::server::api {

namespace asio = boost::asio;
using boost::beast::http::verb;

namespace {

// A 2xx whose body is not the record is a network failure, so that callers retry it later.
template <class Record>
ApiResult<Record> decode(const ApiResult<std::string>& body) {
  if (!body) return unexpected(body.error());
  auto record = Record::read(*body);
  if (!record) return unexpected(ApiError::from_request_error("the reply is not the expected record: " + record.error()));
  return std::move(record).value();
}

}  // namespace

ApiResult<std::shared_ptr<ApiClient>> ApiClient::create(std::string api_base, const std::string& client_version,
                                                        ApiLimits limits) {
  if (api_base.starts_with("https:")) {
    if (auto tls = utils::tls::client_context(); !tls)
      return unexpected(ApiError::from_request_error("TLS is unavailable: " + tls.error()));
  }
  utils::http::ClientConfig config;
  config.user_agent = "Zelvora/" + client_version + " (linux)";
  config.total_timeout = limits.request;
  config.connect_timeout = limits.connect;
  return std::shared_ptr<ApiClient>(
      new ApiClient(std::move(api_base), std::make_shared<utils::http::Client>(std::move(config))));
}

asio::awaitable<ApiResult<std::string>> ApiClient::read_response(utils::http::Request request) {
  // Made apart from the co_await: g++ 12 destroys by-value arguments of a coroutine called inside one twice.
  auto sending = http_->send(std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return unexpected(ApiError::from_request_error(std::move(reply).error()));
  if (reply->status >= 200 && reply->status <= 299) {
    if (!reply->body) co_return unexpected(ApiError::from_request_error(std::move(reply->body).error()));
    co_return std::move(*reply->body);
  }
  ApiError::Http http;
  http.status = static_cast<std::uint16_t>(reply->status);
  if (reply->retry_after) http.retry_after_s = retry_after_seconds(*reply->retry_after);
  auto code = reply->body ? error_code(*reply->body) : std::nullopt;
  // The code is the server's text: kept printable so that it cannot forge a log record.
  http.code = code ? utils::logging::untrusted(*code) : "http_" + std::to_string(reply->status);
  co_return unexpected(ApiError{std::move(http)});
}

asio::awaitable<ApiResult<RegisterResponse>> ApiClient::register_device(RegisterRequest request) {
  auto reading = read_response({verb::post, api_base_ + "/devices/register", std::nullopt, to_body(request)});
  auto body = co_await std::move(reading);
  co_return decode<RegisterResponse>(body);
}

asio::awaitable<ApiResult<TokenResponse>> ApiClient::refresh(std::string refresh_token) {
  auto reading = read_response({verb::post, api_base_ + "/auth/refresh", std::nullopt, refresh_body(refresh_token)});
  auto body = co_await std::move(reading);
  co_return decode<TokenResponse>(body);
}

asio::awaitable<ApiResult<void>> ApiClient::update_device_settings(std::string access_token, bool allow_incoming) {
  auto reading = read_response(
      {verb::put, api_base_ + "/devices/me/settings", std::move(access_token), device_settings_body(allow_incoming)});
  auto body = co_await std::move(reading);
  if (!body) co_return unexpected(std::move(body).error());
  co_return ApiResult<void>();
}

asio::awaitable<ApiResult<IceServerList>> ApiClient::ice_servers(std::string access_token, std::string session_id) {
  const std::string query = boost::urls::encode(session_id, boost::urls::unreserved_chars);
  auto reading = read_response(
      {verb::get, api_base_ + "/ice-servers?session_id=" + query, std::move(access_token), std::nullopt});
  auto body = co_await std::move(reading);
  co_return decode<IceServerList>(body);
}

}  // namespace ovindra::server::api
