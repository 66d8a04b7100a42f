#pragma once
// The signing key pair of a release team. The secret key signs every code and metadata image a
// build packs; the public key goes into the package's build settings, where the runtime checks
// every image against it before it uses a byte of the image.
//
//   signing.key   the secret key: 128 lower-case hex characters and a newline, mode 0600
//   signing.pub   the public key: 64 lower-case hex characters and a newline
//
// The secret key stays with whoever builds releases: the build reads it and never writes it, nor
// anything made from it other than signatures, into a release. Messages never quote a key file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tevo::pack {

struct SigningKey {
  static constexpr const char* kSecretFile = "signing.key";
  static constexpr const char* kPublicFile = "signing.pub";

  std::filesystem::path file;  // the secret key file it came from or went to
  std::string secretKeyHex;    // 128 hex characters: the seed, then the public key
  std::string publicKeyHex;    // 64 hex characters

  // Makes a fresh pair and writes both files into `folder` (created when missing). Refuses, and
  // changes nothing, when either file is there already: a key that signed releases must not be
  // lost by a second run. Throws PackError.
  static SigningKey Generate(const std::filesystem::path& folder);
  // Reads a secret key file as `Generate` writes it (whitespace around the hex is fine) and checks
  // that its public half belongs to its seed. Throws PackError naming the file.
  static SigningKey Load(const std::filesystem::path& file);

  // Whether `bytes` hold the secret key in a plain form, anywhere in them: the raw key, its hex
  // text (the key file's own form, any case, separated, folded, as a C array), base64 or base32
  // of either, UTF-16 text of these, or the key split in two (SecretKeyScanner lists them). What
  // is looked for is the seed, the part of the secret key that signs. The public half alone does
  // not count. Compressed or encrypted copies are out of reach.
  bool AppearsIn(std::span<const uint8_t> bytes) const;
};

}  // namespace tevo::pack
