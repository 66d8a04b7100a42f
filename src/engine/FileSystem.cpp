#include "engine/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/WriteFault.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::generic_category().message(error); }

// "cannot <action> <path>: <reason>", the one shape of every file error.
FileResult Fail(std::string_view action, const std::string& subject, const std::string& reason, int code = 0) {
  std::string message = "cannot ";
  message += action;
  message += ' ';
  message += subject;
  message += ": ";
  message += reason;
  return FileResult::Failure(std::move(message), code);
}

FileResult Fail(std::string_view action, const fs::path& path, const std::string& reason, int code = 0) {
  return Fail(action, path.string(), reason, code);
}

FileResult FailErrno(std::string_view action, const fs::path& path) {
  const int error = errno;
  return Fail(action, path, Reason(error), error);
}

std::string FromTo(const fs::path& from, const fs::path& to) { return from.string() + " to " + to.string(); }

// The failure a storage fault of a test puts in the way of changing `path` (WriteFault), if any.
std::optional<FileResult> Injected(std::string_view action, const fs::path& path) {
  const int code = WriteFault::Check(path);
  if (code == 0) return std::nullopt;
  return Fail(action, path, Reason(code), code);
}

// The folder that holds `path`'s directory entry; "." for a bare file name.
fs::path FolderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A rename is only durable once the folder holding the new entry is on the disk too.
FileResult SyncFolderOf(const fs::path& path) { return FileSystem::SyncFolder(FolderOf(path)); }

template <class Bytes>
FileResult ReadInto(const fs::path& path, Bytes& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open", path);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<size_t>(info.st_size));
  FileResult result;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = FailErrno("read", path);
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  if (!result) out.clear();
  return result;
}

}  // namespace

bool FileSystem::Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool FileSystem::IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool FileSystem::IsFile(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileResult FileSystem::CreateDirectories(const fs::path& path) {
  if (IsDirectory(path)) return {};
  if (auto fault = Injected("create folder", path)) return *fault;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Fail("create folder", path, ec.message(), ec.value());
  return {};
}

FileResult FileSystem::Delete(const fs::path& path) {
  if (auto fault = Injected("delete", path)) return *fault;
  if (::unlink(path.c_str()) == 0) return {};
  // ENOTDIR: a parent is a file, so there is no file here either.
  if (errno == ENOENT || errno == ENOTDIR) return {};
  return FailErrno("delete", path);
}

FileResult FileSystem::DeleteDirectory(const fs::path& path) {
  if (auto fault = Injected("delete folder", path)) return *fault;
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return Fail("delete folder", path, ec.message(), ec.value());
  }
  return {};
}

FileResult FileSystem::SyncFolder(const fs::path& folder) {
  if (auto fault = Injected("sync folder", folder)) return *fault;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open folder", folder);
  FileResult result;
  if (::fsync(fd) != 0) result = FailErrno("sync folder", folder);
  // Closing a read-only descriptor of a folder reports nothing worth acting on.
  ::close(fd);
  return result;
}

FileResult FileSystem::Rename(const fs::path& from, const fs::path& to, bool replace) {
  if (auto fault = Injected("move", to)) return *fault;
  if (!replace) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return Fail("move", FromTo(from, to), Reason(error), error);
    // The file system cannot rename without replacing in one step; check first instead, which
    // is enough while only this process writes the folder.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return Fail("move", FromTo(from, to), Reason(EEXIST), EEXIST);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    return Fail("move", FromTo(from, to), Reason(error), error);
  }
  return {};
}

FileResult FileSystem::Move(const fs::path& from, const fs::path& to) {
  if (FileResult moved = Rename(from, to, true); !moved) return moved;
  return SyncFolderOf(to);
}

FileResult FileSystem::MoveWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (FileResult moved = Rename(from, to, false); !moved) return moved;
  return SyncFolderOf(to);
}

