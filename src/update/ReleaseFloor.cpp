/*
 * Keeps a version number as decimal text in one file and measures other versions against it.
 * Reading takes the larger of that number and the package's own version, so a missing or
 * unreadable file leaves the package's version as the floor. `Check` does not consult
 * `IsEnforced`; a caller has to ask that separately.
 */
#include "update/ReleaseFloor.h"

#include <algorithm>
#include <charconv>

#include "boot/Format.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

std::filesystem::path FloorFile() {
  return engine::Engine::Get().application().persistentDataPath() / ReleaseFloor::kFileName;
}

// The stored floor; 0 when there is none or it cannot be read as a number.
int32_t Stored() {
  std::string text;
  if (!engine::FileSystem::ReadAllText(FloorFile(), text)) return 0;
  int32_t value = 0;
  // Text without a leading number, or with one beyond 32 bits, leaves the 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

int32_t ReleaseFloor::Get() { return std::max(Stored(), VersionHelper::instance().apkVersion().resVersion); }

bool ReleaseFloor::Raise(int32_t resVersion) {
  // Compares with the file alone: with 5 stored and package version 9, raising to 7 writes 7,
  // while `Get()` stays 9.
  if (resVersion <= Stored()) return true;
  const std::string text = std::to_string(resVersion);
  const engine::FileResult written = engine::FileSystem::ReplaceAtomically(
      FloorFile(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!written) engine::Log::Error("------------ ReleaseFloor Raise error !!! : " + written.error);
  return written.ok;
}

bool ReleaseFloor::IsEnforced() {
  return !engine::Engine::Get().buildSettings().Get("codeSigningPublicKey").empty();
}

std::string ReleaseFloor::Check(const std::string& what, int32_t resVersion) {
  const int32_t floor = Get();
  if (resVersion >= floor) return {};
  return Format("{0} of resource version {1} refused: older than {2}, the newest release this device has run",
                what, resVersion, floor);
}

}  // namespace tevo
