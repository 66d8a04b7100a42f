#include "tevo-pack/ReleaseBuilder.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "boot/LayerComponents.h"
#include "config/Crc.h"
#include "engine/BoundedJson.h"
#include "engine/BuildSettings.h"
#include "engine/CodeImage.h"
#include "engine/Crc32.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/PathSafety.h"
#include "engine/Text.h"
#include "engine/SceneFile.h"
#include "engine/PublisherNativeSdk.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackError.h"
#include "tevo-pack/PackFiles.h"
#include "tevo-pack/ReleaseIndex.h"
#include "tevo-pack/ZipWriter.h"
#include "update/PackageCheck.h"
#include "update/ReleaseManifest.h"
#include "update/ReleasePatches.h"
#include "engine/BinaryPatch.h"

namespace tevo::pack {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSizeLimit = uint64_t{kMaxResSize} + 1;  // 64 MiB: the first size that does not fit

// The files and folders a build adds to the output folder until it publishes the release's version
// record. Unless `Keep` is called they are taken back, files first and then the folders deepest
// first, so that a build that stops half-way leaves the output folder as it found it. Files that
// were there already stay: a stored file is only ever replaced by the same bytes, and the rest are
// replaced atomically.
class Additions {
 public:
  Additions() = default;
  Additions(const Additions&) = delete;
  Additions& operator=(const Additions&) = delete;
  ~Additions() {
    if (!m_kept) Undo();
  }

  void Write(const fs::path& file, std::span<const uint8_t> bytes) {
    std::vector<fs::path> missing;  // deepest first
    for (fs::path folder = file.parent_path(); !folder.empty() && !engine::FileSystem::Exists(folder);
         folder = folder.parent_path()) {
      missing.push_back(folder);
    }
    m_folders.insert(m_folders.end(), missing.rbegin(), missing.rend());
    // Recorded before the write: a rename that went through before a later step failed still
    // leaves the file.
    if (!engine::FileSystem::Exists(file)) m_files.push_back(file);
    WriteBytes(file, bytes);
  }

  void Keep() { m_kept = true; }

 private:
  void Undo() const {
    for (const auto& file : m_files) engine::FileSystem::Delete(file);
    for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder) {
      std::error_code ec;
      fs::remove(*folder, ec);  // only while empty: nothing but this build's files was in it
    }
  }

  std::vector<fs::path> m_files;
  std::vector<fs::path> m_folders;  // in the order they were created, parents before children
  bool m_kept = false;
};

constexpr const char* kContentCrcSetting = "contentCrc";
constexpr const char* kFastLaneSetting = "downloadFastLane";
constexpr const char* kBackgroundVerifySetting = "backgroundVerify";
constexpr const char* kDeltaUpdatesSetting = "deltaUpdates";
// A patch is published only when it saves clearly more than it costs: a player who fails to
// apply one downloads the whole file after it.
constexpr uint64_t kPatchPercentLimit = 60;

std::string HexOf(std::span<const uint8_t> bytes) {
  std::string hex(2 * bytes.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

// The CRC-32 of a whole file, the engine's one of content: the same values as the layer's name
// CRC (`Crc::Compute`), computed many bytes at a time.
uint32_t Crc32(std::span<const uint8_t> bytes) { return engine::Crc32(0, bytes.data(), bytes.size()); }

// The content hash of a packed name. The layer reads the packed name 0 as "no such file", and an
// empty file of type 0 would get exactly that (its CRC-32 is 0), so that one hash becomes 1.
uint32_t ContentHash(std::span<const uint8_t> bytes) {
  const uint32_t crc = Crc32(bytes);
  return crc != 0 ? crc : 1;
}

std::vector<FileListEntry> ListOf(const std::vector<ContentFile>& files, bool packageOnly) {
  std::vector<FileListEntry> entries;
  for (const auto& f : files) {
    if (!packageOnly || f.inPackage) entries.push_back({f.key, f.packedName});
  }
  return entries;
}

// How a file is named in messages.
std::string Describe(const ContentFile& file) {
  if (file.bundle) return "bundle \"" + file.name + "\" (signed from " + file.source.string() + ")";
  return file.source.string();
}

// Where the symbolic link `link` finally leads, every link on the way resolved. A target that does
// not exist (yet) is resolved as far as its path exists.
fs::path LinkTarget(const fs::path& link) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on links followed in one path
  fs::path at = link;
  std::error_code ec;
  for (int followed = 0; followed < kMaxLinks; ++followed) {
    fs::path resolved = fs::canonical(at, ec);
    if (!ec) return resolved;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(at, ec);
  return ec ? at : resolved;
}

// Hidden files and folders, as file managers and version control make them: a part starting with '.'.
bool IsHidden(const fs::path& relative) {
  for (const auto& part : relative) {
    const std::string text = part.string();
    if (text.size() > 1 && text.front() == '.' && text != "..") return true;
  }
  return false;
}

std::string FileTypeName(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::not_found: return "a symbolic link to nothing";
    default: return "a special file";
  }
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The names a comma-separated build setting lists, lower-cased as the layer looks them up.
std::vector<std::string> SettingNames(const std::string& list) {
  std::vector<std::string> names;
  for (const std::string_view name : engine::SplitByComma(list)) names.push_back(ToLowerAscii(name));
  return names;
}

std::string Version(const VersionRecord& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.svn) + ", resource version " +
         std::to_string(v.resVersion);
}

}  // namespace

