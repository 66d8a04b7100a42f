#include "engine/CodeImage.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tevo::engine {
namespace {

static_assert(kImageSignatureSize == crypto_sign_BYTES);

constexpr size_t kMagicSize = kImageMagic.size();
constexpr size_t kKindOffset = kMagicSize + kImageSignatureSize;

// libsodium must be initialised once before use; sodium_init itself is thread-safe and
// idempotent, the static only saves the repeated call.
void EnsureSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fprintf(stderr, "fatal: libsodium could not be initialised\n");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::string ToHex(const unsigned char* bytes, size_t size) {
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

// Exactly `size` bytes of hex, nothing before or after.
bool FromHex(const std::string& hex, unsigned char* out, size_t size) {
  if (hex.size() != size * 2) return false;
  size_t written = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &written, &end) != 0) return false;
  return written == size && end == hex.data() + hex.size();
}

// The signed message: magic + kind + payload. Ed25519 signs a contiguous message, and the image
// keeps the signature between magic and kind, so the message is put together aside.
std::vector<uint8_t> SignedMessage(uint8_t kind, std::span<const uint8_t> payload) {
  std::vector<uint8_t> message(kMagicSize + 1 + payload.size());
  std::copy(kImageMagic.begin(), kImageMagic.end(), message.begin());
  message[kMagicSize] = kind;
  std::copy(payload.begin(), payload.end(), message.begin() + kMagicSize + 1);
  return message;
}

VerifiedImage Refuse(ImageStatus status, std::string error) {
  VerifiedImage result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

}  // namespace

SigningKeys GenerateSigningKeys() {
  EnsureSodium();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  SigningKeys keys{ToHex(pk, sizeof pk), ToHex(sk, sizeof sk)};
  sodium_memzero(sk, sizeof sk);
  return keys;
}

std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const std::string& secretKeyHex) {
  EnsureSodium();
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  if (!FromHex(secretKeyHex, sk, sizeof sk)) {
    sodium_memzero(sk, sizeof sk);
    throw std::invalid_argument("signing key is not a secret key of " + std::to_string(2 * sizeof sk) +
                                " hex characters");
  }
  const std::vector<uint8_t> message = SignedMessage(static_cast<uint8_t>(kind), payload);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, message.data(), message.size(), sk);
  sodium_memzero(sk, sizeof sk);

  std::vector<uint8_t> image(kImageHeaderSize + payload.size());
  std::copy(kImageMagic.begin(), kImageMagic.end(), image.begin());
  std::copy(signature, signature + sizeof signature, image.begin() + kMagicSize);
  image[kKindOffset] = static_cast<uint8_t>(kind);
  std::copy(payload.begin(), payload.end(), image.begin() + kImageHeaderSize);
  return image;
}

VerifiedImage VerifyImage(std::span<const uint8_t> image, const std::string& publicKeyHex) {
  EnsureSodium();
  // The magic first: a file that is not an image at all gets that answer, whatever its length.
  const size_t magicSeen = std::min(image.size(), kMagicSize);
  if (image.empty() || !std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(magicSeen),
                                   kImageMagic.begin())) {
    return Refuse(ImageStatus::NotAnImage, "not a code image (no TEVOIMG1 header)");
  }
  if (image.size() < kImageHeaderSize) {
    return Refuse(ImageStatus::Truncated, "truncated code image: " + std::to_string(image.size()) +
                                              " bytes, the header alone takes " + std::to_string(kImageHeaderSize));
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  if (!FromHex(publicKeyHex, pk, sizeof pk)) {
    return Refuse(ImageStatus::BadKey, "bad code signing public key: expected " + std::to_string(2 * sizeof pk) +
                                           " hex characters");
  }
  const uint8_t kind = image[kKindOffset];
  const std::span<const uint8_t> payload = image.subspan(kImageHeaderSize);
  const std::vector<uint8_t> message = SignedMessage(kind, payload);
  if (crypto_sign_verify_detached(image.data() + kMagicSize, message.data(), message.size(), pk) != 0) {
    return Refuse(ImageStatus::BadSignature,
                  "bad signature: the code image was tampered with, cut short or signed with another key");
  }
  if (kind != static_cast<uint8_t>(ImageKind::Module) && kind != static_cast<uint8_t>(ImageKind::Metadata)) {
    return Refuse(ImageStatus::UnknownKind, "unknown code image kind " + std::to_string(kind));
  }
  VerifiedImage result;
  result.ok = true;
  result.status = ImageStatus::Ok;
  result.kind = static_cast<ImageKind>(kind);
  result.payload = payload;
  return result;
}

}  // namespace tevo::engine
