/*
 * Holds the texts and the numeric type of a shortcut request, with Fields pairing each member with
 * its key.
 */
#pragma once
// A home-screen shortcut request (not forwarded by the Android client).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvShortcutInfo {
  std::optional<std::string> id;
  std::optional<std::string> label;
  std::optional<std::string> target;
  std::optional<std::string> widgetProviderId;
  std::optional<std::string> icon;
  // Unlike the texts, this cannot be absent: a request that never sets it holds 0.
  int32_t shortcutType{};
  std::optional<std::string> message;

  // A member left out of this list is invisible to code that walks it.
  static constexpr auto Fields() {
    return std::make_tuple(
        OvField{"id", &OvShortcutInfo::id}, OvField{"label", &OvShortcutInfo::label},
        OvField{"target", &OvShortcutInfo::target}, OvField{"widgetProviderId", &OvShortcutInfo::widgetProviderId},
        OvField{"icon", &OvShortcutInfo::icon}, OvField{"shortcutType", &OvShortcutInfo::shortcutType},
        OvField{"message", &OvShortcutInfo::message});
  }
};

}  // namespace ovsdk
