// Random CDN list texts, from a fixed seed: pieces of the list's own grammar mixed with arbitrary
// bytes. Whatever the text, parsing must not fail and must leave a usable setup behind. Bounded
// so that it stays quick under the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "boot/Logger.h"
#include "common/EngineFixture.h"
#include "config/GameSetup.h"
#include "engine/GameObject.h"

namespace tevo {
namespace {

constexpr int kTexts = 10000;

// Builds list texts: mostly lines from the list's keys and separators, sometimes raw bytes.
class ListTextMaker {
 public:
  explicit ListTextMaker(uint32_t seed) : m_random(seed) {}

  std::string Make() {
    std::string text;
    const int lines = Pick(0, 24);
    for (int i = 0; i < lines; ++i) {
      if (Pick(0, 9) == 0) {
        AppendRawBytes(text);
      } else {
        AppendLine(text);
      }
      if (Pick(0, 4) == 0) text += '\r';
      if (Pick(0, 9) != 0) text += '\n';
    }
    return text;
  }

 private:
  static constexpr std::string_view kKeys[] = {
      "ResDownLoadDev", "ResDownLoadRel", "ResDownLoadShenHe", "ApkUrl",         "ShenHeVersion",
      "ShenHeGid",      "ShenHeBuildVersion", "ShenHeServerID", "ResDownLoad", "ShenHe", "Other",
  };
  static constexpr std::string_view kPieces[] = {
      "=", "=", ",", "-", "\\", "/", "\\/", " ", "\t", "\r", "\n", "http:", "://cdn.test/", "{0}", "}", "{",
      "0", "105", "-3", "+7", "3506", "2147483648", "-2147483649", "abc", "9999", ",,", "--",
  };
  static constexpr std::string_view kValues[] = {
      "http://cdn", ".test/", "\\/", "\\", " ", "\t", "105", ",", " , ", "-3", "+", "abc", "{0}", "9999", "3506",
  };

  int Pick(int min, int max) { return std::uniform_int_distribution<int>(min, max)(m_random); }

  // Half the lines are shaped "key=value" (with odd suffixes, white space and value pieces), so
  // that the rules apply often; the rest are any mix of keys and pieces.
  void AppendLine(std::string& text) {
    if (Pick(0, 1) == 0) {
      text.append(static_cast<size_t>(Pick(0, 2)), ' ');
      text += kKeys[static_cast<size_t>(Pick(0, static_cast<int>(std::size(kKeys)) - 1))];
      if (Pick(0, 3) == 0) text += kPieces[static_cast<size_t>(Pick(0, static_cast<int>(std::size(kPieces)) - 1))];
      text.append(static_cast<size_t>(Pick(0, 1)), ' ');
      text += '=';
      AppendPieces(text, kValues, Pick(0, 5));
      return;
    }
    if (Pick(0, 3) != 0) {
      text.append(static_cast<size_t>(Pick(0, 2)), ' ');
      text += kKeys[static_cast<size_t>(Pick(0, static_cast<int>(std::size(kKeys)) - 1))];
    }
    AppendPieces(text, kPieces, Pick(0, 8));
  }

  template <size_t N>
  void AppendPieces(std::string& text, const std::string_view (&pieces)[N], int count) {
    for (int i = 0; i < count; ++i) {
      if (Pick(0, 5) == 0) {
        text += static_cast<char>(Pick(0, 1) == 0 ? Pick('0', '9') : Pick('a', 'z'));
      } else {
        text += pieces[static_cast<size_t>(Pick(0, static_cast<int>(N) - 1))];
      }
    }
  }

  void AppendRawBytes(std::string& text) {
    const int count = Pick(1, 40);
    for (int i = 0; i < count; ++i) text += static_cast<char>(Pick(0, 255));
  }

  std::mt19937 m_random;
};

size_t NonEmptyLines(std::string_view text) {
  size_t count = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

// An address as the list stores it: never empty, never with a backslash.
bool IsStoredAddress(const std::string& url) { return !url.empty() && url.find('\\') == std::string::npos; }

class CdnListFuzzTest : public test::EngineFixture {
 protected:
  CdnListFuzzTest() { publisherSdk = true; }
};

TEST_F(CdnListFuzzTest, RandomListsLeaveAUsableSetup) {
  GameSetup& setup = engine::GameObject::Create("setup").AddComponent<GameSetup>();
  setup.cdnUrl = "http://fallback.test/";
  ASSERT_FALSE(Logger::showLog());  // read the stored switch now, so that the switch below holds

  ListTextMaker maker(0x5EED);
  std::mt19937 rng(7);
  const int32_t versions[] = {9999, 105, 104, 0, -3};
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = maker.Make();
    setup.useSdk = rng() % 4 != 0;
    setup.version = versions[rng() % std::size(versions)];
    Logger::set_showLog(i % 2 == 0);  // half of them through the log's formatting too
    SCOPED_TRACE("text " + std::to_string(i));

    setup.ParseCdnList(text);
    log.Clear();
    if (text.empty()) continue;

    ASSERT_EQ(setup.urls().size(), NonEmptyLines(text));
    for (CdnUrlType type : {CdnUrlType::TypeRel, CdnUrlType::TypeDev, CdnUrlType::TypeShenHe}) {
      for (const std::string& url : setup.GetCdnUrls(type)) ASSERT_TRUE(IsStoredAddress(url)) << url;
    }
    if (!setup.apkUrl().empty()) {
      ASSERT_TRUE(IsStoredAddress(setup.apkUrl())) << setup.apkUrl();
    }

    const std::vector<std::string> current = setup.GetCurCdns();
    ASSERT_FALSE(current.empty());
    ASSERT_EQ(setup.GetCdnIndex(), 0);
    // One full turn visits every index in order, each giving its address, and comes back to 0.
    for (size_t step = 0; step < current.size(); ++step) {
      ASSERT_EQ(setup.GetCdnIndex(), static_cast<int32_t>(step));
      ASSERT_EQ(setup.GetCdnUrl(), current[step]);
      setup.UpdateCdnIndex();
    }
    ASSERT_EQ(setup.GetCdnIndex(), 0);
  }
}

}  // namespace
}  // namespace tevo
