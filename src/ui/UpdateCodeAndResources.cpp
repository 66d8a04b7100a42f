#include "ui/UpdateCodeAndResources.h"

#include <algorithm>

#include "boot/Format.h"
#include "boot/Main.h"
#include "config/CHelper.h"
#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "services/AnalyticsManager.h"
#include "sdk/SDKInterface.h"
#include "ui/UIEventListenerAOT.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResPackHelper.h"

namespace tevo {
namespace {

using State = UpdateCodeAndResources::State;

// The Chinese texts tell the player to wait while the newest version is checked for, the newest
// resources are downloaded, and then loaded.
constexpr const char* kTipsChecking = "正在检查最新版本，请稍后";
constexpr const char* kTipsDownloading = "正在下载最新资源，请稍后";
constexpr const char* kTipsLoading = "正在加载最新资源，请稍后";

constexpr float kMB = 1024.0f * 1024.0f;
constexpr float kKB = 1024.0f;
constexpr float kProgressInterval = 0.3f;  // seconds between progress refreshes
// The dots' phase runs at a third of the clock up to this end: seven frames of 0.3 s, the last
// one 0.27 s.
constexpr float kTipsPhaseEnd = 0.69f;
// Download milestones, tried in this order at each refresh; the first one reported ends the try.
constexpr float kMilestones[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};

// A scene may lack a panel; its reference is then empty and the call does nothing, so callers need
// no test of their own.
void SetActive(const engine::Ref<engine::GameObject>& object, bool active) {
  if (object) object->SetActive(active);
}

bool IsActive(const engine::Ref<engine::GameObject>& object) { return object && object->activeSelf(); }

void Quit() { engine::Engine::Get().application().Quit(); }

}  // namespace

// ---- entry points --------------------------------------------------------------------------------

void UpdateCodeAndResources::SetState(State state) {
  if (UpdateCodeAndResources* screen = ms_instance.Get()) screen->ChangeState(state);
}

void UpdateCodeAndResources::SetErrorStateAndTips(State state, const std::string& tips) {
  UpdateCodeAndResources* screen = ms_instance.Get();
  if (screen == nullptr) return;
  screen->ChangeState(state);
  // Written even when the state was already set and `ChangeState` did nothing, so a newer message
  // replaces the old one. The label sits in the network-error panel, which in `StateNetError`
  // appears only after the delay.
  if (screen->m_err_tips) screen->m_err_tips->set_text(tips);
}

// The argument is ignored: passing false destroys the screen as well. Clearing the instance turns
// later `SetState` calls into no-ops.
void UpdateCodeAndResources::set_destroy(bool) {
  engine::GameObject::Destroy(&gameObject());
  ms_instance.Reset();
}

// Web builds only: the screen's web progress refresh that would follow has nothing to draw here.
void UpdateCodeAndResources::set_finishNumWebgl(int32_t) {
  // The passed number is not used. Counting from 0, nine calls add 1 each and reach 9; after that
  // each call adds the frame time.
  m_deltaTimeWebgl += m_deltaTimeWebgl <= 8 ? 1.0f : engine::Time::deltaTime();
}

engine::GameObject* UpdateCodeAndResources::Find(std::string_view name) const { return Find(&gameObject(), name); }

engine::GameObject* UpdateCodeAndResources::Find(engine::GameObject* go, std::string_view name) {
  return UtilityAOT::FindSceneObject(go, name);
}

UIEventListenerAOT& UpdateCodeAndResources::Register(engine::GameObject& go) {
  return UIEventListenerAOT::Get(go, false, false, 0, nullptr);
}

UIEventListenerAOT* UpdateCodeAndResources::Register(engine::GameObject& go, std::string_view name) {
  engine::GameObject* found = Find(&go, name);
  return found != nullptr ? &Register(*found) : nullptr;
}

// ---- start-up ------------------------------------------------------------------------------------

void UpdateCodeAndResources::Awake() {
  ms_instance = this;
  Main::set_destroyPreload(this);

  m_panel_net_error = Find("PanelNetError");
  m_panel_update = Find("PanelUpdateResources");
  // The widgets are searched for below their own panel, so the panel look-ups have to come first.
  m_slider_progress = Find<engine::Slider>(m_panel_update.Get(), "Slider_Progress");
  m_text_size = Find<engine::Text>(m_panel_update.Get(), "Text_Size");
  m_TextTips = Find<engine::Text>(m_panel_update.Get(), "TextTips");
  m_text_tips2 = Find<engine::Text>(m_panel_update.Get(), "TextTips2");
  m_err_tips = Find<engine::Text>(m_panel_net_error.Get(), "Text_Tips");
  m_panel_confirm_update_apk = Find("PanelConfirmUpdateApk");
  m_panelRepair = Find("PanelRepairClient");
  engine::GameObject* repairButton = Find("btnRepair");
  if (repairButton != nullptr) repairButton->SetActive(true);
  // The panels keep the visibility the scene gives them until the first frame.
  AttachButtons(repairButton);
}

void UpdateCodeAndResources::AttachButtons(engine::GameObject* repairButton) {
  using Handler = std::function<void()>;
  const engine::Ref<UpdateCodeAndResources> self = this;
  const auto attach = [](UIEventListenerAOT* listener, Handler handler) {
    if (listener == nullptr) return;
    listener->onClick = [handler = std::move(handler)](engine::GameObject&, const engine::PointerEventData*) {
      handler();
    };
  };
  const auto showRepair = [self](bool show) {
    return [self, show] {
      if (self) SetActive(self->m_panelRepair, show);
    };
  };

  engine::GameObject* apk = m_panel_confirm_update_apk.Get();
  engine::GameObject* netError = m_panel_net_error.Get();
  engine::GameObject* repair = m_panelRepair.Get();
  if (apk != nullptr) {
    attach(Register(*apk, "btn_confirm"), [] {
      const GameSetup* setup = GameSetup::instance();
      CHelper::OpenUrl(setup != nullptr ? setup->apkUrl() : std::string());
    });
    attach(Register(*apk, "btn_cancel"), Quit);
  }
  // The player's retry: the download engine's back-off waits end and every download tries again now.
  if (netError != nullptr) attach(Register(*netError, "btn_quit"), [] { HttpDownLoadHelper::instance().RetryNow(); });
  if (repairButton != nullptr) attach(&Register(*repairButton), showRepair(true));
  if (repair != nullptr) {
    attach(Register(*repair, "btn_confirm"), [] {
      HttpDownLoadHelper::instance().isRepair = true;
      CHelper::DeletePersistentPathPlatform();
      // The next launch starts with no downloaded data and updates from scratch.
      const GameSetup* setup = GameSetup::instance();
      if (setup != nullptr && setup->useSdk) {
        SDKInterface::instance().RestartApp();
      } else {
        Quit();
      }
    });
    attach(Register(*repair, "btn_cancel"), showRepair(false));
    UIEventListenerAOT* mask = Register(*repair, "Mask");
    attach(mask, showRepair(false));
    if (mask != nullptr) mask->activeClickScale = false;
  }
}

// ---- states --------------------------------------------------------------------------------------

bool UpdateCodeAndResources::ChangeState(State state) {
  if (state == m_state) return false;
  // Stored before the entry work, because that work can change the state again: `StateNone` calls
  // `UpdateProgress`, which may set `StateTips`. Storing it afterwards would overwrite the newer
  // state with the older one.
  m_state = state;
  EnterState(state);
  return true;
}

void UpdateCodeAndResources::EnterState(State state) {
  switch (state) {
    case State::StateNone:
      EnterUpdateResource();
      // Comes after the panel is set up since it may leave this state at once: with 0 of 0 packs,
      // 0 >= 0 holds and the screen goes on to `StateTips`.
      UpdateProgress();
      break;
    case State::StateConfirmUpdateApk:
      SetActive(m_panel_update, false);
      SetActive(m_panel_confirm_update_apk, true);
      SetActive(m_panel_net_error, false);
      break;
    case State::StateUpdateResource:
      EnterUpdateResource();
      break;
    case State::StateNetError:
      EnterNetError();
      break;
    case State::StateTips:
      // Hidden only until the next frame: `IdleStep` takes the inactive panel as its cue to show
      // it again with the loading text, and with the bar only if there is a download size.
      SetActive(m_panel_update, false);
      SetActive(m_panel_confirm_update_apk, false);
      SetActive(m_panel_net_error, false);
      break;
  }
}

void UpdateCodeAndResources::EnterUpdateResource() {
  // Without a size there is nothing to measure, so the bar and the figures stay hidden and the
  // phase text is left as it was.
  const bool downloading = ResPackHelper::instance().downLoadSize() > 0;
  SetActive(m_panel_update, true);
  ShowSizeAndProgress(downloading);
  if (downloading) SetPhaseText(kTipsDownloading);
  SetActive(m_panel_confirm_update_apk, false);
  SetActive(m_panel_net_error, false);
}

void UpdateCodeAndResources::EnterNetError() {
  // Reported once per screen, however often the state is entered.
  if (!m_isTrackResUpdateFail) {
    m_isTrackResUpdateFail = true;
    AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeCheckResUpdateFail, "");
  }
  // No panel is switched here; `ErrorTick` counts this delay down and shows the panel when it runs
  // out. Each new entry starts the full delay again.
  m_delayShowError = m_maxDelayShowError;
}

