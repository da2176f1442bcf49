#pragma once
// The start-up sequence's part of the rendezvous service: the stored login of this data folder,
// the Remote ID it holds for the configured server, and the service wired to the layers above it.

#include <filesystem>
#include <memory>

#include "base/app_handle.hpp"
#include "device/identity.hpp"
#include "server/credentials/credential_store.hpp"
#include "server/server_service.hpp"
#include "state/app_state.hpp"

namespace ovindra::app {

std::shared_ptr<server::credentials::CredentialStore> open_credential_store(const std::filesystem::path& data_dir);

// Takes the Remote ID of the stored login for the configured server, before anything shows it.
// The login is read on the blocking pool and waited for at most a few seconds: a keyring that
// prompts or does not answer must not hold the window. A login not read in time, or unreadable,
// is logged and costs nothing else: the identity keeps the Remote ID it has, and the server
// connection reads the login again.
void adopt_stored_remote_id(base::AppHandle& app, std::shared_ptr<server::credentials::CredentialStore> store,
                            const std::string& server_url, device::DeviceIdentity& identity,
                            const std::filesystem::path& data_dir);

// A request the server announces starts the host's approval flow; a changed Remote ID renews the
// LAN advertisement and the tray tooltip.
std::shared_ptr<server::ServerService> make_server_service(base::AppHandle& app, std::shared_ptr<state::AppState> state,
                                                           std::shared_ptr<server::credentials::CredentialStore> store);

}  // namespace ovindra::app
