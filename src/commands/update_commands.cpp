#include "commands/update_commands.hpp"

#include <boost/url/parse.hpp>

namespace ovindra::commands {

update::UpdateStatus get_update_status(const update::UpdateService& updates) { return updates.status(); }

void check_for_updates(update::UpdateService& updates) { updates.request_check(); }

Result<void> open_update_download(ovindra::base::AppHandle& app, const update::UpdateService& updates) {
  const auto url = updates.status().url;
  if (!url) return unexpected(ovindra::base::AppError::validation("noUpdate", "No download link is known yet"));
  // The check admits only https links; a link from anywhere else is still not handed to the opener.
  auto parsed = boost::urls::parse_uri(*url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https)
    return unexpected(ovindra::base::AppError::platform("cannot open the download page: the link does not use https"));
  if (auto opened = app.open_url(*url); !opened)
    return unexpected(ovindra::base::AppError::platform("cannot open the download page: " + opened.error()));
  return {};
}

}  // namespace ovindra::commands
