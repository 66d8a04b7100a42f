// The code runtimes with a real game module (tests/engine/fixtures/TestModule.cpp): a signed module
// loads from memory, lists its types and its components run; every refused image leaves the
// module's code unexecuted. Supplementary metadata is checked, registered and never executed.

#include "engine/CodeRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "common/Files.h"
#include "engine/CodeImage.h"
#include "engine/Component.h"
#include "engine/GameObject.h"

namespace tevo::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives empty bytes and no error, which the size check in SetUp turns
// into a clear message.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the module on the first call and keeps it, so the returned reference stays valid for the
// rest of the run.
const Bytes& ModuleBytes() {
  static const Bytes bytes = ReadFile(TEVO_TEST_MODULE);
  return bytes;
}

// Takes its bytes by value, so the caller's image is left unchanged.
Bytes Flip(Bytes bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// The size must not exceed that of bytes, since the end iterator is computed without a check.
Bytes Cut(const Bytes& bytes, size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// True when a module loaded from a memory file is mapped into the process.
bool MemoryModuleMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  // Linux lists the mapping of a memory file as "/memfd:" and its name. The search covers the
  // whole process, so a module that another test left mapped would be found as well.
  return text.find("/memfd:tevo-module") != std::string::npos;
}

class CodeRuntimeTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    // A failure here leaves SetUp before the engine starts, and GoogleTest then skips the test's
    // body. The limit of 1000 bytes catches a missing file, which reads as empty.
    ASSERT_GT(ModuleBytes().size(), 1000u) << "test module not found at " TEVO_TEST_MODULE;
    EngineFixture::SetUp();
  }
  EngineOptions Options() override {
    EngineOptions options = EngineFixture::Options();
    // Without a key the setting is left out altogether, which differs from setting it to an empty
    // string.
    if (publicKey) options.buildSettings.Set("codeSigningPublicKey", *publicKey);
    return options;
  }
  // Restarts the engine with `key` as the build's public key (nullopt: the build sets none).
  void RestartWithKey(std::optional<std::string> key) {
    // The key must be in place before the engine starts, because Options reads it for the new
    // engine's settings.
    publicKey = std::move(key);
    StartEngine();
  }
  // The module's static initialiser has run.
  size_t ModuleRuns() const {
    size_t n = 0;
    // The whole message must match, and each run of the initialiser counts, so a second load would
    // show as 2.
    for (const LogEntry& e : log.entries()) n += e.message == "test module loaded" ? 1 : 0;
    return n;
  }

  SigningKeys keys = GenerateSigningKeys();
  SigningKeys otherKeys = GenerateSigningKeys();
  // Initialised from keys, so it must stay declared after it. Each test gets a new fixture and
  // therefore new keys.
  std::optional<std::string> publicKey = keys.publicKeyHex;
};

// Adds nothing to the fixture; it only gives the metadata tests a suite name of their own.
class HotUpdateRuntimeTest : public CodeRuntimeTest {};

