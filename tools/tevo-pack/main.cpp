// tevo-pack: the release tool. Builds what a team publishes for the start-up layer (the CDN tree
// and the installed package) from a folder of content, and shows file lists to people.
//
// Commands live in one table; each has its own help, options and arguments (parsed with CLI11).
// Exit status: 0 done, 1 the inputs or the output were wrong (the message says which file; for
// publish and rollback: refused, nothing copied), 2 a bad command line, 3 a publish whose copying
// failed after its checks.

#include <algorithm>
#include <cinttypes>
#include <sodium.h>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CommandLine.h"
#include "engine/FileSystem.h"
#include "engine/Package.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackConfig.h"
#include "tevo-pack/PackError.h"
#include "tevo-pack/Publisher.h"
#include "tevo-pack/ReleaseBuilder.h"
#include "tevo-pack/ReleaseDiff.h"
#include "tevo-pack/ReleaseIndex.h"
#include "tevo-pack/ReleaseRollback.h"
#include "tevo-pack/ReleaseVerifier.h"
#include "tevo-pack/SigningKey.h"
#include "tevo-pack/StarterProject.h"

namespace {

using tevo::pack::PackError;
using tevo::pack::UsageError;

// Raw string, shown to people as it stands. main cuts it at the first line break: the first line
// becomes the usage line, the rest the long text below the options. The literal ends at the first
// closing parenthesis that is directly followed by a double quote, so the text must not contain
// that pair.
constexpr const char* kBuildHelp = R"(usage: tevo-pack build --content DIR --config FILE --out DIR [--signing-key FILE] [--strict]
                       [--patch-from OLD]...

Writes a release of the files under DIR:
  OUT/cdn/android/version                  version record (major, minor, svn, resVersion)
  OUT/cdn/android/<resVersion>             file list of every file
  OUT/cdn/android/Resources/<stored name>  every file under its stored name
  OUT/cdn/config/android4/varnek_urls.txt  the CDN address list, when the config has "cdnList"
  OUT/cdn/android/<resVersion>.patches     with --patch-from: the patches, named at the end of
  OUT/cdn/android/Patches/<old>-<new>      the version record and vouched for by the manifest
  OUT/package.zip                          scene.json, settings.json, sdk.json (when named),
                                           builtin/version,
                                           builtin/<package resVersion> and
                                           assets/android/<stored name> of the packaged files

A file's logical name is its path under DIR in lower case; its stored name is the decimal packed
name (type, size and content hash). Files of 64 MiB or more, names that differ only by case,
different contents with the same packed name, symbolic links that lead outside DIR and FIFOs,
sockets, devices and links to nothing are refused. Hidden files and folders (a part of the path
starts with '.', as in ".git" or ".DS_Store") are left out unless an "include" pattern names them;
"exclude" patterns leave out any file. Warnings (a pattern that matches no file, a bundle the
settings name that the release lacks) go to standard error.
The same content gives the same bytes. A build that fails takes back what it added to OUT before
its version record was written, and leaves no temporary file.

The release config (--config, JSON):
  {"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
   "packageVersion": {...same fields, optional: the package's own record},
   "types": [{"pattern": "audio/*", "type": 3}],
   "package": ["code/*", "ui/**"],
   "exclude": ["**/*.psd"], "include": ["**/.keep"],
   "scene": "scene.json", "settings": "settings.json",
   "sdk": "sdk.json" (optional: shipped in the package as sdk.json),
   "cdnList": ["ResDownLoadRel=https://cdn.example/android/"],
   "bundles": [{"name": "Game-dll", "kind": "module", "source": "libgame.so"},
               {"name": "AOTBase-dll", "kind": "metadata", "source": "aot.txt"}]}
patterns: '*' within a folder, '**' across folders, '?' one character; the first matching type
wins (default 0); paths are relative to FILE.

With --signing-key, each bundle's source is signed into a code image ("module": a game module,
"metadata": supplementary metadata) and packed as the one text asset of an asset bundle, which
becomes a file of the release under the bundle's name in lower case (types and package patterns
apply to it). The package's settings.json gets "codeSigningPublicKey", the key's public half. The
key file is only read: it must not be inside DIR or OUT, nor be any input of the release, and no
input may hold a copy of the key under any name, in a plain form: raw bytes; hex in any case, also
with separators (colons, spaces, commas), folded into lines, as a C byte array or as "\x" escapes;
base64 (standard or URL-safe, folded or not) or base32 of the raw key or of the key file, at any
byte offset; any of these as UTF-16 text; or either half of the key alone. The refusal never
quotes the key. Compressed or encrypted copies (a zip, an archive, a keystore) are out of reach:
keep the key out of those yourself.
)";

// The promises made here are kept by SigningKey::Generate: it looks for both names before it
// writes either, creates each file with O_EXCL so that one appearing in between is refused too,
// and sets the modes with fchmod whatever the umask. Change the text and that code together.
constexpr const char* kKeygenHelp = R"(usage: tevo-pack keygen --out DIR

Makes a fresh Ed25519 key pair for signing code and metadata images:
  DIR/signing.key   the secret key, hex, readable by its owner only (mode 0600); give it to
                    'tevo-pack build --signing-key' and keep it out of releases and version control
  DIR/signing.pub   the public key, hex; the build writes it into the package's settings as
                    "codeSigningPublicKey"
Refuses when either file exists: a key that signed releases is never replaced.
)";

// The search for manifest.json described here is the loop in FindIndex, and the JSON keys are
// those RunList writes; scripts may rely on both, so the text has to follow the code.
constexpr const char* kListHelp = R"(usage: tevo-pack list FILE [--manifest FILE] [--json]

Prints a binary file list (a CDN list such as OUT/cdn/android/1001) or the built-in list of a
package (OUT/package.zip, read from its builtin/ folder): the number of entries, then one line per
entry with its key, its packed name (which is its stored name), its type, its size and, when a
release index is at hand, its logical name. The index is the --manifest FILE, or else the
manifest.json of a build found in the list's folder or up to three folders above it, when its
version names this list. A list that is shorter than its count or repeats a key is reported as an
error, and so is a file that is no list at all (a version record, a release index, a signed
release manifest, another zip, random bytes). --json prints the same as one JSON object: "file",
"count", "entries" (each with "key", "packedName", "type", "size" and, with an index, "name"),
"trailingBytes" and "unnamed".

)";

