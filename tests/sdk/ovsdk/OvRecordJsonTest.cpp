// The JSON forms of the publisher SDK records: every record written field by field in its order,
// read back leniently, and the edge cases of the native SDK's texts.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/ovsdk/AdRewardInfo.h"
#include "sdk/ovsdk/OvAgeAppropriateIconBean.h"
#include "sdk/ovsdk/OvAppConfigBean.h"
#include "sdk/ovsdk/OvAppReviewInfo.h"
#include "sdk/ovsdk/OvCustomEventInfo.h"
#include "sdk/ovsdk/OvDataTypeInfo.h"
#include "sdk/ovsdk/OvDialogInfo.h"
#include "sdk/ovsdk/OvFailBean.h"
#include "sdk/ovsdk/OvGameClubInfo.h"
#include "sdk/ovsdk/OvGameHallBoardInfo.h"
#include "sdk/ovsdk/OvGuideSceneInfo.h"
#include "sdk/ovsdk/OvInitInfo.h"
#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvLiveRadioBean.h"
#include "sdk/ovsdk/OvLiveVideoBean.h"
#include "sdk/ovsdk/OvLocaleInfo.h"
#include "sdk/ovsdk/OvLoginBean.h"
#include "sdk/ovsdk/OvMediaSDKInfo.h"
#include "sdk/ovsdk/OvMiniProgramInfo.h"
#include "sdk/ovsdk/OvNavigationInfo.h"
#include "sdk/ovsdk/OvPayBean.h"
#include "sdk/ovsdk/OvPayCallbackReportInfo.h"
#include "sdk/ovsdk/OvPayInfo.h"
#include "sdk/ovsdk/OvPerformFeatureFailBean.h"
#include "sdk/ovsdk/OvPerformFeatureInfo.h"
#include "sdk/ovsdk/OvPerformFeatureInfoGeneric.h"
#include "sdk/ovsdk/OvPerformFeatureSuccessBean.h"
#include "sdk/ovsdk/OvPerformFeatureType.h"
#include "sdk/ovsdk/OvProductDetail.h"
#include "sdk/ovsdk/OvRoleInfo.h"
#include "sdk/ovsdk/OvShareImageMenuInfo.h"
#include "sdk/ovsdk/OvShareInfo.h"
#include "sdk/ovsdk/OvShortcutInfo.h"
#include "sdk/ovsdk/OvSubscribeInfo.h"
#include "sdk/ovsdk/OvSystemSubscribeInfo.h"
#include "sdk/ovsdk/OvTransactionBean.h"
#include "sdk/ovsdk/OvTransactionInfo.h"
#include "sdk/ovsdk/OvUploadImageToWechatMomentInfo.h"
#include "sdk/ovsdk/OvUserInfo.h"
#include "sdk/ovsdk/OvWebUrlInfo.h"
#include "sdk/ovsdk/OvWxPageInfo.h"
#include "sdk/ovsdk/ReportPurchaseInfo.h"

