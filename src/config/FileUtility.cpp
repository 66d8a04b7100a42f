#include "config/FileUtility.h"

#include <filesystem>

#include "engine/Engine.h"

namespace tevo {

engine::FileResult FileUtility::SaveFile(std::span<const uint8_t> data, const std::string& path) {
  using engine::FileSystem;
  if (engine::FileResult deleted = FileSystem::Delete(path); !deleted) return deleted;
  std::string temporary = path + ".tmp";
  if (engine::FileResult written = FileSystem::WriteDurable(temporary, data); !written) return written;
  return FileSystem::Move(temporary, path);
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
