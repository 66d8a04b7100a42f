/*
 * Walks a folder through one open directory stream and hands out a name per call. Open drops any
 * earlier stream and error, and Next advances until it finds a regular file. The stream is
 * released at the end, on a read error, by Close or by the destructor.
 */
#include "engine/FolderReader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tevo::engine {

FolderReader::~FolderReader() { Close(); }

FileResult FolderReader::Open(const std::filesystem::path& folder) {
  Close();
  m_error.clear();
  m_folder = folder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    const int error = errno;
    return FileResult::Failure("cannot list " + folder.string() + ": " + std::generic_category().message(error), error);
  }
  m_dir = dir;
  return {};
}

bool FolderReader::Next(std::string& name) {
  auto* dir = static_cast<DIR*>(m_dir);
  if (dir == nullptr) return false;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) m_error = "cannot list " + m_folder.string() + ": " + std::generic_category().message(errno);
      Close();
      return false;
    }
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // As `FileSystem::ForEachFileName`: a link counts by what it leads to.
      struct stat info {};
      // Flag 0 follows links, and the name is resolved against the open folder; a dangling link
      // fails here and is skipped.
      regular = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    if (!regular) continue;
    name.assign(entry->d_name);
    return true;
  }
}

void FolderReader::Close() {
  if (m_dir != nullptr) ::closedir(static_cast<DIR*>(m_dir));
  m_dir = nullptr;
}

}  // namespace tevo::engine
