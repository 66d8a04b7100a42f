// Fuzz target: the texts the native SDK sends to the listener's callbacks. The first byte picks
// a callback row of OV_SDK_CALLBACKS (so every record reader the listener uses is reached), the
// rest is the callback's text. Reading may refuse the text (OvJsonError) but must not crash, and
// a record that was read must write and read back to the same JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/ovsdk/OvJson.h"
#include "sdk/ovsdk/OvSDKCallbacks.h"

namespace {

using Reader = void (*)(std::string_view text);

template <class Payload>
void Read(std::string_view text) {
  if constexpr (!std::is_same_v<Payload, ovsdk::OvRawText>) {
    std::optional<Payload> record;
    try {
      record = ovsdk::OvFromJson<Payload>(text);
    } catch (const ovsdk::OvJsonError&) {
      return;
    }
    if (!record) return;
    const std::string written = ovsdk::OvToJson(*record);
    const std::optional<Payload> again = ovsdk::OvFromJson<Payload>(written);
    if (!again || ovsdk::OvToJson(*again) != written) std::abort();
  }
}

const std::vector<Reader>& Readers() {
#define FUZZ_ACTION(Stem, Slot)
#define FUZZ_HANDLE(Stem, Payload, Slot) &Read<ovsdk::Payload>,
  static const std::vector<Reader> readers = {OV_SDK_CALLBACKS(FUZZ_ACTION, FUZZ_HANDLE)};
#undef FUZZ_ACTION
#undef FUZZ_HANDLE
  return readers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& readers = Readers();
  readers[data[0] % readers.size()](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
