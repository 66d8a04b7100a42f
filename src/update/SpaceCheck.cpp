/*
 * Stops the downloads while the disk is too full for what is still to be stored, and lets them go
 * on once there is room. Begin, OnStored and OnSaveFailed maintain the pending byte count, and
 * HasRoom compares that count plus the margin with the measured free space. A shortfall, or a save
 * refused for lack of space, leads to Hold; from then on OnUpdate measures again at intervals
 * until Release. Version state, update state and screen are touched only while the start-up update
 * is unfinished, so a hold caused by a background file is silent.
 */
#include "update/SpaceCheck.h"

#include <cerrno>

#include "boot/Format.h"
#include "boot/Logger.h"
#include "config/CHelper.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/ui/Widgets.h"
#include "ui/UpdateCodeAndResources.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using Screen = UpdateCodeAndResources;

constexpr const char* kTipsNoSpace = "存储空间不足，还需要 {0}MB，请清理后重试";
constexpr int64_t kMB = 1024 * 1024;

// The screen's network-error text, or nullptr.
engine::Text* ErrorText(Screen& screen) {
  engine::GameObject* panel = screen.Find("PanelNetError");
  return panel != nullptr ? Screen::Find<engine::Text>(panel, "Text_Tips") : nullptr;
}

// The start-up update is still running: the version state and the screen are its to show.
bool InForeground() { return ResUpdateHelper::instance().state() != UpdateState::StateFinish; }

}  // namespace

SpaceCheck& SpaceCheck::instance() {
  static SpaceCheck ms_instance;
  return ms_instance;
}

bool SpaceCheck::IsOutOfSpace(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

std::string SpaceCheck::Tips(int64_t bytes) {
  // Adding one byte less than a megabyte before dividing rounds up: 3145729 bytes (3 MB and one
  // byte) give 4, while 3145728 give 3.
  const int64_t mb = bytes > 0 ? (bytes + kMB - 1) / kMB : 1;
  return Format(kTipsNoSpace, mb);
}

void SpaceCheck::Begin(int64_t bytes) {
  m_pending = bytes;
  if (bytes > 0 && !HasRoom()) Hold();
}

// Stops at 0, so that neededBytes never falls below the margin.
void SpaceCheck::OnStored(int64_t bytes) { m_pending = m_pending > bytes ? m_pending - bytes : 0; }

bool SpaceCheck::OnSaveFailed(const engine::FileResult& failure, int64_t bytes) {
  if (!IsOutOfSpace(failure.code)) return false;
  // A background file is not part of the amount given to Begin. Raising the count to its size
  // makes the hold wait for at least that file plus the margin.
  if (m_pending < bytes) m_pending = bytes;
  // A quota is not seen by the measurement: what the disk refused is short all the same.
  if (HasRoom()) m_shortBytes = neededBytes();
  // Further saves may fail during a hold; holding again would restart the recheck countdown each
  // time.
  if (!m_held) Hold();
  return true;
}

void SpaceCheck::OnUpdate() {
  if (!m_held) return;
  if (InForeground()) {
    // A request still running when the hold began reports its progress as the download going on.
    VersionHelper& versions = VersionHelper::instance();
    if (versions.state() == VersionState::StateResUpdate) versions.set_state(VersionState::StateNetAnomaly);
  }
  m_recheck -= engine::Time::deltaTime();
  if (m_recheck > 0) return;
  m_recheck = ms_recheckInterval;
  // After a quota failure the measurement may show room at once: the hold then ends here and the
  // queued file is tried again, and another refusal holds anew.
  if (HasRoom()) {
    Release();
    return;
  }
  ShowTips();
}

bool SpaceCheck::HasRoom() {
  m_shortBytes = 0;
  const std::string& folder = CHelper::persistentPathPlatform();
  const std::optional<uint64_t> free = m_freeSpace ? m_freeSpace(folder) : engine::FileSystem::FreeSpace(folder);
  if (!free) return true;
  // Capped before the cast, since a larger unsigned value would turn negative and look like a full
  // disk.
  const auto available = static_cast<int64_t>(std::min<uint64_t>(*free, INT64_MAX));
  if (available >= neededBytes()) return true;
  m_shortBytes = neededBytes() - available;
  return false;
}

void SpaceCheck::Hold() {
  m_held = true;
  m_recheck = ms_recheckInterval;
  HttpDownLoadHelper::instance().set_isSpaceHeld(true);
  engine::Log::Error(Format("------------ SpaceCheck hold : {0} bytes needed, {1} missing in {2}", neededBytes(),
                            m_shortBytes, CHelper::persistentPathPlatform()));
  if (InForeground()) VersionHelper::instance().set_state(VersionState::StateNetAnomaly);
  ShowTips();
}

void SpaceCheck::Release() {
  m_held = false;
  HttpDownLoadHelper::instance().set_isSpaceHeld(false);
  Logger::Debug("------------ SpaceCheck release : {0} bytes needed", neededBytes());
  if (InForeground()) {
    ResUpdateHelper& updater = ResUpdateHelper::instance();
    // Only the network-error states are turned back; any other state was set by someone else and
    // stays.
    if (updater.state() == UpdateState::StateNetAnomaly) updater.set_state(UpdateState::StateStart);
    VersionHelper& versions = VersionHelper::instance();
    if (versions.state() == VersionState::StateNetAnomaly) versions.set_state(VersionState::StateResUpdate);
  }
  Screen* screen = Screen::instance();
  if (screen != nullptr && m_replacedTips) Screen::SetErrorStateAndTips(screen->state(), *m_replacedTips);
  m_replacedTips.reset();
  m_shownTips.clear();
}

// Called on holding and after each measurement, not every frame: the tip is built only then.
void SpaceCheck::ShowTips() {
  if (!InForeground()) return;
  Screen* screen = Screen::instance();
  if (screen == nullptr) return;
  std::string tips = Tips(m_shortBytes > 0 ? m_shortBytes : neededBytes());
  if (screen->state() == Screen::State::StateNetError && tips == m_shownTips) return;
  // Taken once per hold: a later tip with another shortfall must not save the previous tip as the
  // text to put back.
  if (!m_replacedTips) {
    engine::Text* text = ErrorText(*screen);
    m_replacedTips = text != nullptr ? text->text() : std::string();
  }
  m_shownTips = std::move(tips);
  Logger::Debug("------------ SpaceCheck tips : {0}", m_shownTips);
  Screen::SetErrorStateAndTips(Screen::State::StateNetError, m_shownTips);
}

}  // namespace tevo
