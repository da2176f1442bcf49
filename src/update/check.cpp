#include "update/check.hpp"

#include "update/manifest.hpp"

namespace ovindra::update {

boost::asio::awaitable<Expected<UpdateStatus, std::string>> run_check(HttpsClient& client,
                                                                       UpdateCheckConfig config,
                                                                       std::string current_version) {
  auto response = co_await client.get(config.manifest_url, manifest_size_limit);
  if (!response) {
    if (response.error().kind == HttpsFailure::Kind::BodyTooLarge)
      co_return unexpected(std::string("the manifest is too large"));
    co_return unexpected(response.error().text);
  }
  if (response->status < 200 || response->status > 299) co_return unexpected("HTTP " + status_text(response->status));
  co_return evaluate_manifest(response->body, current_version, config.now_ms(), config.update_domain);
}

}  // namespace ovindra::update
