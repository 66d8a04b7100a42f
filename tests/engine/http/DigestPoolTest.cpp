// The digest pool on its own, fed from the test's thread as the network thread feeds it. The pool's
// destructor digests what closed bodies still have queued and joins its workers, so every digest
// has arrived once the pool is gone: nothing here waits or sleeps.

#include "engine/http/DigestPool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/CodeImage.h"

namespace tevo::engine {
namespace {

using test::RandomBytes;

constexpr size_t kBuffer = 4096;

// What `then` saw for one body: how often it ran and the digest it was given.
struct Outcome {
  int calls = 0;
  std::optional<HttpBodyDigest> digest;
};

DigestPool::Then Record(Outcome& outcome) {
  return [&outcome](const HttpBodyDigest* digest) {
    ++outcome.calls;
    if (digest != nullptr) outcome.digest = *digest;
  };
}

void ExpectDigestOf(const Outcome& outcome, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.digest.has_value());
  EXPECT_EQ(outcome.digest->crc32, Crc::Compute(bytes.data(), bytes.size()));
  EXPECT_TRUE(outcome.digest->sha256 == Sha256(bytes));
}

// Many bodies fed in turns, in pieces of uneven sizes, under bounds from roomy to one buffer per
// body and three in all (where the feeding thread digests most of it itself, taking bodies back
// from busy workers): every digest is the one of the body's bytes in order, delivered once.
TEST(DigestPoolTest, InterleavedBodiesEachGetTheDigestOfTheirBytesInOrder) {
  const std::vector<size_t> sizes = {0, 1, kBuffer - 1, kBuffer, kBuffer + 1, 5 * kBuffer + 17, 40 * kBuffer + 3};
  struct Bounds {
    const char* name;
    DigestPool::Limits limits;
  };
  const Bounds bounds[] = {
      {"roomy", {4, kBuffer, 64, 1024}},
      {"a buffer per body", {4, kBuffer, 1, 1024}},
      {"three buffers in all", {2, kBuffer, 8, 3}},
      {"one worker", {1, kBuffer, 2, 6}},
  };
  for (const Bounds& b : bounds) {
    SCOPED_TRACE(b.name);
    constexpr int kCopies = 3;
    std::vector<std::vector<uint8_t>> contents;
    for (int copy = 0; copy < kCopies; ++copy) {
      for (size_t size : sizes) contents.push_back(RandomBytes(size, static_cast<uint32_t>(contents.size() + 1)));
    }
    std::vector<Outcome> outcomes(contents.size());
    {
      DigestPool pool(b.limits);
      std::vector<std::shared_ptr<DigestPool::Body>> bodies;
      for (size_t i = 0; i < contents.size(); ++i) {
        bodies.push_back(pool.Open());
        ASSERT_TRUE(bodies.back());
      }
      std::vector<size_t> fed(contents.size(), 0);
      const size_t pieces[] = {1, 700, kBuffer, 3 * kBuffer + 5, 123};
      for (size_t turn = 0, open = contents.size(); open > 0; ++turn) {
        for (size_t i = 0; i < contents.size(); ++i) {
          if (fed[i] > contents[i].size()) continue;  // closed already
          const size_t n = std::min(pieces[(turn + i) % std::size(pieces)], contents[i].size() - fed[i]);
          if (n > 0) pool.Append(*bodies[i], contents[i].data() + fed[i], n);
          fed[i] += n;
          if (fed[i] == contents[i].size()) {
            pool.Close(*bodies[i], Record(outcomes[i]));
            fed[i] = contents[i].size() + 1;
            --open;
          }
        }
      }
    }
    for (size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE(contents[i].size());
      ExpectDigestOf(outcomes[i], contents[i]);
    }
  }
}

// The kept bytes of a continued file come first, read back from the file; a file that cannot be
// read back leaves the body without digest (`then` still runs, once); dropping bodies with work
// queued, held by a worker or idle, leaves the pool's buffers to the bodies after them.
TEST(DigestPoolTest, KeptBytesComeFirstAndFailedOrDroppedBodiesHaveNoDigest) {
  test::TempDir root;
  const auto whole = RandomBytes(10 * kBuffer + 99, 7);
  const size_t kept = 6 * kBuffer + 1;
  const auto file = root.path() / "body.part";
  test::WriteBytes(file, std::span(whole).first(kept));

  Outcome continued;
  Outcome unreadable;
  Outcome after;
  {
    DigestPool pool({2, kBuffer, 2, 8});
    auto body = pool.Open();
    pool.ReadBack(*body, file.string(), kept);
    pool.Append(*body, whole.data() + kept, whole.size() - kept);
    pool.Close(*body, Record(continued));

    auto missing = pool.Open();
    pool.ReadBack(*missing, (root.path() / "none.part").string(), 1000);
    pool.Append(*missing, whole.data(), 5 * kBuffer);
    pool.Close(*missing, Record(unreadable));

    auto given = pool.Open();
    pool.ReadBack(*given, file.string(), kept);
    pool.Append(*given, whole.data(), whole.size());
    pool.Drop(*given);
    auto idle = pool.Open();
    pool.Append(*idle, whole.data(), 100);
    pool.Drop(*idle);

    auto next = pool.Open();
    pool.Append(*next, whole.data(), whole.size());
    pool.Close(*next, Record(after));
  }
  ExpectDigestOf(continued, whole);
  EXPECT_EQ(unreadable.calls, 1);
  EXPECT_FALSE(unreadable.digest.has_value());
  ExpectDigestOf(after, whole);
}

// A body may come with a descriptor of its file, written before each piece is handed over: the
// pool starts the file's write-back as it digests, which changes neither the digest nor the file,
// and the descriptor is the pool's, closed once the body has ended, whether closed or dropped.
TEST(DigestPoolTest, ABodysFileDescriptorIsThePoolsAndClosedWhenTheBodyEnds) {
  test::TempDir root;
  const auto bytes = RandomBytes(3 * DigestPool::kWritebackBytes / 2 + 5, 11);
  const auto path = root.path() / "body.part";
  test::WriteBytes(path, bytes);
  const int closedFile = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int droppedFile = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closedFile, 0);
  ASSERT_GE(droppedFile, 0);
  Outcome outcome;
  {
    DigestPool pool({2, 64 * 1024, 8, 32});
    auto closed = pool.Open(closedFile, 0);
    auto dropped = pool.Open(droppedFile, 0);
    ASSERT_TRUE(closed && dropped);
    for (size_t at = 0; at < bytes.size(); at += 100000) {
      const size_t n = std::min<size_t>(100000, bytes.size() - at);
      pool.Append(*closed, bytes.data() + at, n);
      pool.Append(*dropped, bytes.data() + at, n);
    }
    pool.Close(*closed, Record(outcome));
    pool.Drop(*dropped);
  }
  ExpectDigestOf(outcome, bytes);
  for (const int fd : {closedFile, droppedFile}) {
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
    EXPECT_EQ(errno, EBADF) << fd;
  }
  EXPECT_EQ(test::ReadBytes(path), bytes);
}

}  // namespace
}  // namespace tevo::engine
