#pragma once
// The installed package: a zip archive (or, for development, a folder with the same layout):
//
//   scene.json              the first scene
//   settings.json           the build settings
//   builtin/<name>          built-in text assets: "version" and the file list named by the
//                           package's resource version
//   assets/android/<stored> resource files shipped inside the package
//   sdk.json                optional: the configuration of the publisher native SDK stand-in
//
// Reads only; entries are looked up by their path inside the package. The layer addresses a
// packaged file as "jar:file://<package path>!assets/android/<stored name>"; `ReadAddress`
// resolves that form against this package, and `PackagedEntry` finds a packaged resource file by
// its logical name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

class Package {
 public:
  virtual ~Package() = default;

  // Opens a zip archive or a folder; throws std::runtime_error naming the path when it cannot.
  static std::unique_ptr<Package> Open(const std::filesystem::path& path);
  // A package with nothing in it (a host without a package).
  static std::unique_ptr<Package> Empty();

  // The bytes of an entry, or nothing when the package has no such entry.
  virtual std::optional<std::vector<uint8_t>> Read(std::string_view entry) const = 0;
  virtual bool Has(std::string_view entry) const = 0;
  // The built-in text asset `name` ("builtin/<name>").
  std::optional<std::vector<uint8_t>> LoadBuiltinAsset(std::string_view name) const {
    return Read("builtin/" + std::string(name));
  }
  // The bytes behind a "jar:file://<package path>!<entry>" address; nothing when the address has
  // another form, names another package, or the entry is missing.
  std::optional<std::vector<uint8_t>> ReadAddress(std::string_view address) const;
  // The entry "assets/android/<stored name>" of the resource file with the logical name
  // `logicalName` (its path in the content folder, in lower case) shipped in this package: the
  // package's own file list ("builtin/<resVersion>", the resource version being the last of the
  // four little-endian 32-bit fields of "builtin/version") keys every file by the CRC-32 of its
  // logical name and gives its packed name, whose decimal form is the stored name. Nothing when
  // the package has no such list, the list does not know the name, or the entry is missing.
  std::optional<std::string> PackagedEntry(std::string_view logicalName) const;
  // Where the package lives (the archive or the folder).
  virtual const std::filesystem::path& path() const = 0;
};

}  // namespace tevo::engine