constexpr const char* kVerifyHelp = R"(usage: tevo-pack verify RELEASE --public-key FILE [--json]

Checks a release as a device takes it, for the publish step: RELEASE is a build's output folder
(with cdn/android/) or a CDN tree (with android/). The version record names a resource version;
its release manifest <resVersion>.manifest must be signed with the key and name that version; the
version record and the file list must be the bytes the manifest signs; every file the list names
must be under Resources/ with the manifest's SHA-256; and android/ may hold nothing else than
version records, file lists, release manifests, lists of patches with the patches in Patches/
(each of the size and SHA-256 its list names) and the stored files that a list of the tree
names (earlier releases stay beside the newest). Every problem found is printed; the release
passes (0) or not (1).
--json prints one JSON object instead: "release", "passes", "resVersion", "files", "problems".

)";

// What the commands' options and arguments hold once the command line is parsed.
struct Inputs {
  // One Inputs serves all commands. Each command's `declare` binds the fields it takes, and a text
  // field that is still empty means the option was not given; the Run functions test for that
  // instead of keeping separate flags.
  std::string content, config, out, signingKey, manifest, publicKey;
  bool strict = false, json = false, dryRun = false, allowKeyChange = false;
  // Unset, as opposed to 0, tells the rollback to choose the version itself: one above the live
  // one.
  std::optional<int32_t> resVersion;
  // One element for each OLD given with --patch-from; empty when the option is absent.
  std::vector<std::string> patchFrom;
  // Positional arguments fill `first` before `second`. A command that needs two can therefore test
  // `second` alone: when it is there, `first` was given as well.
  std::string first, second;  // the command's own arguments: FILE, RELEASE, OLD NEW, ...
};

// Turns the parsed options into a ReleaseBuilder and runs it. Nothing is caught here: a failure
// leaves as an exception, and main makes the exit status and the message from its type, so
// returning at all means the release was written.
int RunBuild(const Inputs& in) {
  const std::string& content = in.content;
  const std::string& config = in.config;
  const std::string& out = in.out;
  const std::string& signingKey = in.signingKey;
  const bool strict = in.strict;
  // The options are not marked as required in the command table, so the parser lets a missing one
  // through and this test reports it. An option given with an empty value ends here as well, with
  // status 2.
  if (content.empty() || config.empty() || out.empty()) {
    throw UsageError("build: --content, --config and --out are required");
  }

  // Stays without a value when no key was given, so the builder can tell an unsigned build from
  // one whose key path happens to be wrong.
  std::optional<std::filesystem::path> key;
  if (!signingKey.empty()) key = signingKey;
  // The config is loaded while the constructor's arguments are made, so a config that cannot be
  // loaded throws before a builder exists.
  tevo::pack::ReleaseBuilder builder(tevo::pack::PackConfig::Load(config), content, out, key,
                                     [](const std::string& line) {
                                       std::printf("tevo-pack: %s\n", line.c_str());
                                       // Standard output is buffered in blocks when it goes to a
                                       // pipe or a file; without the flush, progress lines of a
                                       // long build would show up in bursts or only at the end.
                                       std::fflush(stdout);
                                     });
  // Warnings and patch sources are set before Build runs, since Build takes no arguments and works
  // from what the builder holds by then. `strict` goes along with the warning callback, because it
  // decides whether a warning is only printed or stops the build.
  builder.SetWarnings(
      [](const std::string& line) {
        // Warnings go to the other stream. Flushing the progress lines first keeps the two in the
        // order they happened when both end up in one terminal or log.
        std::fflush(stdout);
        std::fprintf(stderr, "tevo-pack: warning: %s\n", line.c_str());
      },
      strict);
  builder.SetPatchFrom({in.patchFrom.begin(), in.patchFrom.end()});
  builder.Build();
  return 0;
}

// Makes the key pair through SigningKey::Generate and reports where it went. The returned key also
// holds the secret hex; only its path may be printed, as this output can land in build logs.
int RunKeygen(const Inputs& in) {
  const std::filesystem::path out = in.out;
  // An empty path joined with a file name is just the file name, which would mean the working
  // folder. A forgotten --out must not put a secret key there.
  if (out.empty()) throw UsageError("keygen: --out is required");
  const auto key = tevo::pack::SigningKey::Generate(out);
  std::printf("tevo-pack: wrote the secret key %s (keep it out of releases and version control)\n",
              key.file.string().c_str());
  // SigningKey remembers only the path of the secret file, so the public file's path is put
  // together again from the folder and the same constant Generate uses.
  std::printf("tevo-pack: wrote the public key %s: %s\n",
              (out / tevo::pack::SigningKey::kPublicFile).string().c_str(), key.publicKeyHex.c_str());
  return 0;
}

// The list inside FILE, read as the tool's users hand it over: a package zip gives its built-in
// list. Files that are no list at all are named for what they are.
struct ListSource {
  // At first the whole file as read; for a package, the bytes of the built-in list inside it take
  // their place.
  std::vector<uint8_t> bytes;
  // The name used in messages and as "file" in the JSON. For a package it also names the entry, as
  // in "OUT/package.zip!builtin/1001".
  std::string origin;
  std::optional<int32_t> resVersion;  // the version the list is of, when its place tells
  // Tells FindIndex which of an index's two version records to compare: the package's own or the
  // release's. They can differ, because a config may give the package a record of its own.
  bool package = false;
};

