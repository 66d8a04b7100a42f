// The build's setup and the CDN list: the list format as one table of list texts, review mode,
// the choice of the current CDN set, and rotation through it.

#include "config/GameSetup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "config/UtilityAOT.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"

namespace tevo {
namespace {

using engine::LogLevel;
using Urls = std::vector<std::string>;

constexpr const char* kFallback = "http://fallback.test:8083/";

class GameSetupTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The native SDK's stand-in; the store address rows below are written for partner id 3506,
    // with the SDK as without it.
    engine::PublisherNativeSdk::Install(engine::PublisherNativeSdkConfig::Parse(R"({"partnerId": 3506})"));
    setup = &engine::GameObject::Create("setup").AddComponent<GameSetup>();
    setup->cdnUrl = kFallback;
  }

  GameSetup* setup = nullptr;
};

TEST_F(GameSetupTest, CreatingTheComponentMakesItTheInstance) {
  EXPECT_EQ(GameSetup::instance(), setup);
  EXPECT_EQ(UtilityAOT::GetPartnerId(), 3506);  // the store address rows below rely on it
}

// ---- the list format ---------------------------------------------------------------------------
//
// Each row parses `text` (after `before`, when set) into a setup with the given useSdk/version and
// states everything the list decides. The scene lists 104 as in review, so every row also shows
// that a list replaces the scene's review numbers before the current set is chosen.

struct ListCase {
  const char* name = "";
  std::string before{};  // a list parsed first ("": none)
  std::string text{};
  bool useSdk = true;
  int32_t version = 104;
  // expected
  Urls rel{}, dev{}, review{};
  std::string apkUrl{};
  std::vector<int32_t> shenHeVersions{};
  size_t urls = 0;  // raw lines kept
  Urls current{};
  int32_t shenHeServerID = 0;
  bool release = false;
};

const char* const kExample =
    "ResDownLoadRel=http://a/\n"
    "ResDownLoadRel=http://b/\n"
    "ResDownLoadDev=http://c/\n"
    "ResDownLoadShenHe=http://d/\n"
    "ApkUrl=http://store/s\n"
    "ApkUrl-1001=http://store/t\n"
    "ShenHeVersion=105, 106\n"
    "GameOwnKey=anything";

