#include "tevo-pack/SigningKey.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/CodeImage.h"
#include "engine/FileSystem.h"
#include "engine/Text.h"
#include "tevo-pack/PackError.h"
#include "tevo-pack/SecretKeyScanner.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSecretHexSize = 128;
constexpr size_t kPublicHexSize = 64;
constexpr size_t kSeedSize = SecretKeyScanner::kSeedSize;  // bytes; the secret key is the seed, then the public key

std::string SystemError(const fs::path& file, const char* what) {
  return std::string("cannot ") + what + " " + file.string() + ": " + std::strerror(errno);
}

// Creates `file` with `mode`, failing when anything exists under that name, and writes `text`
// to the disk.
void CreateExclusive(const fs::path& file, mode_t mode, const std::string& text) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw PackError(SystemError(file, "create"));
  // The umask may only have narrowed the mode; the files get exactly the one asked for.
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  const std::string error = ok ? "" : SystemError(file, "write");
  close(fd);
  if (!ok) {
    unlink(file.c_str());
    throw PackError(error);
  }
}

// The bytes of the hex text `hex`, through libsodium; nothing when it is not all hex digits.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  size_t length = 0;
  const char* end = nullptr;
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
      end != hex.data() + hex.size() || length != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

bool IsHex(const std::string& text) { return FromHex(text).has_value(); }

}  // namespace

SigningKey SigningKey::Generate(const fs::path& folder) {
  const fs::path secretFile = folder / kSecretFile;
  const fs::path publicFile = folder / kPublicFile;
  for (const fs::path& file : {secretFile, publicFile}) {
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
      throw PackError(file.string() + " exists already; keygen never replaces a key (move it away first)");
    }
  }
  if (auto r = engine::FileSystem::CreateDirectories(folder); !r) throw PackError(r.error);

  const engine::SigningKeys keys = engine::GenerateSigningKeys();
  CreateExclusive(secretFile, 0600, keys.secretKeyHex + "\n");
  try {
    CreateExclusive(publicFile, 0644, keys.publicKeyHex + "\n");
  } catch (const PackError&) {
    unlink(secretFile.c_str());
    throw;
  }
  return {secretFile, keys.secretKeyHex, keys.publicKeyHex};
}

SigningKey SigningKey::Load(const fs::path& file) {
  std::string text;
  if (auto r = engine::FileSystem::ReadAllText(file, text); !r) throw PackError("signing key: " + r.error);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  std::string hex = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (hex.size() != kSecretHexSize || !IsHex(hex)) {
    throw PackError(file.string() + " is not a secret signing key (" + std::to_string(kSecretHexSize) +
                    " hex characters, as 'tevo-pack keygen' writes it)");
  }
  SigningKey key{file, engine::ToLowerAscii(hex), ""};
  key.publicKeyHex = key.secretKeyHex.substr(kSecretHexSize - kPublicHexSize);
  // A key whose halves do not belong together would sign images that no build can verify.
  static constexpr uint8_t kProbe[] = {'p', 'r', 'o', 'b', 'e'};
  bool matches = false;
  try {
    matches = engine::VerifyImage(engine::SignImage(kProbe, engine::ImageKind::Metadata, key.secretKeyHex),
                                  key.publicKeyHex)
                  .ok;
  } catch (const std::invalid_argument&) {
  }
  if (!matches) throw PackError(file.string() + " is damaged: its public half does not belong to its secret seed");
  return key;
}

bool SigningKey::AppearsIn(std::span<const uint8_t> bytes) const {
  // The hex was checked when the key was loaded.
  const std::vector<uint8_t> seed = FromHex(std::string_view(secretKeyHex).substr(0, 2 * kSeedSize)).value();
  return SecretKeyScanner(std::span<const uint8_t, kSeedSize>(seed.data(), kSeedSize)).Finds(bytes);
}

}  // namespace tevo::pack