// The length is compared first, as std::equal reads as many bytes as the prefix has and would run
// past the end of a shorter file. Keep prefixes to ASCII: where char is signed, a prefix character
// of 0x80 or more is negative and never equals a byte.
bool StartsWith(const std::vector<uint8_t>& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Reads FILE and decides by its first bytes, then by its name, what it is. A package is opened and
// swapped for its built-in list; a signed manifest, a JSON text and a version record are refused
// with a message saying what they are. Other files are returned as they are, and DecodeFileList,
// called by RunList, has the last word on whether they are lists.
ListSource ReadListSource(const std::filesystem::path& file) {
  ListSource source;
  source.origin = file.string();
  if (auto r = tevo::engine::FileSystem::ReadAll(file, source.bytes); !r) throw PackError(r.error);
  // A copy as characters for the JSON tests further down. It is taken from the file itself, before
  // a package's list can replace the bytes.
  const std::string text(source.bytes.begin(), source.bytes.end());
  // A zip with entries starts with a local file header (PK 3 4); one without entries consists of
  // its end record alone (PK 5 6). Testing both gives an empty zip the message about packages too,
  // instead of one about a broken list.
  if (StartsWith(source.bytes, "PK\3\4") || StartsWith(source.bytes, "PK\5\6")) {
    std::unique_ptr<tevo::engine::Package> package;
    // Whatever exception opening raises is turned into a PackError that names the file, so the
    // user learns which archive is meant and not only what went wrong in it.
    try {
      package = tevo::engine::Package::Open(file);
    } catch (const std::exception& e) {
      throw PackError(source.origin + " is a zip archive but not a package: " + e.what());
    }
    // A null package and a package without a version record both end as nullopt, so the one test
    // below refuses either.
    const auto version = package ? package->LoadBuiltinAsset("version") : std::nullopt;
    // A version record is four 32-bit numbers, 4 * 4 = 16 bytes, the resource version last. The
    // exact size is required because bytes 12 to 15 are indexed next.
    if (!version || version->size() != 16) {
      throw PackError(source.origin + " is a zip archive but not a package: it has no builtin/version");
    }
    // Puts the last number together from little-endian bytes, independent of the machine's own
    // byte order: E9 03 00 00 gives 0xE9 + 0x03 * 256 = 233 + 768 = 1001. Each byte is widened to
    // uint32_t before its shift, since a byte of 0x80 or more moved up by 24 would not fit a
    // signed int.
    source.resVersion = static_cast<int32_t>(uint32_t((*version)[12]) | uint32_t((*version)[13]) << 8 |
                                             uint32_t((*version)[14]) << 16 | uint32_t((*version)[15]) << 24);
    // The package's list is named after the version just read, such as "builtin/1001". Read gets
    // the name with its folder, whereas LoadBuiltinAsset above was given the bare "version".
    const std::string name = "builtin/" + std::to_string(*source.resVersion);
    auto list = package->Read(name);
    if (!list) throw PackError(source.origin + " is a package without its list " + name);
    // From here on the source is the list and no longer the zip, so RunList decodes a package and
    // a plain list file in the same way.
    source.bytes = std::move(*list);
    source.origin += "!" + name;
    source.package = true;
    // Returns before the checks below: those look at the name and first bytes of a plain file, and
    // the version is already known from inside the package.
    return source;
  }
  if (StartsWith(source.bytes, "TEVOMAN1")) {
    throw PackError(source.origin + " is a signed release manifest, not a file list ('tevo-pack verify' checks it)");
  }
  // front() of an empty string is undefined, hence the test for emptiness first. An empty file
  // passes on to the decoder. Only a brace as the very first byte counts as JSON here.
  if (!text.empty() && text.front() == '{') {
    // The index is singled out from other JSON because it is of use to this command, just not as
    // FILE; the message points to the option that takes it.
    if (tevo::pack::LooksLikeIndex(text)) {
      throw PackError(source.origin + " is a release index, not a file list; give it with --manifest FILE");
    }
    throw PackError(source.origin + " is a JSON text, not a file list");
  }
  // Content alone cannot tell a version record, as it is only numbers, so the file name decides. A
  // file of this name with fewer than 16 bytes is left to the decoder, as the copy below needs all
  // 16.
  if (file.filename() == "version" && source.bytes.size() >= 16) {
    int32_t v[4];
    // Copied instead of read through a cast pointer, because a byte buffer may not be accessed as
    // int32_t. The numbers are taken in the machine's byte order; the fourth names the list beside
    // the record: OUT/cdn/android/version holding 1001 points to OUT/cdn/android/1001.
    std::memcpy(v, source.bytes.data(), sizeof v);
    throw PackError(source.origin + " is a version record (" + std::to_string(v[0]) + "." + std::to_string(v[1]) +
                    "." + std::to_string(v[2]) + ", resource version " + std::to_string(v[3]) +
                    "), not a file list; its list is " + (file.parent_path() / std::to_string(v[3])).string());
  }
  const std::string name = file.filename().string();
  // A CDN list is named after its resource version, so a name made only of digits and minus signs
  // may give the version, and "1001" gives 1001. Other names leave it unset.
  if (!name.empty() && name.find_first_not_of("0123456789-") == std::string::npos) {
    try {
      // stoi throws for a name such as "-" and for a number that does not fit an int. Neither is
      // an error of the list: the version stays unset, which only means that no index is searched
      // for.
      source.resVersion = std::stoi(name);
    } catch (const std::exception&) {
    }
  }
  return source;
}

// The index that names the entries of `source`: the one given, else a build's manifest.json in
// the list's folder or up to three above it whose version is the list's.
std::optional<tevo::pack::ReleaseIndex> FindIndex(const std::filesystem::path& file, const ListSource& source,
                                                  const std::string& given) {
  // An index the user named is taken without comparing versions, and a failure to load it is
  // reported. Only the search below is choosy and quiet.
  if (!given.empty()) return tevo::pack::ReleaseIndex::Load(given);
  // The search accepts an index by its version, so with no version to compare there is nothing it
  // could accept.
  if (!source.resVersion) return std::nullopt;
  // Made absolute so that there are folders to climb: the parent of a bare "1001" is an empty
  // path, which would end the loop before its first step.
  std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  // Looks in the list's own folder and then in its parents, four folders at most. For
  // OUT/cdn/android/1001 these are android, cdn and then OUT, where the build's manifest.json
  // lies; for OUT/package.zip the first look is enough.
  for (int up = 0; up <= 3 && !folder.empty(); ++up, folder = folder.parent_path()) {
    const auto candidate = folder / tevo::pack::ReleaseIndex::kFileName;
    if (!tevo::engine::FileSystem::IsFile(candidate)) continue;
    // A manifest.json found on the way up may belong to something else entirely. One that does not
    // load as an index, or that is of another version, is passed over and the climb goes on.
    try {
      auto index = tevo::pack::ReleaseIndex::Load(candidate);
      const int32_t wanted = *source.resVersion;
      if ((source.package ? index.packageVersion : index.version).resVersion == wanted) return index;
    } catch (const PackError&) {
    }
    // The parent of the root folder is the root itself, so going on would only look at the same
    // place again.
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

// Reads the list, decodes it, looks for an index to name its entries, and prints the result as
// text or JSON. Decoding comes before the search, so a file that is no list is refused whether or
// not an index is near. Keys the index lacks and bytes after the last entry are reported, but the
// status stays 0.
int RunList(const Inputs& in) {
  if (in.first.empty()) throw UsageError("list: which FILE?");
  const std::string& file = in.first;
  const std::string& manifest = in.manifest;

  const ListSource source = ReadListSource(file);
  tevo::pack::DecodedFileList list;
  try {
    list = tevo::pack::DecodeFileList(source.bytes, source.origin);
  } catch (const PackError& e) {
    throw PackError(std::string(e.what()) + "; not a file list");
  }
  // The layer reads a count of 0 or less as an empty list; with bytes after it, it is no list.
  if (list.count <= 0 && list.trailingBytes > 0) {
    // Without this refusal, four bytes that happen to read as -5 with 12 more behind them would be
    // shown as a list of no entries. A count of 0 with nothing after it passes and prints "0
    // entries".
    throw PackError(source.origin + ": not a file list: its count is " + std::to_string(list.count) + " and " +
                    std::to_string(list.trailingBytes) + " bytes follow it");
  }
  const auto index = FindIndex(file, source, manifest);
  if (in.json) {
    // ordered_json keeps keys in the order they are added; the plain json type would sort them by
    // name. "count" is the number of entries decoded.
    nlohmann::ordered_json out = {{"file", source.origin}, {"count", list.entries.size()}};
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    size_t unnamed = 0;
    for (const auto& e : list.entries) {
      nlohmann::ordered_json entry = {{"key", e.key},
                                      {"packedName", e.packedName},
                                      {"type", tevo::pack::GetResType(e.packedName)},
                                      {"size", tevo::pack::GetResSize(e.packedName)}};
      if (index) {
        const auto* named = index->FindKey(e.key);
        // With an index, a key it does not know gets the name null; without one, "name" is absent,
        // so a reader can tell "not known" from "not looked up". Both arms are wrapped because a
        // conditional expression needs one common type.
        entry["name"] = named != nullptr ? nlohmann::ordered_json(named->name) : nlohmann::ordered_json(nullptr);
        unnamed += named != nullptr ? 0 : 1;
      }
      entries.push_back(std::move(entry));
    }
    out["entries"] = std::move(entries);
    out["trailingBytes"] = list.trailingBytes;
    // Written even when no index was found. It is 0 then, and the absence of "name" in the entries
    // shows why.
    out["unnamed"] = unnamed;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  }
  std::printf("%s: %zu entries\n", source.origin.c_str(), list.entries.size());
  // The widths equal those of the rows below and fit the longest values: 11 characters for
  // -2147483648, 20 for -9223372036854775808 and 10 for 4294967295. The name comes last because
  // its length varies.
  std::printf("%11s  %20s  %4s  %10s%s\n", "key", "packed name", "type", "size", index ? "  name" : "");
  size_t unnamed = 0;
  for (const auto& e : list.entries) {
    std::string name;
    if (index) {
      const auto* entry = index->FindKey(e.key);
      // The two leading spaces belong to the column, so that without an index nothing trails the
      // size. A question mark stands for a key the index does not name.
      name = entry ? "  " + entry->name : "  ?";
      unnamed += entry ? 0 : 1;
    }
    std::printf("%11" PRId32 "  %20" PRId64 "  %4d  %10" PRIu32 "%s\n", e.key, e.packedName,
                tevo::pack::GetResType(e.packedName), tevo::pack::GetResSize(e.packedName), name.c_str());
  }
  if (list.trailingBytes > 0) std::printf("(%zu bytes after the last entry, ignored by readers)\n", list.trailingBytes);
  if (unnamed > 0) std::printf("(%zu keys the release index does not name)\n", unnamed);
  return 0;
}

// Prints what VerifyRelease found. Problems of the release come back in the report, so all of them
// can be shown at once; an exception from the check itself passes through to main. Both end with a
// status other than 0.
int RunVerify(const Inputs& in) {
  if (in.first.empty() || in.publicKey.empty()) throw UsageError("verify: RELEASE and --public-key are required");
  const std::string& release = in.first;
  const std::string& key = in.publicKey;
  const tevo::pack::VerifyReport report = tevo::pack::VerifyRelease(release, key);
  if (in.json) {
    // "passes" and the exit status below come from the same test, an empty list of problems, so
    // the two cannot disagree. The object goes to standard output for a failing release as well.
    const nlohmann::ordered_json out = {{"release", release},          {"passes", report.problems.empty()},
                                        {"resVersion", report.resVersion}, {"files", report.files},
                                        {"problems", report.problems}};
    std::printf("%s\n", out.dump(2).c_str());
    return report.problems.empty() ? 0 : 1;
  }
  // In the text form, problems and the verdict on a failing release go to standard error, and
  // standard output stays empty. Only the line for a release that passes goes there.
  for (const auto& problem : report.problems) std::fprintf(stderr, "tevo-pack: %s\n", problem.c_str());
  if (!report.problems.empty()) {
    std::fprintf(stderr, "tevo-pack: release %s does not pass: %zu problems\n", release.c_str(),
                 report.problems.size());
    return 1;
  }
  std::printf("tevo-pack: release %s passes: resource version %d, %zu files\n", release.c_str(), report.resVersion,
              report.files);
  return 0;
}

constexpr const char* kDiffHelp = R"(usage: tevo-pack diff OLD NEW [--json]

Compares two releases by logical name. OLD and NEW are build output folders or their release
indexes (OUT/manifest.json). Prints the files added, changed (other content), removed and moved
between the package and the CDN, then what a player whose device holds OLD downloads to reach NEW:
the files of NEW under a stored name OLD lacks, in files and bytes, in all and per type, as whole
files and with the patches NEW offers (when NEW is a build output folder with patches).

)";

// Loads both indexes, adds the patches NEW offers when they can be found, and prints the
// comparison. Differences are not a failure: the status is 0 however much has changed.
int RunDiff(const Inputs& in) {
  const std::vector<std::string> releases{in.first, in.second};
  const bool json = in.json;
  if (in.second.empty()) throw UsageError("diff: OLD and NEW are required");
  const auto before = tevo::pack::ReleaseIndex::Load(releases[0]);
  const auto after = tevo::pack::ReleaseIndex::Load(releases[1]);
  // A build output folder holds the release's patches beside its CDN tree.
  std::optional<tevo::ReleasePatches> patches;
  // NEW may be a folder or an index file. Patches lie under the folder's CDN tree, so when NEW is
  // a manifest.json the test for a directory fails and the comparison goes on without them.
  const std::filesystem::path folder(releases[1]);
  const std::filesystem::path list = folder / "cdn" / "android" / tevo::ReleasePatches::NameOf(after.version.resVersion);
  if (tevo::engine::FileSystem::IsDirectory(folder) && tevo::engine::FileSystem::IsFile(list)) {
    std::vector<uint8_t> bytes;
    // A release without patches is normal, but a patch list that is there and cannot be read or
    // decoded stops the command. Passing over it would print download sizes for whole files as if
    // NEW offered no patches.
    if (auto r = tevo::engine::FileSystem::ReadAll(list, bytes); !r) throw PackError(r.error);
    std::string why;
    patches = tevo::ReleasePatches::Decode(bytes, why);
    if (!patches) throw PackError(list.string() + ": " + why);
  }
  // A null pointer means NEW has no known patches. Otherwise it points into `patches`, which
  // therefore has to outlive the call.
  const auto diff = tevo::pack::DiffReleases(before, after, patches ? &*patches : nullptr);
  const std::string text = json ? tevo::pack::DiffJson(before, after, diff) : tevo::pack::DiffText(before, after, diff);
  // fputs writes the text as it is and adds no line break. The text contains file names, so it
  // must not be used as a printf format, where a percent sign would be read as a conversion.
  std::fputs(text.c_str(), stdout);
  return 0;
}

constexpr const char* kPublishHelp = R"(usage: tevo-pack publish RELEASE CDN-ROOT [--dry-run] [--public-key FILE] [--allow-key-change] [--json]

Merges a release into a live CDN tree so that no player ever sees half of it. RELEASE is a build's
output folder (with cdn/) or a CDN tree (with android/); CDN-ROOT is the folder the CDN serves. In
this order, each file written to a temporary file and renamed over its name:
  1. android/Resources/<stored name>  every file of the list the CDN lacks
  2. android/<resVersion>.manifest    the signed release manifest, when the release has one
  3. android/<resVersion>             the file list
  4. android/version                  the version record: from now on players update to it
  5. config/android4/varnek_urls.txt  the CDN address list, when the release has one
Files already on the CDN stay. Each file is printed as it is copied; --dry-run prints the same
list ("would copy") and copies nothing. --json prints, once done, one JSON object instead:
"resVersion", "dryRun", "copied" (the files in their order, each with "name" and "bytes"),
"copiedFiles", "copiedBytes",
"present" and "notes"; a refusal is still a line on standard error.

Checked before anything is copied; a refusal says why and exits 1 with the CDN tree unchanged:
  - RELEASE is a release (its version record and the list it names) and CDN-ROOT is absent,
    empty or a CDN tree (with android/), not a build's output folder (the two swapped) nor a
    folder of something else, nor RELEASE's own tree
  - a signed release verifies against its key (--public-key, else "codeSigningPublicKey" of
    RELEASE/package.zip), as 'tevo-pack verify' checks it: the manifest signs the version record
    and the list and names every file the list names with its SHA-256, and every such file is
    there with those bytes
  - what CDN-ROOT serves now (android/<live resVersion>.manifest) verifies against the same key:
    installed packages check releases against the key they were built with, so a release signed
    with another key would be refused by every player. A key change needs a new package;
    --allow-key-change publishes it on purpose
  - an unsigned release never replaces a signed one
  - the CDN serves no newer resource version ('tevo-pack rollback' takes a release back), holds
    no stored file with other bytes and not the same resource version with another list or
    manifest
The version record goes last, so until it is written players stay on what was live.

)";

// Runs the publish and reports it. In text mode lines are printed as they come; with --json they
// are collected and one object is printed after PublishRelease has returned. A refusal leaves as
// an exception before that, so standard output then holds no object.
int RunPublish(const Inputs& in) {
  if (in.second.empty()) throw UsageError("publish: RELEASE and CDN-ROOT are required");
  const std::vector<std::filesystem::path> paths{in.first, in.second};
  const bool dryRun = in.dryRun;
  tevo::pack::PublishOptions options;
  options.dryRun = dryRun;
  options.allowKeyChange = in.allowKeyChange;
  // Left alone when the option is absent, in which case the key comes from the release's package.
  // A given key file is read here, ahead of the publish, so a bad one stops the command before the
  // CDN tree is touched.
  if (!in.publicKey.empty()) options.publicKeyHex = tevo::pack::ReadPublicKey(in.publicKey);
  // With --json: the files copied ("NAME (N bytes)" in the progress lines), and the other lines.
  nlohmann::ordered_json copied = nlohmann::ordered_json::array();
  std::vector<std::string> notes;
  // The callback refers to `copied` and `notes` by reference; both are declared before the call
  // and read after it.
  const auto summary = tevo::pack::PublishRelease(paths[0], paths[1], options, [&](const std::string& line) {
    if (in.json) {
      // These prefixes and the ending " (N bytes)" tie this code to the wording of the publisher's
      // progress lines. If that wording changes, the files end up among the notes or lose their
      // size, while text mode still looks right.
      for (const std::string_view prefix : {"copied ", "would copy "}) {
        if (!line.starts_with(prefix)) continue;
        const std::string shown = line.substr(prefix.size());
        // Searched from the end, because a file name may itself contain " (". For "would copy
        // android/version (16 bytes)" the rest is "android/version (16 bytes)" and the position is
        // 15: the name is the first 15 characters, and the number starts at 17, where strtoull
        // reads 16 and stops at the space.
        const size_t open = shown.rfind(" (");
        copied.push_back({{"name", shown.substr(0, open)},
                          {"bytes", std::strtoull(shown.c_str() + open + 2, nullptr, 10)}});
        // Leaves the callback and not just the loop, so that a copied file is not listed among the
        // notes as well.
        return;
      }
      return notes.push_back(line);
    }
    std::printf("tevo-pack: %s\n", line.c_str());
    std::fflush(stdout);
  });
  if (in.json) {
    // "copied" is the array built from the progress lines, while "copiedFiles" and "copiedBytes"
    // are totals counted by the publisher.
    const nlohmann::ordered_json out = {{"resVersion", summary.resVersion}, {"dryRun", dryRun},
                                        {"copied", copied},                 {"copiedFiles", summary.copied},
                                        {"copiedBytes", summary.copiedBytes}, {"present", summary.present},
                                        {"notes", notes}};
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  }
  std::printf("tevo-pack: %s resource version %d to %s: %zu files, %" PRIu64 " bytes copied; %zu files were there\n",
              dryRun ? "would publish" : "published", summary.resVersion, paths[1].string().c_str(), summary.copied,
              summary.copiedBytes, summary.present);
  return 0;
}

constexpr const char* kRollbackHelp = R"(usage: tevo-pack rollback EARLIER CDN-ROOT --out DIR [--signing-key FILE] [--res-version N] [--dry-run]

Puts the content of an earlier release live again, in one step, under a new resource version. A
device never takes a release older than the newest it has run (its release floor), so the
earlier resource version cannot simply be published again; its files go out as a new release.
EARLIER is the output folder 'tevo-pack build' wrote for that release (manifest.json,
package.zip, cdn/); CDN-ROOT is the live CDN tree.
  1. the earlier release is read back: every file under its logical name, checked against the
     SHA-256 its manifest.json names, with the type and package place it had; its code and
     metadata bundles as their payloads, from images the earlier package's key verifies; the
     scene, settings and SDK configuration of its package
  2. that is built into DIR as 'tevo-pack build' builds, under resource version N (default: one
     above what CDN-ROOT serves), every bundle signed again with --signing-key (required for a
     signed release), and DIR's files are compared with the earlier ones
  3. DIR is published into CDN-ROOT as 'tevo-pack publish' publishes, with every check it makes
     (the key of what is live among them)
Nothing reaches CDN-ROOT unless every step passes. Players on any release then update to N and
get the earlier content; files already on the CDN are not copied again. The CDN address list
stays as CDN-ROOT serves it. DIR keeps the new release (diff it, keep it for the next rollback).
With --dry-run, DIR is built and what publishing would copy is printed; CDN-ROOT stays as it is.

)";

