// Signed code images: what verification accepts and, above all, everything it refuses.

#include "engine/CodeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tevo::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here ends at its first zero byte, because the string_view measures it by its
// terminator.
Bytes BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
// 'E' would become part of the escape.
const Bytes kPayload = BytesOf("\x7f" "ELF pretend module bytes");

TEST(CodeImage, KeysAreHexAndFreshEachTime) {
  const SigningKeys a = GenerateSigningKeys();
  const SigningKeys b = GenerateSigningKeys();
  // Two hex digits make one byte, so the public key has 32 bytes and the secret key 64. The digits
  // are lower case only.
  EXPECT_EQ(a.publicKeyHex.size(), 64u);
  EXPECT_EQ(a.secretKeyHex.size(), 128u);
  EXPECT_EQ(a.publicKeyHex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.secretKeyHex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.publicKeyHex, b.publicKeyHex);
  EXPECT_NE(a.secretKeyHex, b.secretKeyHex);
}

TEST(CodeImage, SignedImageHasTheDocumentedLayout) {
  const SigningKeys keys = GenerateSigningKeys();
  const Bytes image = SignImage(kPayload, ImageKind::Metadata, keys.secretKeyHex);
  // The header takes 73 bytes: 8 of magic, 64 of signature and 1 for the kind, which sits at
  // offset 72. The payload follows at once, with no length field.
  ASSERT_EQ(image.size(), kImageHeaderSize + kPayload.size());
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "TEVOIMG1");
  EXPECT_EQ(image[72], 2);
  EXPECT_EQ(Bytes(image.begin() + 73, image.end()), kPayload);
}

TEST(CodeImage, GoodImagesOfEitherKindVerifyAndExposeTheirPayload) {
  const SigningKeys keys = GenerateSigningKeys();
  for (ImageKind kind : {ImageKind::Module, ImageKind::Metadata}) {
    // An empty payload is valid too, so an image that ends right after its header is not malformed
    // by that alone.
    for (const Bytes& payload : {kPayload, Bytes{}}) {
      const Bytes image = SignImage(payload, kind, keys.secretKeyHex);
      // The payload points into image, so the image must outlive the result and stay unmoved while
      // the payload is in use.
      const VerifiedImage v = VerifyImage(image, keys.publicKeyHex);
      ASSERT_TRUE(v.ok) << v.error;
      EXPECT_EQ(v.status, ImageStatus::Ok);
      EXPECT_EQ(v.error, "");
      EXPECT_EQ(v.kind, kind);
      EXPECT_EQ(Bytes(v.payload.begin(), v.payload.end()), payload);
      EXPECT_EQ(v.payload.data(), image.data() + kImageHeaderSize);  // a view, not a copy
    }
  }
}

// An image laid out as `magic`, signature, kind, then `rest` and `payload`, signed over every byte
// but the signature, as the tool of each form signed it: the older named form, or a content image
// whose header says something other than the tool would write.
Bytes SignedByHand(std::string_view magic, ImageKind kind, const Bytes& rest, const Bytes& payload,
                   const std::string& secretKeyHex) {
  Bytes message(magic.begin(), magic.end());
  message.push_back(static_cast<uint8_t>(kind));
  message.insert(message.end(), rest.begin(), rest.end());
  message.insert(message.end(), payload.begin(), payload.end());
  const Bytes signature = SignDetached(message, secretKeyHex);
  Bytes image(magic.begin(), magic.end());
  image.insert(image.end(), signature.begin(), signature.end());
  image.insert(image.end(), message.begin() + static_cast<std::ptrdiff_t>(magic.size()), message.end());
  return image;
}