ReleaseBuilder::ReleaseBuilder(PackConfig config, fs::path content, fs::path out,
                               std::optional<fs::path> signingKey, Progress progress)
    : m_config(std::move(config)),
      m_content(std::move(content)),
      m_out(std::move(out)),
      m_signingKeyFile(std::move(signingKey)),
      m_progress(std::move(progress)),
      m_warn(m_progress) {}

void ReleaseBuilder::SetWarnings(Progress warn, bool strict) {
  m_warn = std::move(warn);
  m_strict = strict;
}

ReleaseSummary ReleaseBuilder::Build() {
  ReadSigningKey();
  if (!m_patchFrom.empty() && !m_signingKey) {
    throw PackError("--patch-from needs --signing-key: a device checks a patch's result against the signed manifest");
  }
  m_progress("reading content " + m_content.string());
  ListContent();
  CheckKeyStaysOut();
  CheckLinksStayInside();
  CheckNoSpecialFiles();
  ReadContent();
  MakeBundles();
  CheckPatternsMatch();
  CheckNames();
  CheckPackedNames();
  ReadPackageTexts();
  // A package the launcher would refuse is not built: the same check, the same words.
  if (const auto fault = CheckPackage(
          engine::BuildSettings::FromText(std::string(m_settings.begin(), m_settings.end()), m_config.settings.string()),
          [this](std::string_view name) -> std::optional<std::vector<uint8_t>> {
            if (name == "version") return EncodeVersion(m_config.packageVersion);
            if (name == std::to_string(m_config.packageVersion.resVersion)) return EncodeFileList(ListOf(m_files, true));
            return std::nullopt;
          })) {
    throw PackError(m_config.settings.string() + ": " + *fault);
  }
  CheckWarnings();
  CheckOutputVersion();

  ReleaseSummary summary;
  for (const auto& f : m_files) {
    summary.files++;
    summary.bytes += f.size;
    if (f.inPackage) {
      summary.packageFiles++;
      summary.packageBytes += f.size;
    }
  }
  m_progress("read " + std::to_string(summary.files) + " files, " + std::to_string(summary.bytes) + " bytes");

  m_progress("writing the CDN tree " + (m_out / "cdn").string() + " (" + Version(m_config.version) + ")");
  WriteCdn();
  m_progress("writing the package " + (m_out / "package.zip").string() + " (" + Version(m_config.packageVersion) + ")");
  WritePackage();
  WriteIndex();
  m_progress("release built: " + std::to_string(summary.files) + " files, " + std::to_string(summary.bytes) +
             " bytes; " + std::to_string(summary.packageFiles) + " files, " + std::to_string(summary.packageBytes) +
             " bytes packed into the package");
  return summary;
}

