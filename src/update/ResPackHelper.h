#pragma once
// The resource tables: every resource file is known by a 32-bit key (the CRC-32 of its logical
// name) and a 64-bit packed name that identifies one version of its content and carries its type
// (bits 0-5) and size (bits 6-31). Reads the package's and the CDN's file lists (the same binary
// format), compares the CDN list with what the device has, and yields the start-up downloads and,
// with split resources on, per-type groups left for the game code's background download.
//
// File list: little-endian, a 32-bit count, then per entry a 32-bit key and a 64-bit packed name.
// A count of 0 or less is an empty list; bytes after the last entry are ignored; a list shorter
// than its count or with a repeated key cannot be read (std::runtime_error), nor one that counts
// more than ms_maxFileCount entries (refused before anything is read).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/UtilityAOT.h"

namespace tevo {

class ResPackHelper {
 public:
  // One file of a group.
  struct ResDownLoad {
    int32_t resType = 0;
    int64_t name = 0;  // the packed name
    int32_t size = 0;
  };

  // One resource type's group.
  struct ResDownLoadType {
    std::vector<ResDownLoad> res;
    int64_t totalSize = 0;   // bytes; 64-bit, as a group can be larger than 2 GiB
    int64_t finishSize = 0;
    int32_t totalCount = 0;
    int32_t finishCount = 0;
    bool isDownloading = false;
    UtilityAOT::ObjectHandler finishHandle;  // called with the type, as a number, when complete
  };

  // Groups by type in the order the types first needed one; enumeration follows that order.
  class TypeMap {
   public:
    ResDownLoadType* Find(int32_t type);
    const ResDownLoadType* Find(int32_t type) const;
    ResDownLoadType& GetOrCreate(int32_t type);
    const std::vector<std::pair<int32_t, std::shared_ptr<ResDownLoadType>>>& entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }

   private:
    std::vector<std::pair<int32_t, std::shared_ptr<ResDownLoadType>>> m_entries;
  };

  static constexpr int ms_bitOffset = 32;
  static constexpr int ms_bitOffsetSize = 6;
  // The most entries a file list may count (a game has some ten thousand files), and so the
  // longest list body accepted when the version record gives no length.
  static constexpr int32_t ms_maxFileCount = 4'000'000;
  static constexpr int64_t ms_maxFileListBytes = 4 + 12 * int64_t{ms_maxFileCount};

  static ResPackHelper& instance();

  int32_t total() const { return m_total.load(); }
  int32_t finish() const { return m_finish.load(); }
  void set_finish(int32_t value) { m_finish.store(value); }
  int64_t downLoadSize() const { return m_down_load_size; }
  // A file that comes as a patch counts at the patch's size: the total moves by the difference.
  void AddDownLoadSize(int64_t delta) { m_down_load_size += delta; }
  const std::vector<int64_t>& downLoadFiles() const { return m_down_load_files; }
  const TypeMap& downLoadTypes() const { return m_downLoad_types; }
  // The smaller of the start-up bytes and the bytes the download engine completed.
  int64_t finishSize() const;
  void set_finishSize(int64_t value) { m_finish_size = value; }

  static int32_t GetResType(int64_t name) { return static_cast<int32_t>(name & 63); }
  static int32_t GetResSize(int64_t name) { return static_cast<int32_t>(static_cast<uint32_t>(name) >> ms_bitOffsetSize); }
  // The decimal text of a packed name: its stored name.
  static std::string StoredName(int64_t name) { return std::to_string(name); }

  void Clear();
  void LoadFinishUpdateType();
  // Reads the package's list (the built-in asset named by the package's resource version).
  void LoadResourcesFiles();
  // Reports the comparison's start, then reads and (with checkUpdate) compares the CDN list.
  void LoadCdnFiles(std::span<const uint8_t> bytes, bool checkUpdate);
  void ReadFiles(std::span<const uint8_t> bytes, std::unordered_map<int32_t, int64_t>& dic, bool checkUpdate);
  // LoadCdnFiles(bytes, true) in three parts, so that reading and comparing a large list can run
  // off the main thread: BeginCompare (main thread) reports the start and tells whether groups
  // are split off; CompareCdnFiles (any thread) reads and compares, touching only this helper's
  // lists, which nothing else may use meanwhile, and throws as ReadFiles; EndCompare (main
  // thread) hands the result over as LoadCdnFiles does.
  bool BeginCompare();
  void CompareCdnFiles(std::span<const uint8_t> bytes, bool useSplit);
  void EndCompare();
  void SaveFinishDownLoadSplit(bool finish);
  void ResetDownLoadFiles() { m_down_load_files.clear(); }

  // The packed name that holds the current version of the file with key `crc`; 0 when unknown.
  int64_t GetFileCrcName(int32_t crc) const;
  std::string GetFileName(int32_t crc) const { return StoredName(GetFileCrcName(crc)); }
  bool CheckFileInPackage(int64_t nameCrc) const;

  ResDownLoadType* GetDownLoadByType(int32_t type) { return m_downLoad_types.Find(type); }
  void UpdateDownLoadTypeByName(int64_t name);
  void FinishDownLoadType(int32_t type);
  bool CheckIsDownLoading(int32_t type) const;
  int32_t GetDownLoadingResTypeNum() const;
  bool CheckResTypeFinish(int32_t) const { return m_hasFinishSplitRes; }
  int64_t GetTotalDownLoadSizeByType(int32_t type) const;
  int64_t GetTotalFinishDownLoadSizeByType(int32_t type) const;
  void SetFinishDownSizeByType(int32_t, int32_t) {}

  const std::unordered_map<int32_t, int64_t>& cdnFiles() const { return m_cdn_files; }
  const std::unordered_map<int32_t, int64_t>& packageFiles() const { return m_package_files; }

 private:
  // ReadFiles without the hand-over; whether every file of the split groups is present.
  bool Compare(std::span<const uint8_t> bytes, std::unordered_map<int32_t, int64_t>& dic, bool checkUpdate,
               bool useSplit);

  std::unordered_map<int32_t, int64_t> m_cdn_files;
  std::unordered_map<int32_t, int64_t> m_package_files;
  // The package list's packed names, for the "is it in the package" test of the comparison.
  std::unordered_map<int64_t, int32_t> m_package_names;
  std::vector<int64_t> m_down_load_files;
  TypeMap m_downLoad_types;
  TypeMap m_totalResTypes;
  std::string m_finishDownloadSplitRes = "FinishDownloadSplitRes";
  bool m_hasFinishSplitRes = false;
  bool m_allPresent = true;  // the last comparison found every file of the split groups present
  // The last comparison's listing of the download folder found no partial file there (of any
  // kind); false also when it did not list the folder.
  bool m_listedNoPartials = false;
  std::atomic<int32_t> m_total{0};
  std::atomic<int32_t> m_finish{0};
  int64_t m_down_load_size = 0;
  int64_t m_compared_size = 0;  // the comparison's bytes to download, until EndCompare counts them
  int64_t m_finish_size = 0;
};

}  // namespace tevo
