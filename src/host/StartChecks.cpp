/*
 * Tests start-up values and words the first fault found as a sentence for the user; an empty
 * optional means the value passed. Both address checks take the reason from AddressFault and add
 * where the address came from. The CA bundle and data folder checks read the file system but
 * create nothing. The checks share no state.
 */
#include "host/StartChecks.h"

#include "engine/BuildSettings.h"
#include "engine/FileSystem.h"

namespace tevo::host {
namespace {

// The address settings and whether each must end in "/".
struct AddressSetting {
  const char* key;
  bool folder;  // the layer appends names to it, so it must end in "/"
};
constexpr AddressSetting kAddressSettings[] = {
    {"devCdnUrl", true},
    {"configHost", false},
};

// What is wrong with `address` as an absolute http or https address, or an empty text.
std::string AddressFault(std::string_view address, bool folder) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "it is not an absolute address (http://HOST/...)";
  std::string name(address.substr(0, scheme));
  // Lowered for ASCII letters only, so "HTTPS" passes whatever the locale.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name != "http" && name != "https") return "its scheme is " + name + ", not http or https";
  if (address.find_first_of(" \t\r\n") != std::string_view::npos) return "it contains white space";
  const std::string_view rest = address.substr(scheme + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return "it names no host";
  // back() needs a non-empty address, which the tests above ensure. A "?" or "#" fails even with a
  // "/" at the very end, since an appended name would then land outside the path.
  if (folder && (address.back() != '/' || address.find_first_of("?#") != std::string_view::npos)) {
    return "it does not end in \"/\" (the layer appends folder names to it)";
  }
  return {};
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::optional<std::string> CheckCdnAddress(std::string_view what, std::string_view address) {
  const std::string fault = AddressFault(address, true);
  if (fault.empty()) return std::nullopt;
  return std::string(what) + " " + Quoted(address) + " is not an absolute http or https address ending in \"/\": " +
         fault;
}

std::optional<std::string> CheckAddressSettings(const engine::BuildSettings& settings) {
  for (const auto& [key, folder] : kAddressSettings) {
    if (!settings.Has(key)) continue;
    const std::string value = settings.Get(key);
    const std::string fault = AddressFault(value, folder);
    if (fault.empty()) continue;
    return "the build setting " + Quoted(key) + " (" + Quoted(value) + ") is not an absolute http or https address" +
           (folder ? " ending in \"/\"" : "") + ": " + fault;
  }
  return std::nullopt;
}

std::optional<std::string> CheckCaBundle(const engine::BuildSettings& settings) {
  if (!settings.Has("caBundle")) return std::nullopt;
  const std::string file = settings.Get("caBundle");
  std::string text;
  if (auto r = engine::FileSystem::ReadAllText(file, text); !r) return "the CA bundle cannot be read: " + r.error;
  // The marker may stand anywhere, so text ahead of the first certificate is accepted; the encoded
  // body is not parsed here.
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return "the CA bundle " + file + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
  }
  return std::nullopt;
}

// The nearest part of the path that exists decides: a folder (the rest is created at start-up), or
// something else, which no folder can be made in.
std::optional<std::string> CheckDataFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Normalising resolves ".." so that each parent_path() step goes one folder up. If this fails,
  // the walk starts from the folder as given.
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec).lexically_normal();
  for (std::filesystem::path at = ec ? folder : absolute; !at.empty(); at = at.parent_path()) {
    const std::filesystem::file_status status = std::filesystem::status(at, ec);
    if (ec || !std::filesystem::exists(status)) {
      // The root is its own parent, so without this break the climb would never end.
      if (at == at.parent_path()) break;
      continue;
    }
    if (std::filesystem::is_directory(status)) return std::nullopt;
    // With a file at /a/b, asking for /a/b gives this message; asking for /a/b/c climbs one step
    // and gives the one below, naming /a/b.
    if (at == absolute || at == folder) {
      return "the data folder " + Quoted(folder.string()) + " is a file, not a folder";
    }
    return "the data folder " + Quoted(folder.string()) + " cannot be made: " + Quoted(at.string()) +
           " is a file, not a folder";
  }
  return std::nullopt;
}

}  // namespace tevo::host
