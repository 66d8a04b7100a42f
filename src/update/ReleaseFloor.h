#pragma once
// The release floor: the highest resource version this device has ever run, kept in the data
// folder root (outside the download folder, so that a repair keeps it), never below the installed
// package's own. In a package that holds a public key, a version file, a release manifest or a code
// image of an older release is refused, so that no one who can serve files to the device brings an
// older release back, however validly it was signed. A studio that wants an old release back
// publishes its content again under a new resource version.
//
// The floor is raised when a start-up update of a verified release has stored its last file, before
// the game state loads that release's code. Main thread only.

#include <cstdint>
#include <string>

namespace tevo {

class ReleaseFloor {
 public:
  // The file in the data folder that holds the floor as decimal text.
  static constexpr const char* kFileName = "releasefloor";

  // The floor: the stored value or the package's resource version, whichever is higher. The file is
  // read on every call (a few bytes; called a few times per start).
  static int32_t Get();
  // Raises the stored floor to `resVersion` (durably, through a temporary file); a lower value
  // changes nothing. False, with the reason logged, when it cannot be written.
  static bool Raise(int32_t resVersion);
  // Whether the package holds a public key, and so whether releases are verified at all.
  static bool IsEnforced();
  // "" when `resVersion` is not older than the floor; otherwise the refusal, naming `what`.
  static std::string Check(const std::string& what, int32_t resVersion);
};

}  // namespace tevo
