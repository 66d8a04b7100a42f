/*
 * Describes the listener's callbacks as data: a macro that takes other macros as parameters and
 * applies them to each row, so one list can yield declarations, fields or overrides. OvArg turns a
 * row's payload into the argument type of its operation. The second list ties entries to
 * operations of the first by stem, so renaming an operation there means changing its third column
 * here too. The position of a row matters, as a row put in the middle moves all later ones. Rows
 * are joined by backslashes, so a `//` comment between them would swallow the rest of the list.
 */
#pragma once
// The publisher SDK's callbacks, one row each, in the listener's slot order: the listener's
// `On...` operations, the callback hub's handler fields, setters and overrides are all generated
// from these rows, so that a callback is added or renamed in one place.
//
//   OV_SDK_CALLBACKS(ACTION, HANDLE)
//     ACTION(Stem, Slot)           an operation `OnStem()` without argument
//     HANDLE(Stem, Payload, Slot)  an operation `OnStem(payload)`; Payload is the decoded record
//                                  (passed as std::optional, null for an empty text), a map of
//                                  records, or `OvRawText` for JSON handed on unchanged
//   Slot: `required` for the operations every listener must give, `optional` for the ones whose
//   default does nothing.

#include <map>
#include <optional>
#include <string>

#include "sdk/ovsdk/OvAgeAppropriateIconBean.h"
#include "sdk/ovsdk/OvAppConfigBean.h"
#include "sdk/ovsdk/OvFailBean.h"
#include "sdk/ovsdk/OvLiveRadioBean.h"
#include "sdk/ovsdk/OvLiveVideoBean.h"
#include "sdk/ovsdk/OvLoginBean.h"
#include "sdk/ovsdk/OvPayBean.h"
#include "sdk/ovsdk/OvPerformFeatureFailBean.h"
#include "sdk/ovsdk/OvPerformFeatureSuccessBean.h"
#include "sdk/ovsdk/OvProductDetail.h"
#include "sdk/ovsdk/OvTransactionBean.h"

namespace ovsdk {

// JSON text handed on to the operation as it came.
struct OvRawText {};
// The products of a details query by product id.
using OvProductDetailMap = std::map<std::string, OvProductDetail>;

// The argument type of an operation with the given payload.
template <class Payload>
struct OvPayloadArg {
  using type = std::optional<Payload>;
};
// Raw text is passed as a plain std::string, so such an operation has no null to test for, and an
// absent text cannot be told from an empty one by type. OvRawText itself is only a tag that
// selects this case: SetShare, with OvRawText, takes std::string, while PayFail, with OvFailBean,
// takes std::optional<OvFailBean>. The specialization has to stand before the first use of
// OvPayloadArg<OvRawText>, or the program is ill-formed.
template <>
struct OvPayloadArg<OvRawText> {
  using type = std::string;
};
// For QueryProductDetailsSuccess this gives an optional map, where null and a map without products
// are different values. Rows must name that map by its alias: the comma in std::map<std::string,
// OvProductDetail> would split it into two macro arguments. In the second list the decoder must
// suit the payload: OvAsText goes with the OvRawText operations, and FetchAllTransactionInfo, the
// one entry with a record, has OvAlwaysEmpty. Three entries reach an operation of another name:
// RequestSubscribeSystemMessage, ShowWxPage and Paid lead to GetRequestSubscribeSystemMessage,
// GetShowWxPage and PaidCallback.
template <class Payload>
using OvArg = typename OvPayloadArg<Payload>::type;

}  // namespace ovsdk