namespace {

// Writes all of `data` to the open descriptor `fd` (of the file `path`), retrying short writes.
FileResult WriteAll(int fd, std::span<const uint8_t> data, const fs::path& path) {
  const uint8_t* next = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("write", path);
    }
    next += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// Writes all of `data` to `fd`, the file `path` just opened for writing, flushes it to the disk
// and closes it; on failure the file is removed again (see `WriteDurable`).
FileResult WriteDurableAndClose(int fd, std::span<const uint8_t> data, const fs::path& path) {
  FileResult result = WriteAll(fd, data, path);
  if (result && ::fsync(fd) != 0) result = FailErrno("sync", path);
  // Some file systems (NFS, quotas) report a failed write only here. EINTR still closes the
  // descriptor on Linux, and the data is already synced.
  if (::close(fd) != 0 && errno != EINTR && result) result = FailErrno("close", path);
  // What is in the file now is not `data`; on a full disk it also holds space that the next
  // write needs. The failure above is what the caller learns, so this removal reports nothing.
  if (!result) ::unlink(path.c_str());
  return result;
}

}  // namespace

FileResult FileSystem::WriteDurable(const fs::path& path, std::span<const uint8_t> data) {
  if (auto fault = Injected("create", path)) return *fault;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return FailErrno("create", path);
  return WriteDurableAndClose(fd, data, path);
}

FileResult FileSystem::AppendDurable(const fs::path& path, std::span<const uint8_t> data) {
  if (auto fault = Injected("open", path)) return *fault;
  int fd = ::open(path.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return FailErrno("open", path);
  FileResult result = WriteAll(fd, data, path);
  if (result && ::fdatasync(fd) != 0) result = FailErrno("sync", path);
  if (::close(fd) != 0 && errno != EINTR && result) result = FailErrno("close", path);
  return result;
}

FileResult FileSystem::Flush(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open", path);
  FileResult result;
  if (::fdatasync(fd) != 0) result = FailErrno("sync", path);
  ::close(fd);
  return result;
}

bool FileSystem::SyncsAsOne(int fd) {
#ifdef __linux__
  struct statfs about {};
  return ::fstatfs(fd, &about) == 0 && about.f_type == EXT4_SUPER_MAGIC;
#else
  (void)fd;
  return false;
#endif
}

bool FileSystem::FlushTogether(std::span<const std::string* const> paths, std::span<FileResult> results) {
#ifdef __linux__
  if (paths.size() < 2) return false;
  // The files are opened first: an open descriptor also samples the file system's record of
  // write-back failures, which the sync then reports (Linux 5.8 and later).
  std::vector<int> files(paths.size(), -1);
  const auto closeAll = [&files] {
    for (const int fd : files) {
      if (fd >= 0) ::close(fd);
    }
  };
  int first = -1;
  dev_t device = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i] = ::open(paths[i]->c_str(), O_RDONLY | O_CLOEXEC);
    if (files[i] < 0) {
      results[i] = FailErrno("open", *paths[i]);
      continue;
    }
    struct stat about {};
    const bool sameDevice = ::fstat(files[i], &about) == 0 && (first < 0 || about.st_dev == device);
    if (!sameDevice || (first < 0 && !SyncsAsOne(files[i]))) {
      closeAll();
      for (size_t j = 0; j <= i; ++j) results[j] = {};
      return false;
    }
    if (first < 0) {
      first = files[i];
      device = about.st_dev;
    }
  }
  // A test's storage fault at the first file stands for a failing sync of the file system.
  const bool synced = first < 0 || (!Injected("sync", *paths[0]) && ::syncfs(first) == 0);
  if (!synced) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (files[i] >= 0 && ::fdatasync(files[i]) != 0) results[i] = FailErrno("sync", *paths[i]);
    }
  }
  closeAll();
  return true;
#else
  (void)paths;
  (void)results;
  return false;
#endif
}

FileResult FileSystem::CommitFile(const fs::path& from, const fs::path& to) {
  if (FileResult flushed = Flush(from); !flushed) return flushed;
  return Move(from, to);
}

