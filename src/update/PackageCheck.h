#pragma once
// What a package must hold before the layer can run from it: build settings that name the game
// code ("codeBundle") and its metadata bundles ("aotAssemblies"), the built-in version file, and
// the built-in file list that the version file names, each readable as the layer reads it.
//
// The layer itself treats a package without them as its design says (it stays in its update
// screen and retries); the launcher refuses such a package before the first frame, and tevo-pack
// refuses to build one, both with the words of this one check.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo {

namespace engine {
class BuildSettings;
}

// The bytes of the built-in text asset `name`, or nothing when the package has none.
using BuiltinAssetReader = std::function<std::optional<std::vector<uint8_t>>(std::string_view name)>;

// The first fault found, in the words shown to the user; nothing for a package the layer can run.
std::optional<std::string> CheckPackage(const engine::BuildSettings& settings, const BuiltinAssetReader& builtin);

}  // namespace tevo
