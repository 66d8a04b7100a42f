#pragma once
// Local storage for the layer: whole files written through a temporary file, and the common
// operations of the engine's preference store.
//
// `SaveFile` is how downloaded resources and code bundles reach the download folder; its failures
// come back to the caller (the resource update driver), which decides whether to retry. The store
// operations work on the running engine's store; only `SaveToLocal` writes it to the disk.

#include <cstdint>
#include <span>
#include <string>

#include "engine/FileSystem.h"

namespace tevo {

class FileUtility {
 public:
  // Deletes the file at `path`, writes `data` to `path` + ".tmp" (flushed to the disk), then moves
  // it to `path`: a reader finds either no file or the whole new one. On failure the ".tmp" is
  // removed again, so that a full disk is not kept full by it.
  static engine::FileResult SaveFile(std::span<const uint8_t> data, const std::string& path);
  // As `SaveFile` for a file already written whole at `from` (a streamed download): deletes the
  // file at `path`, flushes `from` to the disk and renames it to `path`. On failure `from` stays.
  static engine::FileResult StoreFile(const std::string& from, const std::string& path);

  // Stores `value` under `key`, then saves the store.
  static void SaveToLocal(const std::string& key, const std::string& value);
  // The value under `key`, or "" when there is none.
  static std::string LoadFromLocal(const std::string& key);
  // Removes `key` when the store holds it; the store is not saved.
  static void RemoveLocalKey(const std::string& key);
  // Removes every key; the store is not saved.
  static void RemoveLocalAll();
};

}  // namespace tevo
