#include "update/check.hpp"

#include <boost/beast/http/status.hpp>

#include "update/manifest.hpp"
#include "utils/tls/client.hpp"

namespace ovindra::update {

namespace {

// "404 Not Found": the number and, when the status is a standard one, its reason phrase.
std::string status_text(unsigned status) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  if (reason == "<unknown-status>") return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

}  // namespace

Expected<std::shared_ptr<utils::http::Client>, std::string> make_check_client(const UpdateCheckConfig& config) {
  if (auto tls = utils::tls::client_context(); !tls) return unexpected(tls.error());
  utils::http::ClientConfig client;
  client.user_agent = config.user_agent;
  client.total_timeout = config.timeout;
  client.connect_timeout = config.timeout;  // connecting counts against the request's own limit only
  client.body_limit = manifest_size_limit;
  client.idle_connections = 0;
  return std::make_shared<utils::http::Client>(std::move(client));
}

boost::asio::awaitable<Expected<UpdateStatus, std::string>> run_check(utils::http::Client& client,
                                                                       UpdateCheckConfig config,
                                                                       std::string current_version) {
  // Made apart from the co_await: g++ 12 destroys by-value arguments of a coroutine called inside one twice.
  auto sending = client.send({.url = config.manifest_url});
  auto reply = co_await std::move(sending);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->status < 200 || reply->status > 299) co_return unexpected("HTTP " + status_text(reply->status));
  if (!reply->body) {
    if (reply->body.error() == utils::http::kBodyTooLarge) co_return unexpected(std::string("the manifest is too large"));
    co_return unexpected(std::move(reply->body).error());
  }
  co_return evaluate_manifest(*reply->body, current_version, config.now_ms(), config.update_domain);
}

}  // namespace ovindra::update
