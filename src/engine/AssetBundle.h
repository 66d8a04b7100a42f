#pragma once
// Asset bundles: zip archives of text assets (the code and metadata bundles hold signed code
// images as their text assets).
//
//   auto request = engine::AssetBundle::LoadFromFileAsync(path);
//   engine::WaitUntil loaded{[request] { return request.isDone(); }};
//   co_await loaded;
//   if (engine::AssetBundle* bundle = request.assetBundle()) {
//     for (const auto& asset : bundle->LoadAllAssets()) { use(asset->bytes()); bundle->UnloadAsset(*asset); }
//     bundle->Unload(true);
//   } else {
//     report(request.error());
//   }
//
// A path is a local file, or a file inside the installed package in the address form
// "jar:file://<package path>!<entry>" (e.g. "...!assets/android/<stored name>").
// The load is never over in the frame that asked for it. The whole archive is read, opened from
// memory and every entry inflated and checked before it completes, so a missing, unreadable or
// corrupt bundle ends the load with no bundle and an error text, and a bundle that loaded can no
// longer fail. A code bundle inflates to megabytes, tens of milliseconds of work: with the real
// clock it is done on an engine thread (engine/BackgroundJob.h) started with the request, and the
// request completes at the first poll of a later frame that finds it ended. On the virtual clock
// the work runs at the first poll in a later frame, on the caller's thread, so that a run stays
// repeatable frame by frame. The engine whose package a load reads must outlive the request.
// Main thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

// One text asset of a bundle: its entry name in the archive and its bytes.
class TextAsset {
 public:
  TextAsset(std::string name, std::vector<uint8_t> bytes) : m_name(std::move(name)), m_bytes(std::move(bytes)) {}

  const std::string& name() const { return m_name; }
  // Empty once the asset has been unloaded.
  std::span<const uint8_t> bytes() const { return m_bytes; }
  std::string_view text() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }
  bool isLoaded() const { return m_loaded; }

 private:
  friend class AssetBundle;
  void Release();

  std::string m_name;
  std::vector<uint8_t> m_bytes;
  bool m_loaded = true;
};

class AssetBundleCreateRequest;

class AssetBundle {
 public:
  // Starts loading the bundle at `path`; see the top of this file for the forms of `path`.
  static AssetBundleCreateRequest LoadFromFileAsync(std::string path);

  // The path it was loaded from.
  const std::string& path() const { return m_path; }
  // False once `Unload` has run.
  bool isLoaded() const { return m_loaded; }

  // The text assets still loaded, in the archive's order; the same objects on every call.
  std::vector<std::shared_ptr<TextAsset>> LoadAllAssets() const;
  // Frees the asset's bytes; the bundle forgets it, so later `LoadAllAssets` calls leave it out.
  // Nothing happens for an asset of another bundle.
  void UnloadAsset(TextAsset& asset);
  // Unloads the bundle. With `unloadAllLoadedObjects` every asset taken from it is freed too
  // (their bytes read empty); without, assets the caller still holds stay readable.
  void Unload(bool unloadAllLoadedObjects);

  AssetBundle(std::string path, std::vector<std::shared_ptr<TextAsset>> assets)
      : m_path(std::move(path)), m_assets(std::move(assets)) {}

 private:
  std::string m_path;
  std::vector<std::shared_ptr<TextAsset>> m_assets;  // loaded ones, archive order
  bool m_loaded = true;
};

// A bundle load in progress. A cheap handle: copies share the one load. The bundle lives as long
// as a handle to its request does.
class AssetBundleCreateRequest {
 public:
  AssetBundleCreateRequest() = default;

  // False in the frame of the request; from the next frame on, the first call after the read has
  // ended completes the load (on the virtual clock: the first call). May be polled every frame.
  bool isDone() const;
  // The bundle once done, or nullptr (not done, or the load failed).
  AssetBundle* assetBundle() const;
  // Why the load failed ("" while loading or after success).
  const std::string& error() const;
  // The load failed on the bundle's own bytes: they were read but are no whole bundle (not an
  // archive, an entry failing its CRC or its recorded size). False for a file that could not be
  // read or found, and while loading.
  bool isDamaged() const;
  const std::string& path() const;
  explicit operator bool() const { return m_state != nullptr; }

 private:
  friend class AssetBundle;
  struct State;
  void CompleteIfDue() const;
  static void StartReading(State& state);

  std::shared_ptr<State> m_state;
};

}  // namespace tevo::engine
