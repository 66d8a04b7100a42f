#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "engine/PublisherNativeSdk.h"
#include "sdk/SDKInterface.h"
#include "sdk/ovsdk/OvJson.h"

namespace {

using tevo::SDKInterface;
using tevo::engine::PublisherNativeSdk;

// The facade's own behaviour, with the device queries answered by fixed values.
class PlainSdkInterface : public SDKInterface {
 public:
  int32_t GetPid() override { return 0; }
  int32_t GetGid() override { return 0; }
  std::string GetRefer() override { return ""; }
  bool ShowAccountCenter() override { return false; }
  bool IsSupportExit() override { return false; }
  bool IsSupportAccountCenter() override { return false; }
  bool IsSupportLogout() override { return false; }
  bool IsNotchScreen() override { return false; }
  float GetNotchHeight() override { return 0; }
  int32_t GetDeviceOrientation() override { return 0; }
};

class SDKInterfaceTest : public tevo::test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    sdk = PublisherNativeSdk::Install();
  }

  // The JSON of the one native call made since `before`, by method.
  ovsdk::OvJsonValue OnlyCall(size_t before, const std::string& method) {
    EXPECT_EQ(sdk->calls().size(), before + 1);
    if (sdk->calls().size() != before + 1) return {};
    EXPECT_EQ(sdk->calls().back().method, method);
    return ovsdk::OvParseJson(std::get<std::string>(sdk->calls().back().args.at(0)));
  }

  std::shared_ptr<PublisherNativeSdk> sdk;
  PlainSdkInterface facade;
};

const char* kRole =
    R"("serverId":"s1","serverName":"North","roleId":"r7","roleName":"Ilsa","roleLevel":"12","vipLevel":"3",)"
    R"("partyName":"Oaks","roleCTime":"1700000000","roleLevelMTime":"1700000100","serverTime":"1700000200")";

TEST_F(SDKInterfaceTest, StartsWithTheMarkers) {
  EXPECT_EQ(SDKInterface::defValue, -999);
  EXPECT_EQ(SDKInterface::defStr, "-999");
  EXPECT_FALSE(facade.hasInit());
  EXPECT_EQ(facade.GetBuildVersion(), "");
}

TEST_F(SDKInterfaceTest, SubmitGameDataCallsByTypeWithTheRoleDefaults) {
  struct Case {
    std::string type;
    std::string method;
  };
  const std::vector<Case> cases = {
      {"TypeCreateRole", "createRole"},
      {"TypeEnterGame", "submitRole"},
      {"TypeLevelUp", "upgradeRole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const size_t before = sdk->calls().size();
    facade.SubmitGameData(std::string("{") + kRole + R"(,"type":")" + c.type + "\"}");
    const auto role = OnlyCall(before, c.method);
    EXPECT_EQ(role["roleId"], "r7");
    EXPECT_EQ(role["roleLevel"], 12);
    EXPECT_EQ(role["serverTime"], 1700000200);
    EXPECT_EQ(role["userBalance"], "0");
    EXPECT_EQ(role["roleBalance"], "0");
    EXPECT_EQ(role["gameRoleSum"], -1);
    EXPECT_EQ(role["power"], 0);
    EXPECT_EQ(role["levelValue"], "0");
    EXPECT_EQ(role["itemType"], "");
    EXPECT_EQ(role["itemId"], "");
    EXPECT_TRUE(role["productId"].is_null());
  }
  const size_t before = sdk->calls().size();
  facade.SubmitGameData(std::string("{") + kRole + R"(,"type":"TypeSomethingElse"})");
  EXPECT_EQ(sdk->calls().size(), before);
  // Numbers must arrive as JSON strings.
  EXPECT_THROW(facade.SubmitGameData(R"({"serverId":"s1","roleLevel":12,"type":"TypeLevelUp"})"), ovsdk::OvJsonError);
  EXPECT_EQ(sdk->calls().size(), before);
}

TEST_F(SDKInterfaceTest, PaySendsTheRatioTenTimesLargerAndNeedsTheCurrencyName) {
  const std::string order =
      R"("doid":"o-1","dpt":"Gems","dsid":"s1","dsname":"North","drid":"r7","drname":"Ilsa","drlevel":"12",)"
      R"("dmoney":"6.5","dratio":"10","dext":"pass","productid":"gems.60")";
  const size_t before = sdk->calls().size();
  facade.Pay("{" + order + R"(,"dcn":"gem"})");
  const auto pay = OnlyCall(before, "pay");
  EXPECT_EQ(pay["radio"], 100);
  EXPECT_EQ(pay["vipLevel"], 0);
  EXPECT_EQ(pay["partyName"], "");
  EXPECT_EQ(pay["money"], 6.5);
  EXPECT_EQ(pay["gameCurrencyName"], "gem");
  EXPECT_TRUE(pay["productDesc"].is_null());
  EXPECT_THROW(facade.Pay("{" + order + "}"), ovsdk::OvJsonError);
  EXPECT_EQ(sdk->calls().size(), before + 1);
}

TEST_F(SDKInterfaceTest, SubmitGameDataWithoutServerTimeSendsTheEngineClocksUnixSecond) {
  StepFrames(120);  // two seconds after 2024-01-01 00:00:00 UTC
  const std::string role =
      R"("serverId":"1","serverName":"s","roleId":"r","roleName":"n","roleLevel":"5","vipLevel":"0",)"
      R"("partyName":"","roleCTime":"0","roleLevelMTime":"0","type":"TypeLevelUp")";
  size_t before = sdk->calls().size();
  facade.SubmitGameData("{" + role + "}");
  auto sent = OnlyCall(before, "upgradeRole");
  EXPECT_EQ(sent["serverTime"], 1704067200 + 2);
  EXPECT_EQ(sent["levelValue"], "0");

  before = sdk->calls().size();
  facade.SubmitGameData("{" + role + R"(,"levelValue":"3","power":"900"})");
  sent = OnlyCall(before, "upgradeRole");
  EXPECT_EQ(sent["levelValue"], "3");
  EXPECT_EQ(sent["power"], 900);
}

}  // namespace
