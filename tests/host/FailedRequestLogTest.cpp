// The host's failure lines: every failed request in full at first, then rate-limited per fault
// with counts. Time is handed in, so the window is stepped, not waited for.

#include "host/FailedRequestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Recorded {
  std::vector<std::string> lines;
  tevo::host::FailedRequestLog log{[this](std::string_view line) { lines.emplace_back(line); }, 2, 5.0};
};

TEST(FailedRequestLog, PrintsTheFirstFailuresInFullWithAddressAndStatusOrError) {
  Recorded r;
  r.log.Record("http://127.0.0.1:9/android/version?time=1", 0, "Cannot connect to destination host", 0.0);
  r.log.Record("http://cdn.test/android/1001", 404, "HTTP/1.1 404 Not Found", 0.1);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0],
            "tevo-launcher: request failed: http://127.0.0.1:9/android/version?time=1: Cannot connect to destination host");
  EXPECT_EQ(r.lines[1], "tevo-launcher: request failed: http://cdn.test/android/1001: HTTP/1.1 404 Not Found");
}

TEST(FailedRequestLog, RepeatsOfAFaultBecomeOneCountedLinePerWindow) {
  Recorded r;
  const std::string error = "HTTP/1.1 404 Not Found";
  for (int i = 0; i < 10; ++i) r.log.Record("http://cdn.test/android/Resources/" + std::to_string(i), 404, error, 0.1 * i);
  r.log.Tick(1.0);
  // Two in full, then nothing more until the window is over.
  ASSERT_EQ(r.lines.size(), 2u);
  r.log.Tick(5.1);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[2], "tevo-launcher: 8 more failed requests: HTTP/1.1 404 Not Found (the last: "
                        "http://cdn.test/android/Resources/9)");
  r.log.Tick(20.0);
  EXPECT_EQ(r.lines.size(), 3u) << "no count without failures";
  // After a quiet window the fault is printed in full again.
  r.log.Record("http://cdn.test/android/Resources/10", 404, error, 20.5);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[3], "tevo-launcher: request failed: http://cdn.test/android/Resources/10: HTTP/1.1 404 Not Found");
}

TEST(FailedRequestLog, ANewFaultShowsAtOnceAndFinishPrintsWhatIsStillCounted) {
  Recorded r;
  for (int i = 0; i < 4; ++i) r.log.Record("http://cdn.test/a", 404, "HTTP/1.1 404 Not Found", 0.0);
  r.log.Record("https://cdn.test/b", 0, "The certificate of cdn.test is not trusted: SSL certificate problem", 0.5);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_TRUE(r.lines[2].starts_with("tevo-launcher: request failed: https://cdn.test/b: The certificate of cdn.test "
                                     "is not trusted: SSL certificate problem"))
      << r.lines[2];
  r.log.Finish();
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[3], "tevo-launcher: 2 more failed requests: HTTP/1.1 404 Not Found (the last: http://cdn.test/a)");
}

}  // namespace

namespace {

// A certificate the system does not trust is mostly a studio's own authority: the first line of
// that fault says how to trust it; its repeats and other faults do not.
TEST(FailedRequestLog, ACertificateFailureNamesTheCaFileOptionOnce) {
  Recorded r;
  const std::string error = "SSL certificate problem: unable to get local issuer certificate";
  r.log.Record("https://cdn.test/android/version", 0, error, 0.0);
  r.log.Record("https://cdn.test/android/version", 0, error, 0.1);
  r.log.Record("http://cdn.test/android/1001", 404, "HTTP/1.1 404 Not Found", 0.2);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_NE(r.lines[0].find(error + " (if the server's certificate comes from your own certificate authority, trust "
                                    "it with --ca-file FILE or the build setting \"caBundle\")"),
            std::string::npos)
      << r.lines[0];
  EXPECT_EQ(r.lines[1].find("--ca-file"), std::string::npos) << r.lines[1];
  EXPECT_EQ(r.lines[2].find("--ca-file"), std::string::npos) << r.lines[2];
}

}  // namespace
