#pragma once
// Where a share request shares to.

#include <cstdint>

namespace ovsdk {

enum class OvSharePlatform : int32_t {
  SHARE_PLATFORM_WECHAT = 100,         // a WeChat chat
  SHARE_PLATFORM_WECHAT_CIRCLE = 101,  // WeChat Moments
  SHARE_PLATFORM_QQ = 102,             // QQ
  SHARE_PLATFORM_FACEBOOK = 200,       // Facebook
  SHARE_PLATFORM_INSTAGRAM = 201,      // Instagram
  SHARE_PLATFORM_LINE = 202,           // LINE
};

}  // namespace ovsdk
