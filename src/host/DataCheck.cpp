/*
 * Sorts the numerically named files of a download folder into good, bad and stale, and deletes the
 * bad ones. `CheckData` first seeds a `Reference` with the names of the package's own list, then
 * has a `Checker` add the release's names and, when a manifest is had, their digests. The file
 * loop runs after that reference is complete, so a failure to establish it returns before anything
 * is deleted. Network access goes through one replaceable `DataCheckFetch`, and failure reasons
 * travel back in `why` strings until a caller prints them. The summary is shared by reference:
 * `Checker` sets its flags, the loop its counts.
 */
#include "host/DataCheck.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/BuildSettings.h"
#include "engine/CodeImage.h"
#include "engine/FileSystem.h"
#include "engine/Package.h"
#include "engine/Text.h"
#include "engine/http/HttpClient.h"
#include "update/FileListCopy.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo::host {
namespace {

constexpr const char* kPlatformFolder = "android/";  // the CDN tree's folder of this platform
constexpr uint64_t kMaxVersionBytes = 64;            // the version file is 16 bytes
// `CurlFetch` waits without a deadline of its own, so the limits handed to the transfer are what
// it relies on to end a slow request.
constexpr int kFetchTimeoutSeconds = 60;
constexpr int kFetchStallSeconds = 15;

// One GET on the engine's HTTP backend, waited for: the check is a command-line run of its own,
// with no frame loop to poll from. The backend (and its network thread) is made at the first
// request; a check against the kept list copy makes none.
DataCheckFetch CurlFetch(const std::string& caBundle, bool http2PriorKnowledge) {
  // The doubled pointer is needed because `std::function` copies its callable and a `unique_ptr`
  // captured directly could not be copied. Every copy of the returned function shares this one
  // slot, so the backend made by the first request serves the later ones.
  auto backend = std::make_shared<std::unique_ptr<engine::HttpBackend>>();
  return [backend, caBundle, http2PriorKnowledge](const std::string& url, uint64_t maxBytes,
                                                  std::vector<uint8_t>& body, std::string& error) {
    if (!*backend) *backend = engine::CreateCurlHttpBackend(caBundle);
    auto transfer = std::make_shared<engine::HttpTransfer>();
    transfer->url = url;
    transfer->http2PriorKnowledge = http2PriorKnowledge;  // the CDN as the downloads speak to it
    transfer->headers = {{"Cache-Control", "no-cache"}};
    transfer->timeoutSeconds = kFetchTimeoutSeconds;
    transfer->stallSeconds = kFetchStallSeconds;
    transfer->maxBodyBytes = maxBytes;
    (*backend)->Start(transfer);
    // A tool's wait, not the layer's: the backend signals nothing but its flag.
    while (!transfer->done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // `error` and `body` are read after the acquire load has seen `done`, not before, since until
    // then the transfer belongs to the backend.
    if (!transfer->error.empty()) {
      error = transfer->error;
      return false;
    }
    body = std::move(transfer->body);
    return true;
  };
}

// What the stored files are checked against.
struct Reference {
  std::unordered_set<int64_t> names;                               // every current stored name
  std::unordered_map<int64_t, ReleaseManifest::Digest> sha256;     // the names the manifest vouches for
  std::string what;                                                // how the summary names it
};

// Finds what the stored files are to be compared with, going from the strongest source to the
// weakest. It lives for one `CheckData` call and keeps references to that call's printer and
// summary, so both must outlive it.
class Checker {
 public:
  // The address and key are copied out of `settings` here, so overrides have to be applied before
  // construction; later changes to the settings have no effect.
  Checker(std::string folder, const engine::BuildSettings& settings, DataCheckFetch fetch,
          const std::function<void(const std::string&)>& print, DataCheckSummary& summary)
      : m_folder(std::move(folder)),
        m_cdn(settings.Get("devCdnUrl")),
        m_key(settings.Get("codeSigningPublicKey")),
        m_fetch(std::move(fetch)),
        m_print(print),
        m_summary(summary) {}

  // Fills `reference` with the release's names (and digests); false when there is nothing to
  // check against, after saying why.
  bool FindRelease(Reference& reference) {
    // The copy is read even when a key is set: its version picks the manifest to ask for, and its
    // names are the fallback if that manifest cannot be had.
    const std::optional<int32_t> copyVersion = FileListCopy::NewestIn(m_folder);
    std::optional<std::vector<int64_t>> copy;
    if (copyVersion) {
      const std::string path = m_folder + FileListCopy::Name(*copyVersion);
      std::vector<uint8_t> bytes;
      std::vector<int64_t> names;
      std::string error;
      if (const engine::FileResult read = engine::FileSystem::ReadAll(path, bytes); !read) {
        m_print("tevo-launcher: the copy of the CDN file list " + path + " cannot be read: " + read.error);
      } else if (!FileListCopy::ReadNames(bytes, names, error)) {
        m_print("tevo-launcher: the copy of the CDN file list " + path + " cannot be read: " + error);
      } else {
        copy = std::move(names);
        m_summary.listed = true;
      }
    }
    if (!m_key.empty()) {
      // A copy that exists but could not be read does not count, so its version is withheld and
      // the CDN's current version is used instead. When this call fails, `reference` is as it was
      // before, which lets the list steps below fill it without mixing sources.
      if (FindManifest(copy ? copyVersion : std::nullopt, reference)) return true;
      m_print("tevo-launcher: the files cannot be checked by their SHA-256; checking them by the file list");
    }
    if (copy) {
      reference.names.insert(copy->begin(), copy->end());
      reference.what = "the copy of the CDN file list " + FileListCopy::Name(*copyVersion);
      return true;
    }
    m_print("tevo-launcher: no copy of a CDN file list in " + m_folder + "; asking the CDN for its list");
    std::string why;
    const std::optional<int32_t> version = CdnVersion(why);
    std::vector<uint8_t> bytes;
    std::vector<int64_t> names;
    // The chain stops at its first failure, so `why` holds the reason of the step that failed. The
    // list's file name is the bare version number: version 120 is fetched as "120" under the
    // platform folder.
    if (version && Fetch(std::to_string(*version), static_cast<uint64_t>(ResPackHelper::ms_maxFileListBytes), bytes, why) &&
        FileListCopy::ReadNames(bytes, names, why)) {
      reference.names.insert(names.begin(), names.end());
      reference.what = "the CDN's file list " + std::to_string(*version);
      m_summary.fetched = true;
      return true;
    }
    m_print("tevo-launcher: nothing to check the stored files against: no copy of a CDN file list, and the CDN's "
            "list cannot be had (" + why + ")");
    return false;
  }

 private:
  // The signed manifest of `wanted` (the list copy's version), else of the CDN's current version.
  bool FindManifest(std::optional<int32_t> wanted, Reference& reference) {
    std::string why;
    if (!wanted) {
      wanted = CdnVersion(why);
      if (!wanted) {
        m_print("tevo-launcher: no release manifest: " + why);
        return false;
      }
    }
    // With a list copy of version 41 and a CDN at 42, manifest 41 is tried first and 42 after it
    // fails. If the CDN still reports 41, no second request for the same manifest is made, and
    // `why` keeps the first failure.
    std::optional<ReleaseManifest> manifest = FetchManifest(*wanted, why);
    if (!manifest) {
      // The CDN may have moved on from the release the copy came from.
      std::string current;
      const std::optional<int32_t> latest = CdnVersion(current);
      if (latest && *latest != *wanted) manifest = FetchManifest(*latest, why);
    }
    if (!manifest) {
      m_print("tevo-launcher: no release manifest: " + why);
      return false;
    }
    // The names join those of the package's list already in the set. Names that only the package
    // has get no digest, so the file loop checks them by length or content.
    for (const ReleaseManifest::File& file : manifest->files) {
      reference.names.insert(file.packedName);
      reference.sha256.emplace(file.packedName, file.sha256);
    }
    reference.what = "the signed manifest of resource version " + std::to_string(manifest->resVersion);
    m_summary.fetched = true;
    m_summary.hashed = true;
    return true;
  }

  std::optional<ReleaseManifest> FetchManifest(int32_t resVersion, std::string& why) {
    std::vector<uint8_t> bytes;
    const std::string name = ReleaseManifest::NameOf(resVersion);
    if (!Fetch(name, static_cast<uint64_t>(ReleaseManifest::MaxBytes()), bytes, why)) return std::nullopt;
    std::optional<ReleaseManifest> manifest = ReleaseManifest::Decode(bytes, m_key, why);
    if (!manifest) {
      why = Address(name) + " refused: " + why;
      return std::nullopt;
    }
    // A signature vouches for the contents, not for the name they were served under, so a validly
    // signed manifest of another release has to be refused here.
    if (manifest->resVersion != resVersion) {
      why = Address(name) + " refused: it is the manifest of resource version " + std::to_string(manifest->resVersion);
      return std::nullopt;
    }
    return manifest;
  }

  std::optional<int32_t> CdnVersion(std::string& why) {
    std::vector<uint8_t> bytes;
    // The changing time value makes the URL differ from earlier requests, so that a cache keyed by
    // the full URL does not answer with an old version.
    const std::string name = "version?time=" + std::to_string(std::time(nullptr));
    if (!Fetch(name, kMaxVersionBytes, bytes, why)) return std::nullopt;
    // `ReadVersionFile` reports bad data by throwing; it is turned into `why` here so that callers
    // can go on to their next source.
    try {
      VersionHelper::VersionData record;
      VersionHelper::ReadVersionFile(bytes, record);
      return record.resVersion;
    } catch (const std::exception& e) {
      why = Address("version") + ": " + e.what();
      return std::nullopt;
    }
  }

  // The parts are joined without a separator, so the configured address must end with its own
  // slash.
  std::string Address(const std::string& name) const { return m_cdn + kPlatformFolder + name; }

  bool Fetch(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& body, std::string& why) {
    if (m_cdn.empty()) {
      why = "no CDN address (the build setting \"devCdnUrl\"; --setting devCdnUrl=URL gives one)";
      return false;
    }
    std::string error;
    if (m_fetch(Address(name), maxBytes, body, error)) return true;
    why = Address(name) + ": " + error;
    return false;
  }

  std::string m_folder;
  std::string m_cdn;
  std::string m_key;
  DataCheckFetch m_fetch;
  // A reference, not a copy: a temporary passed to the constructor would be left dangling.
  const std::function<void(const std::string&)>& m_print;
  DataCheckSummary& m_summary;
};

}  // namespace

int CheckData(const std::filesystem::path& data, const std::filesystem::path& package,
              const std::function<void(const std::string&)>& print, DataCheckSummary* out,
              const DataCheckOptions& options) {
  DataCheckSummary summary;
  Reference reference;
  engine::BuildSettings settings;
  try {
    const auto opened = engine::Package::Open(package);
    if (const auto text = opened->Read("settings.json")) {
      settings = engine::BuildSettings::FromText(std::string(text->begin(), text->end()), "settings.json");
    }
    // Applied after the package's settings, so that the caller's values take precedence, and
    // before `contentCrc`, the fetcher and the `Checker` read them.
    for (const auto& [key, value] : options.settings) settings.Set(key, value);
    const auto version = opened->LoadBuiltinAsset("version");
    if (!version) throw std::runtime_error("the package has no version file");
    VersionHelper::VersionData record;
    VersionHelper::ReadVersionFile(*version, record);
    const auto list = opened->LoadBuiltinAsset(std::to_string(record.resVersion));
    if (!list) throw std::runtime_error("the package has no file list " + std::to_string(record.resVersion));
    std::vector<int64_t> names;
    std::string error;
    if (!FileListCopy::ReadNames(*list, names, error)) throw std::runtime_error("the package's list: " + error);
    reference.names.insert(names.begin(), names.end());
  } catch (const std::exception& e) {
    print("tevo-launcher: cannot check against the package " + package.string() + ": " + e.what());
    return kDataUnreadable;
  }
  const bool contentCrc = settings.Get("contentCrc") == "1";

  // The trailing slash matters, because file names are appended to this string directly, here and
  // in `Checker`.
  const std::string folder = (data / "tevo" / "android").string() + "/";
  std::vector<std::string> stored;
  // The names are collected before any file is touched, so deletions do not happen while the
  // folder is being listed.
  if (const engine::FileResult listed = engine::FileSystem::ForEachFileName(
          folder, [&stored](std::string_view name) { stored.emplace_back(name); });
      !listed) {
    print("tevo-launcher: " + listed.error);
    return kDataUnreadable;
  }
  DataCheckFetch fetch = options.fetch ? options.fetch
                                       : CurlFetch(settings.Get("caBundle"), settings.Get("cdnHttp2PriorKnowledge") == "1");
  Checker checker(folder, settings, std::move(fetch), print, summary);
  if (!checker.FindRelease(reference)) return kDataUnreadable;
  print("tevo-launcher: checking " + folder + " against " + reference.what);

  std::vector<uint8_t> bytes;
  for (const std::string& name : stored) {
    const std::optional<int64_t> packed = engine::ParseWhole<int64_t>(name);
    if (!packed) continue;  // copies of lists, temporary files and other people's files
    const std::string path = folder + name;
    // The length first, so that no file far longer than its name says is read into memory.
    const auto size = static_cast<int64_t>(engine::FileSystem::SizeOf(path));
    // Stale files are counted and left in place, and they do not affect the exit status.
    if (!reference.names.contains(*packed)) {
      ++summary.stale;
      summary.staleBytes += size;
      continue;
    }
    bool read = true;
    // The expected length comes from the packed name itself. If the name says 1000 bytes and the
    // file has 400, it is bad without being read, and 400 is added to `badBytes`.
    bool whole = size == ResPackHelper::GetResSize(*packed);
    if (whole) {
      read = static_cast<bool>(engine::FileSystem::ReadAll(path, bytes));
      // The length is compared again after reading, since the file may have changed since its size
      // was taken.
      if (!read || static_cast<int64_t>(bytes.size()) != size) {
        whole = false;
      } else if (const auto digest = reference.sha256.find(*packed); digest != reference.sha256.end()) {
        // A digest takes precedence over the CRC. A name without one is checked by CRC when
        // `contentCrc` is on; otherwise the matching length is enough.
        whole = engine::Sha256(bytes) == digest->second;
      } else if (contentCrc) {
        whole = ResUpdateHelper::IsContentOf(bytes, *packed);
      }
    }
    if (whole) {
      ++summary.good;
      summary.goodBytes += size;
      continue;
    }
    ++summary.bad;
    summary.badBytes += size;
    const engine::FileResult removed = engine::FileSystem::Delete(path);
    print("tevo-launcher: bad " + name + " (" + std::to_string(size) + " bytes" + (read ? "" : ", unreadable") +
          "): " + (removed ? "removed; the next launch downloads it again" : removed.error));
  }
  const std::string checked = summary.hashed ? ", SHA-256 checked" : contentCrc ? ", contents checked" : ", sizes checked";
  print("tevo-launcher: good " + std::to_string(summary.good) + " (" + std::to_string(summary.goodBytes) +
        " bytes), bad " + std::to_string(summary.bad) + " (" + std::to_string(summary.badBytes) +
        " bytes, removed), stale " + std::to_string(summary.stale) + " (" + std::to_string(summary.staleBytes) +
        " bytes)" + checked);
  // Reached on completed checks alone: the early `kDataUnreadable` returns leave the caller's
  // summary untouched.
  if (out != nullptr) *out = summary;
  return summary.bad > 0 ? kDataRepaired : kDataSound;
}

}  // namespace tevo::host
