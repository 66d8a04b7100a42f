#pragma once
// Files and folders for the engine and the layer: the one place that touches the file system
// for writing, so that every write is durable and every failure is reported the same way.
//
// Operations that can fail return a `FileResult` whose error names the path and the system's
// reason; nothing here throws. The layer decides what a failure means.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <span>
#include <string>
#include <vector>

namespace tevo::engine {

struct FileResult {
  bool ok = true;
  std::string error;  // what failed, with the path; empty when ok
  int code = 0;       // the system's error number (ENOSPC, EACCES, ...); 0 when ok or unknown
  explicit operator bool() const { return ok; }
  static FileResult Failure(std::string message, int code = 0) { return {false, std::move(message), code}; }
};

class FileSystem {
 public:
  // Anything under `path`: a file, a folder, a link to something.
  static bool Exists(const std::filesystem::path& path);
  static bool IsDirectory(const std::filesystem::path& path);
  // A regular file under `path`, directly or through links: what the layer means when it asks
  // whether a file exists. A folder, a dangling link or a device is not a file.
  static bool IsFile(const std::filesystem::path& path);
  // Creates the folder and its parents; an existing folder is fine.
  static FileResult CreateDirectories(const std::filesystem::path& path);
  // Deletes a file; a missing file is fine.
  static FileResult Delete(const std::filesystem::path& path);
  // Deletes a folder with everything in it; a missing folder is fine.
  static FileResult DeleteDirectory(const std::filesystem::path& path);
  // Renames `from` to `to`, replacing `to`, and makes the rename durable (syncs the folder).
  static FileResult Move(const std::filesystem::path& from, const std::filesystem::path& to);
  // As `Move`, but fails (and changes nothing) when anything already exists under `to`; the
  // check and the rename are one step, so that nothing is ever overwritten.
  static FileResult MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
  // Creates or truncates `path`, writes all of `data`, flushes it to the disk and closes it. A
  // failure after `path` was opened (no space, an I/O error) removes it again.
  static FileResult WriteDurable(const std::filesystem::path& path, std::span<const uint8_t> data);
  // Appends all of `data` to `path` (created when missing) with one write and flushes it to the
  // disk before returning; what a crash can leave is a cut last part, never a gap.
  static FileResult AppendDurable(const std::filesystem::path& path, std::span<const uint8_t> data);
  // Flushes the finished file `from` to the disk, then moves it to `to` as `Move` does: a file
  // that was written in place (a download streamed into it) reaches its final name whole,
  // without a second copy. On failure `from` is left where it was.
  static FileResult CommitFile(const std::filesystem::path& from, const std::filesystem::path& to);
  // The steps of `CommitFile` and `ReplaceAtomically` one by one, for a writer that makes many
  // saves durable at once and syncs the folder they go into once for all of them: a rename made by
  // `Rename` is on the disk only once `SyncFolder` of the folder it renamed into has returned.
  //
  // Flushes the bytes and the length of the finished file `path` to the disk (fdatasync).
  static FileResult Flush(const std::filesystem::path& path);
  // Flushes the finished files `paths` to the disk together, as `Flush` does each, and sets
  // `results[i]` for `paths[i]`; a file that cannot be opened fails alone. For files that share a
  // file system on which one sync of the whole file system costs less than a flush of each
  // (`SyncsAsOne`), that one sync stands for their flushes; when it fails, each file is flushed
  // on its own, so that a failure is reported for the files it concerns. Returns false, and sets
  // nothing, for fewer than two files or for files elsewhere: the caller flushes those one by one.
  static bool FlushTogether(std::span<const std::string* const> paths, std::span<FileResult> results);
  // Whether durable saves on the file system that holds the open file `fd` are cheaper made in
  // batches, by one sync of that file system, than by a flush of each file: ext4, where each
  // file's flush waits for a journal commit and a cache flush of its own. Linux only.
  static bool SyncsAsOne(int fd);
  // Creates the temporary file `temporary` (by `CreateTemporary`), writes all of `data` to it and
  // flushes it; on failure it is removed again.
  static FileResult WriteTemporary(const std::filesystem::path& temporary, std::span<const uint8_t> data);
  // Renames `from` to `to` without syncing the folder. With `replace` false nothing under `to` is
  // replaced (one step, as in `MoveWithoutReplacing`): the failure then has the code EEXIST.
  static FileResult Rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
  // Syncs `folder` itself, so that the renames into it are on the disk.
  static FileResult SyncFolder(const std::filesystem::path& folder);
  // Writes `data` to `path` + ".tmp" durably, then renames it over `path`, so that a reader
  // (or a power cut) never finds a partly written file under `path`. On failure `path` is as it
  // was and the ".tmp" file is removed. The ".tmp" file is made by `CreateTemporary`.
  static FileResult ReplaceAtomically(const std::filesystem::path& path, std::span<const uint8_t> data);
  // Whether files can be made in `folder` now: creates it (and its parents) when missing, then
  // creates and deletes a small file of its own there. The failure names the folder and the
  // system's reason (a read-only file system, no permission, a file where a folder should be).
  static FileResult ProbeWritable(const std::filesystem::path& folder);
  // Makes way for a file of the caller's own at `path`: whatever stands there that is not a
  // regular file (a folder with everything in it, a link, a pipe, a device) is removed. Returns
  // what was removed ("a folder", "a link", "a special file"), empty when nothing was in the way;
  // `failure` gets the reason when it could not be removed. `size` (when given) gets the length of
  // the regular file standing at `path`, 0 when there is none: the same look serves both.
  static std::string MakeWayForFile(const std::filesystem::path& path, FileResult& failure, uint64_t* size = nullptr);
  // Creates `path`, the temporary file of a write that renames it over its final name in the same
  // folder, as a new empty file open for writing; returns its descriptor, or -1 with errno set.
  // Whatever is under `path` already (a file an earlier run left, or a link planted there to lead
  // the write elsewhere) is unlinked first: the entry itself, never what a link leads to. The file
  // is then created exclusively and never through a link (O_CREAT | O_EXCL | O_NOFOLLOW), so no
  // byte goes into a file that existed before. Every temporary file is made here.
  // Async-signal-safe: the crash reporter writes its report through it.
  static int CreateTemporary(const char* path, unsigned int mode);
  // Calls `visit` with the name of every entry directly in `folder` that `IsFile` would accept
  // (one listing, no path object per entry; the name is valid during the call), and `visitOther`,
  // when given, with the name of every other entry (a folder, a link to no file), "." and ".."
  // left out. Fails for a missing or unreadable folder.
  static FileResult ForEachFileName(const std::filesystem::path& folder,
                                    const std::function<void(std::string_view name)>& visit,
                                    const std::function<void(std::string_view name)>& visitOther = {});
  // The whole file; fails for a missing or unreadable file.
  static FileResult ReadAll(const std::filesystem::path& path, std::vector<uint8_t>& out);
  static FileResult ReadAllText(const std::filesystem::path& path, std::string& out);
  // At most `maxBytes` from the start of the file, read in pieces of a fixed size, so that a file
  // grown without bound costs no more memory than the cap. `size` (when given) gets the file's
  // whole length, which tells the caller what was left out. Fails for a missing or unreadable file.
  static FileResult ReadAtMost(const std::filesystem::path& path, size_t maxBytes, std::string& out,
                               uint64_t* size = nullptr);

  // Bytes an unprivileged writer may still put on the file system that holds `path` (statvfs);
  // nothing when the file system cannot be asked. Quotas are not counted.
  static std::optional<uint64_t> FreeSpace(const std::filesystem::path& path);
  // The last modification of the file `path`, in seconds since 1970-01-01 UTC; nothing when it
  // cannot be read.
  static std::optional<int64_t> ModifiedUnixSeconds(const std::filesystem::path& path);
  // The length of the regular file at `path`; 0 when there is none.
  static uint64_t SizeOf(const std::filesystem::path& path);
};

// A whole file mapped read-only: its bytes without a copy in memory (the pages come from the
// file as they are read, and the system may drop them again). Movable, not copyable; the bytes
// stay valid while the mapping lives. An empty file maps to an empty span.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps the file at `path`; fails for a missing or unreadable file.
  static FileResult Open(const std::filesystem::path& path, FileMapping& out);
  std::span<const uint8_t> bytes() const { return {m_data, m_size}; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace tevo::engine
