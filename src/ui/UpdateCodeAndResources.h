#pragma once
// The start-up layer's own screen, a component on the preloaded interface object of the first
// scene: the phase text with its animated dots while the version is checked and the game loads,
// the progress bar with a size and speed text while resources download, the package-update dialog
// for an outdated installation, the network-error panel, and the repair button that wipes the
// downloaded data and quits.
//
// The pipeline drives it only through the static `SetState` and `SetErrorStateAndTips`; both do
// nothing while no screen is live, and setting the current state again does nothing, so callers
// may set a state every frame. Everything else the screen does in its own per-frame update, from
// the counters of `ResPackHelper` and the download engine. It reads the pipeline and never acts on
// it, except that it takes the download engine's byte counter at each progress refresh and stops
// the download engine on repair. It lives until the game code removes it through
// `Main::DestroyPreloadObject`.
//
// The objects it works with are found by name below its own object at creation; the scene must
// hold them (PanelUpdateResources with Slider_Progress, Text_Size, TextTips, TextTips2;
// PanelNetError with Text_Tips, btn_quit; PanelConfirmUpdateApk with btn_confirm, btn_cancel;
// PanelRepairClient with btn_confirm, btn_cancel, Mask; btnRepair).

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/ui/Widgets.h"

namespace tevo {

class UIEventListenerAOT;

class UpdateCodeAndResources final : public engine::Component {
 public:
  enum class State : int32_t {
    StateNone = 0,              // the installed and published versions are being compared
    StateConfirmUpdateApk = 1,  // the installed package is outdated; the package-update dialog is up
    StateUpdateResource = 2,    // resources are being compared or downloaded
    StateNetError = 3,          // a request or load failed
    StateTips = 4,              // every resource file is in place; the game is loading
  };

  // The live screen, or nullptr.
  static UpdateCodeAndResources* instance() { return ms_instance.Get(); }

  // Changes the live screen's state and runs the new state's entry actions; the current state
  // again does nothing.
  static void SetState(State state);
  // The same change of state, then `tips` becomes the network-error text whether the state
  // changed or not.
  static void SetErrorStateAndTips(State state, const std::string& tips);
  // Destroys the screen's object; the value is ignored.
  void set_destroy(bool value);
  // Web builds' progress counter; nothing is drawn from it. The value is ignored.
  static void set_finishNumWebgl(int32_t value);

  State state() const { return m_state; }

  // The depth-first name search from the screen's object (or from `go`); nullptr when not found.
  engine::GameObject* Find(std::string_view name) const;
  static engine::GameObject* Find(engine::GameObject* go, std::string_view name);
  // The component of kind T on the object that the matching Find returns, or nullptr.
  template <class T>
  T* Find(std::string_view name) const {
    return Find<T>(&gameObject(), name);
  }
  template <class T>
  static T* Find(engine::GameObject* go, std::string_view name) {
    engine::GameObject* found = Find(go, name);
    return found != nullptr ? found->GetComponent<T>() : nullptr;
  }
  // The pointer listener of `go`, added when it has none (no cool-down, no cool-down image).
  static UIEventListenerAOT& Register(engine::GameObject& go);
  // The same for the object that Find(go, name) returns; nullptr when there is none.
  static UIEventListenerAOT* Register(engine::GameObject& go, std::string_view name);

  std::string_view typeName() const override { return "UpdateCodeAndResources"; }
  // Registers the screen, finds its objects, shows the repair button and attaches the buttons.
  // Awake, not Start: `Main`'s first start must already find the screen registered.
  void Awake() override;
  void Update() override;

 private:
  // Stores `state` and runs its entry actions; false when it is the current state.
  bool ChangeState(State state);
  void EnterState(State state);
  void EnterUpdateResource();
  void EnterNetError();
  void IdleStep();
  void DownloadStep();
  // Counts down the delay of the network-error panel in StateNetError; clears it otherwise.
  void ErrorTick();
  void ShowNetError();
  void UpdateProgress();
  void SubmitProgress(int64_t downLoadSize, int64_t finishSize);
  void UpdateTips();
  void AttachButtons(engine::GameObject* repairButton);
  // The slider and the progress text are shown and hidden together.
  void ShowSizeAndProgress(bool show);
  bool IsProgressShown() const;
  void SetPhaseText(const char* text);

  static inline engine::Ref<UpdateCodeAndResources> ms_instance;

  State m_state = State::StateNone;
  engine::Ref<engine::GameObject> m_panel_update;
  engine::Ref<engine::GameObject> m_panel_confirm_update_apk;
  engine::Ref<engine::GameObject> m_panel_net_error;
  engine::Ref<engine::GameObject> m_panelRepair;
  engine::Ref<engine::Text> m_text_size;
  engine::Ref<engine::Slider> m_slider_progress;
  engine::Ref<engine::Text> m_TextTips;
  engine::Ref<engine::Text> m_text_tips2;
  engine::Ref<engine::Text> m_err_tips;
  int64_t preDownloadSize = 0;           // finished bytes at the last milestone report
  int64_t m_shownSize = 0;               // bytes the bar and the size text show; never decreases
  int64_t m_shownTotal = 0;              // the total they were shown against; another one starts them again
  std::map<float, bool> m_submitProgress;  // milestones reported, by fraction; never cleared
  float m_deltaTime = 0.28f;             // seconds towards the next progress refresh
  float m_delayShowError = 0;            // seconds left before the network-error panel shows
  float m_maxDelayShowError = 1.5f;      // the delay armed on entering StateNetError
  std::array<std::string_view, 7> m_strTips{"", ".", "..", "...", "....", ".....", "......"};
  float m_tipsDeltatimeWebgl = 0;        // phase of the dot animation, 0 to 0.69
  static inline float m_deltaTimeWebgl = 0;  // web builds' progress counter
  static inline float m_maxTimeWebgl = 10;   // read by nothing
  bool m_isTrackResUpdateFail = false;   // launch step 702 was reported by this screen
};

}  // namespace tevo