// ---- the frame -----------------------------------------------------------------------------------

void UpdateCodeAndResources::Update() {
  switch (m_state) {
    case State::StateNone:
    case State::StateTips:
      IdleStep();
      break;
    case State::StateConfirmUpdateApk:
      DownloadStep();
      ErrorTick();
      break;
    case State::StateUpdateResource:
      // The size can become known after the state was entered, so it is asked for every frame
      // instead of being remembered from the entry.
      if (ResPackHelper::instance().downLoadSize() == 0) {
        IdleStep();
      } else {
        DownloadStep();
      }
      ErrorTick();
      break;
    case State::StateNetError:
      // The panels stay as they are while the delay runs, so a short hiccup the pipeline gets
      // over by itself shows nothing; trouble that lasts brings up the network-error panel over
      // the progress panel. The dots keep moving meanwhile.
      ErrorTick();
      UpdateTips();
      break;
  }
}

void UpdateCodeAndResources::IdleStep() {
  // Works on a hidden panel only, so the texts are set once after each hiding and not every frame.
  if (m_panel_update && !m_panel_update->activeSelf()) {
    SetActive(m_panel_update, true);
    ShowSizeAndProgress(ResPackHelper::instance().downLoadSize() > 0);
    if (m_state == State::StateTips) {
      SetPhaseText(kTipsLoading);
    } else if (m_state == State::StateNone) {
      SetPhaseText(kTipsChecking);
    }
  }
  UpdateTips();
}

