#pragma once
// Signed code images: how game modules and supplementary metadata travel from the release tool to
// the runtime. Nothing that arrives over the network is ever executed or registered unless its
// signature checks out against the public key the build ships with.
//
// A content image, the form the release tool writes:
//
//   offset  size  field
//   0       8     magic "TEVOIMG3"
//   8       64    Ed25519 detached signature over every other byte of the image
//   72      1     kind (ImageKind)
//   73      1     n, the length of the bundle name (1 to 255)
//   74      n     the lower-case logical name of the bundle the image belongs in
//   74+n    32    SHA-256 of the payload: the image's content version
//   106+n   m     payload: the module's shared library, or the metadata bytes
//
// An image names what it is and nothing about the release it ships in: the same payload signed
// for the same bundle gives the same bytes in every release, so a release that changes no code
// changes no code bundle, and players download nothing for it. Which files make up a release,
// and that no older one comes back, is the signed release manifest's job (update/ReleaseManifest.h,
// update/ReleaseFloor.h).
//
// Two older forms are still read and verified here, so that tools and refusals can say what they
// are: "TEVOIMG1" (magic, signature over magic + kind + payload, kind, payload) names nothing, and
// "TEVOIMG2" (as the content form, with the 4-byte resource version of one release in place of
// the digest) ties the image to a release. The runtimes take the unnamed form from tools and tests
// that do not name their images; the game's loader (update/GameState.h) refuses both: every image
// signed before the content form could otherwise be brought back in any bundle's place.
//
// The signature covers the magic, the kind, the name and the digest too, so an image cannot be
// relabelled from metadata to module or moved into another bundle without breaking it, and the
// digest is checked against the payload, so the content version an image states is its own. Keys
// are written as lower-case hex: a public key is 64 characters, a secret key 128 (libsodium's
// secret key, seed followed by public key).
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

inline constexpr std::string_view kImageMagic = "TEVOIMG1";         // the unnamed form
inline constexpr std::string_view kReleaseImageMagic = "TEVOIMG2";  // the older form named for a release
inline constexpr std::string_view kContentImageMagic = "TEVOIMG3";  // the content form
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
  NotAnImage,    // no "TEVOIMG1", "TEVOIMG2" or "TEVOIMG3" magic at the start (raw bytes, another file)
  Truncated,     // the magic is there but the image ends inside its header
  BadSignature,  // tampered with, cut short inside the payload, signed with another key, or a
                 // content image whose digest is not its payload's
  UnknownKind,   // a correctly signed image of a kind this runtime does not know
  BadKey,        // the public key given is not 64 hex characters
};

struct SigningKeys {
  std::string publicKeyHex;  // 64 hex characters; goes into the build settings
  std::string secretKeyHex;  // 128 hex characters; stays with whoever builds releases
};

// A fresh random key pair.
SigningKeys GenerateSigningKeys();

// Which of the three forms an image has.
enum class ImageForm : uint8_t {
  Unnamed = 1,  // "TEVOIMG1": names nothing
  Release = 2,  // "TEVOIMG2": names its bundle and one release (an older form)
  Content = 3,  // "TEVOIMG3": names its bundle and its content
};

// What a named image says it is.
struct ImageIdentity {
  std::string bundle;                // lower-case logical name of the bundle it belongs in
  std::array<uint8_t, 32> content{};  // content form: SHA-256 of the payload, its content version
};

// The signed image of `payload`, unnamed form. Throws std::invalid_argument when `secretKeyHex`
// is not a 128-character hex secret key: a bad key is a mistake of the caller, not a data failure.
std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const std::string& secretKeyHex);
// The signed image of `payload` for the bundle `bundle`, content form. Throws
// std::invalid_argument as above, and for a bundle name that is empty or longer than 255 bytes.
std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const std::string& bundle,
                               const std::string& secretKeyHex);

struct VerifiedImage {
  bool ok = false;
  std::string error;  // empty when ok; otherwise says why the image was refused
  ImageStatus status = ImageStatus::NotAnImage;
  ImageKind kind = ImageKind::Module;  // meaningful when ok
  ImageForm form = ImageForm::Unnamed;  // meaningful when ok
  ImageIdentity identity;               // the bundle of a named form, the content of the content form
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
