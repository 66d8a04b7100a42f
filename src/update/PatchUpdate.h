#pragma once
// Changed files fetched as patches: when the release being updated to offers a patch
// (ReleasePatches) to a file the update downloads, from a stored file this device holds in its
// download folder, the patch is downloaded instead of the file (resumable, streamed into a
// partial file as any download, and counted in the update's total at the patch's size) and
// applied on a thread of its own. That thread checks the patch against the list's SHA-256 and the
// old file against its packed name (size and CRC-32) before anything is applied, applies it with
// bounded memory (engine/BinaryPatch.h) into a temporary file beside the stored file, checks the
// result against the release manifest's SHA-256, flushes it and renames it into place. Any
// failure (a patch that is cut, damaged or for other bytes, an old file that is damaged, a result
// that is not the file) logs one line and the whole file is fetched instead, once and for all in
// this start-up.
//
// The build setting "deltaUpdates" = "1" switches it on (tevo-pack writes it); it needs a signed
// release, whose manifest vouches for the result. Main thread only, but for the worker.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "update/ReleasePatches.h"

namespace tevo {

class HttpDownLoadBody;

class PatchUpdate {
 public:
  static constexpr const char* kSetting = "deltaUpdates";

  static PatchUpdate& instance();
  ~PatchUpdate();

  // The list of the release being updated to, once the version checker has accepted it.
  const ReleasePatches* patches() const { return m_patches ? &*m_patches : nullptr; }
  void set_patches(std::optional<ReleasePatches> patches);
  // Whether the version checker fetches the list (the build setting, a manifest).
  static bool Enabled();

  // The patch that `name`, about to be downloaded, would come as: one from a stored file in the
  // download folder, not yet given up for this file; null when the whole file is downloaded.
  const ReleasePatches::Patch* Choose(int64_t name) const;
  // Queues the download of `patch`; `done` runs on the main thread with "" once the new file is
  // stored, or with why the patch was given up (the caller then downloads the whole file).
  void Fetch(const ReleasePatches::Patch& patch, std::function<void(const std::string& failure)> done);
  // Every frame: runs the completions of the patches applied since.
  void OnUpdate();
  // Runs the worker's jobs in the calling frame (the virtual clock of tests).
  void set_inFrame(bool value) { m_inFrame = value; }
  // Forgets the list and the given-up files (a new start-up).
  void Clear();

  // The worker's job, on any thread: "" when `oldFile` passed its check, `patchFile` its
  // digest and the result its manifest digest and is stored at `newFile`; otherwise why not
  // (and nothing is left at `newFile`'s temporary name).
  static std::string ApplyPatch(const ReleasePatches::Patch& patch, const std::string& oldFile,
                                const std::string& patchFile, const std::string& newFile,
                                const ReleasePatches::Digest& resultSha256);

 private:
  struct Job {
    ReleasePatches::Patch patch;
    std::string oldFile, patchFile, newFile;
    ReleasePatches::Digest resultSha256{};
    std::function<void(const std::string&)> done;
    std::string failure;
  };

  void OnPatch(const HttpDownLoadBody* data, const ReleasePatches::Patch& patch, bool error,
               const std::function<void(const std::string&)>& done);
  void GiveUp(const ReleasePatches::Patch& patch, const std::string& why,
              const std::function<void(const std::string&)>& done);
  void Run(Job job);
  void Work();

  std::optional<ReleasePatches> m_patches;
  std::unordered_set<int64_t> m_givenUp;  // new stored names that come whole from now on
  bool m_inFrame = false;

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;      // waiting for the worker
  std::vector<Job> m_finished;  // waiting for OnUpdate
  bool m_stop = false;
  std::thread m_worker;
};

}  // namespace tevo