void ReleaseBuilder::ReadSigningKey() {
  if (!m_signingKeyFile) {
    if (!m_config.bundles.empty()) {
      throw PackError("the config has " + std::to_string(m_config.bundles.size()) +
                      " bundles to sign: give the secret key with --signing-key FILE ('tevo-pack keygen' makes one)");
    }
    return;
  }
  const fs::path& file = *m_signingKeyFile;
  // Checked before the key is read: a key in either folder is a step away from being published.
  if (engine::IsInsideFolder(file, m_content)) {
    throw PackError("the signing key " + file.string() + " is inside the content folder " + m_content.string() +
                    ", which is published; keep it elsewhere");
  }
  if (engine::IsInsideFolder(file, m_out)) {
    throw PackError("the signing key " + file.string() + " is inside the output folder " + m_out.string() +
                    ", which is published; keep it elsewhere");
  }
  m_signingKey = SigningKey::Load(file);
  m_progress("signing with " + file.string() + " (public key " + m_signingKey->publicKeyHex + ")");
}

void ReleaseBuilder::CheckKeyStaysOut() const {
  if (!m_signingKey) return;
  auto refuse = [&](const fs::path& input, const char* what) {
    if (SameFile(input, m_signingKey->file)) {
      throw PackError(std::string(what) + " " + input.string() + " is the signing key " +
                      m_signingKey->file.string() + "; the secret key never goes into a release");
    }
  };
  for (const auto& file : m_files) refuse(file.source, "the content file");
  for (const auto& link : m_linksOutside) refuse(link, "the content file");
  for (const auto& bundle : m_config.bundles) refuse(bundle.source, "the bundle source");
  refuse(m_config.scene, "the scene");
  refuse(m_config.settings, "the settings");
  if (m_config.sdk) refuse(*m_config.sdk, "the SDK configuration");
}

void ReleaseBuilder::CheckLinksStayInside() const {
  if (m_linksOutside.empty()) return;
  std::vector<fs::path> links = m_linksOutside;
  std::sort(links.begin(), links.end());
  std::string message;
  for (const auto& link : links) {
    if (!message.empty()) message += "\n";
    message += link.string() + " is a symbolic link to " + LinkTarget(link).string() +
               ", outside the content folder " + m_content.string();
  }
  throw PackError(message + "; a release holds only what lies in the content folder: copy the file in, or remove the link");
}

void ReleaseBuilder::CheckHoldsNoKey(const fs::path& file, std::span<const uint8_t> bytes) const {
  if (m_signingKey && m_signingKey->AppearsIn(bytes)) {
    throw PackError(file.string() + " holds a copy of the secret signing key " + m_signingKey->file.string() +
                    "; the secret key never goes into a release");
  }
}

