/*
 * Checks which values `GlobalAOT` derives from the parked login data, which it keeps, and what it
 * starts with.
 */
#include "boot/GlobalAOT.h"

#include <gtest/gtest.h>

#include "sdk/ovsdk/OvLoginBean.h"

namespace tevo {
namespace {

TEST(GlobalAOT, OpenIdIsLookedUpFromTheParkedLoginUntilOneIsFound) {
  EXPECT_EQ(GlobalAOT::openid(), "");
  EXPECT_EQ(GlobalAOT::refer(), "");
  ovsdk::OvLoginBean login;
  login.openid = "open-1";
  login.refer = "channel-7";
  GlobalAOT::set_loginData(login);
  EXPECT_EQ(GlobalAOT::openid(), "open-1");
  EXPECT_EQ(GlobalAOT::refer(), "channel-7");
  GlobalAOT::set_loginData({});
  EXPECT_EQ(GlobalAOT::openid(), "open-1");  // kept once found
  GlobalAOT::set_openid("written");
  EXPECT_EQ(GlobalAOT::openid(), "written");
}

// Holds only while no open id has been found or written: one kept from the case above would be
// returned here, so the cases need separate processes.
TEST(GlobalAOT, AParkedRecordOfAnotherKindGivesNoOpenId) {
  GlobalAOT::set_loginData(std::string("not a login"));
  EXPECT_EQ(GlobalAOT::openid(), "");
}

TEST(GlobalAOT, FixedValuesHoldForTheWholeRun) {
  // `initSdk` is merely the start value here; `set_initSdk` can change it.
  EXPECT_FALSE(GlobalAOT::weakNet());
  EXPECT_EQ(GlobalAOT::network(), "");
  EXPECT_EQ(GlobalAOT::maxRequestNum(), 10);
  EXPECT_EQ(GlobalAOT::maxPreLoginTime, 840);
  EXPECT_FALSE(GlobalAOT::initSdk());
}

}  // namespace
}  // namespace tevo
