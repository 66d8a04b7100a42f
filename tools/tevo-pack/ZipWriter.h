#pragma once
// Writes a zip archive whose bytes depend only on its entries: entries in name order, one fixed
// modification time, the same file attributes for all, deflated. Two archives of the same entries
// are byte-identical, whatever the clock, the time zone, the umask or the order of `Add` calls.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

struct zip;  // libzip's archive, zip_t

namespace tevo::pack {

class ZipWriter {
 public:
  void Add(std::string entry, std::vector<uint8_t> bytes);
  // The entry's bytes are read from `file` when the archive is written.
  void AddFile(std::string entry, std::filesystem::path file);
  // Writes the archive to `path`, replacing it only once it is complete; throws PackError.
  void Write(const std::filesystem::path& path) const;
  // The archive's bytes, made in memory; throws PackError naming `what`.
  std::vector<uint8_t> ToBytes(const std::string& what) const;

  size_t size() const { return m_entries.size(); }

 private:
  // Adds every entry to `archive` with the fixed time and attributes; false on the first failure.
  bool AddEntries(::zip* archive, std::string& failedEntry) const;

  std::map<std::string, std::variant<std::vector<uint8_t>, std::filesystem::path>> m_entries;
};

}  // namespace tevo::pack