// Fills the options for RollBackRelease and prints its summary. --out is required with a dry run
// too, since the new release is really built there and only the publishing is left out.
int RunRollback(const Inputs& in) {
  if (in.second.empty() || in.out.empty()) throw UsageError("rollback: EARLIER, CDN-ROOT and --out are required");
  tevo::pack::RollbackOptions options;
  options.earlier = in.first;
  options.cdnRoot = in.second;
  options.out = in.out;
  // Set only when given: whether a key is needed depends on the earlier release being signed,
  // which is not known at this point.
  if (!in.signingKey.empty()) options.signingKey = in.signingKey;
  options.resVersion = in.resVersion;
  options.dryRun = in.dryRun;
  const auto summary = tevo::pack::RollBackRelease(
      options,
      [](const std::string& line) {
        std::printf("tevo-pack: %s\n", line.c_str());
        std::fflush(stdout);
      },
      [](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "tevo-pack: warning: %s\n", line.c_str());
      });
  // Three versions appear here: the one whose content returns, the new one it goes out under, and
  // the one the CDN served before. With 1001 brought back while 1003 is live, the default gives
  // 1004.
  std::printf("tevo-pack: %s the content of resource version %d as resource version %d (the CDN served %d) to %s: "
              "%zu files, %" PRIu64 " bytes copied; %zu files were there\n",
              options.dryRun ? "would roll back to" : "rolled back to", summary.earlier, summary.published.resVersion,
              summary.live, options.cdnRoot.string().c_str(), summary.published.copied, summary.published.copiedBytes,
              summary.published.present);
  return 0;
}

