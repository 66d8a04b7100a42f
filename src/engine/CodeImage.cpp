#include "engine/CodeImage.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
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
constexpr size_t kContentDigestSize = 32;

// The three forms by magic, in the order of ImageForm: whether the header names a bundle, and the
// bytes that follow the name (the release of the older named form, the digest of the content form).
struct FormLayout {
  std::string_view magic;
  ImageForm form;
  bool named;
  size_t trailer;
};
constexpr FormLayout kForms[] = {
    {kImageMagic, ImageForm::Unnamed, false, 0},
    {kReleaseImageMagic, ImageForm::Release, true, 4},
    {kContentImageMagic, ImageForm::Content, true, kContentDigestSize},
};

// libsodium must be initialised once before use; sodium_init itself is thread-safe and
// idempotent, the static only saves the repeated call.
void EnsureSodium() {
  static const bool ready = [] {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) {
      std::fprintf(stderr, "fatal: libsodium could not be initialised\n");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::string ToHex(const unsigned char* bytes, size_t size) {
  // sodium_bin2hex also writes a terminating null, which needs a byte of its own and is popped
  // afterwards: 32 bytes take a buffer of 65 and give 64 characters.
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
  // With an end pointer given, sodium_hex2bin stops at the first character that is not hex and
  // still reports success, so both the byte count and the stopping place have to be checked.
  return written == size && end == hex.data() + hex.size();
}

// The signed message: every byte of the image but the signature (magic, then everything after
// the signature). Ed25519 signs a contiguous message, and the image keeps the signature between
// magic and kind, so the message is put together aside.
std::vector<uint8_t> SignedMessage(std::span<const uint8_t> image) {
  // The image must hold at least magic and signature, or this subtraction wraps around. `Unsigned`
  // allocates the full header, and `VerifyImage` checks the length before it calls here.
  std::vector<uint8_t> message(image.size() - kImageSignatureSize);
  std::copy(image.begin(), image.begin() + kMagicSize, message.begin());
  std::copy(image.begin() + kKindOffset, image.end(), message.begin() + kMagicSize);
  return message;
}

// `unsigned` with a zero signature; `headerRest` are the bytes between kind and payload.
std::vector<uint8_t> Unsigned(std::string_view magic, uint8_t kind, std::span<const uint8_t> headerRest,
                              std::span<const uint8_t> payload) {
  std::vector<uint8_t> image(kImageHeaderSize + headerRest.size() + payload.size());
  std::copy(magic.begin(), magic.end(), image.begin());
  image[kKindOffset] = kind;
  std::copy(headerRest.begin(), headerRest.end(), image.begin() + kImageHeaderSize);
  std::copy(payload.begin(), payload.end(), image.begin() + static_cast<std::ptrdiff_t>(kImageHeaderSize + headerRest.size()));
  return image;
}

// Signs `image` (built by Unsigned) in place.
void Sign(std::vector<uint8_t>& image, const std::string& secretKeyHex) {
  // A bad key throws here, before any byte of `image` has changed.
  const std::vector<uint8_t> signature = SignDetached(SignedMessage(image), secretKeyHex);
  std::copy(signature.begin(), signature.end(), image.begin() + kMagicSize);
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
  std::vector<uint8_t> image = Unsigned(kImageMagic, static_cast<uint8_t>(kind), {}, payload);
  Sign(image, secretKeyHex);
  return image;
}

std::vector<uint8_t> SignImage(std::span<const uint8_t> payload, ImageKind kind, const std::string& bundle,
                               const std::string& secretKeyHex) {
  if (bundle.empty() || bundle.size() > kMaxImageNameSize) {
    throw std::invalid_argument("a code image names its bundle in 1 to " + std::to_string(kMaxImageNameSize) +
                                " bytes, not " + std::to_string(bundle.size()));
  }
  std::vector<uint8_t> rest;
  rest.reserve(1 + bundle.size() + kContentDigestSize);
  rest.push_back(static_cast<uint8_t>(bundle.size()));
  rest.insert(rest.end(), bundle.begin(), bundle.end());
  const std::array<uint8_t, 32> digest = Sha256(payload);
  rest.insert(rest.end(), digest.begin(), digest.end());
  std::vector<uint8_t> image = Unsigned(kContentImageMagic, static_cast<uint8_t>(kind), rest, payload);
  Sign(image, secretKeyHex);
  return image;
}

VerifiedImage VerifyImage(std::span<const uint8_t> image, const std::string& publicKeyHex) {
  EnsureSodium();
  // The magic first: a file that is not an image at all gets that answer, whatever its length.
  const size_t magicSeen = std::min(image.size(), kMagicSize);
  const FormLayout* found = nullptr;
  for (const FormLayout& form : kForms) {
    if (!image.empty() &&
        std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(magicSeen), form.magic.begin())) {
      found = &form;
      break;
    }
  }
  if (found == nullptr) {
    return Refuse(ImageStatus::NotAnImage, "not a code image (no TEVOIMG1, TEVOIMG2 or TEVOIMG3 header)");
  }
  const FormLayout& layout = *found;
  // A named form's header goes on with the name's length, the name and the trailer after it.
  size_t header = kImageHeaderSize;
  if (layout.named && image.size() > kImageHeaderSize) header += 1 + image[kImageHeaderSize] + layout.trailer;
  if (image.size() < header || (layout.named && image.size() == kImageHeaderSize)) {
    return Refuse(ImageStatus::Truncated, "truncated code image: " + std::to_string(image.size()) +
                                              " bytes, the header alone takes " + std::to_string(header));
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  if (!FromHex(publicKeyHex, pk, sizeof pk)) {
    return Refuse(ImageStatus::BadKey, "bad code signing public key: expected " + std::to_string(2 * sizeof pk) +
                                           " hex characters");
  }
  const uint8_t kind = image[kKindOffset];
  const std::vector<uint8_t> message = SignedMessage(image);
  if (crypto_sign_verify_detached(image.data() + kMagicSize, message.data(), message.size(), pk) != 0) {
    return Refuse(ImageStatus::BadSignature,
                  "bad signature: the code image was tampered with, cut short or signed with another key");
  }
  if (kind != static_cast<uint8_t>(ImageKind::Module) && kind != static_cast<uint8_t>(ImageKind::Metadata)) {
    return Refuse(ImageStatus::UnknownKind, "unknown code image kind " + std::to_string(kind));
  }
  VerifiedImage result;
  result.form = layout.form;
  result.payload = image.subspan(header);
  if (layout.named) {
    const size_t nameSize = image[kImageHeaderSize];
    const auto* name = reinterpret_cast<const char*>(image.data() + kImageHeaderSize + 1);
    result.identity.bundle.assign(name, nameSize);
  }
  if (layout.form == ImageForm::Content) {
    const uint8_t* digest = image.data() + header - kContentDigestSize;
    std::copy(digest, digest + kContentDigestSize, result.identity.content.begin());
    // Only the key's holder could sign a wrong digest; a tool fault, refused all the same, so that
    // the content version an image states is always the content it carries.
    if (Sha256(result.payload) != result.identity.content) {
      return Refuse(ImageStatus::BadSignature, "bad signature: the content digest of the code image is not its payload's");
    }
  }
  result.ok = true;
  result.status = ImageStatus::Ok;
  result.kind = static_cast<ImageKind>(kind);
  return result;
}

std::vector<uint8_t> SignDetached(std::span<const uint8_t> message, const std::string& secretKeyHex) {
  EnsureSodium();
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  if (!FromHex(secretKeyHex, sk, sizeof sk)) {
    // `FromHex` may have decoded part of the key before it failed, so the buffer is wiped on this
    // path too.
    sodium_memzero(sk, sizeof sk);
    throw std::invalid_argument("signing key is not a secret key of " + std::to_string(2 * sizeof sk) +
                                " hex characters");
  }
  std::vector<uint8_t> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return signature;
}

bool VerifyDetached(std::span<const uint8_t> signature, std::span<const uint8_t> message,
                    const std::string& publicKeyHex) {
  EnsureSodium();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // The libsodium call takes no signature length and reads 64 bytes, so the size has to be checked
  // first.
  if (signature.size() != crypto_sign_BYTES || !FromHex(publicKeyHex, pk, sizeof pk)) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), pk) == 0;
}

// OpenSSL's rather than libsodium's: the same digest, several times faster where the processor
// has SHA instructions, and every downloaded byte of a signed release goes through it.
std::array<uint8_t, 32> Sha256(std::span<const uint8_t> bytes) {
  // EVP_Digest is not told how large the output array is, so the array's size is tied to the
  // digest's here.
  static_assert(SHA256_DIGEST_LENGTH == 32);
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace tevo::engine
