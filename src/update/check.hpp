#pragma once
// One update check: fetch the manifest over HTTPS and evaluate it.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "update/update_service.hpp"
#include "utils/http/client.hpp"

namespace ovindra::update {

// The update check's client: the process's TLS trust, the check's user agent and time-out for
// each request as a whole, the manifest's size cap, and no connection kept between checks
// hours apart. Fails with the TLS library's text when TLS cannot be set up.
Expected<std::shared_ptr<utils::http::Client>, std::string> make_check_client(const UpdateCheckConfig& config);

// The new status, or the failure's text ("HTTP 404 Not Found", "the manifest is too large", …).
boost::asio::awaitable<Expected<UpdateStatus, std::string>> run_check(utils::http::Client& client,
                                                                      UpdateCheckConfig config,
                                                                      std::string current_version);

}  // namespace ovindra::update