constexpr const char* kInitHelp = R"(usage: tevo-pack init DIR

Makes a starter project in DIR (new or empty) that builds and runs as it is:
  content/         the game's files (a readme and a config file to start with)
  release.json     the release config: version records, types, package patterns, bundles
  scene.json       the package's first scene: the start-up layer's update screen
  settings.json    the build settings, with every key the launcher requires
  settings.md      what each setting is for
  game/            a minimal game module (StarterGame.cpp, CMakeLists.txt) and its metadata bundle
  README.md        how to build, serve, launch and publish the next version

)";

// Passes the folder on and prints each progress line. Whether DIR is missing or empty is checked
// by WriteStarterProject, which throws otherwise, so the closing line appears only for a complete
// project.
int RunInit(const Inputs& in) {
  if (in.first.empty()) throw UsageError("init: which DIR?");
  const std::filesystem::path folder = in.first;
  tevo::pack::WriteStarterProject(folder, [](const std::string& line) { std::printf("tevo-pack: %s\n", line.c_str()); });
  std::printf("tevo-pack: a starter project is in %s; its README.md says how to build and run it\n",
              folder.string().c_str());
  return 0;
}

const char* const kToolHelp = R"(usage: tevo-pack COMMAND [options]

Builds releases for the start-up layer. 'tevo-pack COMMAND --help' shows a command's options and
its own exit statuses; 'man tevo-pack-COMMAND' the same as a manual page.
)";

