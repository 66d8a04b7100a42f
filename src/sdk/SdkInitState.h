#pragma once
// Whether the publisher SDK is initialised as the SDK facade knows it: set true by the callback
// hub on an init success, false on an init failure. It stands in for the facade's own instance
// state and is read by whoever asks the facade; the facade takes this flag over when it lands.

namespace tevo {

class SdkInitState {
 public:
  static bool hasInit() { return ms_hasInit; }
  static void set_hasInit(bool value) { ms_hasInit = value; }

 private:
  static inline bool ms_hasInit = false;
};

}  // namespace tevo