void ReleaseBuilder::ListContent() {
  std::error_code ec;
  if (!fs::is_directory(m_content, ec)) throw PackError("content folder " + m_content.string() + " is not a folder");
  // A release written into its own content would be read back as content by the next build.
  if (engine::IsInsideFolder(m_out, m_content)) {
    throw PackError("the output folder " + m_out.string() + " is inside the content folder " + m_content.string());
  }
  // Linked folders are not descended into: what a link inside leads to is listed under its own path.
  for (fs::recursive_directory_iterator it(m_content, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path relative = it->path().lexically_relative(m_content);
    const std::string name = ToLowerAscii(relative.generic_string());
    const bool link = it->is_symlink(ec);
    const fs::file_type type = it->status(ec).type();  // links followed
    ec.clear();
    if (type == fs::file_type::directory && !link) continue;
    m_listedNames.push_back(name);
    if (m_config.Excludes(name)) {
      m_leftOut++;
      continue;
    }
    if (IsHidden(relative) && !m_config.Includes(name)) {
      m_hiddenLeftOut++;
      continue;
    }
    if (link && !engine::IsInsideFolder(LinkTarget(it->path()), m_content)) {
      m_linksOutside.push_back(it->path());
      continue;
    }
    if (type == fs::file_type::directory) continue;  // a linked folder inside: listed under its own path
    if (type != fs::file_type::regular) {
      m_specialFiles.emplace_back(it->path(), type);
      continue;
    }
    ContentFile file;
    file.source = it->path();
    file.name = name;
    const uintmax_t size = it->file_size(ec);
    if (ec) break;
    if (size >= kSizeLimit) {
      throw PackError(file.source.string() + " is " + std::to_string(size) +
                      " bytes; a resource file must be smaller than 64 MiB (67,108,864 bytes)");
    }
    file.size = static_cast<uint32_t>(size);
    m_files.push_back(std::move(file));
  }
  if (ec) throw PackError("cannot read the content folder " + m_content.string() + ": " + ec.message());
  std::sort(m_files.begin(), m_files.end(), [](const ContentFile& a, const ContentFile& b) {
    return a.name != b.name ? a.name < b.name : a.source < b.source;
  });
  if (m_leftOut > 0) m_progress("left out " + std::to_string(m_leftOut) + " files that \"exclude\" names");
  if (m_hiddenLeftOut > 0) {
    m_progress("left out " + std::to_string(m_hiddenLeftOut) +
               " hidden files (a part of the path starts with '.'; \"include\" keeps them)");
  }
}

void ReleaseBuilder::CheckNoSpecialFiles() const {
  if (m_specialFiles.empty()) return;
  auto specials = m_specialFiles;
  std::sort(specials.begin(), specials.end());
  std::string message;
  for (const auto& [path, type] : specials) {
    if (!message.empty()) message += "\n";
    message += path.string() + " is " + FileTypeName(type);
  }
  throw PackError(message + "; a release holds only regular files: remove it, or leave it out with \"exclude\"");
}

void ReleaseBuilder::Warn(const std::string& text) {
  m_warnings.push_back(text);
  m_warn(text);
}

void ReleaseBuilder::CheckPatternsMatch() {
  auto check = [&](const NamePattern& pattern, const char* field, const std::vector<std::string>& names) {
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return pattern.Matches(n); })) {
      Warn("the pattern \"" + pattern.text() + "\" in \"" + field + "\" matches no file");
    }
  };
  std::vector<std::string> released;
  for (const auto& f : m_files) released.push_back(f.name);
  for (const auto& rule : m_config.types) check(rule.pattern, "types", released);
  for (const auto& pattern : m_config.package) check(pattern, "package", released);
  for (const auto& pattern : m_config.exclude) check(pattern, "exclude", m_listedNames);
  for (const auto& pattern : m_config.include) check(pattern, "include", m_listedNames);
}

void ReleaseBuilder::CheckWarnings() const {
  if (m_strict && !m_warnings.empty()) {
    throw PackError(std::to_string(m_warnings.size()) + (m_warnings.size() == 1 ? " warning" : " warnings") +
                    ", and --strict makes warnings errors; nothing was written");
  }
}

void ReleaseBuilder::ReadContent() {
  for (auto& file : m_files) {
    const auto bytes = ReadBytes(file.source);
    if (bytes.size() != file.size) throw PackError(file.source.string() + " changed while it was read");
    CheckHoldsNoKey(file.source, bytes);
    file.hash = ContentHash(bytes);
    file.type = m_config.TypeOf(file.name);
    file.key = Crc::GetCrc(file.name);
    file.packedName = MakePackedName(file.type, file.size, file.hash);
    file.inPackage = m_config.ShipsInPackage(file.name);
  }
}

