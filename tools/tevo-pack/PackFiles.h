#pragma once
// The files tevo-pack reads and writes whole: read into memory, or replaced durably through a
// ".tmp" file beside them. Every failure is a PackError naming the path and the reason.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tevo::pack {

// The build setting that holds the public key a package checks releases against.
inline constexpr const char* kPublicKeySetting = "codeSigningPublicKey";

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
// Replaces `file` (creating its folders) through its ".tmp" file. A write that fails (a full disk,
// a folder that cannot be written) takes its temporary file away again before it reports.
void WriteBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace tevo::pack
