#pragma once
// The engine's command-line switches: what the user put in QTWEBENGINE_CHROMIUM_FLAGS, with the
// program's own added.

#include <span>
#include <string>
#include <string_view>

namespace ovindra::shell::qt {

// The user's switches, then each of the program's that the user did not set. The lists of
// --enable-features and --disable-features are joined into one switch each (the engine keeps only
// the last of a name), and a feature the user enables is not disabled. The user's remote-debugging
// switches are dropped: they would let another local program drive the pages and so every command.
std::string merge_engine_switches(std::string_view user, std::span<const std::string> ours);

}  // namespace ovindra::shell::qt