const ListCase kListCases[] = {
    {.name = "EightLineExampleForAReleaseBuild",
     .text = kExample,
     .rel = {"http://a/", "http://b/"},
     .dev = {"http://c/"},
     .review = {"http://d/"},
     .apkUrl = "http://store/s",
     .shenHeVersions = {105, 106},
     .urls = 8,
     .current = {"http://a/", "http://b/"},
     .release = true},
    {.name = "VersionInReviewUsesTheReviewSet",
     .text = kExample,
     .version = 105,
     .rel = {"http://a/", "http://b/"},
     .dev = {"http://c/"},
     .review = {"http://d/"},
     .apkUrl = "http://store/s",
     .shenHeVersions = {105, 106},
     .urls = 8,
     .current = {"http://d/"}},
    {.name = "TestBuildUsesTheDevSetEvenWhenListedInReview",
     .text = "ResDownLoadRel=http://a/\nResDownLoadDev=http://c/\nResDownLoadShenHe=http://d/\nShenHeVersion=9999",
     .version = 9999,
     .rel = {"http://a/"},
     .dev = {"http://c/"},
     .review = {"http://d/"},
     .shenHeVersions = {9999},
     .urls = 4,
     .current = {"http://c/"}},
    {.name = "TestBuildWithoutADevSetFallsBackToTheSceneAddress",
     .text = "ResDownLoadRel=http://a/",
     .version = 9999,
     .rel = {"http://a/"},
     .urls = 1,
     .current = {kFallback}},
    {.name = "ReviewBuildWithoutAReviewSetFallsBackNotToTheReleaseSet",
     .text = "ResDownLoadRel=http://a/\nShenHeVersion=105",
     .version = 105,
     .rel = {"http://a/"},
     .shenHeVersions = {105},
     .urls = 2,
     .current = {kFallback}},
    {.name = "WithoutTheSdkTheSceneAddressIsTheSet",
     .text = kExample,
     .useSdk = false,
     .rel = {"http://a/", "http://b/"},
     .dev = {"http://c/"},
     .review = {"http://d/"},
     .apkUrl = "http://store/s",
     .shenHeVersions = {105, 106},
     .urls = 8,
     .current = {kFallback}},
    {.name = "ThisPartnersStoreAddressWinsFirstLinePerIdCounting",
     .text = "ApkUrl=http://store/s\nApkUrl- +3506 =http://store/p\nApkUrl-3506=http://store/p2",
     .apkUrl = "http://store/p",
     .urls = 3,
     .current = {kFallback},
     .release = true},
    {.name = "AnotherPartnersStoreAddressFallsBackToTheDefault",
     .text = "ApkUrl-1001=http://store/t\nApkUrl=http://store/s",
     .apkUrl = "http://store/s",
     .urls = 2,
     .current = {kFallback},
     .release = true},
    {.name = "NoUsableApkUrlLineLeavesTheStoreAddress",
     .before = "ApkUrl=http://store/old",
     .text = "ApkUrl-1001=http://store/t\nApkUrl=  \nResDownLoadRel=http://a/",
     .rel = {"http://a/"},
     .apkUrl = "http://store/old",
     .urls = 3,
     .current = {"http://a/"},
     .release = true},
    {.name = "TwoDefaultApkUrlLinesKeepTheFirst",
     .text = "ApkUrl=http://store/s\nApkUrl=http://store/s2",
     .apkUrl = "http://store/s",
     .urls = 2,
     .current = {kFallback},
     .release = true},
    {.name = "PartnerPieceOfLettersOrEmptyAddsNothing",
     .text = "ApkUrl-abc=http://store/x\nApkUrl-=http://store/y\nApkUrl=http://store/s",
     .apkUrl = "http://store/s",
     .urls = 3,
     .current = {kFallback},
     .release = true},
    {.name = "TwoDashesCountAsTheDefault",
     .text = "ApkUrl-3506-1=http://store/x\nApkUrl=http://store/s",
     .apkUrl = "http://store/x",
     .urls = 2,
     .current = {kFallback},
     .release = true},
    {.name = "KeyFollowedByLettersStillMatches",
     .text = "ResDownLoadRelCn=http://a/\nApkUrlAndroid=http://store/s",
     .rel = {"http://a/"},
     .apkUrl = "http://store/s",
     .urls = 2,
     .current = {"http://a/"},
     .release = true},
    {.name = "EscapedSlashesBecomePlainSlashes",
     .text = "ResDownLoadRel=https:\\/\\/cdn.test\\/res\\/\nApkUrl=https:\\/\\/store.test\\/app",
     .rel = {"https://cdn.test/res/"},
     .apkUrl = "https://store.test/app",
     .urls = 2,
     .current = {"https://cdn.test/res/"},
     .release = true},
    {.name = "WhiteSpaceAroundKeyAndValueIsTrimmed",
     .text = " \t ResDownLoadRel \t=  http://a/ \t\nResDownLoadRel=\nResDownLoadRel=   ",
     .rel = {"http://a/"},
     .urls = 3,
     .current = {"http://a/"},
     .release = true},
    {.name = "AddressSetsKeepDuplicatesInLineOrder",
     .text = "ResDownLoadRel=http://b/\nResDownLoadRel=http://a/\nResDownLoadRel=http://b/",
     .rel = {"http://b/", "http://a/", "http://b/"},
     .urls = 3,
     .current = {"http://b/", "http://a/", "http://b/"},
     .release = true},
    {.name = "ReviewNumbersSkipEmptyAndLetterPieces",
     .text = "ShenHeVersion=105,,abc,106",
     .shenHeVersions = {105, 106},
     .urls = 1,
     .current = {kFallback},
     .release = true},
    {.name = "ReviewNumbersAreReadLenientlyAndAppendedInLineOrder",
     .text = "ShenHeVersion= +107 ,-3,99999999999,1.5,+-4, 7 7\nShenHeVersion=2147483647",
     .shenHeVersions = {107, -3, 2147483647},
     .urls = 2,
     .current = {kFallback},
     .release = true},
    {.name = "OnlyLineFeedsClearThePreviousListButNotTheMarkers",
     .before = std::string(kExample) + "\nShenHeServerID=7",
     .text = "\n\n\n",
     .apkUrl = "http://store/s",
     .current = {kFallback},
     .shenHeServerID = 7,
     .release = true},
    {.name = "LinesWithNoOrTwoEqualsAreIgnored",
     .text = "ResDownLoadRel=http://a/=b\nResDownLoadRel http://x/\nResDownLoadRel=http://c/\n"
             "ApkUrl=http://store/x=y\nShenHeVersion=1=2\nShenHeServerID=5=6\nShenHeServerID",
     .rel = {"http://c/"},
     .urls = 7,
     .current = {"http://c/"},
     .release = true},
    {.name = "CrlfLineEnds",
     .text = "ResDownLoadRel=http://a/\r\nApkUrl=http://store/s\r\nShenHeVersion=105\r\nShenHeServerID=12\r\n\r\n",
     .rel = {"http://a/"},
     .apkUrl = "http://store/s",
     .shenHeVersions = {105},
     .urls = 5,  // the lone "\r" line is not empty
     .current = {"http://a/"},
     .shenHeServerID = 12,
     .release = true},
    {.name = "NonIntegerMarkersLeaveTheMarkerAndTheListStillApplies",
     .before = "ShenHeServerID=7\nShenHeGid=3",
     .text = "ShenHeServerID=abc\nShenHeGid=x1\nShenHeServerID=1.5\nResDownLoadRel=http://a/",
     .rel = {"http://a/"},
     .urls = 4,
     .current = {"http://a/"},
     .shenHeServerID = 7,
     .release = true},
    {.name = "LaterMarkerLineOverwritesTheEarlier",
     .text = "ShenHeServerID=3\n  ShenHeServerID =  4  ",
     .urls = 2,
     .current = {kFallback},
     .shenHeServerID = 4,
     .release = true},
};

