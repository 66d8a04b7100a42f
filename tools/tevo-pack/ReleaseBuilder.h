#pragma once
// Builds a release from a content folder and a release config (`PackConfig`):
//
//   OUT/cdn/android/version                  the release's version record
//   OUT/cdn/android/<resVersion>             the file list of every file
//   OUT/cdn/android/Resources/<stored name>  every file, under the decimal text of its packed name
//   OUT/cdn/config/android4/varnek_urls.txt  the CDN address list (only when the config has one)
//   OUT/manifest.json                        the release index (ReleaseIndex.h): every file by
//                                            its logical name, for people and tools
//   OUT/package.zip                          scene.json, settings.json, builtin/version,
//                                            builtin/<package resVersion> (the list of the files
//                                            in the package) and assets/android/<stored name>
//                                            for each file the config ships in the package
//
// The config's bundles join the content files: each source is signed with the secret key into a
// code image of the content form (named for its bundle and the digest of its source, not for the
// release, so that an unchanged bundle keeps its bytes and its stored name), the image packed into
// an asset bundle (a deterministic zip with the image as its one entry, named by the logical name),
// and from then on the bundle is a file like any other. With a signing key the package's
// settings.json gets "codeSigningPublicKey", the key's public half, over any value the settings
// file has, so the runtime checks images against the key that signed them.
// The secret key is read, never written: no input that goes into the release may be the key file
// or hold a copy of the key (raw, hex or base64, under any name), and the key file may not live
// inside the content or the output folder. A symbolic link in the content folder may lead to a file
// or folder inside it only; one that leads outside would publish whatever it points to.
//
// A file's logical name is its path under the content folder, '/'-separated and lower-cased; its
// key is the CRC-32 of that name and its packed name carries the type, the size and the CRC-32 of
// the content, so a changed file always gets a new stored name and an unchanged one keeps its name.
// Everything is checked before anything is written: a file of 64 MiB or more, two names that differ
// only by case, two names with the same key, or two different contents with the same packed name
// stop the build with a message naming the files. Output depends only on the inputs (lists sorted
// by logical name, deterministic zip), so building the same content twice gives identical bytes.
// Files left in OUT/cdn by earlier builds stay: a stored name never changes its content, and
// clients still updating to an earlier release may need them. A build that fails before its version
// record is written takes back every file and folder it added to OUT, and no write leaves a
// temporary file behind.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <array>
#include <memory>
#include <unordered_map>
#include <optional>

#include "tevo-pack/PackConfig.h"
#include "tevo-pack/SigningKey.h"
#include "update/ReleasePatches.h"

namespace tevo::pack {

struct ContentFile {
  std::string name;                // logical name
  std::filesystem::path source;    // the content file, or the bundle's unsigned source
  std::shared_ptr<const std::vector<uint8_t>> bundle;  // a bundle's archive; null for content files
  uint32_t size = 0;
  uint32_t hash = 0;               // CRC-32 of the content
  int type = 0;
  int32_t key = 0;
  int64_t packedName = 0;
  bool inPackage = false;
};

struct ReleaseSummary {
  size_t files = 0;
  uint64_t bytes = 0;
  size_t packageFiles = 0;
  uint64_t packageBytes = 0;
};

class ReleaseBuilder {
 public:
  using Progress = std::function<void(const std::string&)>;

  // `signingKey`: the secret key file, required when the config has bundles.
  ReleaseBuilder(PackConfig config, std::filesystem::path content, std::filesystem::path out,
                 std::optional<std::filesystem::path> signingKey, Progress progress);

  // Where warnings go (the progress lines unless set); `strict` makes any warning stop the build
  // before anything is written.
  void SetWarnings(Progress warn, bool strict);

  // Earlier releases (output folders of earlier builds) to make patches from: each changed file
  // gets a patch from the stored file of the same logical name in each of them, kept when it is
  // under 60 % of the file. Needs the signing key: a patch's result is checked against the manifest.
  void SetPatchFrom(std::vector<std::filesystem::path> earlier) { m_patchFrom = std::move(earlier); }

  // Throws PackError; nothing is written when the content or the config fails a check.
  ReleaseSummary Build();

 private:
  void ReadSigningKey();
  // Lists the content files; symbolic links that lead outside the content folder are kept aside.
  void ListContent();
  void CheckKeyStaysOut() const;
  void CheckLinksStayInside() const;
  // FIFOs, sockets, devices and links to nothing cannot be read as files (a FIFO would block).
  void CheckNoSpecialFiles() const;
  // A pattern of the config that matches no file is most likely a typing error.
  void CheckPatternsMatch();
  void Warn(const std::string& text);
  void CheckWarnings() const;
  // Reads every content file: its hash, type, key and packed name.
  void ReadContent();
  // Refuses `bytes`, read from `file`, when they hold a copy of the secret key.
  void CheckHoldsNoKey(const std::filesystem::path& file, std::span<const uint8_t> bytes) const;
  void MakeBundles();
  // The bytes that are published for `file`.
  static std::vector<uint8_t> BytesOf(const ContentFile& file);
  void CheckNames() const;
  void CheckPackedNames() const;
  void ReadPackageTexts();
  // Refuses to write a resource version that OUT already holds with a different list.
  void CheckOutputVersion() const;
  void WriteCdn();
  // OUT/manifest.json: the release's files by logical name, for people and tools.
  void WriteIndex() const;
  void WritePackage() const;
  // Writes the patches to OUT/cdn/android/Patches/ and lists them.
  ReleasePatches MakePatches(const std::function<void(const std::filesystem::path&, std::span<const uint8_t>)>& write);

  PackConfig m_config;
  std::filesystem::path m_content;
  std::filesystem::path m_out;
  std::optional<std::filesystem::path> m_signingKeyFile;
  std::optional<SigningKey> m_signingKey;
  Progress m_progress;
  Progress m_warn;
  bool m_strict = false;
  std::vector<std::string> m_warnings;
  std::vector<ContentFile> m_files;  // sorted by logical name
  std::vector<std::filesystem::path> m_linksOutside;  // symbolic links that leave the content folder
  std::vector<std::pair<std::filesystem::path, std::filesystem::file_type>> m_specialFiles;
  std::vector<std::string> m_listedNames;  // every file's logical name, left out or not
  size_t m_leftOut = 0;                    // by "exclude"
  size_t m_hiddenLeftOut = 0;
  std::vector<uint8_t> m_scene;
  std::vector<uint8_t> m_settings;
  std::unordered_map<int64_t, std::array<uint8_t, 32>> m_sha256;  // by packed name, as written
  std::vector<std::filesystem::path> m_patchFrom;
  std::optional<std::vector<uint8_t>> m_sdk;  // the package's "sdk.json", when the config names one
};

}  // namespace tevo::pack
