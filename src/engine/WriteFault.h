#pragma once
// A storage fault put in the way of the file layer's writes, for tests: while one is set, every
// operation of FileSystem that changes something under a path it names (create, write, rename,
// delete, the sync of a folder, the writability probe) fails with its error number, as a read-only
// or refusing file system would, whoever runs the process. Tests of the layer set one directly;
// the launcher takes one from a control file named by the environment variable
// TEVO_TEST_WRITE_FAULT, so that an end-to-end test can make and remove a fault while the launcher
// runs:
//
//   <error name> <folder>      for example "EROFS /tmp/run/data": the folder is read-only
//
// The fault holds while the control file exists and names a known error; removing the file
// removes it. Reads are never refused. The HTTP backend's streaming of a body into its partial
// file is not covered: a fault is seen by the layer's saves and probes.
//
// Thread-safe: the writer threads of the engine ask it too.

#include <filesystem>
#include <functional>
#include <string>

namespace tevo::engine {

class WriteFault {
 public:
  // The error number a write of `path` fails with, 0 for none.
  using Source = std::function<int(const std::filesystem::path& path)>;

  // Replaces the fault (nullptr: none). The source may be called from any thread.
  static void Set(Source source);
  // What a write of `path` fails with now; 0 when there is no fault. Costs nothing without one.
  static int Check(const std::filesystem::path& path);
  // A source that fails every write under `folder` with `code`.
  static Source Under(std::filesystem::path folder, int code);
  // A source that reads the control file `file` (see above) at every check.
  static Source FromControlFile(std::filesystem::path file);
  // The control file named by TEVO_TEST_WRITE_FAULT becomes the fault, when the variable is set.
  static void SetFromEnvironment();
  // The error number of a name such as "EROFS"; 0 for an unknown one.
  static int ErrorNumber(const std::string& name);
};

}  // namespace tevo::engine
