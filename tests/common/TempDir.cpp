/*
 * Creates the folder with mkdtemp, which fills in the pattern's X characters in place.
 */
#include "common/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tevo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tevo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_path = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace tevo::test