// The exit statuses of each command.
constexpr const char* kInitExits = R"(  0  the project is written
  1  DIR is not empty, or a file cannot be written (the message names it)
  2  bad command line)";
// The exit texts have no line break at their end, as main puts them last in a command's help. The
// numbers come from the catch blocks in main, so a new status has to be added in both places.
constexpr const char* kBuildExits = R"(  0  the release is written
  1  bad input or output (the message names the file), or a warning with --strict; nothing of the
     release is left in OUT
  2  bad command line)";
constexpr const char* kKeygenExits = R"(  0  the key pair is written
  1  a key file exists already, or cannot be written
  2  bad command line)";
constexpr const char* kListExits = R"(  0  the list is printed
  1  FILE cannot be read or is no file list (the message says what it is)
  2  bad command line)";
constexpr const char* kDiffExits = R"(  0  the differences are printed
  1  a release cannot be read (the message names the file)
  2  bad command line)";
// Status 3 is kept apart from 1 because it means something else to a script: with 1 the CDN tree
// is as it was, with 3 some files may have been written already.
constexpr const char* kPublishExits = R"(  0  published (with --dry-run: every check passed, nothing copied)
  1  refused by a check, or a file cannot be read: nothing copied
  2  bad command line
  3  a write into CDN-ROOT failed after every check passed (the message says whether the
     release went live))";
