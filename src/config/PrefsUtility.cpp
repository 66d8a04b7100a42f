/*
 * Forwards the preference calls to the engine's store, which Store looks up anew each time instead
 * of keeping a reference, so the class holds no state of its own and needs a running engine.
 */
#include "config/PrefsUtility.h"

#include "engine/Engine.h"

namespace tevo {
namespace {

engine::PlayerPrefs& Store() { return engine::Engine::Get().prefs(); }

}  // namespace

void PrefsUtility::SetString(const std::string& key, const std::string& value) { Store().SetString(key, value); }

std::string PrefsUtility::GetString(const std::string& key, const std::string& defaultValue) {
  return Store().GetString(key, defaultValue);
}

void PrefsUtility::DeleteAll() { Store().DeleteAll(); }

void PrefsUtility::DeleteKey(const std::string& key) { Store().DeleteKey(key); }

bool PrefsUtility::HasKey(const std::string& key) { return Store().HasKey(key); }

bool PrefsUtility::Save() { return Store().Save(); }

}  // namespace tevo