void ReleaseBuilder::MakeBundles() {
  for (const auto& spec : m_config.bundles) {
    ContentFile file;
    file.name = ToLowerAscii(spec.name);
    file.source = spec.source;
    // A game module is built apart from the release (often forgotten on a first build): say how.
    std::error_code missing;
    if (spec.kind == engine::ImageKind::Module && !std::filesystem::exists(spec.source, missing)) {
      const std::filesystem::path folder = spec.source.parent_path();
      const std::filesystem::path project = folder.filename() == "build" ? folder.parent_path() : folder;
      throw PackError("the game module " + spec.source.string() + " of bundle \"" + spec.name +
                      "\" is not there: build it first (for the starter project: cmake -S " + project.string() +
                      " -B " + folder.string() + " -DTEVO_SOURCE_DIR=... -DTEVO_BUILD_DIR=... && cmake --build " +
                      folder.string() + "), or correct its \"source\" in the release config");
    }
    const auto payload = ReadBytes(spec.source);
    CheckHoldsNoKey(spec.source, payload);
    ZipWriter zip;
    // Named for its bundle and its content only, so that it is refused in any other bundle's place
    // and comes out byte for byte the same in every release that does not change it: players
    // download a code bundle again only when its code changed. The release manifest binds it to
    // this release.
    zip.Add(file.name, engine::SignImage(payload, spec.kind, file.name, m_signingKey->secretKeyHex));
    auto bundle = std::make_shared<const std::vector<uint8_t>>(zip.ToBytes("bundle \"" + file.name + "\""));
    if (bundle->size() >= kSizeLimit) {
      throw PackError(Describe(file) + " is " + std::to_string(bundle->size()) +
                      " bytes; a resource file must be smaller than 64 MiB (67,108,864 bytes)");
    }
    file.size = static_cast<uint32_t>(bundle->size());
    file.hash = ContentHash(*bundle);
    file.bundle = std::move(bundle);
    file.type = m_config.TypeOf(file.name);
    file.key = Crc::GetCrc(file.name);
    file.packedName = MakePackedName(file.type, file.size, file.hash);
    file.inPackage = m_config.ShipsInPackage(file.name);
    m_progress(std::string("signed ") + BundleKindName(spec.kind) + " bundle " + file.name + ": " +
               std::to_string(payload.size()) + " bytes from " + spec.source.string() + ", a bundle of " +
               std::to_string(file.size) + " bytes" + (file.inPackage ? ", shipped in the package" : ""));
    m_files.push_back(std::move(file));
  }
  std::sort(m_files.begin(), m_files.end(), [](const ContentFile& a, const ContentFile& b) {
    return a.name != b.name ? a.name < b.name : a.source < b.source;
  });
}

std::vector<uint8_t> ReleaseBuilder::BytesOf(const ContentFile& file) {
  if (file.bundle) return *file.bundle;
  return ReadBytes(file.source);
}

void ReleaseBuilder::CheckNames() const {
  std::unordered_map<int32_t, const ContentFile*> byKey;
  for (const auto& file : m_files) {
    auto [it, added] = byKey.emplace(file.key, &file);
    if (added) continue;
    const ContentFile& other = *it->second;
    if (other.name == file.name) {
      throw PackError(Describe(other) + " and " + Describe(file) +
                      " differ only by case: both are named \"" + file.name + "\"; rename one of them");
    }
    throw PackError(Describe(other) + " and " + Describe(file) + " have names with the same key " +
                    std::to_string(file.key) + " (CRC-32 of \"" + other.name + "\" and \"" + file.name +
                    "\"); rename one of them");
  }
}

void ReleaseBuilder::CheckPackedNames() const {
  // Same packed name means same type, size and content hash; the same content is fine (one stored
  // file serves both names), different content would make one of the two files unreachable.
  std::unordered_map<int64_t, const ContentFile*> byName;
  for (const auto& file : m_files) {
    auto [it, added] = byName.emplace(file.packedName, &file);
    if (added) continue;
    const ContentFile& other = *it->second;
    if (BytesOf(other) == BytesOf(file)) continue;
    throw PackError(Describe(other) + " and " + Describe(file) +
                    " have different contents but the same packed name " + StoredName(file.packedName) +
                    " (same type, size and content hash); change one of them");
  }
}

