/*
 * Queues a file list for background writing under a name ending in its version, finds the highest
 * version in a folder, and extracts entry names from a list's bytes. NewestIn finds what Save
 * wrote only while VersionOf undoes Name.
 */
#include "update/FileListCopy.h"

#include "engine/BackgroundWriter.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"
#include "engine/FileListFormat.h"
#include "engine/Text.h"

namespace tevo {

std::string FileListCopy::Name(int32_t resVersion) { return std::string(ms_prefix) + std::to_string(resVersion); }

std::optional<int32_t> FileListCopy::VersionOf(std::string_view fileName) {
  if (!fileName.starts_with(ms_prefix)) return std::nullopt;
  const std::string_view digits = fileName.substr(ms_prefix.size());
  return engine::ParseWhole<int32_t>(digits);
}

void FileListCopy::Save(engine::BackgroundWriter& writer, const std::string& folder, int32_t resVersion,
                        std::span<const uint8_t> bytes) {
  // No separator is added, so `folder` must end with one.
  std::string path = folder + Name(resVersion);
  // The write may outlast this call, so it gets its own copy of the bytes and the callback its own
  // `path`.
  writer.Write(std::vector<uint8_t>(bytes.begin(), bytes.end()), path, [path](const engine::FileResult& saved) {
    if (!saved) engine::Log::Error("------------ FileListCopy Save error !!! path = " + path + " : " + saved.error);
  });
}

std::optional<int32_t> FileListCopy::NewestIn(const std::string& folder) {
  std::optional<int32_t> newest;
  engine::FileSystem::ForEachFileName(folder, [&newest](std::string_view name) {
    const std::optional<int32_t> version = VersionOf(name);
    // Compared as numbers: 10 beats 9, though "filelist-10" sorts before "filelist-9".
    if (version && (!newest || *version > *newest)) newest = version;
  });
  return newest;
}

bool FileListCopy::ReadNames(std::span<const uint8_t> bytes, std::vector<int64_t>& names, std::string& error) {
  names.clear();
  if (bytes.size() < engine::filelist::kCountBytes) {
    error = "the file list has " + std::to_string(bytes.size()) + " bytes, too few for its count";
    return false;
  }
  const int32_t count = engine::filelist::Count(bytes);
  // A zero or negative count succeeds with `names` empty.
  if (count <= 0) return true;
  // Checked before the reserve and the loop, so an overlarge count neither allocates nor reads
  // past the bytes.
  if (engine::filelist::EntriesHeld(bytes) < static_cast<size_t>(count)) {
    error = "the file list counts " + std::to_string(count) + " entries and holds fewer";
    return false;
  }
  names.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    names.push_back(engine::filelist::EntryAt(bytes, i).name);
  }
  return true;
}

}  // namespace tevo
