/*
 * Trims trailing slashes off the configured host, because the address builders append paths
 * starting with "/".
 */
#include "boot/SetupAOT.h"

#include "engine/Engine.h"

namespace tevo {

std::string SetupAOT::ConfigHost() {
  std::string host = engine::Engine::Get().buildSettings().Get("configHost");
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace tevo
