// Loading game modules from memory: the platform's memory file (engine/platform/ModuleMemory.h)
// holds the verified payload, sealed against every change, and the platform's dynamic loader
// maps it from there. No path on any file system ever holds the module.

#include "engine/CodeRuntime.h"

#include <sodium.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <map>

#include "engine/CodeImage.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/ModuleExport.h"
#include "engine/platform/DynamicLoader.h"
#include "engine/platform/ModuleMemory.h"

namespace tevo::engine {
namespace {

constexpr const char* kPublicKeySetting = "codeSigningPublicKey";

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The public key of the running engine's build, or empty.
std::string BuildPublicKey() {
  Engine* engine = Engine::TryGet();
  return engine != nullptr ? engine->buildSettings().Get(kPublicKeySetting) : std::string();
}

// The module's exported types, or an error text.
std::string ReadTypes(const ModuleTypeList* list, std::vector<TypeInfo>& types) {
  if (list == nullptr) return "the module's type list is null";
  if (list->abiVersion != kModuleAbiVersion) {
    return "the module was built for module ABI " + std::to_string(list->abiVersion) + ", this runtime has " +
           std::to_string(kModuleAbiVersion);
  }
  if (list->count > 0 && list->types == nullptr) return "the module's type list is null";
  for (size_t i = 0; i < list->count; ++i) {
    const ModuleType& type = list->types[i];
    if (type.name == nullptr || *type.name == '\0' || type.create == nullptr) {
      return "exported type " + std::to_string(i) + " has no name or no factory";
    }
    TypeInfo info;
    info.name = type.name;
    info.ns = type.ns != nullptr ? type.ns : "";
    info.fullName = info.ns.empty() ? info.name : info.ns + "." + info.name;
    info.factory = type.create;
    types.push_back(std::move(info));
  }
  return {};
}

std::vector<std::shared_ptr<Assembly>>& Assemblies() {
  static std::vector<std::shared_ptr<Assembly>> assemblies;
  return assemblies;
}

// Modules that were loaded but turned out unusable, by the SHA-256 of their bytes, with the
// refusal: they stay loaded (see LoadAssembly), and loading them again would only map them again.
std::map<std::string, std::string>& UnusableModules() {
  static std::map<std::string, std::string> modules;
  return modules;
}

std::string MissingKeyError() {
  return std::string("the build sets no code signing public key (") + kPublicKeySetting + ")";
}

// The signature and kind checks of a module image; `verified` holds the result of the signature
// check.
AssemblyCheck CheckModule(std::span<const uint8_t> image, const std::string& publicKeyHex, VerifiedImage& verified) {
  verified = VerifyImage(image, publicKeyHex);
  if (!verified.ok) {
    const bool damaged = verified.status == ImageStatus::NotAnImage || verified.status == ImageStatus::Truncated ||
                         verified.status == ImageStatus::BadSignature;
    return {"assembly refused: " + verified.error, damaged};
  }
  if (verified.kind != ImageKind::Module) return {"assembly refused: the image holds metadata, not a game module", false};
  return {};
}

LoadImageErrorCode RefuseMetadata(LoadImageErrorCode code, const std::string& why) {
  Log::Error(std::string("metadata image refused (") + ToString(code) + "): " + why);
  return code;
}

// The checks of a metadata image, each refusal logged; `verified` holds the result of the
// signature check.
LoadImageErrorCode CheckMetadataImage(std::span<const uint8_t> image, int mode, VerifiedImage& verified) {
  const std::string key = BuildPublicKey();
  if (key.empty()) return RefuseMetadata(LoadImageErrorCode::PUBLIC_KEY_MISSING, MissingKeyError());
  if (mode != HotUpdateRuntime::Consistent && mode != HotUpdateRuntime::SuperSet) {
    return RefuseMetadata(LoadImageErrorCode::INVALID_MODE, "unknown mode " + std::to_string(mode));
  }
  verified = VerifyImage(image, key);
  if (!verified.ok) {
    switch (verified.status) {
      case ImageStatus::Ok: break;
      case ImageStatus::NotAnImage:
      case ImageStatus::Truncated: return RefuseMetadata(LoadImageErrorCode::BAD_IMAGE_FORMAT, verified.error);
      case ImageStatus::BadSignature: return RefuseMetadata(LoadImageErrorCode::SIGNATURE_INVALID, verified.error);
      case ImageStatus::UnknownKind: return RefuseMetadata(LoadImageErrorCode::NOT_METADATA, verified.error);
      case ImageStatus::BadKey: return RefuseMetadata(LoadImageErrorCode::PUBLIC_KEY_MISSING, verified.error);
    }
  }
  if (verified.kind != ImageKind::Metadata) {
    return RefuseMetadata(LoadImageErrorCode::NOT_METADATA, "the image holds a game module, not metadata");
  }
  return LoadImageErrorCode::OK;
}

std::vector<MetadataImage>& Metadata() {
  static std::vector<MetadataImage> metadata;
  return metadata;
}

}  // namespace

Component& Assembly::AddComponent(const TypeInfo& type, GameObject& gameObject) {
  assert(type.factory && "a type without a factory");
  std::shared_ptr<Component> component = type.factory();
  assert(component && "a module's factory returned no component");
  return gameObject.Attach(std::move(component));
}

AssemblyLoadResult CodeRuntime::LoadAssembly(std::span<const uint8_t> image) {
  const std::string key = BuildPublicKey();
  if (key.empty()) return {nullptr, "assembly refused: " + MissingKeyError()};
  return LoadAssembly(image, key);
}

CheckedAssembly CodeRuntime::CheckAssemblyForLoad(std::span<const uint8_t> image) {
  CheckedAssembly checked;
  checked.m_image = image;
  const std::string key = BuildPublicKey();
  if (key.empty()) {
    checked.m_check = {"assembly refused: " + MissingKeyError(), false};
    return checked;
  }
  VerifiedImage verified;
  checked.m_check = CheckModule(image, key, verified);
  if (checked.m_check.error.empty()) {
    checked.m_payload = verified.payload;
    checked.m_sha256 = Sha256Hex(verified.payload);
  }
  return checked;
}

AssemblyLoadResult CodeRuntime::LoadAssembly(std::span<const uint8_t> image, const CheckedAssembly& checked) {
  if (!checked.IsOf(image)) return {nullptr, "assembly refused: the check given is of other bytes"};
  if (!checked.m_check.error.empty()) return {nullptr, checked.m_check.error};
  return LoadVerified(checked.m_payload, checked.m_sha256);
}

AssemblyLoadResult CodeRuntime::LoadAssembly(std::span<const uint8_t> image, const std::string& publicKeyHex) {
  // Nothing of the image is used before this check has passed.
  VerifiedImage verified;
  if (AssemblyCheck check = CheckModule(image, publicKeyHex, verified); !check.error.empty()) {
    return {nullptr, std::move(check.error)};
  }
  return LoadVerified(verified.payload, Sha256Hex(verified.payload));
}

// Loads the payload of a module image whose checks have passed, of the digest `sha256`.
AssemblyLoadResult CodeRuntime::LoadVerified(std::span<const uint8_t> payload, std::string sha256) {
  // Linear scan: a game loads a handful of modules.
  for (const auto& loaded : Assemblies()) {
    if (loaded->sha256() == sha256) return {loaded, ""};
  }
  if (auto unusable = UnusableModules().find(sha256); unusable != UnusableModules().end()) {
    return {nullptr, unusable->second};
  }

  std::string error;
  std::optional<ModuleMemoryFile> file = CreateModuleMemoryFile(payload, error);
  if (!file) return {nullptr, "cannot load assembly: " + error};
  void* handle = OpenModule(*file, error);
  if (handle == nullptr) {
    CloseModuleMemoryFile(*file);
    return {nullptr, "cannot load assembly: " + error};
  }
  // From here on the module is loaded and stays so, also when it turns out unusable below: its
  // static initialisers have run and may have handed pointers into it to the layer. The memory file
  // stays open too: the loader knows a library by the path it was opened under, and a later module
  // given a reused descriptor number would otherwise be mistaken for this one.
  using Entry = const ModuleTypeList* (*)();
  auto entry = reinterpret_cast<Entry>(FindModuleSymbol(handle, TEVO_MODULE_ENTRY_SYMBOL));
  std::vector<TypeInfo> types;
  error = entry != nullptr ? ReadTypes(entry(), types) : "the module exports no " TEVO_MODULE_ENTRY_SYMBOL;
  if (!error.empty()) {
    error = "assembly refused: " + error;
    UnusableModules().emplace(std::move(sha256), error);
    return {nullptr, error};
  }

  auto assembly = std::make_shared<Assembly>(std::move(types), std::move(sha256));
  Assemblies().push_back(assembly);
  return {std::move(assembly), ""};
}

const std::vector<std::shared_ptr<Assembly>>& CodeRuntime::loadedAssemblies() { return Assemblies(); }

LoadImageErrorCode HotUpdateRuntime::CheckMetadata(std::span<const uint8_t> image, int mode) {
  VerifiedImage verified;
  return CheckMetadataImage(image, mode, verified);
}

LoadImageErrorCode HotUpdateRuntime::LoadMetadataForAOTAssembly(std::span<const uint8_t> image, int mode) {
  VerifiedImage verified;
  if (const LoadImageErrorCode code = CheckMetadataImage(image, mode, verified); code != LoadImageErrorCode::OK) {
    return code;
  }
  std::string sha256 = Sha256Hex(verified.payload);
  // Linear scan: a game registers a handful of metadata images.
  auto& metadata = Metadata();
  if (std::any_of(metadata.begin(), metadata.end(), [&](const MetadataImage& m) { return m.sha256 == sha256; })) {
    return LoadImageErrorCode::ALREADY_LOADED;
  }
  metadata.push_back({std::move(sha256), mode, {verified.payload.begin(), verified.payload.end()}});
  return LoadImageErrorCode::OK;
}

const std::vector<MetadataImage>& HotUpdateRuntime::loadedMetadata() { return Metadata(); }

const char* ToString(LoadImageErrorCode code) {
  // Indexed by the code's value.
  static constexpr const char* kNames[] = {"OK", "BAD_IMAGE_FORMAT", "SIGNATURE_INVALID", "NOT_METADATA",
                                           "PUBLIC_KEY_MISSING", "INVALID_MODE", "ALREADY_LOADED"};
  const auto index = static_cast<size_t>(code);
  return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

}  // namespace tevo::engine