TEST_F(CodeRuntimeTest, ASignedModuleLoadsFromMemoryListsItsTypesAndItsComponentsRun) {
  const Bytes image = SignImage(ModuleBytes(), ImageKind::Module, keys.secretKeyHex);
  // Shows that nothing has run the module yet, so the 1 expected below comes from this load.
  ASSERT_EQ(ModuleRuns(), 0u);

  const AssemblyLoadResult loaded = CodeRuntime::LoadAssembly(image);
  ASSERT_NE(loaded.assembly, nullptr) << loaded.error;
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(ModuleRuns(), 1u);
  EXPECT_TRUE(MemoryModuleMapped()) << "the module is mapped from a memory file, not from a path on disk";
  ASSERT_EQ(CodeRuntime::loadedAssemblies().size(), 1u);
  EXPECT_EQ(CodeRuntime::loadedAssemblies()[0], loaded.assembly);
  EXPECT_EQ(loaded.assembly->sha256().size(), 64u);

  const std::vector<TypeInfo>& types = loaded.assembly->GetTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].name, "MainBase");
  EXPECT_EQ(types[0].ns, "Game");
  // The full name joins namespace and name with a dot: "Game" and "MainBase" give "Game.MainBase".
  EXPECT_EQ(types[0].fullName, "Game.MainBase");
  EXPECT_EQ(types[1].fullName, "Game.Helper");

  GameObject& boot = GameObject::Create("Boot");
  // Creates the component and attaches it in one call; further down the second type takes the same
  // route by hand, with its factory and Attach. Both objects are active, so Awake has run by the
  // time the call returns and its log line can be checked at once.
  Component& mainBase = Assembly::AddComponent(types[0], boot);
  EXPECT_EQ(mainBase.typeName(), "MainBase");
  EXPECT_TRUE(log.Contains(LogLevel::Info, "MainBase.Awake on Boot"));
  boot.Attach(types[1].factory());
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Helper.Awake"));
  EXPECT_EQ(boot.components().size(), 2u);

  // Start waits for the next frame, unlike Awake. The frame number in the line comes from the
  // module's own code.
  StepFrames(1);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "MainBase.Start in frame 1")) << "the module sees the host's engine";
  EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

TEST_F(CodeRuntimeTest, AModuleLoadedBeforeIsHandedBackWithoutLoadingItAgain) {
  const Bytes image = SignImage(ModuleBytes(), ImageKind::Module, keys.secretKeyHex);
  // Counted before the first load, so memory files already open for other reasons do not disturb
  // the comparison at the end.
  const size_t memoryFiles = test::OpenMemoryFiles();

  const AssemblyLoadResult first = CodeRuntime::LoadAssembly(image);
  ASSERT_NE(first.assembly, nullptr) << first.error;
  for (int again = 0; again < 3; ++again) {
    const AssemblyLoadResult next = CodeRuntime::LoadAssembly(image);
    // The very same object has to come back, not an equal one, and with an empty error: asking
    // again is no failure.
    EXPECT_EQ(next.assembly, first.assembly) << next.error;
    EXPECT_EQ(next.error, "");
  }
  EXPECT_EQ(ModuleRuns(), 1u) << "the module's initialisers ran once";
  EXPECT_EQ(CodeRuntime::loadedAssemblies().size(), 1u);
  EXPECT_EQ(test::OpenMemoryFiles(), memoryFiles + 1) << "one memory file for the one module";
}

// A check made off the main thread loads its very bytes without checking them again; it loads
// nothing for other bytes (a copy, a part), and a check that failed loads nothing.
TEST_F(CodeRuntimeTest, AnImageCheckedAheadLoadsOnlyWithTheBytesItChecked) {
  const Bytes image = SignImage(ModuleBytes(), ImageKind::Module, keys.secretKeyHex);
  Bytes damaged = image;
  damaged.back() ^= 1;
  const CheckedAssembly bad = CodeRuntime::CheckAssemblyForLoad(damaged);
  EXPECT_NE(bad.check().error, "");
  EXPECT_TRUE(bad.check().damaged);
  EXPECT_EQ(CodeRuntime::LoadAssembly(damaged, bad).assembly, nullptr);

  const CheckedAssembly checked = CodeRuntime::CheckAssemblyForLoad(image);
  ASSERT_EQ(checked.check().error, "");
  const Bytes copy = image;
  const AssemblyLoadResult other = CodeRuntime::LoadAssembly(copy, checked);
  EXPECT_EQ(other.assembly, nullptr);
  EXPECT_EQ(other.error, "assembly refused: the check given is of other bytes");
  EXPECT_EQ(CodeRuntime::LoadAssembly(std::span(image).first(image.size() - 1), checked).assembly, nullptr);
  EXPECT_EQ(ModuleRuns(), 0u);

  const AssemblyLoadResult loaded = CodeRuntime::LoadAssembly(image, checked);
  ASSERT_NE(loaded.assembly, nullptr) << loaded.error;
  EXPECT_EQ(ModuleRuns(), 1u);
  // The same module as an unchecked load of the same image finds.
  EXPECT_EQ(CodeRuntime::LoadAssembly(image).assembly, loaded.assembly);
}