// Test names and failure messages show the row by its name.
void PrintTo(const ListCase& row, std::ostream* os) { *os << row.name; }

class CdnListFormat : public GameSetupTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CdnListFormat, ParsesToTheExpectedSetup) {
  const ListCase& c = GetParam();
  setup->useSdk = c.useSdk;
  setup->version = c.version;
  setup->shenHeVersions = {104};
  if (!c.before.empty()) setup->ParseCdnList(c.before);

  setup->ParseCdnList(c.text);

  EXPECT_EQ(setup->GetCdnUrls(CdnUrlType::TypeRel), c.rel);
  EXPECT_EQ(setup->GetCdnUrls(CdnUrlType::TypeDev), c.dev);
  EXPECT_EQ(setup->GetCdnUrls(CdnUrlType::TypeShenHe), c.review);
  EXPECT_EQ(setup->apkUrl(), c.apkUrl);
  EXPECT_EQ(setup->shenHeVersions, c.shenHeVersions);
  EXPECT_EQ(setup->urls().size(), c.urls);
  EXPECT_EQ(setup->GetCurCdns(), c.current);
  EXPECT_EQ(setup->GetCdnUrl(), c.current.front());
  EXPECT_EQ(setup->GetCdnIndex(), 0);
  EXPECT_EQ(setup->shenHeServerID(), c.shenHeServerID);
  EXPECT_EQ(setup->IsRelease(), c.release);
}

