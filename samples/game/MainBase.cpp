/*
 * Plays a short scripted launch that ends itself. Start sets off independent strands: one or two
 * tweens, a timer and, if the setup asks for it, an SDK login followed by a payment. The end of a
 * strand updates the state that ArmQuit tests and then calls ArmQuit, so the strands may finish in
 * any order. When nothing is pending, ArmQuit loads a frame countdown, which Update runs down
 * before it quits the application.
 */
#include "MainBase.h"

#include <csignal>
#include <string>

#include <any>
#include <nlohmann/json.hpp>

#include "boot/GlobalAOT.h"
#include "boot/Main.h"
#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "engine/CodeRuntime.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/ui/Widgets.h"
#include "sdk/SDKInterface.h"
#include "sdk/SDKListenerOrvan.h"
#include "sdk/ovsdk/OvFailBean.h"
#include "sdk/ovsdk/OvLoginBean.h"
#include "sdk/ovsdk/OvPayBean.h"
#include "ui/TweenMath.h"
#include "ui/UpdateCodeAndResources.h"

namespace SampleGame {
namespace {

// The first line of a metadata payload names its assembly (see samples/game/metadata).
std::string AssemblyName(const tevo::engine::MetadataImage& image) {
  const std::string text(image.payload.begin(), image.payload.end());
  // Without a newline, find returns npos and substr yields the whole payload.
  return text.substr(0, text.find('\n'));
}

// A failure record's code and message, as a log line shows them.
std::string Failure(const std::any& payload) {
  // The pointer form of any_cast gives null for an empty payload or another type, where the
  // reference form would throw.
  const auto* bean = std::any_cast<ovsdk::OvFailBean>(&payload);
  if (bean == nullptr) return "no failure record";
  return "code " + bean->code.value_or("") + ", " + bean->msg.value_or("");
}

// The sample order, in the facade's order JSON (its numbers are texts).
std::string SampleOrder(const std::string& openid) {
  // Each inner pair starts with a string, so the list becomes a JSON object; ordered_json keeps
  // the keys in the order written here.
  const nlohmann::ordered_json order = {
      {"doid", "sample-order-1"}, {"dpt", "60 gems"},   {"dsid", "1"},          {"dsname", "sample server"},
      {"drid", "sample-role-1"},  {"drname", openid},   {"drlevel", "1"},       {"dmoney", "6"},
      {"dratio", "10"},           {"dext", "sample-ext"}, {"dcn", "gems"},      {"productid", "sample.gems.60"}};
  return order.dump();
}

}  // namespace

void MainBase::Start() {
  using tevo::engine::Log;
  Log::Info("sample game: MainBase started");
  const auto& metadata = tevo::engine::HotUpdateRuntime::loadedMetadata();
  for (const auto& image : metadata) {
    Log::Info("sample game: metadata registered: " + AssemblyName(image) + " (" +
              std::to_string(image.payload.size()) + " bytes, mode " + std::to_string(image.mode) + ")");
  }
  Log::Info("sample game: " + std::to_string(metadata.size()) + " metadata images registered");

  // A test-only build setting: the game names its role and then dies of a fatal signal, so that
  // the crash reporter's report and its delivery at the next start can be seen end to end.
  if (tevo::engine::Engine::Get().buildSettings().Get("sampleGameCrash") == "1") {
    tevo::UtilityAOT::SetRoleData("sample-role-1001");
    Log::Info("sample game: raising SIGSEGV as the build asks");
    std::raise(SIGSEGV);
  }

  // Timers and tweens belong to the layer and may outlive this component; they reach it by a
  // handle.
  tevo::engine::Ref<MainBase> self(this);
  // The game's own interface comes up: the layer's update screen fades out and then goes, and
  // the game's logo grows in with a little overshoot.
  if (tevo::UpdateCodeAndResources* screen = tevo::Main::destroyPreload().Get()) {
    // Counted here and taken off in OnTweenDone, so each tween started needs exactly one such
    // call. When there is no update screen, nothing is counted and the quit waits for the logo
    // alone.
    ++m_tweensRunning;
    tevo::UtilityAOT::TweenCanvasGroup(&screen->gameObject(), 0, kFadeSeconds, [self] {
      // The preload object is destroyed even if this component has gone by then; only the
      // bookkeeping needs a live component.
      tevo::Main::DestroyPreloadObject();
      if (MainBase* game = self.Get()) game->OnTweenDone("update screen faded out");
    });
  } else {
    tevo::Main::DestroyPreloadObject();
  }
  tevo::engine::GameObject& logo = tevo::engine::GameObject::Create("Logo");
  tevo::engine::RectTransform& rect = tevo::engine::RectTransform::Of(logo);
  rect.width = 480;
  rect.height = 160;
  // The scale is set to zero already because the tween waits kLogoDelay first, and the logo should
  // not show at another size in the meantime.
  rect.localScale = {0, 0, 0};
  logo.AddComponent<tevo::engine::Text>().set_text("tevo sample game");
  ++m_tweensRunning;
  tevo::UtilityAOT::TweenScale(
      &logo, {0, 0, 0}, {1, 1, 1}, kLogoSeconds,
      [self] {
        if (MainBase* game = self.Get()) game->OnTweenDone("logo shown");
      },
      static_cast<int32_t>(tevo::ENUM_TWEEN_MATH::BackEaseOut), kLogoDelay);

  // With the current constants the fade ends at about 0.3 s and the logo at 0.1 + 0.3 = 0.4 s, so
  // the 0.5 s timer normally comes last and its ArmQuit call is the one that starts the countdown,
  // unless the SDK round is still open.
  tevo::UtilityAOT::AddTimer(kTimerSeconds, [self] {
    if (MainBase* game = self.Get()) game->OnTimer();
  });
  if (tevo::GameSetup::instance()->useSdk) StartSdkRound();
}

void MainBase::StartSdkRound() {
  using tevo::engine::Log;
  tevo::SDKListenerOrvan* hub = tevo::GlobalAOT::sdkListenerOrvan().Get();
  if (hub == nullptr) {
    Log::Error("sample game: login skipped: the SDK callback hub is missing");
    return;
  }
  // Opened only after the hub check, since without a hub no result would arrive to close the round
  // and the game would never quit. It is set before Login, so that a result can't be overwritten
  // by a late opening.
  m_sdkRoundOpen = true;
  tevo::engine::Ref<MainBase> self(this);
  hub->SetOnLoginSuccess([self](const std::any& payload) {
    const auto* login = std::any_cast<ovsdk::OvLoginBean>(&payload);
    const std::string openid = login != nullptr ? login->openid.value_or("") : "";
    Log::Info("sample game: login succeeded: openid " + openid);
    // Success leaves the round open: OnLoggedIn goes on to the payment, whose result closes it.
    if (MainBase* game = self.Get()) game->OnLoggedIn(openid);
  });
  hub->SetOnLoginFail([self](const std::any& payload) {
    Log::Info("sample game: login failed: " + Failure(payload));
    if (MainBase* game = self.Get()) game->EndSdkRound();
  });
  hub->SetOnPaySuccess([self](const std::any& payload) {
    const auto* paid = std::any_cast<ovsdk::OvPayBean>(&payload);
    Log::Info("sample game: pay succeeded: order " + (paid != nullptr ? paid->moid.value_or("") : std::string()) +
              ", ext " + (paid != nullptr ? paid->dext.value_or("") : std::string()));
    if (MainBase* game = self.Get()) game->EndSdkRound();
  });
  hub->SetOnPayFail([self](const std::any& payload) {
    Log::Info("sample game: pay failed: " + Failure(payload));
    if (MainBase* game = self.Get()) game->EndSdkRound();
  });
  // The four handlers are in place before the request goes out, so an early answer finds them.
  Log::Info("sample game: login requested");
  tevo::SDKInterface::instance().Login();
}

void MainBase::OnLoggedIn(const std::string& openid) {
  tevo::engine::Log::Info("sample game: pay requested: order sample-order-1");
  try {
    tevo::SDKInterface::instance().Pay(SampleOrder(openid));
  } catch (const std::exception& e) {
    // A Pay call that throws is treated as finished, because the quit would otherwise wait for a
    // payment result.
    tevo::engine::Log::Error(std::string("sample game: pay refused: ") + e.what());
    EndSdkRound();
  }
}

void MainBase::EndSdkRound() {
  m_sdkRoundOpen = false;
  ArmQuit();
}

void MainBase::OnTweenDone(const char* what) {
  tevo::engine::Log::Info(std::string("sample game: ") + what);
  --m_tweensRunning;
  ArmQuit();
}

void MainBase::OnTimer() {
  tevo::engine::Log::Info("sample game: timer fired");
  m_timerFired = true;
  ArmQuit();
}

void MainBase::ArmQuit() {
  // The last test keeps a countdown already under way from being reset to its full length by a
  // further call.
  if (m_timerFired && m_tweensRunning == 0 && !m_sdkRoundOpen && m_framesToQuit < 0) m_framesToQuit = kFramesBeforeQuit;
}

void MainBase::Update() {
  if (m_framesToQuit < 0) return;
  // With kFramesBeforeQuit at 3, three updates take the count from 3 to 0 and the fourth quits.
  if (m_framesToQuit > 0) {
    --m_framesToQuit;
    return;
  }
  // Back to the idle value, so updates that still arrive after the quit request return at once.
  m_framesToQuit = -1;
  tevo::engine::Log::Info("sample game: quitting");
  tevo::engine::Engine::Get().application().Quit();
}

}  // namespace SampleGame
