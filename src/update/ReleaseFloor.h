#pragma once
// The release floor: the newest release this device has run, never below the installed package's
// own resource version. In a package that holds a public key, a version file or a release
// manifest of an older release is refused, so that no one who can serve files to the device brings
// an older release back, however validly it was signed. A studio that wants an old release back
// publishes its content again under a new resource version.
//
// The floor is kept as proof, not as a number: the file "releasefloor" in the data folder root
// (outside the download folder, so that a repair keeps it) holds the signed head of the release
// manifest of the newest release the device ran (update/ReleaseManifest.h), and is believed only
// when that head verifies under the package's key at start. A file that proves nothing (a number
// written by hand, garbage, an empty file, a folder, a head cut short, signed with another key or
// longer than a head, which is not read past its length) cannot stop the game: the floor is then
// the package's own resource version, said once per start in the log, and the next update that ends
// replaces it with a proven one. Nothing that is not a release signed by the key can raise it.
//
// The floor is raised when a start-up update of a verified release has stored its last file, before
// the game state loads that release's code. Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "update/ReleaseManifest.h"

namespace tevo {

class ReleaseFloor {
 public:
  // The file in the data folder that holds the floor: the signed head of a release manifest.
  static constexpr const char* kFileName = "releasefloor";
  // The most of the file ever read: a head. A longer file is refused unread.
  static constexpr size_t kMaxFileBytes = ReleaseManifest::kHeadSize;

  // The floor: the proven one or the package's resource version, whichever is higher. The file is
  // read and its signature checked on every call (176 bytes; called a few times per start).
  static int32_t Get();
  // The resource version the floor file proves under the package's key; nullopt when there is no
  // file, no key, or the file proves nothing (then `why`, when given, says why).
  static std::optional<int32_t> Proven(std::string* why = nullptr);
  // Logs one line when a floor file is there but proves nothing: the version check calls it once
  // at the start of every start-up, so that the log says it once however often the floor is read.
  static void LogIfUnproven();
  // Keeps the signed head of the current release manifest as the floor, when that manifest is the
  // release `resVersion` and it is newer than the proven floor (durably, through a temporary file;
  // whatever stands in the file's place and proves nothing is replaced). True when the floor is
  // `resVersion` or higher afterwards; false, with the reason logged, when nothing proves that
  // release or the file cannot be written.
  static bool Raise(int32_t resVersion);
  // Whether the package holds a public key, and so whether releases are verified at all.
  static bool IsEnforced();
  // "" when `resVersion` is not older than the floor; otherwise the refusal, naming `what`.
  static std::string Check(const std::string& what, int32_t resVersion);
};

}  // namespace tevo
