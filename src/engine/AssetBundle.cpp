#include "engine/AssetBundle.h"

#include <zip.h>

#include <algorithm>
#include <optional>

#include "engine/BackgroundJob.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Package.h"
#include "engine/ZipEntry.h"

namespace tevo::engine {
namespace {

constexpr std::string_view kPackageAddressPrefix = "jar:file://";
// Inflated bytes one bundle may hold: a damaged size field or a zip bomb fails the load instead
// of exhausting memory. Code bundles are a few megabytes.
constexpr uint64_t kMaxBundleBytes = uint64_t{256} << 20;

struct Opened {
  std::shared_ptr<AssetBundle> bundle;
  std::string error;
  bool damaged = false;  // the bytes were read but are no whole bundle
};

// Copies the text before zip_error_fini, because the string belongs to the error object; that
// object is finished when this returns.
std::string ZipErrorText(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// Inflates every file entry of the archive in `bytes`, checking each entry's CRC.
Opened OpenArchive(const std::string& path, const std::vector<uint8_t>& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with `bytes`, which libzip reads in place, so it must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return {nullptr, "unreadable archive: " + ZipErrorText(&error), true};
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and zip_discard frees both.
    zip_source_free(source);
    return {nullptr, "unreadable archive: " + ZipErrorText(&error), true};
  }
  zip_error_fini(&error);

  std::vector<std::shared_ptr<TextAsset>> assets;
  std::string failure;
  uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && failure.empty(); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      failure = std::string("unreadable entry: ") + zip_strerror(archive);
      break;
    }
    std::string name = stat.name;
    if (name.empty() || name.back() == '/') continue;  // folders hold no asset
    std::vector<uint8_t> data;
    // The limit is what earlier entries left of the bundle's budget: after 100 MiB of them, 156
    // MiB remain for this one.
    if (const std::string reason = ReadZipEntry(archive, index, kMaxBundleBytes - total, data); !reason.empty()) {
      failure = "cannot read entry " + name + ": " + reason;
      break;
    }
    total += data.size();
    assets.push_back(std::make_shared<TextAsset>(std::move(name), std::move(data)));
  }
  zip_discard(archive);
  // One bad entry fails the whole bundle; the assets already inflated are dropped.
  if (!failure.empty()) return {nullptr, failure, true};
  return {std::make_shared<AssetBundle>(path, std::move(assets)), ""};
}

// Reads and opens the bundle at `path`, looking package addresses up in `package` (none: not
// found). Safe on any thread: it touches nothing but the file and the package, whose reads lock.
Opened Open(const std::string& path, const Package* package) {
  std::vector<uint8_t> bytes;
  if (path.starts_with(kPackageAddressPrefix)) {
    std::optional<std::vector<uint8_t>> entry = package != nullptr ? package->ReadAddress(path) : std::nullopt;
    if (!entry) return {nullptr, "not found in the package"};
    bytes = std::move(*entry);
  } else if (FileResult read = FileSystem::ReadAll(path, bytes); !read) {
    return {nullptr, read.error};
  }
  return OpenArchive(path, bytes);
}

}  // namespace

void TextAsset::Release() {
  m_loaded = false;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // Spans and views taken earlier dangle from here on.
  std::vector<uint8_t>().swap(m_bytes);
}

struct AssetBundleCreateRequest::State {
  std::string path;
  int64_t requestFrame = 0;
  bool done = false;
  std::shared_ptr<AssetBundle> bundle;
  std::string error;
  bool damaged = false;
  Opened opened;  // the reading's result, written by it alone until it has ended
  bool reading = false;
  BackgroundJob read;  // last: destroyed first, so that it ends before what it writes goes
};

// The reading writes only `state.opened`, from the path and the package it is given here.
void AssetBundleCreateRequest::StartReading(State& state) {
  state.reading = true;
  Engine* engine = Engine::TryGet();
  const Package* package = engine != nullptr ? &engine->package() : nullptr;
  state.read = BackgroundJob::Start([&state, package] {
    try {
      state.opened = Open(state.path, package);
    } catch (const std::exception& e) {  // out of memory for a large entry
      state.opened = {nullptr, e.what()};
    }
  });
}

AssetBundleCreateRequest AssetBundle::LoadFromFileAsync(std::string path) {
  AssetBundleCreateRequest request;
  request.m_state = std::make_shared<AssetBundleCreateRequest::State>();
  request.m_state->path = std::move(path);
  Engine& engine = Engine::Get();
  request.m_state->requestFrame = engine.clock().frameCount();
  // With the real clock the reading overlaps the rest of this frame; on the virtual clock it
  // waits for the first poll of a later frame, which sees the file as it is then.
  if (!engine.clock().isVirtual()) AssetBundleCreateRequest::StartReading(*request.m_state);
  return request;
}

std::vector<std::shared_ptr<TextAsset>> AssetBundle::LoadAllAssets() const { return m_assets; }

void AssetBundle::UnloadAsset(TextAsset& asset) {
  auto it = std::find_if(m_assets.begin(), m_assets.end(), [&asset](const auto& a) { return a.get() == &asset; });
  if (it == m_assets.end()) return;
  // Must come before the erase, which may drop the last reference and destroy `asset`.
  asset.Release();
  m_assets.erase(it);
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  if (unloadAllLoadedObjects) {
    for (auto& asset : m_assets) asset->Release();
  }
  m_assets.clear();
  m_loaded = false;
}

void AssetBundleCreateRequest::CompleteIfDue() const {
  if (!m_state || m_state->done) return;
  Engine* engine = Engine::TryGet();
  if (engine != nullptr && engine->clock().frameCount() <= m_state->requestFrame) return;
  if (!m_state->reading) StartReading(*m_state);
  if (!m_state->read.isDone()) return;
  Opened opened = std::move(m_state->opened);
  m_state->done = true;
  m_state->bundle = std::move(opened.bundle);
  if (!m_state->bundle) m_state->error = "cannot load asset bundle " + m_state->path + ": " + opened.error;
  m_state->damaged = opened.damaged;
}

bool AssetBundleCreateRequest::isDone() const {
  CompleteIfDue();
  return m_state && m_state->done;
}

AssetBundle* AssetBundleCreateRequest::assetBundle() const {
  CompleteIfDue();
  return m_state ? m_state->bundle.get() : nullptr;
}

const std::string& AssetBundleCreateRequest::error() const {
  static const std::string kNone;
  CompleteIfDue();
  return m_state ? m_state->error : kNone;
}

bool AssetBundleCreateRequest::isDamaged() const {
  CompleteIfDue();
  return m_state && m_state->damaged;
}

const std::string& AssetBundleCreateRequest::path() const {
  static const std::string kNone;
  return m_state ? m_state->path : kNone;
}

}  // namespace tevo::engine