INSTANTIATE_TEST_SUITE_P(Cases, CdnListFormat, ::testing::ValuesIn(kListCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GameSetupTest, UrlsKeepEveryNonEmptyRawLineAsReceived) {
  setup->ParseCdnList("  ResDownLoadRel = http://a/ \r\n\nGameOwnKey=1=2\n\r\nno equals");
  EXPECT_EQ(setup->urls(), (Urls{"  ResDownLoadRel = http://a/ \r", "GameOwnKey=1=2", "\r", "no equals"}));
}

// ---- rotation ----------------------------------------------------------------------------------

TEST_F(GameSetupTest, RotationWalksTheSetCyclically) {
  setup->useSdk = true;
  setup->ParseCdnList("ResDownLoadRel=http://a/\nResDownLoadRel=http://b/\nResDownLoadRel=http://c/");

  std::vector<int32_t> indices;
  std::vector<std::string> addresses;
  for (int i = 0; i < 4; ++i) {
    setup->UpdateCdnIndex();
    indices.push_back(setup->GetCdnIndex());
    addresses.push_back(setup->GetCdnUrl());
  }
  EXPECT_EQ(indices, (std::vector<int32_t>{1, 2, 0, 1}));
  EXPECT_EQ(addresses, (Urls{"http://b/", "http://c/", "http://a/", "http://b/"}));
}

TEST_F(GameSetupTest, TheCurrentSetIsTheListsOwnSetSoLaterAddressesJoinIt) {
  setup->useSdk = true;
  setup->ParseCdnList("ResDownLoadRel=http://a/");
  setup->AddCdnUrl(CdnUrlType::TypeRel, "http://b/");
  EXPECT_EQ(setup->GetCurCdns(), (Urls{"http://a/", "http://b/"}));
  setup->UpdateCdnIndex();
  EXPECT_EQ(setup->GetCdnUrl(), "http://b/");
}

TEST_F(GameSetupTest, EmptyListTextChangesNothing) {
  setup->useSdk = true;
  setup->ParseCdnList("ResDownLoadRel=http://a/\nResDownLoadRel=http://b/\nApkUrl=http://store/s");
  setup->UpdateCdnIndex();

  setup->ParseCdnList("");

  EXPECT_EQ(setup->GetCurCdns(), (Urls{"http://a/", "http://b/"}));
  EXPECT_EQ(setup->GetCdnIndex(), 1);
  EXPECT_EQ(setup->GetCdnUrl(), "http://b/");
  EXPECT_EQ(setup->urls().size(), 3u);
  EXPECT_EQ(setup->apkUrl(), "http://store/s");
}

TEST_F(GameSetupTest, WithoutAListTheSceneAddressCountsAndRotationStaysAtZero) {
  EXPECT_TRUE(setup->GetCurCdns().empty());
  EXPECT_EQ(setup->GetCdnUrl(), kFallback);
  setup->UpdateCdnIndex();
  EXPECT_EQ(setup->GetCdnIndex(), 0);
  EXPECT_EQ(setup->GetCdnUrl(), kFallback);
}

TEST_F(GameSetupTest, ANewListStartsAgainAtTheFirstAddress) {
  setup->useSdk = true;
  setup->ParseCdnList("ResDownLoadRel=http://a/\nResDownLoadRel=http://b/");
  setup->UpdateCdnIndex();
  setup->ParseCdnList("ResDownLoadRel=http://c/\nResDownLoadRel=http://d/");
  EXPECT_EQ(setup->GetCdnIndex(), 0);
  EXPECT_EQ(setup->GetCdnUrl(), "http://c/");
}

// The game code can choose a smaller set under the index (InitCdns keeps the index): the first
// address serves, and the engine's error log says so once per set and index.
TEST_F(GameSetupTest, AnIndexOutsideTheCurrentSetUsesTheFirstAddressAndIsLoggedOnce) {
  setup->useSdk = true;
  setup->ParseCdnList("ResDownLoadRel=http://a/\nResDownLoadRel=http://b/\nResDownLoadRel=http://c/\n"
                      "ResDownLoadDev=http://d/\nResDownLoadDev=http://e/");
  setup->UpdateCdnIndex();
  setup->UpdateCdnIndex();
  setup->version = 9999;  // a test build: the development set of two
  setup->InitCdns();
  ASSERT_EQ(setup->GetCdnIndex(), 2);
  EXPECT_EQ(setup->GetCdnUrl(), "http://d/");
  EXPECT_EQ(setup->GetCdnUrl(), "http://d/");
  EXPECT_EQ(log.Count(LogLevel::Error), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "index 2"));
  setup->AddCdnUrl(CdnUrlType::TypeDev, "http://f/");  // the index lies in the set again
  EXPECT_EQ(setup->GetCdnUrl(), "http://f/");
  EXPECT_EQ(log.Count(LogLevel::Error), 1u);
}

