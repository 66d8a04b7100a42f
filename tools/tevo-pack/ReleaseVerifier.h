#pragma once
// Checks a published release against its public key, as a device would take it: the version
// record names a resource version; that version's release manifest must be signed with the key
// and name the same version; the version record and the file list must be the bytes the manifest
// vouches for; every file the list names must be under Resources/ with the manifest's SHA-256;
// and nothing else may lie in android/ or Resources/ than the files of the releases the tree holds
// (the version record, file lists and their manifests, stored files that a list names).
// For the publish step, before a release goes out (and after, against what a server holds).
//
// `release` is a build's output folder (holding cdn/android/) or a CDN tree (holding android/).
// Every problem is collected, not only the first; an empty list means the release passes.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tevo::pack {

struct VerifyReport {
  std::vector<std::string> problems;  // each names the file and what is wrong with it
  int resVersion = 0;
  size_t files = 0;  // stored files checked
};

// Throws PackError when the key file cannot be read or holds no public key.
VerifyReport VerifyRelease(const std::filesystem::path& release, const std::filesystem::path& publicKeyFile);
// The same against a public key given as its 64 hex characters (from a package or a secret key).
VerifyReport VerifyReleaseWithKey(const std::filesystem::path& release, const std::string& publicKeyHex);

// The public key in `file` ('signing.pub' of 'tevo-pack keygen'), as 64 lower-case hex characters.
// Throws PackError when the file cannot be read or holds no public key.
std::string ReadPublicKey(const std::filesystem::path& file);

}  // namespace tevo::pack
