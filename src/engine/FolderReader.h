#pragma once
// A listing of one folder that is read a few entries at a time, so that a folder of many
// thousand files can be gone through across frames without a long frame. Only names that
// `FileSystem::IsFile` would accept are yielded; the folder is read once, front to back.

#include <filesystem>
#include <string>

#include "engine/FileSystem.h"

namespace tevo::engine {

class FolderReader {
 public:
  FolderReader() = default;
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Starts reading `folder` (closing any earlier listing); fails for a missing or unreadable one.
  FileResult Open(const std::filesystem::path& folder);
  // The next file's name into `name`; false at the end of the folder (or after a failure, which
  // `error` then holds), and for a reader that is not open.
  bool Next(std::string& name);
  void Close();
  bool isOpen() const { return m_dir != nullptr; }
  // Why the listing stopped early; empty when it ran to the end.
  const std::string& error() const { return m_error; }

 private:
  void* m_dir = nullptr;  // DIR*, kept out of the header
  std::filesystem::path m_folder;
  std::string m_error;
};

}  // namespace tevo::engine