// ---- the switchable log ------------------------------------------------------------------------

TEST_F(GameSetupTest, WithLoggingOnTheListAndEachRotationAreLogged) {
  engine->prefs().SetString("opengm", "1");
  setup->useSdk = true;
  setup->ParseCdnList(kExample);
  setup->UpdateCdnIndex();

  // The dev, release and review sets, the review numbers, the current set and the store address.
  EXPECT_TRUE(log.Contains(LogLevel::Error,
                           "http://c/\nhttp://a/\nhttp://b/\nhttp://d/\n105\n106\nhttp://a/\nhttp://b/\nhttp://store/s"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "-- UpdateCdnIndex : 1, http://b/"));
}

TEST_F(GameSetupTest, WithLoggingOffNothingIsLogged) {
  setup->useSdk = true;
  setup->ParseCdnList(kExample);
  setup->UpdateCdnIndex();
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace tevo

namespace tevo {
namespace {

// ---- the SDK's ids -----------------------------------------------------------------------------

// The store address follows the partner id: the SDK's (here the stand-in's 4107) with the SDK,
// 3506 without it.
TEST_F(GameSetupTest, TheStoreAddressIsTheOneOfTheSdksPartnerId) {
  engine::PublisherNativeSdk::Install(engine::PublisherNativeSdkConfig::Parse(R"({"partnerId": 4107})"));
  for (const auto& [useSdk, apkUrl] : {std::pair{false, "http://store-3506/"}, std::pair{true, "http://store-4107/"}}) {
    setup->useSdk = useSdk;
    setup->ParseCdnList("ApkUrl=http://store/\nApkUrl-3506=http://store-3506/\nApkUrl-4107=http://store-4107/");
    EXPECT_EQ(UtilityAOT::GetPartnerId(), useSdk ? 4107 : 3506);
    EXPECT_EQ(setup->apkUrl(), apkUrl) << useSdk;
  }
}

// A list may name the game and build in review instead of build numbers; the SDK facade is asked
// for the game id and the build version only when it names both. The Android facade has no build
// version, so there such a list puts no build in review.
TEST_F(GameSetupTest, ReviewByGameAndBuildAsksTheSdkOnlyWhenTheListNamesBoth) {
  const auto sdk =
      engine::PublisherNativeSdk::Install(engine::PublisherNativeSdkConfig::Parse(R"({"gameId": 8121})"));
  struct Case {
    const char* list;
    bool asksTheSdk;
  };
  for (const Case c : {Case{"ShenHeGid=8121\n", false}, Case{"ShenHeBuildVersion=1.0.3\n", false},
                       Case{"ShenHeGid=8121\nShenHeBuildVersion=1.0.3\n", true}}) {
    // The review markers outlive a list, so each case has a setup of its own.
    setup = &engine::GameObject::Create(c.list).AddComponent<GameSetup>();
    setup->useSdk = true;
    setup->version = 100;
    const size_t before = sdk->CallsOf("getGameId").size();
    setup->ParseCdnList(std::string(c.list) + "ResDownLoadRel=http://rel/\nResDownLoadShenHe=http://review/");
    EXPECT_FALSE(setup->IsShenHe()) << c.list;
    EXPECT_EQ(setup->GetCdnUrl(), "http://rel/") << c.list;
    EXPECT_EQ(sdk->CallsOf("getGameId").size() > before, c.asksTheSdk) << c.list;
  }
}

}  // namespace
}  // namespace tevo