namespace ovsdk {
namespace {

// A record's fields as "name:kind", in order. Kinds and the default each is written with:
//   s text (null)   e text ("")   i int32 (0)   m int32 (-1)   l int64 (0)   d double (0.0)
//   b boolean (false)   a any JSON value (null)   r nested record (null)   t array of text (null)
//   g array of records (null)   n map from text to any (null)
struct RecordCase {
  // Goes into the failure trace, because one test body walks the whole table and the assertion
  // alone would not tell which record failed.
  const char* name;
  // The order is part of the check: it must be the order in which the writer gives the members. An
  // empty text stands for a record without fields.
  const char* fields;
  // Both functions hide the record type behind plain texts, so that records of unrelated types fit
  // into one table.
  std::function<std::string()> writeDefault;
  // Expects a text that holds a record. For an empty text or "null" the read gives an empty
  // optional, and value() then throws instead of returning a text.
  std::function<std::string(const std::string&)> readAndWrite;
};

// T has to be default-constructible and readable as well as writable by the JSON functions. The
// lambdas capture nothing, so a case stays valid however long the table lives.
template <class T>
RecordCase Case(const char* name, const char* fields) {
  // T{} stands for a record built without arguments, so the text shows the defaults of the type
  // itself and not values chosen here.
  return {name, fields, [] { return OvToJson(T{}); },
          [](const std::string& text) { return OvToJson(OvFromJson<T>(text).value()); }};
}

// Splits at white space and keeps the order of the list; an empty list gives an empty vector.
std::vector<std::pair<std::string, char>> Fields(const char* list) {
  std::vector<std::pair<std::string, char>> out;
  std::istringstream in(list);
  // Cuts the colon and the kind letter, always two characters: "roleLevel:i" becomes "roleLevel"
  // and 'i'. The kind must therefore be a single letter and must not be left out: a bare
  // "roleLevel" would turn into "roleLev" of kind 'l'.
  for (std::string item; in >> item;) out.emplace_back(item.substr(0, item.size() - 2), item.back());
  return out;
}

// Gives the value a field of this kind has in a record built without arguments. Kinds without a
// case, which are s, a, r, t, g and n, fall to null, and so would a mistyped letter.
OvJsonValue DefaultOf(char kind) {
  switch (kind) {
    case 'e':
      return "";
    case 'i':
    case 'l':
      // Both integer widths share this case, since zero is written the same for either; the widths
      // only matter in FilledOf.
      return 0;
    case 'm':
      return -1;
    case 'd':
      // Has to be a floating-point zero: it is written as 0.0, while an integer zero would be
      // written as 0 and not match.
      return 0.0;
    case 'b':
      return false;
    default:
      return nullptr;
  }
}

// A value unlike the default, of the kind the field holds.
OvJsonValue FilledOf(const std::string& name, char kind) {
  // The values must survive a read and a write unchanged, because the test compares the result
  // with the text they were put in.
  switch (kind) {
    case 's':
    case 'e':
      // Carrying the field's name makes each text unique within its record: "token" holds
      // "token-value", so a reader that mixes up two text fields is noticed.
      return name + "-value";
    case 'i':
    case 'm':
      return 7;
    case 'l':
      // This is 4 times 2^32, so a reader that cut it to 32 bits would get 0, which is the default
      // and no longer the value sent.
      return int64_t{17'179'869'184};  // beyond 32 bits
    case 'd':
      // The fraction shows up any detour through an integer, and 2.5 has an exact binary form, so
      // its text does not change on the way.
      return 2.5;
    case 'b':
      return true;
    case 'a':
      // Mixes an object, an array, a number, a text and a null, since a field of this kind has to
      // hand on whatever structure it is given.
      return OvJsonValue::parse(R"({"k": [1, "two", null]})");
    case 't':
      return OvJsonValue::parse(R"(["a", "b"])");
    case 'g':
      // Used for the dataTypeList of OvGameClubInfo. The element has just the member that
      // OvDataTypeInfo writes; as a record drops unknown members and writes its missing ones, any
      // other set would not come back equal.
      return OvJsonValue::parse(R"([{"type": 3}])");
    case 'n':
      // A number beside a text, because the map's values need not share one type.
      return OvJsonValue::parse(R"({"level": 9, "tag": "x"})");
    default:
      return nullptr;  // nested records have a test of their own
  }
}

// The indented text the writer must give for members in this order: one per line, two spaces.
std::string Indented(const std::vector<std::pair<std::string, OvJsonValue>>& members) {
  // An object without members is written without a line break, which is the case of
  // OvTransactionBean.
  if (members.empty()) return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    // dump() without an argument gives a compact text, so this helper fits only values that stay
    // on one line, such as those of DefaultOf. A filled array or object would need deeper
    // indentation.
    out += "  \"" + members[i].first + "\": " + members[i].second.dump();
    // The comma follows each member but the last; with two members, i = 0 gets one and i = 1 does
    // not.
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}";
}

// Built on the first call and then shared by the tests that walk it. When a record gains, loses or
// moves a field, its list here has to change in the same way.
const std::vector<RecordCase>& Records() {
  static const std::vector<RecordCase> records = {
      Case<OvFailBean>("OvFailBean", "code:s msg:s"),
      Case<OvPerformFeatureFailBean>("OvPerformFeatureFailBean", "code:s msg:s type:s"),
      Case<OvLoginBean>("OvLoginBean", "token:s openid:s userData:s refer:s paramsData:a"),
      Case<OvPayBean>("OvPayBean", "moid:s dext:s"),
      Case<OvAppConfigBean>("OvAppConfigBean", "gameId:e partnerId:e refer:e"),
      Case<OvAgeAppropriateIconBean>("OvAgeAppropriateIconBean", "iconUrl:e"),
      Case<OvPerformFeatureSuccessBean>("OvPerformFeatureSuccessBean", "type:s data:s"),
      Case<OvProductDetail>("OvProductDetail", "productId:s name:s desc:s priceNumber:s currency:s priceStr:s"),
      Case<OvLiveRadioBean>("OvLiveRadioBean", "voiceEnable:s"),
      Case<OvLiveVideoBean>("OvLiveVideoBean", "voiceEnable:s"),
      Case<OvTransactionBean>("OvTransactionBean", ""),
      Case<OvInitInfo>("OvInitInfo", "pid:s tavriAppID:s gid:s appKey:s localInfo:r mediaSdk:r"),
      Case<OvMediaSDKInfo>("OvMediaSDKInfo", "userActionSetId:i secretKey:s appid:s backFlowDay:i"),
      Case<OvLocaleInfo>("OvLocaleInfo", "language:s country:s script:s"),
      Case<OvPayInfo>("OvPayInfo",
                      "orderId:s productName:s serverId:s serverName:s roleId:s roleName:s roleLevel:i money:d "
                      "radio:i extend:s gameCurrencyName:s vipLevel:i partyName:s productDesc:s productId:s "
                      "moneyCurrencyName:s orderTime:s orderSignature:s"),
      Case<OvRoleInfo>("OvRoleInfo",
                       "serverId:s serverName:s roleId:s roleName:s roleLevel:i vipLevel:i partyName:s "
                       "roleCreateTime:l roleUpgradeTime:l serverTime:l userBalance:s productId:s roleBalance:s "
                       "gameRoleSum:m power:l levelValue:s itemType:s itemId:s"),
      Case<OvWebUrlInfo>("OvWebUrlInfo", "url:s toolBar:b"),
      Case<OvShareInfo>("OvShareInfo",
                        "shareType:i sharePlatform:i title:s describe:s url:s thumbLocalPath:s imageLocalPath:s "
                        "wxAppId:s wxUniversalLink:s qqAppId:s qqUniversalLink:s serverId:s serverName:s roleId:s "
                        "roleLevel:s gameScene:s packageName:s query:a"),
      Case<ReportPurchaseInfo>("ReportPurchaseInfo",
                               "roleId:s roleName:s serverId:s orderId:s productId:s productName:s amount:i time:i "
                               "type:s result:i count:s moid:s"),
      Case<OvSubscribeInfo>("OvSubscribeInfo", "scene:s tmplIds:t dsid:s dsname:s drid:s drname:s drlevel:s drctime:s"),
      Case<OvShortcutInfo>("OvShortcutInfo",
                           "id:s label:s target:s widgetProviderId:s icon:s shortcutType:i message:s"),
      Case<OvNavigationInfo>("OvNavigationInfo", "appName:s path:s extras:s isOpenLog:b"),
      Case<OvGuideSceneInfo>("OvGuideSceneInfo", "drid:s drname:s"),
      Case<OvWxPageInfo>("OvWxPageInfo", "openlink:s"),
      Case<OvMiniProgramInfo>("OvMiniProgramInfo", "appId:s path:s"),
      Case<OvUserInfo>("OvUserInfo", "userId:s loginType:s"),
      Case<OvTransactionInfo>("OvTransactionInfo", "transactionID:s"),
      Case<OvPerformFeatureInfo>("OvPerformFeatureInfo", "type:s data:s"),
      Case<AdRewardInfo>("AdRewardInfo", "roleId:s roleName:s serverId:s serverName:s advertise_id:s"),
      Case<OvCustomEventInfo>("OvCustomEventInfo", "eventName:s eventDescribe:s eventParams:n"),
      Case<OvGameHallBoardInfo>("OvGameHallBoardInfo", "boardId:i"),
      Case<OvAppReviewInfo>("OvAppReviewInfo", "appleId:s inApp:b"),
      Case<OvDialogInfo>("OvDialogInfo", "pid:s gid:s"),
      Case<OvPayCallbackReportInfo>("OvPayCallbackReportInfo",
                                    "doid:s dmoney:s type:s productid:s dpt:s drid:s dsid:s drname:s"),
      Case<OvSystemSubscribeInfo>("OvSystemSubscribeInfo", "scene:s msgTypeList:t"),
      Case<OvGameClubInfo>("OvGameClubInfo", "dataTypeList:g"),
      Case<OvDataTypeInfo>("OvDataTypeInfo", "type:i"),
      Case<OvShareImageMenuInfo>("OvShareImageMenuInfo", "path:s needShowEntrance:b"),
      Case<OvUploadImageToWechatMomentInfo>("OvUploadImageToWechatMomentInfo",
                                            "legend_id:s legend_name:s cross_server_array:t"),
  };
  return records;
}

// Compares the whole text and not single members, so a missing, additional, renamed or moved field
// fails as well as a wrong default.
TEST(OvRecordJson, EveryRecordIsWrittenWithEveryFieldInOrderAndItsDefault) {
  for (const auto& record : Records()) {
    SCOPED_TRACE(record.name);
    std::vector<std::pair<std::string, OvJsonValue>> members;
    for (const auto& [name, kind] : Fields(record.fields)) members.emplace_back(name, DefaultOf(kind));
    EXPECT_EQ(record.writeDefault(), Indented(members));
  }
}

// Sends each record through the reader and the writer three times: with its fields in order, with
// them reversed beside an unknown one, and with none at all.
TEST(OvRecordJson, EveryRecordReadsEveryFieldBackByName) {
  for (const auto& record : Records()) {
    SCOPED_TRACE(record.name);
    std::vector<std::pair<std::string, OvJsonValue>> members;
    for (const auto& [name, kind] : Fields(record.fields)) members.emplace_back(name, FilledOf(name, kind));
    // Starts as an object and not as an unset value, so that a record without fields is sent as
    // "{}". The text "null" would read as no record, and value() would throw.
    OvJsonValue filled = OvJsonValue::object();
    for (const auto& [name, value] : members) filled[name] = value;
    // Sent compact but expected with an indentation of two, so spacing in the input plays no part.
    // The expected text depends on the object keeping the order in which its members were
    // inserted.
    EXPECT_EQ(record.readAndWrite(filled.dump()), filled.dump(2));
    // Members in another order, and members the record does not have, read the same.
    OvJsonValue shuffled = OvJsonValue::object();
    // Put in first, so that the reader meets the unknown member before those it knows and has to
    // carry on after it.
    shuffled["notAField"] = "dropped";
    for (auto it = members.rbegin(); it != members.rend(); ++it) shuffled[it->first] = it->second;
    // The expected text is still the ordered one: the record sets the order of the output, not the
    // text it was read from.
    EXPECT_EQ(record.readAndWrite(shuffled.dump()), filled.dump(2));
    // Missing members keep the construction default.
    EXPECT_EQ(record.readAndWrite("{}"), record.writeDefault());
  }
}

TEST(OvRecordJson, NestedRecordsAreIndentedOneLevelDeeper) {
  // The last argument leaves mediaSdk without a record, so one text shows both a nested record and
  // an absent one.
  OvInitInfo info{"1001", "tavri-7", "2001", "key-3", OvLocaleInfo::SIMPLIFIED_CHINESE, std::nullopt};
  // Spelled out by hand because Indented knows a single level only. The locale writes its country
  // before its script, unlike the order in which locales are made.
  EXPECT_EQ(OvToJson(info),
            "{\n"
            "  \"pid\": \"1001\",\n"
            "  \"tavriAppID\": \"tavri-7\",\n"
            "  \"gid\": \"2001\",\n"
            "  \"appKey\": \"key-3\",\n"
            "  \"localInfo\": {\n"
            "    \"language\": \"zh\",\n"
            "    \"country\": \"CN\",\n"
            "    \"script\": \"Hans\"\n"
            "  },\n"
            "  \"mediaSdk\": null\n"
            "}");
  // Now both nested records are present, which the table test does not cover, as it fills them
  // with null.
  info.mediaSdk = OvMediaSDKInfo{12, "secret", "app-9", 30};
  const auto back = OvFromJson<OvInitInfo>(OvToJson(info)).value();
  // Compares the written texts, so the records need no comparison of their own; the two lines
  // below then look at members inside each nested record directly.
  EXPECT_EQ(OvToJson(back), OvToJson(info));
  EXPECT_EQ(back.mediaSdk->backFlowDay, 30);
  EXPECT_EQ(back.localInfo->script, "Hans");
}

TEST(OvRecordJson, EdgeCasesOfTheWrittenForms) {
  struct Case {
    const char* what;
    // Owns its text, since OvToJson hands back a temporary that is gone once the table is built.
    std::string json;
    // Only a part of the text, so a row does not depend on fields it is not about.
    const char* contains;
  };
  OvPayInfo pay;
  // Assigned as a whole number on purpose: the field is a double, so it must be written as 6.0 and
  // not as 6.
  pay.money = 6;
  OvShareInfo share;
  share.sharePlatform = OvSharePlatform::SHARE_PLATFORM_QQ;
  share.shareType = OvShareType::SHARE_TYPE_LINK;
  share.query = OvJsonValue::parse(R"([1, "x"])");
  ReportPurchaseInfo purchase;
  purchase.amount = 30;
  // The texts are made while this table is being built, so pay, share and purchase must have their
  // values before it. In the query row the elements stand four spaces in, one level below their
  // member.
  const Case cases[] = {
      {"role without arguments", OvToJson(OvRoleInfo{}), "\"gameRoleSum\": -1"},
      {"role texts are null", OvToJson(OvRoleInfo{}), "\"serverId\": null"},
      {"whole money", OvToJson(pay), "\"money\": 6.0"},
      {"platform as its number", OvToJson(share), "\"sharePlatform\": 102"},
      {"type as its number", OvToJson(share), "\"shareType\": 2"},
      {"any value as it is", OvToJson(share), "\"query\": [\n    1,\n    \"x\"\n  ]"},
      {"feature without data",
       OvToJson(
           OvPerformFeatureInfoGeneric<ReportPurchaseInfo>(OvPerformFeatureType::TYPE_SHOW_AD_REWARD, std::nullopt)),
       "{\n  \"type\": \"showAdReward\",\n  \"data\": null\n}"},
      {"feature with a record",
       OvToJson(
           OvPerformFeatureInfoGeneric<ReportPurchaseInfo>(OvPerformFeatureType::TYPE_REPORT_PURCHASEDATA, purchase)),
       "\"data\": {\n    \"roleId\": null,"},
      {"a null record", OvToJson(std::optional<OvPayInfo>()), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Looks for the part anywhere in the text and prints the whole JSON on failure, as the part
    // alone would not show what was written instead.
    EXPECT_NE(c.json.find(c.contains), std::string::npos) << c.json;
  }
}

TEST(OvRecordJson, NativeTextsAreReadLeniently) {
  const auto fail = OvFromJson<OvFailBean>(R"({"code": 1001, "msg": "x"})").value();
  EXPECT_EQ(fail.code, "1001");  // a number given for a text
  EXPECT_EQ(fail.msg, "x");

  // "extra" belongs to no field and is skipped with everything nested in it, while paramsData
  // keeps its nested value as it came.
  const auto login = OvFromJson<OvLoginBean>(
                         R"({"token": "t", "openid": "o", "extra": {"deep": 1}, "paramsData": {"a": {"b": [1, 2]}}})")
                         .value();
  EXPECT_EQ(login.token, "t");
  // A missing text stays absent and does not become "", unlike the fields of OvAppConfigBean
  // below, whose default is the empty text.
  EXPECT_EQ(login.userData, std::nullopt);
  EXPECT_EQ(login.paramsData, OvJsonValue::parse(R"({"a": {"b": [1, 2]}})"));

  const auto config = OvFromJson<OvAppConfigBean>("{}").value();
  EXPECT_EQ(config.gameId, "");
  EXPECT_EQ(config.partnerId, "");
  EXPECT_EQ(config.refer, "");

  const auto feature = OvFromJson<OvPerformFeatureFailBean>(R"({"code": "-2", "msg": "m", "type": "share"})").value();
  EXPECT_EQ(feature.code, "-2");
  EXPECT_EQ(feature.type, "share");

  // The outer object is read as a map: its member names become the keys, and each value is read as
  // a record of its own with the same leniency.
  const auto products = OvFromJson<std::map<std::string, OvProductDetail>>(
                            R"({"gem.60": {"productId": "gem.60", "priceStr": "$0.99"}, "gem.300": {"name": "Gems"}})")
                            .value();
  // Stops the test on a wrong count before the lookups, since at() throws for a key that is not
  // there.
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products.at("gem.60").priceStr, "$0.99");
  EXPECT_EQ(products.at("gem.300").name, "Gems");

  // Numbers are taken by value and not by spelling: the text "12" gives the integer 12, 6 gives
  // the double 6.0, and 3.0 counts as an integer because nothing follows its point.
  const auto numbers = OvFromJson<OvPayInfo>(R"({"roleLevel": "12", "money": 6, "vipLevel": 3.0})").value();
  EXPECT_EQ(numbers.roleLevel, 12);
  EXPECT_EQ(numbers.money, 6.0);
  EXPECT_EQ(numbers.vipLevel, 3);

  // A record without fields ignores each member, yet the result is a record and not an empty
  // optional.
  EXPECT_TRUE(OvFromJson<OvTransactionBean>(R"({"anything": [1, 2, 3]})").has_value());
}

TEST(OvRecordJson, EmptyTextsGiveNoRecordAndBadTextsRaiseAnError) {
  // An empty text is no error: it gives no record, as "null" does on the next line. Callers have
  // to tell this from the exception that a malformed text raises.
  EXPECT_EQ(OvFromJson<OvFailBean>(""), std::nullopt);
  EXPECT_FALSE(OvFromJson<OvLoginBean>("null").has_value());
  // The first two are not JSON. The others are, but a text field takes no object or array, and a
  // record cannot be read from an array.
  for (const char* bad : {"{", "not json", R"({"code": {"nested": 1}})", R"({"code": [1]})", "[1, 2]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(OvFromJson<OvFailBean>(bad), OvJsonError);
  }
  // The limits of the lenient reading: "twelve" is no numeral, 1.5 has a fraction that an integer
  // would lose, and 4294967296 is 2^32, which does not fit into 32 bits and would become 0 if cut.
  for (const char* bad : {R"({"roleLevel": "twelve"})", R"({"roleLevel": 1.5})", R"({"roleLevel": 4294967296})",
                          R"({"money": "lots"})", R"({"orderId": {}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(OvFromJson<OvPayInfo>(bad), OvJsonError);
  }
}

TEST(OvRecordJson, LocalesAreMadeInTheOrderLanguageScriptCountry) {
  struct Case {
    // Refers to the shared constant itself, which outlives the table, so no locale is copied.
    const OvLocaleInfo& locale;
    const char *language, *script, *country;
  };
  // Where a locale has no script or country the row expects an empty text, not an absent one; a
  // locale built without arguments has null there.
  const Case cases[] = {
      {OvLocaleInfo::SIMPLIFIED_CHINESE, "zh", "Hans", "CN"},
      {OvLocaleInfo::TRADITIONAL_CHINESE, "zh", "Hant", "TW"},
      {OvLocaleInfo::ENGLISH, "en", "", ""},
      {OvLocaleInfo::KOREAN, "ko", "", ""},
      {OvLocaleInfo::JAPANESE, "ja", "", ""},
      {OvLocaleInfo::GERMAN, "de", "", ""},
      {OvLocaleInfo::FRENCH, "fr", "", ""},
      {OvLocaleInfo::SPANISH, "es", "", ""},
      {OvLocaleInfo::PORTUGUESE, "pt", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(c.locale.language, c.language);
    EXPECT_EQ(c.locale.script, c.script);
    EXPECT_EQ(c.locale.country, c.country);
  }
}

}  // namespace
}  // namespace ovsdk
