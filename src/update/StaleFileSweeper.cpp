/*
 * Works as a state machine driven once per frame. OnUpdate waits for the resource update to
 * finish, builds the set of packed names to keep, and hands it to Start, which opens the folder.
 * Step then reads names in slices, lets IsStale judge each one and collects the stale ones in
 * m_stale. It passes them to the remover only after the listing has ended, so these deletions
 * never change the folder while it is being read.
 */
#include "update/StaleFileSweeper.h"

#include <string_view>

#include "boot/Logger.h"
#include "config/CHelper.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/Text.h"
#include "update/FileListCopy.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

constexpr std::string_view kTemporary = ".tmp";
constexpr std::string_view kPartial = ResUpdateHelper::kPartialSuffix;

// The packed name whose stored name is exactly `text`; nothing for any other text.
std::optional<int64_t> StoredNameOf(std::string_view text) { return engine::ParseWhole<int64_t>(text); }

// Only the exact value "0" switches the clean-up off.
bool IsSwitchedOff() { return engine::Engine::Get().buildSettings().Get("cleanStaleFiles") == "0"; }

}  // namespace

StaleFileSweeper& StaleFileSweeper::instance() {
  static StaleFileSweeper ms_instance;
  return ms_instance;
}

void StaleFileSweeper::OnUpdate() {
  if (m_phase == Phase::Done) return;
  // Done is final, so a repair ends the clean-up for the rest of the run, even halfway through a
  // listing; names still in m_stale are then not handed over.
  if (HttpDownLoadHelper::instance().isRepair) {
    m_reader.Close();
    m_phase = Phase::Done;
    return;
  }
  if (m_phase == Phase::Waiting) {
    if (!ResUpdateHelper::instance().CheckIsFinish()) return;
    const ResPackHelper& packs = ResPackHelper::instance();
    if (IsSwitchedOff() || packs.cdnFiles().empty()) {
      m_phase = Phase::Done;
      return;
    }
    std::unordered_set<int64_t> keep;
    keep.reserve(packs.cdnFiles().size() + packs.packageFiles().size());
    for (const auto& entry : packs.cdnFiles()) keep.insert(entry.second);
    for (const auto& entry : packs.packageFiles()) keep.insert(entry.second);
    // The wall clock when the first frame began.
    const int64_t startTicks = engine::Time::UtcNowTicks() -
                               static_cast<int64_t>(engine::Time::time() * static_cast<double>(engine::kTicksPerSecond));
    // The division drops the fraction of a second: a launch at 1000.7 s gives 1000, so a file
    // stamped 1000 is kept and one stamped 999 counts as older.
    Start(CHelper::persistentPathPlatform(), std::move(keep),
          FileListCopy::Name(VersionHelper::instance().cdnVersion().resVersion),
          (startTicks - engine::kUnixEpochTicks) / engine::kTicksPerSecond);
    return;
  }
  // Step returns false here only on the call that reaches Done, so the totals are logged once.
  if (!Step()) {
    Logger::Debug("------------ StaleFileSweeper removed {0} stale files, {1} failed", m_remover.removed(),
                  m_remover.failed());
  }
}

void StaleFileSweeper::Start(std::string folder, std::unordered_set<int64_t> keep, std::string currentCopy,
                             int64_t launchStart) {
  m_folder = std::move(folder);
  m_keep = std::move(keep);
  m_currentCopy = std::move(currentCopy);
  m_launchStart = launchStart;
  m_stale.clear();
  if (engine::Engine* running = engine::Engine::TryGet()) m_remover.set_inFrame(running->clock().isVirtual());
  if (const engine::FileResult opened = m_reader.Open(m_folder); !opened) {
    engine::Log::Error("------------ StaleFileSweeper " + opened.error);
    m_phase = Phase::Done;
    return;
  }
  m_phase = Phase::Listing;
}

bool StaleFileSweeper::Step() {
  if (m_phase == Phase::Listing) {
    for (int i = 0; i < ms_namesPerFrame; ++i) {
      // Next also returns false on an error; the names gathered until then are still removed. With
      // 600 entries the calls read 256, 256 and 88, and the third one meets the end.
      if (!m_reader.Next(m_name)) {
        if (!m_reader.error().empty()) engine::Log::Error("------------ StaleFileSweeper " + m_reader.error());
        m_phase = Phase::Removing;
        break;
      }
      if (IsStale(m_name)) m_stale.push_back(m_name);
    }
    return true;
  }
  if (m_phase != Phase::Removing) return false;
  for (int i = 0; i < ms_deletesPerFrame && !m_stale.empty(); ++i) {
    m_remover.Remove(m_folder + m_stale.back());
    m_stale.pop_back();
  }
  // Waits for the remover as well as the list, so that the counts logged afterwards are final.
  if (!m_stale.empty() || !m_remover.IsIdle()) return true;
  m_stale.shrink_to_fit();
  m_keep = {};
  m_phase = Phase::Done;
  return false;
}

bool StaleFileSweeper::IsStale(const std::string& name) const {
  const std::string_view text(name);
  // A purely numeric name is decided by the keep set alone; its age plays no part.
  if (const std::optional<int64_t> stored = StoredNameOf(text)) return !m_keep.contains(*stored);
  if (FileListCopy::VersionOf(text)) return name != m_currentCopy;
  const bool temporary = text.ends_with(kTemporary);
  const bool partial = text.ends_with(kPartial);
  if (!temporary && !partial) return false;
  // The suffix is cut off to judge the name beneath: "123.tmp" gives "123". A base that is neither
  // a packed name nor a list copy is foreign, and the file stays.
  const std::string_view base = text.substr(0, text.size() - (temporary ? kTemporary : kPartial).size());
  const std::optional<int64_t> stored = StoredNameOf(base);
  if (!stored && !FileListCopy::VersionOf(base)) return false;
  const std::string path = m_folder + name;
  if (partial && HttpDownLoadHelper::instance().IsPartialBusy(path)) return false;
  // A partial file of a current file is continued by its download, unless the file is stored
  // already or the package holds it: then no download of it comes, and nothing can continue it.
  if (partial && stored && m_keep.contains(*stored)) {
    return ResPackHelper::instance().CheckFileInPackage(*stored) ||
           engine::FileSystem::IsFile(m_folder + std::string(base));
  }
  // When the time cannot be read, the file is kept.
  const std::optional<int64_t> modified = engine::FileSystem::ModifiedUnixSeconds(path);
  return modified && *modified < m_launchStart;
}

}  // namespace tevo