void ReleaseBuilder::ReadPackageTexts() {
  m_scene = ReadBytes(m_config.scene);
  CheckHoldsNoKey(m_config.scene, m_scene);
  const std::string_view sceneText(reinterpret_cast<const char*>(m_scene.data()), m_scene.size());
  nlohmann::json scene;
  try {
    scene = engine::BoundedJson::Parse<nlohmann::json>(sceneText);
  } catch (const engine::BoundedJson::Error& e) {
    throw PackError(m_config.scene.string() + ": not valid JSON: " + e.what());
  }
  if (!scene.is_object()) throw PackError(m_config.scene.string() + ": the scene must be a JSON object");
  // Every component type the scene names must be one the engine or the layer registers: the
  // launcher stops on a type it does not know, on every device. (The game module's own types come
  // later, when the game state attaches them; a scene cannot name them.)
  static const bool registered = [] {
    engine::RegisterEngineComponents();
    RegisterLayerComponents();
    return true;
  }();
  (void)registered;
  std::vector<std::string> unknown;
  std::vector<std::string> missingSprites;
  // A sprite is drawn from the package (an entry, or the logical name of a file shipped in it); a
  // missing one shows as a plain square on every device. A file of the release that stays on the
  // CDN is not there at the first frame either.
  const auto checkSprite = [&](const nlohmann::json& component, const std::string& at) {
    const auto settings = component.find("settings");
    if (settings == component.end() || !settings->is_object()) return;
    const auto sprite = settings->find("sprite");
    if (sprite == settings->end() || !sprite->is_string() || sprite->get<std::string>().empty()) return;
    const std::string name = sprite->get<std::string>();
    const std::string lower = engine::ToLowerAscii(name);
    const auto file = std::find_if(m_files.begin(), m_files.end(), [&](const ContentFile& f) { return f.name == lower; });
    if (file != m_files.end() && file->inPackage) return;
    const std::string why = at + " names the sprite \"" + name + "\", which " +
                            (file != m_files.end() ? "the release has but does not ship in the package (add it to \"package\")"
                                                   : "is not in the content folder");
    const auto optional = settings->find("spriteOptional");
    if (optional != settings->end() && optional->is_boolean() && optional->get<bool>()) {
      Warn(m_config.scene.string() + ": " + why + "; it is drawn as its plain colour (\"spriteOptional\")");
    } else {
      missingSprites.push_back(why);
    }
  };
  std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& objects,
                                                                          const std::string& place) {
    if (!objects.is_array()) return;
    for (size_t i = 0; i < objects.size(); ++i) {
      const auto& object = objects[i];
      if (!object.is_object()) continue;
      const std::string at = place + "[" + std::to_string(i) + "]";
      if (auto components = object.find("components"); components != object.end() && components->is_array()) {
        for (size_t j = 0; j < components->size(); ++j) {
          const auto& c = (*components)[j];
          auto type = c.is_object() ? c.find("type") : c.end();
          if (type != c.end() && type->is_string() &&
              !engine::ComponentRegistry::Global().Has(type->get<std::string>())) {
            unknown.push_back(at + ".components[" + std::to_string(j) + "] \"" + type->get<std::string>() + "\"");
          }
          if (type != c.end() && type->is_string() && type->get<std::string>() == "Image") {
            checkSprite(c, at + ".components[" + std::to_string(j) + "]");
          }
        }
      }
      if (auto children = object.find("children"); children != object.end()) walk(*children, at + ".children");
    }
  };
  if (auto objects = scene.find("objects"); objects != scene.end()) walk(*objects, "objects");
  if (!unknown.empty()) {
    std::string list;
    for (const auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
    throw PackError(m_config.scene.string() + ": component types that no part of the engine or the layer registers: " +
                    list);
  }
  if (!missingSprites.empty()) {
    std::string list;
    for (const auto& m : missingSprites) list += (list.empty() ? "" : "; ") + m;
    throw PackError(m_config.scene.string() + ": " + list +
                    " (ship the file in the package, or mark the Image \"spriteOptional\": true)");
  }
  if (m_config.sdk) {
    // A configuration the stand-in cannot read would only fail when the launcher starts.
    m_sdk = ReadBytes(*m_config.sdk);
    CheckHoldsNoKey(*m_config.sdk, *m_sdk);
    try {
      engine::PublisherNativeSdkConfig::Parse(std::string_view(reinterpret_cast<const char*>(m_sdk->data()), m_sdk->size()));
    } catch (const std::runtime_error& e) {
      throw PackError(m_config.sdk->string() + ": " + e.what());
    }
  }
  m_settings = ReadBytes(m_config.settings);
  CheckHoldsNoKey(m_config.settings, m_settings);
  engine::BuildSettings settings;
  try {
    settings = engine::BuildSettings::FromText(std::string(m_settings.begin(), m_settings.end()),
                                               m_config.settings.string());
  } catch (const std::runtime_error& e) {
    throw PackError(e.what());
  }

  // A bundle the settings name but the release lacks is retried by the game state forever.
  std::vector<std::string> named = SettingNames(settings.Get("codeBundle"));
  for (auto& name : SettingNames(settings.Get("aotAssemblies"))) named.push_back(std::move(name));
  for (const auto& name : named) {
    const bool present = std::any_of(m_files.begin(), m_files.end(), [&](const ContentFile& f) { return f.name == name; });
    if (!present) {
      Warn(m_config.settings.string() + " names the bundle \"" + name + "\", which is not in the release");
    }
  }

  nlohmann::ordered_json doc = engine::BoundedJson::Parse(
      std::string_view(reinterpret_cast<const char*>(m_settings.data()), m_settings.size()));
  // Every packed name this tool makes carries the CRC-32 of its content: the launcher may check
  // each download against it.
  doc[kContentCrcSetting] = "1";
  // Releases download on the fast lane unless their settings turn it off.
  if (!doc.contains(kFastLaneSetting)) doc[kFastLaneSetting] = "1";
  // And check their installed files in the background once the game runs, unless turned off.
  if (!doc.contains(kBackgroundVerifySetting)) doc[kBackgroundVerifySetting] = "1";
  // And fetch a changed file as a patch against the copy the device holds, where the release
  // offers one, unless turned off.
  if (!doc.contains(kDeltaUpdatesSetting)) doc[kDeltaUpdatesSetting] = "1";
  if (m_signingKey) {
    if (settings.Has(kPublicKeySetting) && settings.Get(kPublicKeySetting) != m_signingKey->publicKeyHex) {
      m_progress("the package's " + std::string(kPublicKeySetting) + " is the signing key's, not the one in " +
                 m_config.settings.string());
    }
    doc[kPublicKeySetting] = m_signingKey->publicKeyHex;
  }
  const std::string text = doc.dump(2) + "\n";
  m_settings.assign(text.begin(), text.end());
}

