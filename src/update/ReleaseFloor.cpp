#include "update/ReleaseFloor.h"

#include <algorithm>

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

std::string PublicKey() { return engine::Engine::Get().buildSettings().Get("codeSigningPublicKey"); }

// The resource version the file at `file` proves under `key`, or why it proves none.
std::optional<int32_t> Read(const std::filesystem::path& file, const std::string& key, std::string& why) {
  if (!engine::FileSystem::IsFile(file)) {
    why = engine::FileSystem::IsDirectory(file) ? "a folder stands in its place" : "it is not a regular file";
    return std::nullopt;
  }
  // Mapped, not read: a file of any length costs nothing until its bytes are looked at, and only
  // a head's worth ever is.
  engine::FileMapping mapping;
  if (const engine::FileResult opened = engine::FileMapping::Open(file, mapping); !opened) {
    why = opened.error;
    return std::nullopt;
  }
  const std::span<const uint8_t> bytes = mapping.bytes();
  if (bytes.size() > ReleaseFloor::kMaxFileBytes) {
    why = "it holds " + std::to_string(bytes.size()) + " bytes, more than a release record's " +
          std::to_string(ReleaseFloor::kMaxFileBytes);
    return std::nullopt;
  }
  return ReleaseManifest::VerifyHead(bytes, key, why);
}

}  // namespace

std::optional<int32_t> ReleaseFloor::Proven(std::string* why) {
  const std::filesystem::path file = FloorFile();
  const std::string key = PublicKey();
  // No file is a device that has not finished an update yet: nothing to say.
  if (key.empty() || !engine::FileSystem::Exists(file)) return std::nullopt;
  std::string reason;
  const std::optional<int32_t> proven = Read(file, key, reason);
  if (why != nullptr) *why = std::move(reason);
  return proven;
}

void ReleaseFloor::LogIfUnproven() {
  std::string why;
  if (Proven(&why) || why.empty()) return;
  engine::Log::Error(Format("------------ ReleaseFloor {0} proves no release ({1}); the floor is the package's "
                            "resource version {2}",
                            FloorFile().string(), why, VersionHelper::instance().apkVersion().resVersion));
}

int32_t ReleaseFloor::Get() {
  return std::max(Proven().value_or(0), VersionHelper::instance().apkVersion().resVersion);
}

bool ReleaseFloor::Raise(int32_t resVersion) {
  const ReleaseManifest* manifest = ReleaseManifest::current();
  if (manifest == nullptr || manifest->resVersion != resVersion ||
      manifest->head.size() != ReleaseManifest::kHeadSize) {
    engine::Log::Error(Format("------------ ReleaseFloor Raise error !!! : no verified release manifest of resource "
                              "version {0} proves it",
                              resVersion));
    return false;
  }
  if (Proven().value_or(0) >= resVersion) return true;
  const std::filesystem::path file = FloorFile();
  // What proves nothing is no floor to keep; a folder would stop every rename onto its name.
  if (engine::FileSystem::IsDirectory(file)) {
    if (const engine::FileResult removed = engine::FileSystem::DeleteDirectory(file); !removed) {
      engine::Log::Error("------------ ReleaseFloor Raise error !!! : " + removed.error);
      return false;
    }
  }
  const engine::FileResult written = engine::FileSystem::ReplaceAtomically(file, manifest->head);
  if (!written) engine::Log::Error("------------ ReleaseFloor Raise error !!! : " + written.error);
  return written.ok;
}

bool ReleaseFloor::IsEnforced() { return !PublicKey().empty(); }

std::string ReleaseFloor::Check(const std::string& what, int32_t resVersion) {
  const int32_t floor = Get();
  if (resVersion >= floor) return {};
  return Format("{0} of resource version {1} refused: older than {2}, the newest release this device has run",
                what, resVersion, floor);
}

}  // namespace tevo
