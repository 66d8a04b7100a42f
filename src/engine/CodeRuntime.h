#pragma once
// The code runtimes: loading downloaded game code, and registering supplementary metadata.
//
// `CodeRuntime` loads an assembly from bytes: a signed image (engine/CodeImage.h) whose payload is
// a game module, a shared library that exports its component types (engine/ModuleExport.h). The
// image is checked against the build setting "codeSigningPublicKey" first; an image that is not
// signed, tampered with, signed with another key, or of the wrong kind is refused with an error
// text and not one byte of it is executed. A good image is loaded from memory: the payload goes
// into an anonymous, sealed memory file and is loaded from there, never from a file on disk. The
// assembly then lists the module's types; any of them can be added to a scene object and gets its
// engine callbacks like any other component.
//
// `HotUpdateRuntime` takes supplementary metadata for ahead-of-time compiled generic code: it checks
// a metadata image the same way, keeps the accepted ones registered and answers with a status
// code. Metadata is data: it is never executed.
//
// Loaded modules stay loaded for the life of the process: their components may live anywhere in
// the scene, and their code must outlive them. A module is loaded once: loading an image whose
// module is loaded already (the same SHA-256 of the module's bytes) hands back the same assembly,
// or the same refusal, without a new memory file. Main thread only.
//
// Both runtimes can check an image without using it (`CheckAssemblyForLoad`, `CheckMetadata`), so
// that a caller holding several images can refuse them all before it loads any.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tevo::engine {

class Component;
class GameObject;

// One component type a module exports.
struct TypeInfo {
  std::string name;      // simple name ("MainBase")
  std::string ns;        // namespace ("Game"); empty for the global namespace
  std::string fullName;  // ns + "." + name, or name alone without a namespace
  std::function<std::shared_ptr<Component>()> factory;  // a new, unattached component
};

// A loaded game module.
class Assembly {
 public:
  // The module's types in the order it exports them.
  const std::vector<TypeInfo>& GetTypes() const { return m_types; }
  // SHA-256 of the module's bytes, as hex: tells loaded modules apart in logs.
  const std::string& sha256() const { return m_sha256; }

  // Creates a component of `type` and attaches it to `gameObject` (its Awake runs now when the
  // object is active, Start before its first frame).
  static Component& AddComponent(const TypeInfo& type, GameObject& gameObject);

  Assembly(std::vector<TypeInfo> types, std::string sha256) : m_types(std::move(types)), m_sha256(std::move(sha256)) {}
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

 private:
  std::vector<TypeInfo> m_types;
  std::string m_sha256;
};

struct AssemblyLoadResult {
  std::shared_ptr<Assembly> assembly;  // nullptr when refused
  std::string error;                   // why it was refused; empty on success
};

// The outcome of checking a module image before anything of it is used.
struct AssemblyCheck {
  std::string error;     // why `LoadAssembly` would refuse the image; empty when it passes
  bool damaged = false;  // refused for its own bytes (not an image, cut short, bad signature),
                         // not for the build's key or for holding the wrong kind
};

// A module image that CodeRuntime::CheckAssemblyForLoad checked (on any thread), with the digest
// of its payload, so that loading it on the main thread need not check and hash the same bytes
// again. It refers to the image it checked, which must stay as it was until it is loaded.
class CheckedAssembly {
 public:
  const AssemblyCheck& check() const { return m_check; }
  // Whether this is the check of exactly the bytes `image` (the same range).
  bool IsOf(std::span<const uint8_t> image) const {
    return image.data() == m_image.data() && image.size() == m_image.size();
  }

 private:
  friend class CodeRuntime;
  std::span<const uint8_t> m_image;
  std::span<const uint8_t> m_payload;
  std::string m_sha256;  // the payload's, hex
  AssemblyCheck m_check;
};

class CodeRuntime {
 public:
  // Loads a module image checked against the build setting "codeSigningPublicKey" of the running
  // engine; refused when the setting is missing.
  static AssemblyLoadResult LoadAssembly(std::span<const uint8_t> image);
  // The same against an explicit public key (64 hex characters).
  static AssemblyLoadResult LoadAssembly(std::span<const uint8_t> image, const std::string& publicKeyHex);
  // The signature and kind checks of `LoadAssembly` against the build's key and the digest of the
  // payload, on any thread: nothing is loaded, nothing logged; the result loads with
  // LoadAssembly(image, checked). May be called for every image of a bundle.
  static CheckedAssembly CheckAssemblyForLoad(std::span<const uint8_t> image);
  // Loads `image`, which `checked` passed: the very bytes it checked, unchanged since. One that
  // failed its check, or is the check of other bytes, is refused with its check's error.
  static AssemblyLoadResult LoadAssembly(std::span<const uint8_t> image, const CheckedAssembly& checked);
  // Every assembly loaded so far, in loading order.
  static const std::vector<std::shared_ptr<Assembly>>& loadedAssemblies();

 private:
  static AssemblyLoadResult LoadVerified(std::span<const uint8_t> payload, std::string sha256);
};

// The result of loading supplementary metadata.
enum class LoadImageErrorCode : int32_t {
  OK = 0,                   // accepted and registered
  BAD_IMAGE_FORMAT = 1,     // not a code image, or cut short inside its header
  SIGNATURE_INVALID = 2,    // tampered with, cut short, or signed with another key
  NOT_METADATA = 3,         // a good image, but of another kind (a game module)
  PUBLIC_KEY_MISSING = 4,   // the build sets no valid "codeSigningPublicKey"
  INVALID_MODE = 5,         // a mode other than Consistent or SuperSet
  ALREADY_LOADED = 6,       // the same metadata is registered already; nothing changed
};

// One accepted metadata image.
struct MetadataImage {
  std::string sha256;            // SHA-256 of the payload, hex
  int mode = 0;                  // the mode it was loaded in
  std::vector<uint8_t> payload;  // the metadata, kept for the life of the process
};

class HotUpdateRuntime {
 public:
  // How the metadata relates to the compiled assembly it supplements.
  enum HomologousImageMode : int {
    Consistent = 0,  // the metadata matches the compiled assembly exactly
    SuperSet = 1,    // the metadata may hold more than the compiled assembly
  };

  // Checks a metadata image against the build setting "codeSigningPublicKey" and registers it.
  static LoadImageErrorCode LoadMetadataForAOTAssembly(std::span<const uint8_t> image, int mode);
  // The checks of `LoadMetadataForAOTAssembly`, refusals logged the same way, and nothing else: OK
  // when it would take the image (or find it registered already); nothing is registered.
  static LoadImageErrorCode CheckMetadata(std::span<const uint8_t> image, int mode);
  // Accepted images, in loading order.
  static const std::vector<MetadataImage>& loadedMetadata();
};

// "OK", "BAD_IMAGE_FORMAT", ... for logs.
const char* ToString(LoadImageErrorCode code);

}  // namespace tevo::engine
