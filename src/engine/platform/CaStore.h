#pragma once
// Platform facility: the system's store of trusted certificate authorities, for the HTTP
// backend when a build adds a studio's own authority ("caBundle") beside it. Without that
// setting the TLS library keeps its own default, which on each platform is this same store.
//
//   Linux:   the PEM bundle libcurl was built to read (Debian: /etc/ssl/certs/ca-certificates.crt),
//            else the first bundle found at the common distributions' paths (linux/LinuxCaStore.cpp).
//   Android: the folder /system/etc/security/cacerts (one hashed PEM file per authority; libcurl's
//            CURLOPT_CAPATH) and, for user-added ones, /data/misc/user/0/cacerts-added; or the
//            platform's verifier through the Java side (TrustManager).
//   iOS:     the system trust store through the Security framework (SecTrustEvaluateWithError);
//            libcurl built for Secure Transport uses it by default; an extra authority is added
//            with SecTrustSetAnchorCertificates.

#include <filesystem>
#include <optional>

namespace tevo::engine {

// The system's CA bundle as one PEM file, or nothing when the platform keeps it otherwise.
std::optional<std::filesystem::path> SystemCaBundleFile();

}  // namespace tevo::engine