// clang-format off
#define OV_SDK_CALLBACKS(ACTION, HANDLE)                                          \
  ACTION(InitSuccess, required)                                                   \
  HANDLE(InitFail, OvFailBean, required)                                          \
  HANDLE(LoginSuccess, OvLoginBean, required)                                     \
  ACTION(LoginCancel, required)                                                   \
  HANDLE(LoginFail, OvFailBean, required)                                         \
  ACTION(LogoutSuccess, required)                                                 \
  HANDLE(LogoutFail, OvFailBean, required)                                        \
  HANDLE(ChangeAccountSuccess, OvLoginBean, required)                             \
  HANDLE(ChangeAccountFail, OvFailBean, required)                                 \
  HANDLE(PaySuccess, OvPayBean, required)                                         \
  HANDLE(PayFail, OvFailBean, required)                                           \
  ACTION(ShareSuccess, required)                                                  \
  HANDLE(ShareFail, OvFailBean, required)                                         \
  ACTION(ShareCancel, required)                                                   \
  HANDLE(PerformFeatureSuccess, OvPerformFeatureSuccessBean, required)            \
  HANDLE(PerformFeatureFail, OvPerformFeatureFailBean, required)                  \
  ACTION(ExitConfirm, optional)                                                   \
  ACTION(ExitCancel, optional)                                                    \
  ACTION(AuthResultCheckSuccess, optional)                                        \
  HANDLE(AuthResultCheckFail, OvFailBean, optional)                               \
  HANDLE(AgeAppropriateIconSuccess, OvAgeAppropriateIconBean, optional)           \
  HANDLE(AgeAppropriateIconFail, OvFailBean, optional)                            \
  HANDLE(RewardedAdSuccess, OvRawText, optional)                                  \
  HANDLE(RewardedAdFail, OvFailBean, optional)                                    \
  ACTION(RewardedAdCancel, optional)                                              \
  ACTION(AppReviewSuccess, optional)                                              \
  HANDLE(AppReviewFail, OvFailBean, optional)                                     \
  HANDLE(QueryProductDetailsSuccess, OvProductDetailMap, optional)                \
  HANDLE(QueryProductDetailsFail, OvFailBean, optional)                           \
  ACTION(LiveVideoOpenSuccess, optional)                                          \
  HANDLE(LiveVideoOpenFail, OvFailBean, optional)                                 \
  ACTION(LiveVideoCloseSuccess, optional)                                         \
  HANDLE(LiveVideoCloseFail, OvFailBean, optional)                                \
  ACTION(LiveRadioOpenSuccess, optional)                                          \
  HANDLE(LiveRadioOpenFail, OvFailBean, optional)                                 \
  ACTION(LiveRadioCloseSuccess, optional)                                         \
  HANDLE(LiveRadioCloseFail, OvFailBean, optional)                                \
  HANDLE(LiveRadioVoiceChange, OvLiveRadioBean, optional)                         \
  HANDLE(LiveVideoVoiceChange, OvLiveVideoBean, optional)                         \
  HANDLE(PushTransmitMessage, OvRawText, optional)                                \
  HANDLE(GetAppConfigSuccess, OvAppConfigBean, optional)                          \
  HANDLE(SetShare, OvRawText, optional)                                           \
  HANDLE(InitSubscribe, OvRawText, optional)                                      \
  HANDLE(ShowSubscribe, OvRawText, optional)                                      \
  HANDLE(CheckUserSubscribe, OvRawText, optional)                                 \
  HANDLE(AfterActive, OvRawText, optional)                                        \
  HANDLE(AfterLogin, OvRawText, optional)                                         \
  HANDLE(BeforePay, OvRawText, optional)                                          \
  HANDLE(AddShortcut, OvRawText, optional)                                        \
  HANDLE(GetRemainder, OvRawText, optional)                                       \
  HANDLE(CreateRewardedVideoAd, OvRawText, optional)                              \
  HANDLE(RewardedVideoAdLoad, OvRawText, optional)                                \
  HANDLE(RewardedVideoAdError, OvRawText, optional)                               \
  HANDLE(RewardedVideoAdClose, OvRawText, optional)                               \
  HANDLE(ShowRewardedVideoAd, OvRawText, optional)                                \
  HANDLE(CreateInterstitialAd, OvRawText, optional)                               \
  HANDLE(ShowInterstitialAd, OvRawText, optional)                                 \
  HANDLE(Navigation, OvRawText, optional)                                         \
  HANDLE(OpenBusinessView, OvRawText, optional)                                   \
  HANDLE(GetCpParams, OvRawText, optional)                                        \
  HANDLE(GetRequestSubscribeSystemMessage, OvRawText, optional)                   \
  HANDLE(GetShowWxPage, OvRawText, optional)                                      \
  HANDLE(GetGameClubData, OvRawText, optional)                                    \
  HANDLE(GetShowShareImageMenu, OvRawText, optional)                              \
  HANDLE(GetCheckIsAddedToMyMiniProgram, OvRawText, optional)                     \
  HANDLE(GetNavigateToMiniProgram, OvRawText, optional)                           \
  HANDLE(PaidCallback, OvRawText, optional)                                       \
  HANDLE(RoleLevelUp, OvRawText, optional)                                        \
  HANDLE(StartGuideScene, OvRawText, optional)                                    \
  HANDLE(OverGuideScene, OvRawText, optional)                                     \
  HANDLE(FetchAllTransactionInfo, OvTransactionBean, optional)                    \
  HANDLE(BeginRefund, OvRawText, optional)                                        \
  HANDLE(UploadImageToWechatMoment, OvRawText, optional)

