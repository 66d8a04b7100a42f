#include "config/FileUtility.h"

#include <filesystem>

#include "engine/Engine.h"

namespace tevo {

engine::FileResult FileUtility::SaveFile(std::span<const uint8_t> data, const std::string& path) {
  using engine::FileSystem;
  // A folder under `path` is not removed: the deletion fails naming the path ("Is a directory"),
  // and the caller retries as after any failed save.
  if (engine::FileResult deleted = FileSystem::Delete(path); !deleted) return deleted;
  return FileSystem::ReplaceAtomically(path, data);
}

engine::FileResult FileUtility::StoreFile(const std::string& from, const std::string& path) {
  using engine::FileSystem;
  if (engine::FileResult deleted = FileSystem::Delete(path); !deleted) return deleted;
  return FileSystem::CommitFile(from, path);
}

void FileUtility::SaveToLocal(const std::string& key, const std::string& value) {
  engine::PlayerPrefs& prefs = engine::Engine::Get().prefs();
  prefs.SetString(key, value);
  // A failed save is logged by the store; the value stays in memory for the next save.
  prefs.Save();
}

std::string FileUtility::LoadFromLocal(const std::string& key) { return engine::Engine::Get().prefs().GetString(key, ""); }

void FileUtility::RemoveLocalKey(const std::string& key) { engine::Engine::Get().prefs().DeleteKey(key); }

void FileUtility::RemoveLocalAll() { engine::Engine::Get().prefs().DeleteAll(); }

}  // namespace tevo
