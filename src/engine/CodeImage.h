#pragma once
// Signed code images: how game modules and supplementary metadata travel from the release tool to
// the runtime. Nothing that arrives over the network is ever executed or registered unless its
// signature checks out against the public key the build ships with.
//
// A named image, the form the release tool writes:
//
//   offset  size  field
//   0       8     magic "TEVOIMG2"
//   8       64    Ed25519 detached signature over every other byte of the image
//   72      1     kind (ImageKind)
//   73      1     n, the length of the bundle name (1 to 255)
//   74      n     the lower-case logical name of the bundle the image belongs in
//   74+n    4     the resource version of the release it was signed for (little-endian)
//   78+n    m     payload: the module's shared library, or the metadata bytes
//
// The older form "TEVOIMG1" (magic, signature over magic + kind + payload, kind, payload) names
// neither: it is still read and verified here, so that the runtimes take images of tools and tests
// that do not name them, but the game's loader refuses it (update/GameState.h), since every release
// signed before images were named could otherwise be brought back in any bundle's place.
//
// The signature covers the magic, the kind, the name and the release too, so an image cannot be
// relabelled from metadata to module, moved into another bundle or passed off as a newer release
// without breaking it. Keys are written as lower-case hex: a public key is 64 characters, a secret
// key 128 (libsodium's secret key, seed followed by public key).
//
// The release tool calls `GenerateSigningKeys` and `SignImage`; the code runtime and the hot-update
// runtime call `VerifyImage` before they touch a byte of the payload. All functions are safe to
// call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

inline constexpr std::string_view kImageMagic = "TEVOIMG1";       // the unnamed form
inline constexpr std::string_view kNamedImageMagic = "TEVOIMG2";  // the named form
inline constexpr size_t kImageSignatureSize = 64;
// Magic, signature and kind byte: the smallest image of the unnamed form (an empty payload).
inline constexpr size_t kImageHeaderSize = 8 + kImageSignatureSize + 1;
inline constexpr size_t kMaxImageNameSize = 255;

enum class ImageKind : uint8_t {
  Module = 1,    // a game module: a shared library exporting component types
  Metadata = 2,  // supplementary metadata for the hot-update runtime; never executed
};

// Why an image was refused.
enum class ImageStatus {
  Ok,            // the signature checks out; kind and payload are valid
  NotAnImage,    // no "TEVOIMG1" or "TEVOIMG2" magic at the start (unsigned raw bytes, another file)
  Truncated,     // the magic is there but the image ends inside its header
  BadSignature,  // tampered with, cut short inside the payload, or signed with another key
  UnknownKind,   // a correctly signed image of a kind this runtime does not know
  BadKey,        // the public key given is not 64 hex characters
};

struct SigningKeys {
  std::string publicKeyHex;  // 64 hex characters; goes into the build settings
  std::string secretKeyHex;  // 128 hex characters; stays with whoever builds releases
};

// A fresh random key pair.
SigningKeys GenerateSigningKeys();

// What a named image says it is.
struct ImageIdentity {
  std::string bundle;      // lower-case logical name of the bundle it belongs in
  int32_t resVersion = 0;  // resource version of the release it was signed for
};

// The signed image of `payload`, unnamed form. Throws std::invalid_argument when `secretKeyHex`
// is not a 128-character hex secret key: a bad key is a mistake of the caller, not a data failure.
std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const std::string& secretKeyHex);
// The signed image of `payload`, named form. Throws std::invalid_argument as above, and for a
// bundle name that is empty or longer than 255 bytes.
std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const ImageIdentity& identity,
                               const std::string& secretKeyHex);

struct VerifiedImage {
  bool ok = false;
  std::string error;  // empty when ok; otherwise says why the image was refused
  ImageStatus status = ImageStatus::NotAnImage;
  ImageKind kind = ImageKind::Module;  // meaningful when ok
  bool named = false;                  // the named form; `identity` is meaningful when ok
  ImageIdentity identity;
  std::span<const uint8_t> payload;    // a view into the image passed in; empty unless ok
};

// Checks `image` against `publicKeyHex`. Only when `ok` may the payload be used.
VerifiedImage VerifyImage(std::span<const uint8_t> image, const std::string& publicKeyHex);

// The Ed25519 signature of `message` under the release key, for other signed release files (the
// release manifest). Throws std::invalid_argument for a bad secret key, as SignImage does.
std::vector<uint8_t> SignDetached(std::span<const uint8_t> message, const std::string& secretKeyHex);
// Whether `signature` (64 bytes) signs `message` under `publicKeyHex`; false for a bad key.
bool VerifyDetached(std::span<const uint8_t> signature, std::span<const uint8_t> message,
                    const std::string& publicKeyHex);
// SHA-256 of `bytes`.
std::array<uint8_t, 32> Sha256(std::span<const uint8_t> bytes);

}  // namespace tevo::engine