TEST_F(CodeRuntimeTest, RefusedImagesNeverRunAByteOfTheModule) {
  const Bytes good = SignImage(ModuleBytes(), ImageKind::Module, keys.secretKeyHex);
  struct Case {
    const char* name;
    Bytes image;
    std::optional<std::string> buildKey;
    const char* error;
  };
  // The offsets aim at separate parts of the image. Byte 10 lies in the signature, which spans 8
  // to 71, and a cut at 50 ends inside it. Half the size is well past the 73 header bytes, because
  // the module has more than 1000. The last two cases tell an absent key from one that is set but
  // malformed.
  const Case cases[] = {
      {"one byte of the module changed", Flip(good, good.size() / 2), keys.publicKeyHex, "bad signature"},
      {"one byte of the signature changed", Flip(good, 10), keys.publicKeyHex, "bad signature"},
      {"signed with another key", SignImage(ModuleBytes(), ImageKind::Module, otherKeys.secretKeyHex),
       keys.publicKeyHex, "another key"},
      {"the build trusts another key", good, otherKeys.publicKeyHex, "another key"},
      {"unsigned module bytes", ModuleBytes(), keys.publicKeyHex, "not a code image"},
      {"cut inside the header", Cut(good, 50), keys.publicKeyHex, "truncated"},
      {"cut inside the module", Cut(good, good.size() - 100), keys.publicKeyHex, "cut short"},
      {"signed as metadata", SignImage(ModuleBytes(), ImageKind::Metadata, keys.secretKeyHex), keys.publicKeyHex,
       "metadata, not a game module"},
      {"no public key in the build", good, std::nullopt, "codeSigningPublicKey"},
      {"a malformed public key in the build", good, "abc", "bad code signing public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts for every case, also when the key stays the same, so no case builds on the engine
    // of the one before.
    RestartWithKey(c.buildKey);
    const AssemblyLoadResult result = CodeRuntime::LoadAssembly(c.image);
    EXPECT_EQ(result.assembly, nullptr);
    // This prefix marks an image turned down before the loader sees it; an image that passes
    // verification but cannot be loaded reports "cannot load assembly: " instead.
    EXPECT_TRUE(result.error.starts_with("assembly refused: ")) << result.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
  // Checked once after the loop, so these three lines speak for all the cases together.
  EXPECT_EQ(ModuleRuns(), 0u);
  EXPECT_FALSE(MemoryModuleMapped());
  EXPECT_TRUE(CodeRuntime::loadedAssemblies().empty());
}

TEST_F(CodeRuntimeTest, SignedBytesThatAreNoLibraryFailWithTheLoadersReason) {
  // Correctly signed as a module, so verification passes and the failure has to come from the
  // system's loader.
  const Bytes notElf = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'};
  const AssemblyLoadResult result = CodeRuntime::LoadAssembly(SignImage(notElf, ImageKind::Module, keys.secretKeyHex));
  EXPECT_EQ(result.assembly, nullptr);
  EXPECT_TRUE(result.error.starts_with("cannot load assembly: ")) << result.error;
  EXPECT_TRUE(CodeRuntime::loadedAssemblies().empty());
}

TEST_F(HotUpdateRuntimeTest, StatusCodesSayWhyMetadataWasRefusedAndAcceptedImagesStayRegistered) {
  // The module's own bytes signed as metadata: registering them must not execute them.
  const Bytes metadata = SignImage(ModuleBytes(), ImageKind::Metadata, keys.secretKeyHex);
  const Bytes otherMetadata = SignImage(Bytes{1, 2, 3}, ImageKind::Metadata, keys.secretKeyHex);
  using Code = LoadImageErrorCode;
  struct Case {
    const char* name;
    Bytes image;
    int mode;
    Code expected;
  };
  // The cases share one engine and depend on their order: "the same again" is a repeat only
  // because the first case registered that image. The unknown mode comes with a fresh, correctly
  // signed image, so the mode alone is at fault. The cut at 72 leaves out just the kind byte, the
  // last of the header.
  const Case cases[] = {
      {"good, superset mode", metadata, HotUpdateRuntime::SuperSet, Code::OK},
      {"the same again", metadata, HotUpdateRuntime::SuperSet, Code::ALREADY_LOADED},
      {"another, consistent mode", otherMetadata, HotUpdateRuntime::Consistent, Code::OK},
      {"a game module", SignImage(Bytes{4, 5}, ImageKind::Module, keys.secretKeyHex), 1, Code::NOT_METADATA},
      {"one byte changed", Flip(metadata, metadata.size() - 1), 1, Code::SIGNATURE_INVALID},
      {"signed with another key", SignImage(Bytes{6}, ImageKind::Metadata, otherKeys.secretKeyHex), 1,
       Code::SIGNATURE_INVALID},
      {"unsigned bytes", Bytes{6, 7, 8}, 1, Code::BAD_IMAGE_FORMAT},
      {"cut inside the header", Cut(metadata, 72), 1, Code::BAD_IMAGE_FORMAT},
      {"empty", Bytes{}, 1, Code::BAD_IMAGE_FORMAT},
      {"unknown mode", SignImage(Bytes{9}, ImageKind::Metadata, keys.secretKeyHex), 2, Code::INVALID_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HotUpdateRuntime::LoadMetadataForAOTAssembly(c.image, c.mode), c.expected);
  }

  const std::vector<MetadataImage>& registered = HotUpdateRuntime::loadedMetadata();
  // Only the two images answered with OK are kept, in the order they came; the repeat adds no
  // second entry.
  ASSERT_EQ(registered.size(), 2u);
  // The registered payload is the content without the image header, and it is compared with the
  // module's bytes in full.
  EXPECT_EQ(registered[0].payload, ModuleBytes());
  EXPECT_EQ(registered[0].mode, HotUpdateRuntime::SuperSet);
  EXPECT_EQ(registered[1].payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(registered[1].mode, HotUpdateRuntime::Consistent);
  EXPECT_EQ(registered[0].sha256.size(), 64u);
  EXPECT_NE(registered[0].sha256, registered[1].sha256);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "metadata image refused (SIGNATURE_INVALID)"));
  // Of the ten cases two are accepted and one is a repeat, which is not logged as an error. That
  // leaves seven: one wrong kind, two bad signatures, three bad formats and one unknown mode.
  EXPECT_EQ(log.Count(LogLevel::Error), 7u) << "each refusal is logged once";
  EXPECT_EQ(ModuleRuns(), 0u);
  EXPECT_FALSE(MemoryModuleMapped());
}

TEST_F(HotUpdateRuntimeTest, WithoutAPublicKeyInTheBuildNothingIsRegistered) {
  // The image below is signed with a valid key, so the missing setting is the only reason to
  // refuse it.
  RestartWithKey(std::nullopt);
  const Bytes metadata = SignImage(Bytes{1}, ImageKind::Metadata, keys.secretKeyHex);
  EXPECT_EQ(HotUpdateRuntime::LoadMetadataForAOTAssembly(metadata, HotUpdateRuntime::SuperSet),
            LoadImageErrorCode::PUBLIC_KEY_MISSING);
  EXPECT_TRUE(HotUpdateRuntime::loadedMetadata().empty());
  EXPECT_TRUE(log.Contains(LogLevel::Error, "codeSigningPublicKey"));
}

}  // namespace
}  // namespace tevo::engine