TEST(CodeImage, AContentImageCarriesItsBundleAndContentUnderTheSignature) {
  const SigningKeys keys = GenerateSigningKeys();
  const Bytes image = SignImage(kPayload, ImageKind::Module, "game-dll", keys.secretKeyHex);
  ASSERT_EQ(image.size(), kImageHeaderSize + 1 + 8 + 32 + kPayload.size());
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "TEVOIMG3");
  EXPECT_EQ(image[73], 8);
  EXPECT_EQ(std::string(image.begin() + 74, image.begin() + 82), "game-dll");
  const std::array<uint8_t, 32> digest = Sha256(kPayload);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), image.begin() + 82));
  const VerifiedImage v = VerifyImage(image, keys.publicKeyHex);
  ASSERT_TRUE(v.ok) << v.error;
  EXPECT_EQ(v.form, ImageForm::Content);
  EXPECT_EQ(v.identity.bundle, "game-dll");
  EXPECT_EQ(v.identity.content, digest);
  EXPECT_EQ(Bytes(v.payload.begin(), v.payload.end()), kPayload);
  EXPECT_EQ(VerifyImage(SignImage(kPayload, ImageKind::Module, keys.secretKeyHex), keys.publicKeyHex).form,
            ImageForm::Unnamed);

  // Nothing of the release goes in: the same payload for the same bundle is the same image,
  // whenever it is signed; another payload or another bundle is another image.
  EXPECT_EQ(SignImage(kPayload, ImageKind::Module, "game-dll", keys.secretKeyHex), image);
  EXPECT_NE(SignImage(BytesOf("other code"), ImageKind::Module, "game-dll", keys.secretKeyHex), image);
  EXPECT_NE(SignImage(kPayload, ImageKind::Module, "game-dlm", keys.secretKeyHex), image);

  // Another name of the same length, another digest, the magic of another form, a cut header:
  // each breaks the signature. A digest that is not the payload's is refused even when signed.
  const auto changed = [&](size_t at, uint8_t value) {
    Bytes copy = image;
    copy[at] = value;
    return copy;
  };
  Bytes unnamed = image;
  unnamed[7] = '1';
  Bytes releaseForm = image;
  releaseForm[7] = '2';
  const Bytes refused[] = {changed(74, 'f'), changed(82, image[82] ^ 1), changed(113, image[113] ^ 0x80), unnamed,
                           releaseForm, Bytes(image.begin(), image.begin() + 100)};
  for (const Bytes& bytes : refused) EXPECT_FALSE(VerifyImage(bytes, keys.publicKeyHex).ok);
  EXPECT_EQ(VerifyImage(Bytes(image.begin(), image.begin() + 100), keys.publicKeyHex).status, ImageStatus::Truncated);
  Bytes wrongDigest = {8, 'g', 'a', 'm', 'e', '-', 'd', 'l', 'l'};
  const std::array<uint8_t, 32> other = Sha256(BytesOf("other code"));
  wrongDigest.insert(wrongDigest.end(), other.begin(), other.end());
  const VerifiedImage lying =
      VerifyImage(SignedByHand("TEVOIMG3", ImageKind::Module, wrongDigest, kPayload, keys.secretKeyHex), keys.publicKeyHex);
  EXPECT_FALSE(lying.ok);
  EXPECT_EQ(lying.status, ImageStatus::BadSignature);
  EXPECT_NE(lying.error.find("content digest"), std::string::npos) << lying.error;
  EXPECT_THROW(SignImage(kPayload, ImageKind::Module, "", keys.secretKeyHex), std::invalid_argument);
  EXPECT_THROW(SignImage(kPayload, ImageKind::Module, std::string(256, 'a'), keys.secretKeyHex), std::invalid_argument);
}

