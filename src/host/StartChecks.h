#pragma once
// Checks the launcher makes before the first frame on what the build settings and the command
// line name: CDN and configuration addresses, the CA bundle, the data folder. Each returns the
// fault in the words shown to the user, or nothing when the value is fine. The launcher refuses
// to start (exit status 1) on a fault: the layer itself would only show its network-error panel
// for ever.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tevo::engine {
class BuildSettings;
}

namespace tevo::host {

// The address settings of `settings` that are set: "devCdnUrl" must be an absolute http or https
// address ending in "/" (the layer appends folder names to it); "configHost" an absolute http or
// https address (the layer adds its own "/").
std::optional<std::string> CheckAddressSettings(const engine::BuildSettings& settings);
// One CDN address, named `what` in the message.
std::optional<std::string> CheckCdnAddress(std::string_view what, std::string_view address);
// The CA bundle of the build setting "caBundle", when set: a readable file with a PEM certificate.
std::optional<std::string> CheckCaBundle(const engine::BuildSettings& settings);
// The data folder `folder` (--data): a folder, or a path that can become one (what exists of it
// is folders). A file there would only hold the update for ever.
std::optional<std::string> CheckDataFolder(const std::filesystem::path& folder);

}  // namespace tevo::host
