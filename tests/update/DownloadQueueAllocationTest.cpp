// What a queued download costs: the resource files of an update are queued all at once, so each
// one must be a small record, not a handful of separate allocations.

#include <gtest/gtest.h>

#include "common/counting/AllocationCounter.h"
#include "common/LaunchFixture.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

class DownloadQueueAllocationTest : public test::LaunchFixture {};

// Three allocations a file: the record, its address and its partial file's path (the stored
// name, 19 digits with a content hash, travels as the packed name itself, and the callback holds
// only the driver). The waiting
// list's blocks come on top, one per 32 records.
TEST_F(DownloadQueueAllocationTest, AQueuedResourceFileCostsItsRecordItsAddressAndItsPartialPath) {
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
  WritePackageEntry("builtin/1", FileList({}));
  Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");
  StepFrames(2);
  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  helper.set_isRequestRes(true);  // nothing starts: only the queue is counted
  constexpr int kFiles = 1024;
  const size_t before = helper.cache().size();
  const long start = tevo::test::AllocationCount();
  for (int i = 0; i < kFiles; ++i) ResUpdateHelper::instance().ApplyResource(Packed(3, 4096, 0x9E3779B9u + 977u * i));
  const long allocations = tevo::test::AllocationCount() - start;
  ASSERT_EQ(helper.cache().size(), before + kFiles);
  EXPECT_LE(allocations, 3 * kFiles + kFiles / 16) << allocations / static_cast<double>(kFiles) << " a file";
}

}  // namespace
}  // namespace tevo