constexpr const char* kRollbackExits = R"(  0  the earlier content is live under the new resource version (with --dry-run: built, nothing
     published)
  1  refused by a check, or the earlier release cannot be read: nothing published
  2  bad command line
  3  a write into CDN-ROOT failed while publishing (the message says whether the release went
     live))";
constexpr const char* kVerifyExits = R"(  0  the release passes
  1  the release does not pass, or cannot be read
  2  bad command line)";

// The same statuses in general words for the tool's own help; a command's help shows its own text
// instead.
const char* const kExitStatuses = R"(  0  done
  1  bad input or output (the message names the file); for verify: the release does not pass;
     for publish and rollback: refused by a check, nothing copied
  2  bad command line
  3  publish, rollback: a write into the CDN tree failed after every check passed (the message
     says whether the release went live))";

// Every command of the tool, with its options and arguments.
struct Command {
  // The word typed on the command line. Unexpected compares it with "build" and "keygen", so
  // renaming either of those means a change there too.
  const char* name;
  const char* summary;
  // Must have a line break after the usage line, because main splits the text there.
  const char* help;   // its usage line first
  const char* exits;  // its own exit statuses, one a line
  // Returns the exit status of a command that ran to its end; failures are thrown and not
  // returned. Being a plain function pointer, it gets all its input through Inputs.
  int (*run)(const Inputs& in);
  // Binds the command's options to fields of the shared Inputs. The lambdas in the table capture
  // nothing, which is what lets them convert to this pointer type.
  void (*declare)(CLI::App& command, Inputs& in);
};

// Adding a command takes an entry here and its Run function; main registers whatever the table
// holds. Several commands bind the same field, such as `json` or `first`, which works because the
// parser accepts at most one command in a run.
const Command kCommands[] = {
    {"init", "make a starter project that builds and runs as it is", kInitHelp, kInitExits, RunInit,
     [](CLI::App& c, Inputs& in) { c.add_option("DIR", in.first, "the folder of the new project (new or empty)")->type_name(""); }},
    {"build", "write a release (CDN tree and package) from a content folder", kBuildHelp, kBuildExits, RunBuild,
     [](CLI::App& c, Inputs& in) {
       c.add_option("--content", in.content, "the content folder")->type_name("DIR");
       c.add_option("--config", in.config, "the release config (JSON, see above)")->type_name("FILE");
       c.add_option("--out", in.out, "where the release goes (created when missing)")->type_name("DIR");
       c.add_option("--signing-key", in.signingKey,
                    "the secret key (from 'tevo-pack keygen'); required when the config has bundles")
           ->type_name("FILE");
       c.add_flag("--strict", in.strict, "warnings are errors: the build stops before it writes anything");
       // Bound to a vector, so each further --patch-from adds to the earlier ones instead of
       // replacing them.
       c.add_option("--patch-from", in.patchFrom,
                    "an earlier release (its build output folder; may be OUT itself): each changed file gets a "
                    "patch from its copy there, kept when under 60 % of the file (repeatable; needs --signing-key)")
           ->type_name("OLD");
     }},
    {"keygen", "make a key pair for signing code and metadata images", kKeygenHelp, kKeygenExits, RunKeygen,
     [](CLI::App& c, Inputs& in) {
       c.add_option("--out", in.out, "where the key files go (created when missing)")->type_name("DIR");
     }},
    {"list", "print a binary file list for people", kListHelp, kListExits, RunList,
     [](CLI::App& c, Inputs& in) {
       // A name without dashes declares a positional argument. The empty type name keeps the
       // parser from printing a type such as TEXT beside it in the help.
       c.add_option("FILE", in.first, "the file list or package")->type_name("");
       c.add_option("--manifest", in.manifest, "the release index (OUT/manifest.json) whose names to show")
           ->type_name("FILE");
       c.add_flag("--json", in.json, "the list as one JSON object (see below)");
     }},
    {"diff", "compare two releases: files changed and what a player downloads", kDiffHelp, kDiffExits, RunDiff,
     [](CLI::App& c, Inputs& in) {
       // Positional arguments are filled in the order they are declared, so OLD has to stay ahead
       // of NEW; the other way round, the comparison would run backwards.
       c.add_option("OLD", in.first, "the release before: a build's output folder or its manifest.json")->type_name("");
       c.add_option("NEW", in.second, "the release after, the same way")->type_name("");
       c.add_flag("--json", in.json, "the same as one JSON object (from, to, added, changed, removed, moved, download)");
     }},
    {"publish", "merge a release into a live CDN tree, the version record last", kPublishHelp, kPublishExits, RunPublish,
     [](CLI::App& c, Inputs& in) {
       // Declared before CDN-ROOT for the same reason: the order decides which folder is read as
       // the release and which one is written to.
       c.add_option("RELEASE", in.first, "a build's output folder or a CDN tree")->type_name("");
       c.add_option("CDN-ROOT", in.second, "the folder the CDN serves")->type_name("");
       c.add_flag("--dry-run", in.dryRun, "check everything, print what would be copied, copy nothing");
       c.add_option("--public-key", in.publicKey,
                    "the release key ('signing.pub'); default: \"codeSigningPublicKey\" of RELEASE/package.zip")
           ->type_name("FILE");
       c.add_flag("--allow-key-change", in.allowKeyChange,
                  "publish a release signed with another key than what the CDN serves (needs a new package)");
       c.add_flag("--json", in.json, "print the outcome as one JSON object once done (see below)");
     }},
    {"rollback", "put an earlier release's content live again under a new resource version", kRollbackHelp,
     kRollbackExits,
     RunRollback,
     [](CLI::App& c, Inputs& in) {
       c.add_option("EARLIER", in.first, "the earlier release: the output folder 'tevo-pack build' wrote")->type_name("");
       c.add_option("CDN-ROOT", in.second, "the folder the CDN serves")->type_name("");
       c.add_option("--out", in.out, "where the new release is built (created when missing)")->type_name("DIR");
       c.add_option("--signing-key", in.signingKey, "the secret key; required when the earlier release is signed")
           ->type_name("FILE");
       // The parser converts the text to int32_t, so a word or a number out of range is a bad
       // command line and never reaches RunRollback.
       c.add_option("--res-version", in.resVersion, "the new resource version (default: one above the live one)")
           ->type_name("N");
       c.add_flag("--dry-run", in.dryRun, "build into --out and print what publishing would copy; copy nothing");
     }},
    {"verify", "check a release against its public key before it is published", kVerifyHelp, kVerifyExits, RunVerify,
     [](CLI::App& c, Inputs& in) {
       c.add_option("RELEASE", in.first, "a build's output folder or a CDN tree")->type_name("");
       c.add_option("--public-key", in.publicKey, "the public key ('signing.pub' from 'tevo-pack keygen')")
           ->type_name("FILE");
       c.add_flag("--json", in.json, "the outcome as one JSON object, problems included");
     }},
};

