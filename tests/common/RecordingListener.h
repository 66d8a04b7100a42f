#pragma once
// A publisher SDK listener for tests: every operation it receives is recorded with its stem and
// its argument (nothing for an operation without one, the optional record or the text otherwise).

#include <any>
#include <string>
#include <vector>

#include "sdk/ovsdk/OvSDKListener.h"

namespace tevo::test {

class RecordingListener : public ovsdk::OvSDKListener {
 public:
  struct Received {
    std::string operation;  // "OnInitFail", ...
    std::any payload;       // empty for an operation without argument
  };

#define RECORDING_ACTION(Stem, Slot) \
  void On##Stem() override { received.push_back({"On" #Stem, {}}); }
#define RECORDING_HANDLE(Stem, Payload, Slot) \
  void On##Stem(ovsdk::OvArg<ovsdk::Payload> payload) override { received.push_back({"On" #Stem, std::move(payload)}); }
  OV_SDK_CALLBACKS(RECORDING_ACTION, RECORDING_HANDLE)
#undef RECORDING_ACTION
#undef RECORDING_HANDLE

  std::vector<Received> received;
};

}  // namespace tevo::test
