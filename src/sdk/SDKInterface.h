#pragma once
// The one object through which game code and the start-up layer use the publisher's SDK. The game
// describes what it wants in small JSON texts; the facade parses them into the publisher records
// and calls the client through `OvSDK`. Device queries are left to the platform adapter.

#include <cstdint>
#include <map>
#include <string>

#include "sdk/SdkInitState.h"
#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvRoleInfo.h"

namespace tevo {

class SDKInterface {
 public:
  virtual ~SDKInterface() = default;

  static inline int32_t defValue = -999;
  static inline std::string defStr = "-999";

  // The SDK reported init success; written by the callback hub.
  bool hasInit() const { return SdkInitState::hasInit(); }
  void set_hasInit(bool value) { SdkInitState::set_hasInit(value); }

  virtual int32_t GetPid() = 0;
  virtual int32_t GetGid() = 0;
  virtual std::string GetRefer() = 0;
  virtual std::string GetBuildVersion() { return ""; }
  virtual void SubmitGameData(const std::string& jsonData);
  virtual void Pay(const std::string& jsonData);

  // Builds a role record from an already parsed object; the text is not used.
  ovsdk::OvRoleInfo ParseRoleInfo(const std::string& jsonData, const ovsdk::OvJsonValue& map);

 protected:
  int32_t m_pid = defValue;
  int32_t m_gid = defValue;
  std::string m_refer = defStr;
};

}  // namespace tevo
