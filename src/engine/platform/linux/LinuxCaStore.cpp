// The Linux system CA store: the bundle libcurl was built to read, else the first of the common
// distributions' bundle paths that exists.

#include <curl/curl.h>

#include <system_error>

#include "engine/platform/CaStore.h"

namespace tevo::engine {

std::optional<std::filesystem::path> SystemCaBundleFile() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && info->cainfo != nullptr && *info->cainfo != '\0') return std::filesystem::path(info->cainfo);
  // Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine's (the same as Debian's) and Arch's.
  static const char* const kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/ca-certificates/extracted/tls-ca-bundle.pem",
  };
  for (const char* bundle : kBundles) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(bundle, ec)) return std::filesystem::path(bundle);
  }
  return std::nullopt;
}

}  // namespace tevo::engine
