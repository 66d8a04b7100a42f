#pragma once
// What a game module includes to export its component types to the code runtime.
//
// A game module is a shared library built against the layer's public headers and linked against
// libtevo, so it shares the engine and every single instance of the layer with the host. It names
// its component types once, at namespace scope in one of its sources:
//
//   #include "engine/ModuleExport.h"
//
//   TEVO_MODULE_EXPORT(tevo::engine::ExportType<game::MainBase>("Game", "MainBase"),
//                      tevo::engine::ExportType<game::Helper>("Game", "Helper"))
//
// The macro defines the one symbol the runtime looks up, `tevo_module_types`, returning the list
// in the order given; that order is the order `Assembly::GetTypes` lists them in. A type may also
// be given by hand with a factory of its own:
//   tevo::engine::ModuleType{"Boot", "", [] () -> std::shared_ptr<tevo::engine::Component> { ... }}
// (an empty namespace is the global namespace).
//
// The module's static initialisers run when the runtime loads it, and only after its signature
// has been checked. Modules stay loaded for the life of the process.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>

#include "engine/Component.h"

namespace tevo::engine {

// Version of the structures below; the runtime refuses a module built for another one.
inline constexpr uint32_t kModuleAbiVersion = 1;

struct ModuleType {
  const char* name;       // simple name, e.g. "MainBase"
  const char* ns;         // namespace, e.g. "Game"; "" for none
  std::shared_ptr<Component> (*create)();  // a new, unattached component of the type
};

struct ModuleTypeList {
  uint32_t abiVersion;  // kModuleAbiVersion of the headers the module was built with
  size_t count;
  const ModuleType* types;
};

template <class T>
std::shared_ptr<Component> CreateExportedComponent() {
  return std::make_shared<T>();
}

// The export entry of component type T under `ns` + "." + `name`.
template <class T>
constexpr ModuleType ExportType(const char* ns, const char* name) {
  static_assert(std::is_base_of_v<Component, T>, "only component types can be exported");
  return ModuleType{name, ns, &CreateExportedComponent<T>};
}

}  // namespace tevo::engine

// The name of the entry point the runtime resolves in a loaded module.
#define TEVO_MODULE_ENTRY_SYMBOL "tevo_module_types"

#define TEVO_MODULE_EXPORT(...)                                                                         \
  extern "C" __attribute__((visibility("default"))) const ::tevo::engine::ModuleTypeList* tevo_module_types() { \
    static const ::tevo::engine::ModuleType types[] = {__VA_ARGS__};                                    \
    static const ::tevo::engine::ModuleTypeList list{::tevo::engine::kModuleAbiVersion, std::size(types), types}; \
    return &list;                                                                                      \
  }