void ReleaseBuilder::CheckOutputVersion() const {
  // A resource version names one release: devices that fetched its list keep it, so a second,
  // different list under the same number would never reach them.
  const fs::path listFile = m_out / "cdn" / "android" / std::to_string(m_config.version.resVersion);
  if (!engine::FileSystem::Exists(listFile)) return;
  std::vector<uint8_t> published;
  if (auto r = engine::FileSystem::ReadAll(listFile, published); !r) throw PackError(r.error);
  if (published != EncodeFileList(ListOf(m_files, false))) {
    throw PackError(listFile.string() + " is resource version " + std::to_string(m_config.version.resVersion) +
                    " with other content; a changed release needs a new \"resVersion\" in " +
                    "the config (nothing was written)");
  }
}

void ReleaseBuilder::WriteIndex() const {
  ReleaseIndex index;
  index.version = m_config.version;
  index.packageVersion = m_config.packageVersion;
  for (const auto& f : m_files) {
    index.files.push_back({f.name, f.key, f.packedName, f.hash, HexOf(m_sha256.at(f.packedName)), f.inPackage});
  }
  const std::string text = index.Encode();
  WriteBytes(m_out / ReleaseIndex::kFileName, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void ReleaseBuilder::WriteCdn() {
  const fs::path android = m_out / "cdn" / "android";
  // Resource files first, the list next and the version record last: a client that sees the new
  // version finds everything it names. Until that record is written nothing is published, and a
  // failure takes back what this build added.
  Additions added;
  std::unordered_set<int64_t> written;  // files of the same content share one stored file
  ReleaseManifest manifest;
  manifest.resVersion = m_config.version.resVersion;
  for (const auto& file : m_files) {
    if (!written.insert(file.packedName).second) continue;
    const auto bytes = BytesOf(file);
    if (bytes.size() != file.size || ContentHash(bytes) != file.hash) {
      throw PackError(Describe(file) + " changed during the build");
    }
    // The bytes that are published are the ones checked, should the file have changed since.
    if (!file.bundle) CheckHoldsNoKey(file.source, bytes);
    added.Write(android / "Resources" / StoredName(file.packedName), bytes);
    manifest.files.push_back({file.packedName, engine::Sha256(bytes)});
    m_sha256[file.packedName] = manifest.files.back().sha256;
  }
  const std::vector<uint8_t> list = EncodeFileList(ListOf(m_files, false));
  std::vector<uint8_t> version = EncodeVersion(m_config.version);
  // The patches go out before the version record that names their list.
  if (!m_patchFrom.empty()) {
    ReleasePatches patches =
        MakePatches([&added](const fs::path& file, std::span<const uint8_t> bytes) { added.Write(file, bytes); });
    const std::vector<uint8_t> patchList = patches.Encode();
    added.Write(android / ReleasePatches::NameOf(m_config.version.resVersion), patchList);
    const std::vector<uint8_t> reference = ReleasePatches::ReferenceTo(patchList);
    version.insert(version.end(), reference.begin(), reference.end());
  }
  // With a signing key the release manifest vouches for every byte published, and goes out
  // before the list and the version record that lead a client to it.
  if (m_signingKey) {
    manifest.fileList = engine::Sha256(list);
    manifest.versionFile = engine::Sha256(version);
    added.Write(android / ReleaseManifest::NameOf(manifest.resVersion), manifest.Encode(m_signingKey->secretKeyHex));
  }
  added.Write(android / std::to_string(m_config.version.resVersion), list);
  added.Write(android / "version", version);
  added.Keep();
  if (m_config.cdnList) {
    std::string text;
    for (const auto& line : *m_config.cdnList) text += line + "\n";
    WriteBytes(m_out / "cdn" / "config" / "android4" / "varnek_urls.txt",
               std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
}

ReleasePatches ReleaseBuilder::MakePatches(
    const std::function<void(const std::filesystem::path&, std::span<const uint8_t>)>& write) {
  const fs::path android = m_out / "cdn" / "android";
  ReleasePatches patches;
  patches.resVersion = m_config.version.resVersion;
  std::set<std::pair<int64_t, int64_t>> made;  // (old, new): one patch however many releases share the old file
  for (const fs::path& earlier : m_patchFrom) {
    const ReleaseIndex index = ReleaseIndex::Load(earlier / ReleaseIndex::kFileName);
    std::unordered_map<std::string, const IndexEntry*> byName;
    for (const IndexEntry& entry : index.files) byName.emplace(entry.name, &entry);
    for (const ContentFile& file : m_files) {
      const auto old = byName.find(file.name);
      if (old == byName.end() || old->second->packedName == file.packedName) continue;
      if (!made.insert({old->second->packedName, file.packedName}).second) continue;
      const fs::path oldFile = earlier / "cdn" / "android" / "Resources" / StoredName(old->second->packedName);
      const std::vector<uint8_t> before = ReadBytes(oldFile);
      // The patch must start from the bytes the earlier release published, or no device holds them.
      if (HexOf(engine::Sha256(before)) != old->second->sha256) {
        throw PackError(oldFile.string() + " is not the file " + earlier.string() + "/" + ReleaseIndex::kFileName +
                        " names (its SHA-256 differs); no patch is made from a damaged release");
      }
      const std::vector<uint8_t> after = ReadBytes(android / "Resources" / StoredName(file.packedName));
      const std::vector<uint8_t> patch = engine::BinaryPatch::Make(before, after);
      if (patch.size() * 100 >= after.size() * kPatchPercentLimit) continue;
      write(android / ReleasePatches::AddressOf(old->second->packedName, file.packedName), patch);
      patches.patches.push_back({old->second->packedName, file.packedName, patch.size(), engine::Sha256(patch)});
      m_progress("patch " + file.name + " from " + earlier.string() + ": " + std::to_string(patch.size()) +
                 " bytes instead of " + std::to_string(after.size()));
    }
  }
  return patches;
}

void ReleaseBuilder::WritePackage() const {
  ZipWriter zip;
  zip.Add("scene.json", m_scene);
  zip.Add("settings.json", m_settings);
  if (m_sdk) zip.Add(std::string(engine::PublisherNativeSdk::kConfigEntry), *m_sdk);
  zip.Add("builtin/version", EncodeVersion(m_config.packageVersion));
  zip.Add("builtin/" + std::to_string(m_config.packageVersion.resVersion), EncodeFileList(ListOf(m_files, true)));
  const fs::path resources = m_out / "cdn" / "android" / "Resources";
  // The copies on the CDN tree were checked against the content hash when they were written.
  for (const auto& file : m_files) {
    if (!file.inPackage) continue;
    zip.AddFile("assets/android/" + StoredName(file.packedName), resources / StoredName(file.packedName));
  }
  zip.Write(m_out / "package.zip");
}

}  // namespace tevo::pack