void UpdateCodeAndResources::DownloadStep() {
  const int64_t downLoadSize = ResPackHelper::instance().downLoadSize();
  if (downLoadSize > 0 && m_state == State::StateUpdateResource) {
    if (m_panel_update && !m_panel_update->activeSelf()) SetActive(m_panel_update, true);
    if (!IsProgressShown()) {
      ShowSizeAndProgress(true);
      SetPhaseText(kTipsDownloading);
    }
  }
  if (IsActive(m_panel_update) && downLoadSize > 0) {
    m_deltaTime += engine::Time::deltaTime();
    // The frame the last file is counted refreshes at once: the bar shows its end before the
    // screen moves on to loading, which may hand over within a frame or two.
    const ResPackHelper& packs = ResPackHelper::instance();
    if (m_deltaTime >= kProgressInterval || (packs.total() > 0 && packs.finish() >= packs.total())) {
      m_deltaTime = 0;
      UpdateProgress();
    }
  }
  UpdateTips();
}

void UpdateCodeAndResources::ErrorTick() {
  // Leaving the error state before the delay has run out cancels the waiting panel.
  if (m_state != State::StateNetError) {
    m_delayShowError = 0;
    return;
  }
  // 0 means nothing is pending, which also keeps the panel from being shown again every frame once
  // it is up.
  if (m_delayShowError <= 0) return;
  m_delayShowError -= engine::Time::deltaTime();
  if (m_delayShowError <= 0) {
    m_delayShowError = 0;
    ShowNetError();
  }
}

void UpdateCodeAndResources::ShowNetError() {
  SetActive(m_panel_confirm_update_apk, false);
  SetActive(m_panel_net_error, true);
}

