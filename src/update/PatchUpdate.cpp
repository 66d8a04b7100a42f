/*
 * Turns a stored old resource file into its new version with a small binary patch, or tells the
 * caller why the whole file is needed. Choose picks a patch, Fetch queues its download, OnPatch
 * checks what arrived and passes a job to Run, and a worker thread verifies and applies it.
 * Results return through m_finished, so OnUpdate has to keep being called: it releases the partial
 * file and reports the outcome. m_lock guards the job lists and the stop flag; m_patches and
 * m_givenUp are used without it, so the worker must not touch them.
 */
#include "update/PatchUpdate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cstring>
#include <memory>

#include "config/CHelper.h"
#include "engine/BinaryPatch.h"
#include "engine/CodeImage.h"
#include "engine/Crc32.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"
#include "update/HttpDownLoadData.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

constexpr size_t kReadChunk = 1u << 20;  // what a check reads at a time

// Reads the file at `path` whole, `size` bytes exactly, a chunk at a time; "" when it has that
// size, otherwise why not. `take` sees every chunk.
std::string ReadInChunks(const std::string& path, uint64_t size, const std::function<void(const uint8_t*, size_t)>& take) {
  // For a size of 1,500,000, full reads give 1,048,576 and then 451,424 bytes, and a last read of
  // 0 ends the loop. Short reads are fine, since only the sum counts. `take` may already have seen
  // chunks when a later read fails, so a caller must look at the returned text before using what
  // it gathered.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::vector<uint8_t> chunk(kReadChunk);
  uint64_t read = 0;
  std::string failure;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A signal interrupted the read before any byte came; it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = path + ": " + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    read += static_cast<uint64_t>(got);
    // The chunk that passes the expected size is not handed to `take`, and a file that is too long
    // is not read to its end.
    if (read > size) break;
    take(chunk.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  if (failure.empty() && read != size) {
    failure = path + ": " + (read > size ? "more" : std::to_string(read)) + " bytes, not " + std::to_string(size);
  }
  return failure;
}

// Both names are in the key, so patches from different old files to the same new file do not share
// a partial file: 12 to 34 gives "12-34".
std::string PatchPartial(const ReleasePatches::Patch& patch) {
  return ResUpdateHelper::PartialPath(std::to_string(patch.oldName) + "-" + std::to_string(patch.newName));
}

}  // namespace

PatchUpdate& PatchUpdate::instance() {
  static PatchUpdate ms_instance;
  return ms_instance;
}

