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
constexpr const char* kTipsStorage = "无法写入存储，请检查存储权限后重试";
constexpr int64_t kMB = 1024 * 1024;

// Save failures that another attempt may mend: a call cut short, a resource busy or used up for
// the moment, a reason the file layer did not name. Every other failure holds the downloads.
constexpr int kPassingFaults[] = {0, EINTR, EAGAIN, EBUSY, EMFILE, ENFILE, ENOMEM, ETXTBSY};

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

HoldCause SpaceCheck::CauseOf(int code) {
  if (IsOutOfSpace(code)) return HoldCause::Space;
  for (const int passing : kPassingFaults) {
    if (code == passing) return HoldCause::None;
  }
  return HoldCause::Storage;
}

std::string SpaceCheck::StorageTips() { return kTipsStorage; }

std::string SpaceCheck::Tips(int64_t bytes) {
  // Adding one byte less than a megabyte before dividing rounds up: 3145729 bytes (3 MB and one
  // byte) give 4, while 3145728 give 3.
  const int64_t mb = bytes > 0 ? (bytes + kMB - 1) / kMB : 1;
  return Format(kTipsNoSpace, mb);
}

void SpaceCheck::Begin(int64_t bytes) {
  m_pending = bytes;
  if (bytes <= 0) return;
  if (const HoldCause cause = Measure(); cause != HoldCause::None) Hold(cause);
}

// Stops at 0, so that neededBytes never falls below the margin.
void SpaceCheck::OnStored(int64_t bytes) { m_pending = m_pending > bytes ? m_pending - bytes : 0; }

bool SpaceCheck::OnSaveFailed(const engine::FileResult& failure, int64_t bytes) {
  const HoldCause cause = CauseOf(failure.code);
  if (cause == HoldCause::None) return false;
  if (m_pending < bytes) m_pending = bytes;
  if (cause == HoldCause::Space) {
    // A quota is not seen by the measurement: what the disk refused is short all the same.
    if (HasRoom()) m_shortBytes = neededBytes();
  } else {
    m_fault = failure.error;
  }
  if (cause != m_cause) {
    Hold(cause);
  } else {
    ShowTips();
  }
  return true;
}

void SpaceCheck::OnUpdate() {
  if (!isHeld()) return;
  if (InForeground()) {
    // A request still running when the hold began reports its progress as the download going on.
    VersionHelper& versions = VersionHelper::instance();
    if (versions.state() == VersionState::StateResUpdate) versions.set_state(VersionState::StateNetAnomaly);
  }
  m_recheck -= engine::Time::deltaTime();
  if (m_recheck > 0) return;
  m_recheck = ms_recheckInterval;
  const HoldCause cause = Measure();
  if (cause == HoldCause::None) {
    Release();
  } else if (cause != m_cause) {
    Hold(cause);
  } else {
    ShowTips();
  }
}

// The probe first: a folder that cannot be written has no use for its free space.
HoldCause SpaceCheck::Measure() {
  m_shortBytes = 0;
  const std::string& folder = CHelper::persistentPathPlatform();
  if (const engine::FileResult probed = engine::FileSystem::ProbeWritable(folder); !probed) {
    m_fault = probed.error;
    if (IsOutOfSpace(probed.code)) {  // no room even for a name (no free inode)
      m_shortBytes = neededBytes();
      return HoldCause::Space;
    }
    return HoldCause::Storage;
  }
  m_fault.clear();
  return HasRoom() ? HoldCause::None : HoldCause::Space;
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

void SpaceCheck::Hold(HoldCause cause) {
  const bool already = isHeld();
  m_cause = cause;
  if (!already) m_recheck = ms_recheckInterval;
  HttpDownLoadHelper::instance().set_isSpaceHeld(true);
  if (cause == HoldCause::Storage) {
    engine::Log::Error(Format("------------ SpaceCheck hold : files cannot be stored in {0} : {1}",
                              CHelper::persistentPathPlatform(), m_fault));
  } else {
    engine::Log::Error(Format("------------ SpaceCheck hold : {0} bytes needed, {1} missing in {2}", neededBytes(),
                              m_shortBytes, CHelper::persistentPathPlatform()));
  }
  if (InForeground()) VersionHelper::instance().set_state(VersionState::StateNetAnomaly);
  ShowTips();
}

void SpaceCheck::Release() {
  m_cause = HoldCause::None;
  m_fault.clear();
  HttpDownLoadHelper::instance().set_isSpaceHeld(false);
  Logger::Debug("------------ SpaceCheck release : {0} bytes needed", neededBytes());
  if (InForeground()) {
    ResUpdateHelper& updater = ResUpdateHelper::instance();
    if (updater.state() == UpdateState::StateNetAnomaly) updater.set_state(UpdateState::StateStart);
    VersionHelper& versions = VersionHelper::instance();
    if (versions.state() == VersionState::StateNetAnomaly) versions.set_state(VersionState::StateResUpdate);
  }
  Screen* screen = Screen::instance();
  if (screen != nullptr && m_replacedTips) Screen::SetErrorStateAndTips(screen->state(), *m_replacedTips);
  m_replacedTips.reset();
  m_shownTips.clear();
  // After the engine's switch is off: a save that fails again holds again.
  ResUpdateHelper::instance().RetryHeldSaves();
}

// Called on holding and after each measurement, not every frame: the tip is built only then.
void SpaceCheck::ShowTips() {
  if (!InForeground()) return;
  Screen* screen = Screen::instance();
  if (screen == nullptr) return;
  std::string tips =
      m_cause == HoldCause::Storage ? StorageTips() : Tips(m_shortBytes > 0 ? m_shortBytes : neededBytes());
  if (screen->state() == Screen::State::StateNetError && tips == m_shownTips) return;
  if (!m_replacedTips) {
    engine::Text* text = ErrorText(*screen);
    m_replacedTips = text != nullptr ? text->text() : std::string();
  }
  m_shownTips = std::move(tips);
  Logger::Debug("------------ SpaceCheck tips : {0}", m_shownTips);
  Screen::SetErrorStateAndTips(Screen::State::StateNetError, m_shownTips);
}

}  // namespace tevo
