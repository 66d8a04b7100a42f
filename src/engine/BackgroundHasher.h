#pragma once
// Checks files on the disk against what they should hold, on a low-priority thread of its own, so
// that a frame never reads or hashes them: the main thread hands over one job (a folder and its
// expected files) and later takes the findings in a batch. The thread reads a slice of a few MB,
// hashes it, and then waits long enough that its own processor time stays at a set share of one
// core (a little under a tenth by default), whatever the disk and the processor are like; it runs
// at the lowest scheduling and I/O priority the system gives without privileges.
//
// The files are named by decimal numbers in their folder (the layer's stored names). A file that
// is missing is skipped: it was never stored, or something else removed it. A file whose length or
// content differs is damaged; with `removeDamaged` the thread deletes it, provided the name still
// holds the very file it read (a file renamed into place meanwhile is left alone), so that its next
// download starts from nothing.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tevo::engine {

class BackgroundHasher {
 public:
  // What is compared, besides the length.
  enum class Check : int32_t {
    Size = 0,    // the length alone
    Crc32 = 1,   // the CRC-32 (zlib's) of the content
    Sha256 = 2,  // the SHA-256 of the content
  };

  struct Entry {
    int64_t name = 0;   // the file is `folder` + the decimal text of `name`
    uint64_t size = 0;  // expected length
    Check check = Check::Size;
    uint32_t crc32 = 0;                  // with Check::Crc32
    std::array<uint8_t, 32> sha256{};    // with Check::Sha256
  };

  enum class Verdict : int32_t {
    Damaged = 0,     // the length or the content differs
    Unreadable = 1,  // the file is there but cannot be read (it is left alone)
  };

  // A file that is not what it should be. Sound and missing files are only counted.
  struct Finding {
    int64_t name = 0;
    Verdict verdict = Verdict::Damaged;
    std::string why;        // "is 999 bytes, not 1000", "SHA-256 differs", the read error
    bool removed = false;   // with removeDamaged: deleted
    std::string removeError;  // why it could not be deleted, when it was not
  };

  struct Options {
    double coreShare = 0.09;  // processor time of one core the thread may use, 0 to 1: a little under a tenth
    uint64_t sliceBytes = 4 * 1024 * 1024;  // bytes read and hashed between two waits
    bool removeDamaged = true;
  };

  BackgroundHasher() = default;
  // Ends the thread within one read of its slice; the rest of the job is left undone.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // Hands over the job: `entries` of `folder` (ending in "/"). Once per hasher; returns at once.
  void Start(std::string folder, std::vector<Entry> entries, Options options);
  // Main thread, once a frame: appends the findings made since the last call to `out` and tells
  // whether the job has ended (every finding of it taken). An atomic load when there is nothing
  // new. In-frame, it first checks one slice on the caller's thread.
  bool Poll(std::vector<Finding>& out);
  // In-frame: the slices are checked in `Poll`, on the caller's thread, one per call and without
  // waits. The virtual clock asks for it, so that a run on it is repeatable frame by frame.
  void set_inFrame(bool value) { m_inFrame = value; }

  bool started() const { return m_started; }
  // Progress, readable at any time from any thread.
  int64_t filesChecked() const { return m_filesChecked.load(); }  // sound, damaged or unreadable
  int64_t filesMissing() const { return m_filesMissing.load(); }
  uint64_t bytesHashed() const { return m_bytesHashed.load(); }
  // Processor time the checking has used so far, in seconds (the thread's own clock).
  double busySeconds() const { return static_cast<double>(m_busyNanoseconds.load()) * 1e-9; }

 private:
  struct Cursor;  // where the job is: the file being read and its running digest
  void Run();
  // Reads and hashes up to one slice; false once the job is done (or stopping).
  bool Slice(Cursor& cursor);
  void Report(Finding finding);

  std::string m_folder;
  std::vector<Entry> m_entries;
  Options m_options;
  bool m_started = false;
  bool m_inFrame = false;
  Cursor* m_frameCursor = nullptr;  // in-frame only: owned, freed with the hasher

  std::mutex m_lock;
  std::condition_variable m_wake;      // the thread's wait between slices; woken to stop
  std::atomic<bool> m_stop{false};     // set under m_lock, read by the thread between reads
  std::vector<Finding> m_findings;     // guarded by m_lock
  std::atomic<int64_t> m_ready{0};     // findings made and not yet taken
  std::atomic<bool> m_ended{false};    // every finding of the job has been made
  std::atomic<int64_t> m_filesChecked{0};
  std::atomic<int64_t> m_filesMissing{0};
  std::atomic<uint64_t> m_bytesHashed{0};
  std::atomic<int64_t> m_busyNanoseconds{0};
  std::thread m_thread;
};

}  // namespace tevo::engine
