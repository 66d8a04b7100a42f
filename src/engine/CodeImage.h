#pragma once
// Signed code images: how game modules and supplementary metadata travel from the release tool to
// the runtime. Nothing that arrives over the network is ever executed or registered unless its
// signature checks out against the public key the build ships with.
//
//   offset  size  field
//   0       8     magic "TEVOIMG1"
//   8       64    Ed25519 detached signature over magic + kind + payload
//   72      1     kind (ImageKind)
//   73      n     payload: the module's shared library, or the metadata bytes
//
// The signature covers the magic and the kind byte too, so an image cannot be relabelled from
// metadata to module (or back) without breaking it. Keys are written as lower-case hex: a public
// key is 64 characters, a secret key 128 (libsodium's secret key, seed followed by public key).
//
// The release tool calls `GenerateSigningKeys` and `SignImage`; the code runtime and the hot-update
// runtime call `VerifyImage` before they touch a byte of the payload. All functions are safe to
// call from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

inline constexpr std::string_view kImageMagic = "TEVOIMG1";
inline constexpr size_t kImageSignatureSize = 64;
// Magic, signature and kind byte: the smallest image (one with an empty payload).
inline constexpr size_t kImageHeaderSize = 8 + kImageSignatureSize + 1;

enum class ImageKind : uint8_t {
  Module = 1,    // a game module: a shared library exporting component types
  Metadata = 2,  // supplementary metadata for the hot-update runtime; never executed
};

// Why an image was refused.
enum class ImageStatus {
  Ok,            // the signature checks out; kind and payload are valid
  NotAnImage,    // no "TEVOIMG1" magic at the start (unsigned raw bytes, another file)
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

// The signed image of `payload`. Throws std::invalid_argument when `secretKeyHex` is not a
// 128-character hex secret key: a bad key is a mistake of the caller, not a data failure.
std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const std::string& secretKeyHex);

struct VerifiedImage {
  bool ok = false;
  std::string error;  // empty when ok; otherwise says why the image was refused
  ImageStatus status = ImageStatus::NotAnImage;
  ImageKind kind = ImageKind::Module;  // meaningful when ok
  std::span<const uint8_t> payload;    // a view into the image passed in; empty unless ok
};

// Checks `image` against `publicKeyHex`. Only when `ok` may the payload be used.
VerifiedImage VerifyImage(std::span<const uint8_t> image, const std::string& publicKeyHex);

}  // namespace tevo::engine