int FileSystem::CreateTemporary(const char* path, unsigned int mode) {
  // Another writer may put something under the name again between the unlink and the creation;
  // a few rounds settle that, and a name that stays taken is reported as taken (EEXIST).
  for (int round = 0; round < 3; ++round) {
    if (::unlink(path) != 0 && errno != ENOENT) return -1;  // a folder under the name: EISDIR
    const int fd = ::open(path, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

FileResult FileSystem::WriteTemporary(const fs::path& temporary, std::span<const uint8_t> data) {
  if (auto fault = Injected("create", temporary)) return *fault;
  const int fd = CreateTemporary(temporary.c_str(), 0644);
  if (fd < 0) return FailErrno("create", temporary);
  return WriteDurableAndClose(fd, data, temporary);
}

FileResult FileSystem::ReplaceAtomically(const fs::path& path, std::span<const uint8_t> data) {
  fs::path temporary = path;
  temporary += ".tmp";
  if (FileResult written = WriteTemporary(temporary, data); !written) return written;
  FileResult moved = Move(temporary, path);
  // A rename that failed leaves the temporary file; after a rename whose folder sync failed it is
  // gone already, and this finds nothing.
  if (!moved) Delete(temporary);
  return moved;
}

FileResult FileSystem::ReadAll(const fs::path& path, std::vector<uint8_t>& out) { return ReadInto(path, out); }

FileResult FileSystem::ForEachFileName(const fs::path& folder, const std::function<void(std::string_view)>& visit,
                                       const std::function<void(std::string_view)>& visitOther) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return FailErrno("list", folder);
  const int dirFd = dirfd(dir);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link counts by what it leads to, as in `IsFile`; some file systems leave the type out
      // of the listing altogether.
      struct stat info {};
      regular = fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) {
      visit(entry->d_name);
    } else if (visitOther && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visitOther(entry->d_name);
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) return Fail("list", folder, Reason(error));
  return {};
}

FileResult FileSystem::ReadAllText(const fs::path& path, std::string& out) { return ReadInto(path, out); }

FileResult FileSystem::ReadAtMost(const fs::path& path, size_t maxBytes, std::string& out, uint64_t* size) {
  out.clear();
  if (size != nullptr) *size = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open", path);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    out.reserve(std::min(maxBytes, static_cast<size_t>(info.st_size)));
  }
  FileResult result;
  char buffer[64 * 1024];
  while (out.size() < maxBytes) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = FailErrno("read", path);
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!result) out.clear();
  // A file that grew while it was read is as long as what was seen of it, at least.
  if (size != nullptr && result) *size = std::max<uint64_t>(*size, out.size());
  return result;
}

std::optional<uint64_t> FileSystem::FreeSpace(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

std::optional<int64_t> FileSystem::ModifiedUnixSeconds(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

uint64_t FileSystem::SizeOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// The probe's own name: neither a stored name nor a temporary or partial file of one, so that no
// listing of the folder takes it for a download; it lives for two system calls.
constexpr const char* kProbeName = ".tevo-write-probe";

FileResult FileSystem::ProbeWritable(const fs::path& folder) {
  // The nearest part of the path that exists must be a folder, or no folder can be made there.
  fs::path at = folder.has_filename() ? folder : folder.parent_path();
  for (struct stat info {}; !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        return Fail("use the folder", folder, at.string() + " is a file, not a folder", ENOTDIR);
      }
      break;
    }
    if (at == at.parent_path()) break;
  }
  if (FileResult created = CreateDirectories(folder); !created) return created;
  const fs::path probe = folder / kProbeName;
  if (auto fault = Injected("create", probe)) return *fault;
  // A probe left by a process that ended between the two calls is taken away first.
  const int fd = CreateTemporary(probe.c_str(), 0644);
  if (fd < 0) return FailErrno("create", probe);
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return FailErrno("delete", probe);
  return {};
}

std::string FileSystem::MakeWayForFile(const fs::path& path, FileResult& failure, uint64_t* size) {
  failure = {};
  if (size != nullptr) *size = 0;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (S_ISREG(info.st_mode)) {
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    return {};
  }
  const bool folder = S_ISDIR(info.st_mode);
  failure = folder ? DeleteDirectory(path) : Delete(path);
  if (!failure) return {};
  return folder ? "a folder" : S_ISLNK(info.st_mode) ? "a link" : "a special file";
}

FileMapping::~FileMapping() {
  if (m_size > 0) munmap(const_cast<uint8_t*>(m_data), m_size);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    if (m_size > 0) munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

FileResult FileMapping::Open(const fs::path& path, FileMapping& out) {
  out = FileMapping();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("open", path);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    close(fd);
    return Fail("map", path, error != 0 ? Reason(error) : "not a regular file");
  }
  const auto size = static_cast<size_t>(info.st_size);
  if (size > 0) {
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      const int error = errno;
      close(fd);
      return Fail("map", path, Reason(error));
    }
    // Read front to back once (a check, then a copy): ask for the pages ahead.
    madvise(data, size, MADV_SEQUENTIAL);
    out.m_data = static_cast<const uint8_t*>(data);
    out.m_size = size;
  }
  close(fd);  // the mapping keeps the file
  return {};
}

}  // namespace tevo::engine
