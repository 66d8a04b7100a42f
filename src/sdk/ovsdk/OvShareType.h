#pragma once
// What a share request shares.

#include <cstdint>

namespace ovsdk {

enum class OvShareType : int32_t {
  SHARE_TYPE_IMAGE = 1,  // an image
  SHARE_TYPE_LINK = 2,   // a link
};

}  // namespace ovsdk