// An argument no command or option takes, in the words the tool has always used.
std::string Unexpected(const CLI::App& where, const std::string& extra) {
  // Only the tool itself has no parent, so a stray word at that level stood where a command's name
  // belongs.
  if (where.get_parent() == nullptr) return "unknown command '" + extra + "'";
  // These two commands take options but no positional arguments, so whatever is left over is
  // called an option. The others do take arguments: "list a b" gives "list: unexpected argument
  // 'b'".
  if (where.get_name() == "build" || where.get_name() == "keygen") {
    return where.get_name() + ": unknown option '" + extra + "'";
  }
  return where.get_name() + ": unexpected argument '" + extra + "'";
}

}  // namespace

// Builds the parser from the command table, parses, runs the chosen command and turns exceptions
// into exit statuses. The Run functions rely on that last part: they throw instead of printing
// errors themselves.
int main(int argc, char** argv) {
  // libsodium has to be initialised before its other functions are used, for instance to make
  // keys. It returns 1 when that was done already, so only a negative result is a failure.
  if (sodium_init() < 0) {
    std::fputs("tevo-pack: libsodium cannot be initialised\n", stderr);
    return 1;
  }
  CLI::App app(kToolHelp, "tevo-pack");
  tevo::cli::Setup(app, kExitStatuses);
  // Zero commands are allowed by the parser so that a bare call reaches the "which command?"
  // message below; a second command is refused.
  app.require_subcommand(0, 1);
  // The options keep references to these fields, so the object has to stay in place until the
  // command has run.
  Inputs inputs;
  // Pairs each parser with its table entry for the lookup after parsing. The parsers are owned by
  // `app` and the entries are static, so both pointers stay valid throughout main.
  std::vector<std::pair<CLI::App*, const Command*>> commands;
  for (const Command& c : kCommands) {
    CLI::App* command = app.add_subcommand(c.name, c.summary);
    // The tool's help lists the summary; the command's own help starts with its usage line and
    // ends with its long text and its own exit statuses.
    const std::string_view help = c.help;
    const size_t usageEnd = help.find('\n');
    // For diff, this is "usage: tevo-pack diff OLD NEW [--json]"; what remains after the blank
    // line starts with "Compares two releases".
    tevo::cli::SetUsage(*command, std::string(help.substr(0, usageEnd)));
    std::string text(help.substr(usageEnd + 1));
    text.erase(0, text.find_first_not_of('\n'));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Some help texts end with an extra blank line and some do not. All line breaks at the end are
    // dropped and one is put back, so that exactly one blank line stands before "exit status:" in
    // every command's help.
    text += '\n';
    command->footer(text + "\nexit status:\n" + c.exits);
    command->set_help_flag("-h,--help", "show this help and exit");
    c.declare(*command, inputs);
    commands.emplace_back(command, &c);
  }
  // A status means the run is over at this point, and it is returned without running a command.
  // Without one, `inputs` is filled and a command can be looked up.
  if (const std::optional<int> status = tevo::cli::Parse(app, argc, argv, Unexpected)) return *status;
  try {
    for (const auto& [command, c] : commands) {
      // Called inside the try block, so that what the command throws meets the handlers below.
      if (command->parsed()) return c->run(inputs);
    }
    // Thrown instead of printed, so that it gets the same hint and status 2 as the usage errors of
    // the commands.
    throw UsageError("which command?");
  } catch (const UsageError& e) {
    // Handlers are tried from top to bottom, so the particular types stand before std::exception,
    // which would take anything derived from it and make the status 1.
    std::fprintf(stderr, "tevo-pack: %s\n(see tevo-pack --help)\n", e.what());
    return 2;
  } catch (const tevo::pack::PublishWriteError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tevo-pack: %s\n", e.what());
    // Told apart from other failures because the checks had passed and copying had begun; the
    // caller has to read the message to learn what is live.
    return 3;
  } catch (const std::exception& e) {
    // Takes PackError and whatever the standard library or the JSON library throws. Progress lines
    // still in the buffer are written first, so the error appears after the step it belongs to.
    std::fflush(stdout);
    std::fprintf(stderr, "tevo-pack: %s\n", e.what());
    return 1;
  }
}
