#pragma once
// A locale for the native SDK: language, country and script, with the constant locales the game
// picks from. Note the construction's order (language, script, country), which is not the order
// of the fields.

#include <optional>
#include <string>
#include <tuple>

#include "sdk/ovsdk/OvJson.h"

namespace ovsdk {

struct OvLocaleInfo {
  std::optional<std::string> language;
  std::optional<std::string> country;
  std::optional<std::string> script;

  OvLocaleInfo() = default;
  OvLocaleInfo(std::optional<std::string> language_, std::optional<std::string> script_,
               std::optional<std::string> country_)
      : language(std::move(language_)), country(std::move(country_)), script(std::move(script_)) {}

  static constexpr auto Fields() {
    return std::make_tuple(OvField{"language", &OvLocaleInfo::language}, OvField{"country", &OvLocaleInfo::country},
                           OvField{"script", &OvLocaleInfo::script});
  }

  static const OvLocaleInfo SIMPLIFIED_CHINESE;
  static const OvLocaleInfo TRADITIONAL_CHINESE;
  static const OvLocaleInfo ENGLISH;
  static const OvLocaleInfo KOREAN;
  static const OvLocaleInfo JAPANESE;
  static const OvLocaleInfo GERMAN;
  static const OvLocaleInfo FRENCH;
  static const OvLocaleInfo SPANISH;
  static const OvLocaleInfo PORTUGUESE;
};

inline const OvLocaleInfo OvLocaleInfo::SIMPLIFIED_CHINESE{"zh", "Hans", "CN"};
inline const OvLocaleInfo OvLocaleInfo::TRADITIONAL_CHINESE{"zh", "Hant", "TW"};
inline const OvLocaleInfo OvLocaleInfo::ENGLISH{"en", "", ""};
inline const OvLocaleInfo OvLocaleInfo::KOREAN{"ko", "", ""};
inline const OvLocaleInfo OvLocaleInfo::JAPANESE{"ja", "", ""};
inline const OvLocaleInfo OvLocaleInfo::GERMAN{"de", "", ""};
inline const OvLocaleInfo OvLocaleInfo::FRENCH{"fr", "", ""};
inline const OvLocaleInfo OvLocaleInfo::SPANISH{"es", "", ""};
inline const OvLocaleInfo OvLocaleInfo::PORTUGUESE{"pt", "", ""};

}  // namespace ovsdk
