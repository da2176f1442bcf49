#pragma once
// One update check: fetch the manifest over HTTPS and evaluate it.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "update/https_client.hpp"
#include "update/update_service.hpp"

namespace ovindra::update {

// The new status, or the failure's text ("HTTP 404 Not Found", "the manifest is too large", …).
boost::asio::awaitable<Expected<UpdateStatus, std::string>> run_check(HttpsClient& client, UpdateCheckConfig config,
                                                                      std::string current_version);

}  // namespace ovindra::update
