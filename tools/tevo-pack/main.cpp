// tevo-pack: the release tool. Builds what a team publishes for the start-up layer (the CDN tree
// and the installed package) from a folder of content, and shows file lists to people.
//
// Commands live in one table; each has its own help and takes the arguments after its name.
// Exit status: 0 done, 1 the inputs or the output were wrong (the message says which file),
// 2 a bad command line.

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FileSystem.h"
#include "tevo-pack/FileList.h"
#include "tevo-pack/PackConfig.h"
#include "tevo-pack/PackError.h"
#include "tevo-pack/ReleaseBuilder.h"
#include "tevo-pack/ReleaseVerifier.h"
#include "tevo-pack/SigningKey.h"

namespace {

using tevo::pack::PackError;
using tevo::pack::UsageError;
using Args = std::span<char* const>;

constexpr const char* kBuildHelp = R"(usage: tevo-pack build --content DIR --config FILE --out DIR [--signing-key FILE]

Writes a release of the files under DIR:
  OUT/cdn/android/version                  version record (major, minor, svn, resVersion)
  OUT/cdn/android/<resVersion>             file list of every file
  OUT/cdn/android/Resources/<stored name>  every file under its stored name
  OUT/cdn/config/android4/varnek_urls.txt  the CDN address list, when the config has "cdnList"
  OUT/package.zip                          scene.json, settings.json, sdk.json (when named),
                                           builtin/version,
                                           builtin/<package resVersion> and
                                           assets/android/<stored name> of the packaged files

A file's logical name is its path under DIR in lower case; its stored name is the decimal packed
name (type, size and content hash). Files of 64 MiB or more, names that differ only by case,
different contents with the same packed name and symbolic links that lead outside DIR are refused.
The same content gives the same bytes. A build that fails takes back what it added to OUT before
its version record was written, and leaves no temporary file.

options:
  --content DIR   the content folder
  --config FILE   the release config (JSON):
                    {"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
                     "packageVersion": {...same fields, optional: the package's own record},
                     "types": [{"pattern": "audio/*", "type": 3}],
                     "package": ["code/*", "ui/**"],
                     "scene": "scene.json", "settings": "settings.json",
                     "sdk": "sdk.json" (optional: shipped in the package as sdk.json),
                     "cdnList": ["ResDownLoadRel=https://cdn.example/android/"],
                     "bundles": [{"name": "Game-dll", "kind": "module", "source": "libgame.so"},
                                 {"name": "AOTBase-dll", "kind": "metadata", "source": "aot.txt"}]}
                  patterns: '*' within a folder, '**' across folders, '?' one character;
                  the first matching type wins (default 0); paths are relative to FILE
  --out DIR       where the release goes (created when missing)
  --signing-key FILE
                  the secret key (from 'tevo-pack keygen'); required when the config has
                  bundles. Each bundle's source is signed into a code image ("module": a game
                  module, "metadata": supplementary metadata) and packed as the one text asset of
                  an asset bundle, which becomes a file of the release under the bundle's name in
                  lower case (types and package patterns apply to it). The package's settings.json
                  gets "codeSigningPublicKey", the key's public half. The key file is only read: it
                  must not be inside DIR or OUT, nor be any input of the release, and no input
                  may hold a copy of the key (raw, hex or base64, under any name).
  -h, --help      show this help
)";

constexpr const char* kKeygenHelp = R"(usage: tevo-pack keygen --out DIR

Makes a fresh Ed25519 key pair for signing code and metadata images:
  DIR/signing.key   the secret key, hex, readable by its owner only (mode 0600); give it to
                    'tevo-pack build --signing-key' and keep it out of releases and version control
  DIR/signing.pub   the public key, hex; the build writes it into the package's settings as
                    "codeSigningPublicKey"
Refuses when either file exists: a key that signed releases is never replaced.

options:
  --out DIR       where the key files go (created when missing)
  -h, --help      show this help
)";

constexpr const char* kListHelp = R"(usage: tevo-pack list FILE

Prints a binary file list (a CDN list such as OUT/cdn/android/1001, or a package's builtin list
taken out of the zip): the number of entries, then one line per entry with its key, its
packed name (which is its stored name), its type and its size. A list that is shorter than its
count or repeats a key is reported as an error.

options:
  -h, --help      show this help
)";

constexpr const char* kVerifyHelp = R"(usage: tevo-pack verify RELEASE --public-key FILE

Checks a release as a device takes it, for the publish step: RELEASE is a build's output folder
(with cdn/android/) or a CDN tree (with android/). The version record names a resource version;
its release manifest <resVersion>.manifest must be signed with the key and name that version; the
version record and the file list must be the bytes the manifest signs; every file the list names
must be under Resources/ with the manifest's SHA-256. Every problem found is printed.

options:
  --public-key FILE  the public key ('signing.pub' from 'tevo-pack keygen')
  -h, --help         show this help

exit status: 0 the release passes, 1 it does not (or a file cannot be read), 2 bad command line.
)";

bool IsHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