// Images of the older form that named one release still verify, so that the loader can say what
// they are; they carry their bundle but no content version.
TEST(CodeImage, AnImageOfTheOlderReleaseFormVerifiesAsThatForm) {
  const SigningKeys keys = GenerateSigningKeys();
  const Bytes rest = {8, 'g', 'a', 'm', 'e', '-', 'd', 'l', 'l', 0xea, 0x03, 0, 0};  // resource version 1002
  const Bytes image = SignedByHand("TEVOIMG2", ImageKind::Module, rest, kPayload, keys.secretKeyHex);
  const VerifiedImage v = VerifyImage(image, keys.publicKeyHex);
  ASSERT_TRUE(v.ok) << v.error;
  EXPECT_EQ(v.form, ImageForm::Release);
  EXPECT_EQ(v.identity.bundle, "game-dll");
  EXPECT_EQ(v.identity.content, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(Bytes(v.payload.begin(), v.payload.end()), kPayload);
  Bytes changed = image;
  changed[82] ^= 1;
  EXPECT_EQ(VerifyImage(changed, keys.publicKeyHex).status, ImageStatus::BadSignature);
}

TEST(CodeImage, EveryDamagedOrForeignImageIsRefusedWithItsReason) {
  const SigningKeys keys = GenerateSigningKeys();
  const SigningKeys other = GenerateSigningKeys();
  const Bytes good = SignImage(kPayload, ImageKind::Module, keys.secretKeyHex);
  // Returns a changed copy, so good stays valid for the cases that follow.
  auto flip = [&good](size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  auto cut = [&good](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  // The signature over this image is genuine, so the unknown kind alone can be what gets it
  // refused.
  const Bytes unknownKind = SignImage(kPayload, static_cast<ImageKind>(3), keys.secretKeyHex);
  const std::string& pk = keys.publicKeyHex;
  Bytes appended = good;
  appended.push_back(0);

  struct Case {
    const char* name;
    Bytes image;
    std::string key;
    ImageStatus status;
    const char* error;
  };
  // The status depends on how far an image can be read. A wrong magic, or no bytes at all, is
  // NotAnImage; a correct beginning that stops before byte 73 is Truncated. From 73 bytes on, a
  // cut can only be noticed by the signature, because the format has no payload length. Flipping
  // byte 7 turns TEVOIMG1 into TEVOIMG0.
  const Case cases[] = {
      {"one byte of the payload flipped", flip(kImageHeaderSize + 3), pk, ImageStatus::BadSignature, "bad signature"},
      {"last byte of the payload flipped", flip(good.size() - 1), pk, ImageStatus::BadSignature, "bad signature"},
      {"one byte of the signature flipped", flip(8 + 20), pk, ImageStatus::BadSignature, "bad signature"},
      {"kind byte relabelled", flip(72), pk, ImageStatus::BadSignature, "bad signature"},
      {"signed, but of an unknown kind", unknownKind, pk, ImageStatus::UnknownKind, "unknown code image kind 3"},
      {"magic changed", flip(7), pk, ImageStatus::NotAnImage, "not a code image"},
      {"signed with another key", good, other.publicKeyHex, ImageStatus::BadSignature, "another key"},
      {"unsigned raw module bytes", kPayload, pk, ImageStatus::NotAnImage, "not a code image"},
      {"empty", Bytes{}, pk, ImageStatus::NotAnImage, "not a code image"},
      {"cut inside the magic", cut(5), pk, ImageStatus::Truncated, "truncated"},
      {"magic only", cut(8), pk, ImageStatus::Truncated, "truncated"},
      {"cut inside the signature", cut(40), pk, ImageStatus::Truncated, "truncated"},
      {"cut before the kind byte", cut(72), pk, ImageStatus::Truncated, "truncated"},
      {"cut after the kind byte", cut(73), pk, ImageStatus::BadSignature, "cut short"},
      {"cut inside the payload", cut(good.size() - 1), pk, ImageStatus::BadSignature, "cut short"},
      {"one byte appended", appended, pk, ImageStatus::BadSignature, "bad signature"},
      {"public key too short", good, keys.publicKeyHex.substr(2), ImageStatus::BadKey, "bad code signing public key"},
      {"public key not hex", good, std::string(64, 'z'), ImageStatus::BadKey, "bad code signing public key"},
      {"secret key given as public key", good, keys.secretKeyHex, ImageStatus::BadKey, "bad code signing public key"},
      {"no public key", good, "", ImageStatus::BadKey, "bad code signing public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifiedImage v = VerifyImage(c.image, c.key);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.status, c.status);
    EXPECT_NE(v.error.find(c.error), std::string::npos) << v.error;
    // A refused image must expose no payload, so a caller that forgets to check ok gets no bytes
    // to use.
    EXPECT_TRUE(v.payload.empty());
  }
}

TEST(CodeImage, SigningWithAMalformedSecretKeyThrows) {
  const SigningKeys keys = GenerateSigningKeys();
  // Three ways to be malformed: empty, 64 digits instead of 128, and the right length with a last
  // character that is not a hex digit.
  for (const std::string& key : {std::string(), keys.publicKeyHex, keys.secretKeyHex.substr(1) + "g"}) {
    EXPECT_THROW(SignImage(kPayload, ImageKind::Module, key), std::invalid_argument) << key;
  }
}

}  // namespace
}  // namespace tevo::engine
