#include "host/Console.h"

#include <cstdio>
#include <mutex>

namespace tevo::host {

namespace {
std::mutex g_consoleLock;
}

void PrintLine(std::string_view line) {
  const std::lock_guard lock(g_consoleLock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tevo::host