int RunBuild(Args args) {
  std::filesystem::path content, config, out, signingKey;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (IsHelp(arg)) {
      std::fputs(kBuildHelp, stdout);
      return 0;
    }
    std::filesystem::path* target = arg == "--content" ? &content
                                    : arg == "--config" ? &config
                                    : arg == "--out"    ? &out
                                    : arg == "--signing-key" ? &signingKey
                                                        : nullptr;
    if (target == nullptr) throw UsageError("build: unknown option '" + std::string(arg) + "'");
    if (i + 1 >= args.size()) throw UsageError("build: " + std::string(arg) + " needs a value");
    *target = args[++i];
  }
  if (content.empty() || config.empty() || out.empty()) {
    throw UsageError("build: --content, --config and --out are required");
  }

  std::optional<std::filesystem::path> key;
  if (!signingKey.empty()) key = signingKey;
  tevo::pack::ReleaseBuilder builder(tevo::pack::PackConfig::Load(config), content, out, key,
                                     [](const std::string& line) {
                                       std::printf("tevo-pack: %s\n", line.c_str());
                                       std::fflush(stdout);
                                     });
  builder.Build();
  return 0;
}

int RunKeygen(Args args) {
  std::filesystem::path out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (IsHelp(arg)) {
      std::fputs(kKeygenHelp, stdout);
      return 0;
    }
    if (arg != "--out") throw UsageError("keygen: unknown option '" + std::string(arg) + "'");
    if (i + 1 >= args.size()) throw UsageError("keygen: --out needs a value");
    out = args[++i];
  }
  if (out.empty()) throw UsageError("keygen: --out is required");
  const auto key = tevo::pack::SigningKey::Generate(out);
  std::printf("tevo-pack: wrote the secret key %s (keep it out of releases and version control)\n",
              key.file.string().c_str());
  std::printf("tevo-pack: wrote the public key %s: %s\n",
              (out / tevo::pack::SigningKey::kPublicFile).string().c_str(), key.publicKeyHex.c_str());
  return 0;
}

int RunList(Args args) {
  std::string file;
  for (const char* a : args) {
    const std::string_view arg = a;
    if (IsHelp(arg)) {
      std::fputs(kListHelp, stdout);
      return 0;
    }
    if (arg.starts_with('-') || !file.empty()) throw UsageError("list: unexpected argument '" + std::string(arg) + "'");
    file = arg;
  }
  if (file.empty()) throw UsageError("list: which FILE?");

  std::vector<uint8_t> bytes;
  if (auto r = tevo::engine::FileSystem::ReadAll(file, bytes); !r) throw PackError(r.error);
  const auto list = tevo::pack::DecodeFileList(bytes, file);
  std::printf("%s: %zu entries\n", file.c_str(), list.entries.size());
  std::printf("%11s  %20s  %4s  %10s\n", "key", "packed name", "type", "size");
  for (const auto& e : list.entries) {
    std::printf("%11" PRId32 "  %20" PRId64 "  %4d  %10" PRIu32 "\n", e.key, e.packedName,
                tevo::pack::GetResType(e.packedName), tevo::pack::GetResSize(e.packedName));
  }
  if (list.trailingBytes > 0) std::printf("(%zu bytes after the last entry, ignored by readers)\n", list.trailingBytes);
  return 0;
}

int RunVerify(Args args) {
  std::string release, key;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (IsHelp(arg)) {
      std::fputs(kVerifyHelp, stdout);
      return 0;
    }
    if (arg == "--public-key") {
      if (i + 1 >= args.size()) throw UsageError("verify: --public-key needs a value");
      key = args[++i];
    } else if (arg.starts_with('-') || !release.empty()) {
      throw UsageError("verify: unexpected argument '" + std::string(arg) + "'");
    } else {
      release = arg;
    }
  }
  if (release.empty() || key.empty()) throw UsageError("verify: RELEASE and --public-key are required");
  const tevo::pack::VerifyReport report = tevo::pack::VerifyRelease(release, key);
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

// Every command of the tool.
struct Command {
  const char* name;
  const char* summary;
  const char* help;
  int (*run)(Args args);  // the arguments after the command's name
};

constexpr Command kCommands[] = {
    {"build", "write a release (CDN tree and package) from a content folder", kBuildHelp, RunBuild},
    {"keygen", "make a key pair for signing code and metadata images", kKeygenHelp, RunKeygen},
    {"list", "print a binary file list for people", kListHelp, RunList},
    {"verify", "check a release against its public key before it is published", kVerifyHelp, RunVerify},
};

void PrintToolHelp() {
  std::fputs("usage: tevo-pack COMMAND [options]\n\nBuilds releases for the start-up layer.\n\ncommands:\n", stdout);
  for (const auto& c : kCommands) std::printf("  %-8s %s\n", c.name, c.summary);
  std::fputs("\n'tevo-pack COMMAND --help' shows a command's options.\n"
             "exit status: 0 done, 1 bad input or output (the message names the file), 2 bad command line.\n",
             stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0));
  try {
    if (args.empty()) throw UsageError("which command?");
    const std::string_view name = args[0];
    if (IsHelp(name)) {
      PrintToolHelp();
      return 0;
    }
    for (const auto& c : kCommands) {
      if (name == c.name) return c.run(args.subspan(1));
    }
    throw UsageError("unknown command '" + std::string(name) + "'");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tevo-pack: %s\n(see tevo-pack --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tevo-pack: %s\n", e.what());
    return 1;
  }
}