PatchUpdate::~PatchUpdate() {
  {
    // The flag is set under the lock so that the worker cannot miss it between testing its
    // condition and going to sleep. Queued jobs are dropped; one being applied runs to its end
    // before the join returns, and its result is not reported.
    std::lock_guard lock(m_lock);
    m_stop = true;
    m_jobs.clear();
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

bool PatchUpdate::Enabled() {
  const engine::Engine* engine = engine::Engine::TryGet();
  return engine != nullptr && engine->buildSettings().Get(kSetting) == "1";
}

void PatchUpdate::set_patches(std::optional<ReleasePatches> patches) { m_patches = std::move(patches); }

// Names given up before may be patched again afterwards. Jobs already queued or finished are left
// alone and still report through their own callback.
void PatchUpdate::Clear() {
  m_patches.reset();
  m_givenUp.clear();
}

const ReleasePatches::Patch* PatchUpdate::Choose(int64_t name) const {
  // A result is checked against the manifest: without one no patch is taken.
  if (!m_patches || ReleaseManifest::current() == nullptr || !Enabled() || m_givenUp.contains(name)) return nullptr;
  const ReleasePatches::Patch* best = nullptr;
  for (const ReleasePatches::Patch& patch : m_patches->To(name)) {
    // The size is compared before the disk is asked, so a patch that cannot win costs no file
    // lookup. With sizes 500, 300 and 300 and every old file present, the first 300 is taken, as a
    // tie keeps the earlier one.
    if (best != nullptr && patch.size >= best->size) continue;
    if (!engine::FileSystem::IsFile(CHelper::persistentPathPlatform() + ResPackHelper::StoredName(patch.oldName))) continue;
    best = &patch;
  }
  return best;
}

void PatchUpdate::Fetch(const ReleasePatches::Patch& patch, std::function<void(const std::string&)> done) {
  // The lambda holds its own copy of the patch, since the answer comes in a later frame. Apply
  // raises the 20 to its minimum of 100 seconds, and the patch's size also caps the body. A size
  // of 0 would make Apply drop the partial path, and OnPatch then gives the patch up for having no
  // file.
  HttpDownLoadHelper::instance().Apply(
      ReleasePatches::AddressOf(patch.oldName, patch.newName),
      [this, patch, done = std::move(done)](const HttpDownLoadBody* data, const std::any&, bool error) {
        OnPatch(data, patch, error, done);
      },
      std::any(patch.newName), 20, static_cast<int64_t>(patch.size), false, 0, PatchPartial(patch));
}

void PatchUpdate::GiveUp(const ReleasePatches::Patch& patch, const std::string& why,
                         const std::function<void(const std::string&)>& done) {
  // The name is recorded before `done` runs, so a callback that asks Choose for the same file gets
  // no patch.
  if (!m_givenUp.insert(patch.newName).second) return;  // heard of already: the whole file is on its way
  engine::Log::Error("------------ PatchUpdate patch " + ReleasePatches::AddressOf(patch.oldName, patch.newName) +
                     " given up, the whole file is downloaded: " + why);
  done(why);
}

// A body of the wrong length is given up at once: a patch is a small download, and the whole
// file is a sure way. Its download ends with that attempt instead of being retried. (A transfer
// cut by the network is no such body: the engine continues it from its partial file.)
void PatchUpdate::OnPatch(const HttpDownLoadBody* data, const ReleasePatches::Patch& patch, bool error,
                          const std::function<void(const std::string&)>& done) {
  if (m_givenUp.contains(patch.newName)) return;
  if (data == nullptr || error || data->size() != patch.size || data->file().empty()) {
    // Abandon comes first so that the helper does not queue this failed attempt again. The partial
    // file is deleted only when no running step streams into it and no save holds it.
    HttpDownLoadHelper::instance().Abandon(ReleasePatches::AddressOf(patch.oldName, patch.newName));
    if (!HttpDownLoadHelper::instance().IsPartialBusy(PatchPartial(patch))) engine::FileSystem::Delete(PatchPartial(patch));
    GiveUp(patch, "the patch came with " + std::to_string(data != nullptr ? data->size() : 0) + " bytes, not " +
                      std::to_string(patch.size),
           done);
    return;
  }
  // The result is checked against the manifest's digest of the new file.
  const ReleaseManifest* manifest = ReleaseManifest::current();
  const ReleaseManifest::File* file = nullptr;
  if (manifest != nullptr) {
    // The binary search relies on the manifest's files being sorted by ascending packedName.
    // lower_bound may stop at a larger name, hence the equality test below.
    const auto it = std::lower_bound(manifest->files.begin(), manifest->files.end(), patch.newName,
                                     [](const ReleaseManifest::File& f, int64_t n) { return f.packedName < n; });
    if (it != manifest->files.end() && it->packedName == patch.newName) file = &*it;
  }
  if (file == nullptr) {
    GiveUp(patch, "the release manifest has no file " + std::to_string(patch.newName), done);
    return;
  }
  data->Take();
  std::string partial(data->file());
  // Held until OnUpdate has the result, so that no new download streams into the file while the
  // worker reads it.
  HttpDownLoadHelper::instance().HoldPartial(partial);
  Job job;
  job.patch = patch;
  job.oldFile = CHelper::persistentPathPlatform() + ResPackHelper::StoredName(patch.oldName);
  job.patchFile = std::move(partial);
  job.newFile = CHelper::persistentPathPlatform() + ResPackHelper::StoredName(patch.newName);
  job.resultSha256 = file->sha256;
  job.done = done;
  Run(std::move(job));
}

void PatchUpdate::Run(Job job) {
  // The patch is applied on the calling thread, yet the result still goes through m_finished, so
  // `done` runs from OnUpdate in both modes.
  if (m_inFrame) {
    job.failure = ApplyPatch(job.patch, job.oldFile, job.patchFile, job.newFile, job.resultSha256);
    std::lock_guard lock(m_lock);
    m_finished.push_back(std::move(job));
    return;
  }
  {
    std::lock_guard lock(m_lock);
    m_jobs.push_back(std::move(job));
    // The thread starts with the first job. Testing joinable under the lock, after the push, keeps
    // it to one worker that finds the job waiting.
    if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
  }
  m_wake.notify_one();
}

void PatchUpdate::Work() {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
    if (m_stop) return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    // The lock is dropped while the files are read and written; otherwise OnUpdate and Run would
    // block a frame for the whole patch.
    lock.unlock();
    job.failure = ApplyPatch(job.patch, job.oldFile, job.patchFile, job.newFile, job.resultSha256);
    lock.lock();
    m_finished.push_back(std::move(job));
  }
}

void PatchUpdate::OnUpdate() {
  std::vector<Job> finished;
  {
    std::lock_guard lock(m_lock);
    if (m_finished.empty()) return;
    // The list is swapped out so that callbacks run without the lock: one that leads to Run or
    // OnUpdate would otherwise lock m_lock twice on the same thread.
    finished.swap(m_finished);
  }
  for (Job& job : finished) {
    // Release and deletion happen here and not in Work because the helper's set of held files has
    // no lock of its own. Both precede the callback, which may queue new downloads.
    HttpDownLoadHelper::instance().ReleasePartial(job.patchFile);
    engine::FileSystem::Delete(job.patchFile);
    if (job.failure.empty()) {
      job.done("");
    } else {
      GiveUp(job.patch, job.failure, job.done);
    }
  }
}

// Runs on the worker, or in the frame when m_inFrame is set, and uses only its arguments. It
// returns an empty text on success and otherwise the reason, which OnUpdate passes to GiveUp.
std::string PatchUpdate::ApplyPatch(const ReleasePatches::Patch& patch, const std::string& oldFile,
                                     const std::string& patchFile, const std::string& newFile,
                                     const ReleasePatches::Digest& resultSha256) {
  // The patch is the one the signed list names.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return "out of memory";
  std::string failure = ReadInChunks(patchFile, patch.size, [&md](const uint8_t* bytes, size_t size) {
    EVP_DigestUpdate(md.get(), bytes, size);
  });
  if (!failure.empty()) return failure;
  ReleasePatches::Digest digest{};
  unsigned int digestSize = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &digestSize);
  if (digest != patch.sha256) return "the patch's SHA-256 is not the one of the release's list";
  // The old file is checked before anything is applied to it: its packed name holds its size and
  // the CRC-32 of its content.
  uint32_t crc = 0;
  failure = ReadInChunks(oldFile, static_cast<uint64_t>(ResPackHelper::GetResSize(patch.oldName)),
                         [&crc](const uint8_t* bytes, size_t size) { crc = engine::Crc32(crc, bytes, size); });
  if (!failure.empty()) return "the old file failed its check: " + failure;
  // The name is made unsigned before the shift, so a negative one does not fill the upper bits
  // with ones.
  const uint32_t named = static_cast<uint32_t>(static_cast<uint64_t>(patch.oldName) >> ResPackHelper::ms_bitOffset);
  // A computed CRC of 0 is compared as 1, so content whose CRC is 0 matches a name that carries 1.
  if ((crc != 0 ? crc : 1u) != named) return "the old file failed its check: its CRC-32 is not its name's";

  // The result is built beside its target, and newFile is replaced only after the digest and size
  // match. A refused patch therefore leaves whatever was stored under that name as it was.
  const std::string temporary = newFile + ".patched";
  const engine::BinaryPatch::Result result = engine::BinaryPatch::Apply(oldFile, patchFile, temporary);
  if (!result.error.empty() || result.sha256 != resultSha256 ||
      result.size != static_cast<uint64_t>(ResPackHelper::GetResSize(patch.newName))) {
    engine::FileSystem::Delete(temporary);
    return !result.error.empty() ? "the patch was refused: " + result.error
                                 : std::string("the result is not the release manifest's file");
  }
  if (engine::FileResult moved = engine::FileSystem::CommitFile(temporary, newFile); !moved) {
    engine::FileSystem::Delete(temporary);
    return "the result could not be stored: " + moved.error;
  }
  return {};
}

}  // namespace tevo