// The entries a derived listener may override, each with the decoding of its text and the
// operation it reaches by default: ENTRY(EntryStem, Decoder, OperationStem) for `CallEntryStem`.
#define OV_SDK_OVERRIDABLE_ENTRIES(ENTRY)                                         \
  ENTRY(UploadImageToWechatMoment, OvAsText, UploadImageToWechatMoment)           \
  ENTRY(InitSubscribe, OvAsText, InitSubscribe)                                   \
  ENTRY(ShowSubscribe, OvAsText, ShowSubscribe)                                   \
  ENTRY(CheckUserSubscribe, OvAsText, CheckUserSubscribe)                         \
  ENTRY(AfterActive, OvAsText, AfterActive)                                       \
  ENTRY(AfterLogin, OvAsText, AfterLogin)                                         \
  ENTRY(BeforePay, OvAsText, BeforePay)                                           \
  ENTRY(AddShortcut, OvAsText, AddShortcut)                                       \
  ENTRY(GetRemainder, OvAsText, GetRemainder)                                     \
  ENTRY(CreateRewardedVideoAd, OvAsText, CreateRewardedVideoAd)                   \
  ENTRY(RewardedVideoAdLoad, OvAsText, RewardedVideoAdLoad)                       \
  ENTRY(RewardedVideoAdError, OvAsText, RewardedVideoAdError)                     \
  ENTRY(RewardedVideoAdClose, OvAsText, RewardedVideoAdClose)                     \
  ENTRY(ShowRewardedVideoAd, OvAsText, ShowRewardedVideoAd)                       \
  ENTRY(CreateInterstitialAd, OvAsText, CreateInterstitialAd)                     \
  ENTRY(ShowInterstitialAd, OvAsText, ShowInterstitialAd)                         \
  ENTRY(Navigation, OvAsText, Navigation)                                         \
  ENTRY(OpenBusinessView, OvAsText, OpenBusinessView)                             \
  ENTRY(GetCpParams, OvAsText, GetCpParams)                                       \
  ENTRY(RequestSubscribeSystemMessage, OvAsText, GetRequestSubscribeSystemMessage) \
  ENTRY(ShowWxPage, OvAsText, GetShowWxPage)                                      \
  ENTRY(GetGameClubData, OvAsText, GetGameClubData)                               \
  ENTRY(GetShowShareImageMenu, OvAsText, GetShowShareImageMenu)                   \
  ENTRY(GetCheckIsAddedToMyMiniProgram, OvAsText, GetCheckIsAddedToMyMiniProgram) \
  ENTRY(Paid, OvAsText, PaidCallback)                                             \
  ENTRY(RoleLevelUp, OvAsText, RoleLevelUp)                                       \
  ENTRY(StartGuideScene, OvAsText, StartGuideScene)                               \
  ENTRY(OverGuideScene, OvAsText, OverGuideScene)                                 \
  ENTRY(FetchAllTransactionInfo, OvAlwaysEmpty, FetchAllTransactionInfo)          \
  ENTRY(BeginRefund, OvAsText, BeginRefund)
// clang-format on
