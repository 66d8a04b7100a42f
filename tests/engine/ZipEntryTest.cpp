// Reading zip entries whose bytes or whose directory lie: both readers (the package and the asset
// bundles) refuse the entry with a message naming the archive, the entry and the real reason, and
// never size their buffer from what the directory declares.

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "common/EngineFixture.h"
#include "engine/AssetBundle.h"
#include "engine/Package.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryName = "entry.bytes";

// Text that deflates about nine to one: 8753 bytes.
std::string EntryData() {
  std::string data;
  for (int i = 0; i < 400; ++i) data += "line " + std::to_string(i * 7919 % 1000) + " of the entry\n";
  return data;
}

// A zip archive of one entry named kEntryName, written by libzip.
std::string ZipOf(const std::string& data, bool deflated) {
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
  const zip_int64_t index = zip_file_add(archive, kEntryName, source, ZIP_FL_ENC_UTF_8);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

uint32_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }
void PutU32(std::string& b, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(value >> (8 * k));
}

// Offsets of the uncompressed size in the local header and in the central directory entry.
constexpr size_t kLocalSize = 22, kCentralSize = 24;
size_t CentralAt(const std::string& zip) { return zip.rfind(std::string("PK\1\2", 4)); }
size_t DataAt(const std::string& zip) { return 30 + U16(zip, 26) + U16(zip, 28); }
size_t CompressedSize(const std::string& zip) { return U32(zip, 18); }

// The directory (local header and central directory alike, so that a consistency check cannot
// tell) declares `size` bytes for the entry.
std::string Declaring(std::string zip, uint32_t size) {
  PutU32(zip, kLocalSize, size);
  PutU32(zip, CentralAt(zip) + kCentralSize, size);
  return zip;
}

// What the entry's deflated data inflates to; nothing when it is not a whole deflate stream.
std::optional<std::string> Inflate(const std::string& zip) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + DataAt(zip)));
  z.avail_in = static_cast<uInt>(CompressedSize(zip));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t size = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(size);
  return out;
}

// The archive with one bit of its deflated data flipped, the first bit from the middle on whose
// flip still inflates but to bytes that `wanted` accepts: damage as a bad disk or a bad proxy
// leaves it.
std::string Flipped(const std::string& zip, const std::function<bool(const std::string&)>& wanted) {
  const size_t begin = DataAt(zip) + CompressedSize(zip) / 2, end = DataAt(zip) + CompressedSize(zip);
  for (size_t at = begin; at < end; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = zip;
      damaged[at] ^= static_cast<char>(1 << bit);
      if (const auto out = Inflate(damaged); out && wanted(*out)) return damaged;
    }
  }
  ADD_FAILURE() << "no bit flip of the deflated data gives the damage wanted";
  return zip;
}

struct Case {
  const char* what;
  std::function<std::string()> zip;
  std::string reason;  // what the refusal gives after the entry's name
};

class ZipEntryTest : public test::EngineFixture {
 protected:
  // Every reader refuses `zip`'s entry, naming the archive, the entry and `reason`.
  void ExpectRefused(const Case& c) {
    SCOPED_TRACE(c.what);
    const fs::path path = data.path() / (std::string("case-") + std::to_string(++m_cases) + ".zip");
    std::ofstream(path, std::ios::binary) << c.zip();

    AssetBundleCreateRequest request = AssetBundle::LoadFromFileAsync(path.string());
    StepFrames(1);
    ASSERT_TRUE(request.isDone());
    EXPECT_EQ(request.assetBundle(), nullptr);
    EXPECT_TRUE(request.error().starts_with("cannot load asset bundle " + path.string() + ": ")) << request.error();
    EXPECT_NE(request.error().find(std::string("cannot read entry ") + kEntryName + ": " + c.reason), std::string::npos)
        << request.error();
    EXPECT_EQ(request.error().find("No error"), std::string::npos) << request.error();

    log.Clear();
    const auto package = Package::Open(path);
    EXPECT_FALSE(package->Read(kEntryName));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "package " + path.string() + ": cannot read " + kEntryName + ": " + c.reason))
        << (log.entries().empty() ? "nothing logged" : log.entries().back().message);
  }

 private:
  int m_cases = 0;
};

TEST_F(ZipEntryTest, ADamagedEntryIsRefusedWithTheRealReason) {
  const std::string content = EntryData();
  const std::string deflated = ZipOf(content, true);
  const Case cases[] = {
      {"a flipped bit makes the data inflate past its recorded size",
       [&] { return Flipped(deflated, [&](const std::string& out) { return out.size() > content.size(); }); },
       "longer than its recorded size of 8753 bytes"},
      {"a flipped bit changes the data but not its length",
       [&] { return Flipped(deflated, [&](const std::string& out) { return out.size() == content.size() && out != content; }); },
       "CRC error"},
      {"a changed byte of a stored entry",
       [&] {
         std::string zip = ZipOf(content, false);
         zip[DataAt(zip) + 100] ^= 0x20;
         return zip;
       },
       "CRC error"},
  };
  for (const Case& c : cases) ExpectRefused(c);
}

TEST_F(ZipEntryTest, AnEntryWhoseDirectoryLiesAboutItsSizeIsRefusedWithoutTrustingIt) {
  const std::string content = EntryData();
  const std::string deflated = ZipOf(content, true);
  const std::string stored = ZipOf(content, false);
  const std::string compressed = std::to_string(CompressedSize(deflated));
  const Case cases[] = {
      {"4 GiB declared", [&] { return Declaring(deflated, 0xfffffff0u); },
       "declares 4294967280 bytes, more than the 268435456 an entry may hold"},
      {"200 MiB declared for under a kilobyte of deflated data", [&] { return Declaring(deflated, 200u << 20); },
       "declares 209715200 bytes in " + compressed + " compressed bytes, more than they can inflate to"},
      {"a stored entry declares more than it stores", [&] { return Declaring(stored, 10000); },
       "declares 10000 bytes in 8753 compressed bytes, more than they can inflate to"},
      {"more declared than comes out", [&] { return Declaring(deflated, 9000); },
       "ends after 8753 of its recorded 9000 bytes"},
      {"less declared than comes out", [&] { return Declaring(deflated, 100); },
       "longer than its recorded size of 100 bytes"},
  };
  for (const Case& c : cases) ExpectRefused(c);
}

TEST_F(ZipEntryTest, AWholeEntryReadsTheSameThroughBothReaders) {
  const std::string content = EntryData();
  for (bool deflated : {true, false}) {
    SCOPED_TRACE(deflated);
    const fs::path path = data.path() / (deflated ? "deflated.zip" : "stored.zip");
    std::ofstream(path, std::ios::binary) << ZipOf(content, deflated);
    AssetBundleCreateRequest request = AssetBundle::LoadFromFileAsync(path.string());
    StepFrames(1);
    ASSERT_NE(request.assetBundle(), nullptr) << request.error();
    ASSERT_EQ(request.assetBundle()->LoadAllAssets().size(), 1u);
    EXPECT_EQ(request.assetBundle()->LoadAllAssets()[0]->text(), content);
    const auto bytes = Package::Open(path)->Read(kEntryName);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  }
}

}  // namespace
}  // namespace tevo::engine
