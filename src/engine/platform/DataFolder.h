#pragma once
// Platform facility: where an application's writable data folder lies when its host names none
// (the design's persistent data path: downloads, the preference store, the release floor).
//
//   Linux:   $XDG_DATA_HOME/<application>, else ~/.local/share/<application>
//            (linux/LinuxDataFolder.cpp).
//   Android: the app's internal files folder, Context.getFilesDir() (/data/data/<package>/files),
//            or getExternalFilesDir(null) for large downloads; the host passes it in through JNI.
//   iOS:     the app container's Application Support folder (NSSearchPathForDirectoriesInDomains
//            with NSApplicationSupportDirectory), excluded from iCloud backup
//            (NSURLIsExcludedFromBackupKey), as downloads can be fetched again.

#include <filesystem>
#include <string_view>

namespace tevo::engine {

// The default data folder of `application` (a plain name, such as "tevo"); not created here.
std::filesystem::path DefaultDataFolder(std::string_view application);

}  // namespace tevo::engine