// Sizes in MB unless the total is under 0.01 MB, then in KB; everything in 32-bit floats. The
// milestones reported to analytics keep to the finished files.
void UpdateCodeAndResources::UpdateProgress() {
  ResPackHelper& packs = ResPackHelper::instance();
  const int64_t downLoadSize = packs.downLoadSize();
  const int64_t finishSize = packs.finishSize();
  // The bar and the size text count the bytes as they arrive, not only the files taken, so that a
  // large file moves them too. A retry that starts a file again in memory, or a partial file that
  // had to be dropped, holds them where they were until the bytes catch up.
  const auto received = static_cast<int64_t>(
      std::min<uint64_t>(static_cast<uint64_t>(downLoadSize), HttpDownLoadHelper::instance().receivedSize()));
  if (m_shownTotal != downLoadSize) {
    m_shownTotal = downLoadSize;
    m_shownSize = 0;
  }
  m_shownSize = std::max({m_shownSize, finishSize, received});
  const float total = static_cast<float>(downLoadSize);
  const float finished = static_cast<float>(std::min(m_shownSize, downLoadSize));
  const bool inMB = CHelper::CutFloat(total / kMB) > 0;
  const float unit = inMB ? kMB : kKB;

  SubmitProgress(downLoadSize, finishSize);

  // Nothing to download reads as 0 %, not as 0 / 0.
  const float fraction = total > 0 ? finished / total : 0.0f;
  const float percent = total > 0 ? CHelper::CutFloat(finished * 100.0f / total) : 0.0f;
  if (m_slider_progress) m_slider_progress->set_value(fraction);
  const float speed = static_cast<float>(HttpDownLoadHelper::instance().GetSpeed()) / 1024.0f;
  if (m_text_size) {
    m_text_size->set_text(Format("{0}%({1}/{2}{3})  ({4:F2}kb/s)", percent, CHelper::CutFloat(finished / unit),
                                 CHelper::CutFloat(total / unit), inMB ? "MB" : "KB", speed));
  }

  if (packs.finish() >= packs.total()) SetState(State::StateTips);
}

// A milestone counts once per screen, and only above the finished size of the last report: two
// milestones passed within one refresh report the first of them only.
void UpdateCodeAndResources::SubmitProgress(int64_t downLoadSize, int64_t finishSize) {
  for (const float milestone : kMilestones) {
    // For 1000 bytes with nothing reported yet, a refresh at 450 passes 200 and reports 0.2. The
    // last size is then 450, so the 400 mark is skipped for good and the next report comes at 600.
    // A total of 0 gives thresholds of 0, which are not above a last size of 0, so nothing is
    // sent.
    const auto threshold = static_cast<int64_t>(static_cast<float>(downLoadSize) * milestone);
    if (threshold <= preDownloadSize || finishSize < threshold || m_submitProgress.contains(milestone)) continue;
    // A float works as the key here because it is always one of the same constants, never a
    // computed value.
    m_submitProgress[milestone] = true;
    preDownloadSize = finishSize;
    AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeResUpdateProgress, Format("{0}", milestone));
    return;
  }
}

void UpdateCodeAndResources::UpdateTips() {
  m_tipsDeltatimeWebgl = std::min(m_tipsDeltatimeWebgl + engine::Time::deltaTime() / 3.0f, kTipsPhaseEnd);
  // Cutting off the decimals gives the frame number: a phase of 0.45 is frame 4, and the cap of
  // 0.69 keeps it at 6 or below. The index is also limited to the last entry in case the list is
  // shorter.
  const auto frame = static_cast<size_t>(static_cast<int32_t>(m_tipsDeltatimeWebgl * 10.0f));
  const std::string_view dots = m_strTips[std::min(frame, m_strTips.size() - 1)];
  // Only a change is written: a steady frame allocates nothing.
  if (m_text_tips2 && m_text_tips2->text() != dots) m_text_tips2->set_text(std::string(dots));
  // Reset only after the text is written, so the last frame is still drawn before the cycle starts
  // again.
  if (m_tipsDeltatimeWebgl >= kTipsPhaseEnd) m_tipsDeltatimeWebgl = 0;
}

// ---- widgets -------------------------------------------------------------------------------------

void UpdateCodeAndResources::ShowSizeAndProgress(bool show) {
  // Switches the two widgets and not their panel, so the phase text and the dots stay visible
  // during a check or a load.
  if (m_slider_progress) m_slider_progress->gameObject().SetActive(show);
  if (m_text_size) m_text_size->gameObject().SetActive(show);
}

bool UpdateCodeAndResources::IsProgressShown() const {
  // The slider stands for both widgets, as they are switched together; a missing slider reads as
  // not shown.
  return m_slider_progress && m_slider_progress->gameObject().activeSelf();
}

void UpdateCodeAndResources::SetPhaseText(const char* text) {
  if (m_TextTips) m_TextTips->set_text(text);
}

}  // namespace tevo
