#include "config/GameSetup.h"

#include <optional>

#include "boot/Logger.h"
#include "config/UtilityAOT.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneFile.h"
#include "engine/Text.h"
#include "sdk/SDKInterface.h"

namespace tevo {

void GameSetup::ApplySettings(engine::SettingsReader& settings) {
  useSdk = settings.GetBool("useSdk", useSdk);
  useUpdate = settings.GetBool("useUpdate", useUpdate);
  cdnUrl = settings.GetString("cdnUrl", engine::Engine::Get().buildSettings().Get("devCdnUrl"));
  version = settings.GetInt("version", version);
  shenHeVersions = settings.GetIntList("shenHeVersions", shenHeVersions);
}

void GameSetup::Awake() {
  if (cdnUrl.empty()) cdnUrl = engine::Engine::Get().buildSettings().Get("devCdnUrl");
  ms_instance = this;
}

// ---- the CDN list ------------------------------------------------------------------------------
//
// Plain text, one `key=value` per line. A line counts only when, trimmed, it holds exactly one
// "="; keys are matched at the start of the trimmed line (so "ApkUrlX" counts as "ApkUrl"); values
// are trimmed, and address values lose every backslash ("\/" becomes "/"). Every non-empty raw
// line is kept in `urls` whatever its key.

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The two sides of a line that holds exactly one "=".
bool SplitKeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) return false;
  key = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

std::string Address(std::string_view value) {
  std::string out;
  for (char c : Trim(value)) {
    if (c != '\\') out += c;
  }
  return out;
}

// A plain integer: digits with an optional leading "-", nothing else.
std::optional<int32_t> StrictInt(std::string_view text) { return engine::ParseWhole<int32_t>(text); }

// A 32-bit integer with optional white space around it and an optional sign.
std::optional<int32_t> LenientInt(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // one sign only
  }
  return StrictInt(text);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

void GameSetup::ParseCdnList(std::string_view content) {
  if (content.empty()) return;
  Clear();
  std::map<int32_t, std::string> apkUrls;  // partner id (0: default) to store address
  std::vector<int32_t> reviewVersions;

  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view raw = content.substr(start, end - start);
    start = end + 1;
    if (raw.empty()) continue;
    AddUrls(std::string(raw));

    const std::string_view line = Trim(raw);
    std::string_view key, value;
    if (!SplitKeyValue(line, key, value)) continue;
    if (StartsWith(line, "ResDownLoadDev")) {
      if (auto url = Address(value); !url.empty()) AddCdnUrl(CdnUrlType::TypeDev, std::move(url));
    } else if (StartsWith(line, "ResDownLoadRel")) {
      if (auto url = Address(value); !url.empty()) AddCdnUrl(CdnUrlType::TypeRel, std::move(url));
    } else if (StartsWith(line, "ApkUrl")) {
      const std::string url = Address(value);
      if (url.empty()) continue;
      // "ApkUrl-<partner id>" is a partner's entry; no "-" or several make the default one.
      const size_t dash = key.find('-');
      int32_t partner = 0;
      if (dash != std::string_view::npos && key.find('-', dash + 1) == std::string_view::npos) {
        const auto id = LenientInt(key.substr(dash + 1));
        if (!id) continue;
        partner = *id;
      }
      apkUrls.emplace(partner, url);  // only the first line per partner counts
    } else if (StartsWith(line, "ResDownLoadShenHe")) {
      if (auto url = Address(value); !url.empty()) AddCdnUrl(CdnUrlType::TypeShenHe, std::move(url));
    } else if (StartsWith(line, "ShenHeVersion")) {
      size_t from = 0;
      while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string_view::npos) comma = value.size();
        if (const auto number = LenientInt(value.substr(from, comma - from))) reviewVersions.push_back(*number);
        from = comma + 1;
      }
    }
  }

  const int32_t pid = UtilityAOT::GetPartnerId();
  if (auto it = apkUrls.find(pid); it != apkUrls.end()) {
    m_apkUrl = it->second;
  } else if (auto fallback = apkUrls.find(0); fallback != apkUrls.end()) {
    m_apkUrl = fallback->second;
  }
  SetShenHeVersions(reviewVersions);
  InitCdns();

  if (Logger::showLog()) {
    std::vector<std::string> review;
    for (int32_t v : shenHeVersions) review.push_back(std::to_string(v));
    Logger::Error("{0}\n{1}\n{2}\n{3}\n{4}\n{5}", Join(GetCdnUrls(CdnUrlType::TypeDev)),
                  Join(GetCdnUrls(CdnUrlType::TypeRel)), Join(GetCdnUrls(CdnUrlType::TypeShenHe)), Join(review),
                  Join(*m_cdnUrls), m_apkUrl);
  }
}

void GameSetup::Clear() {
  shenHeVersions.clear();
  m_urls.clear();
  m_cdnUrlsMap.clear();
  m_fallbackUrls.clear();
  m_cdnUrls = &m_fallbackUrls;
  m_cdnIndex = 0;
}

void GameSetup::AddUrls(const std::string& line) {
  m_urls.push_back(line);
  const std::string_view trimmed = Trim(line);
  std::string_view key, value;
  const bool pair = SplitKeyValue(trimmed, key, value);
  const std::string_view text = Trim(value);
  // The review markers; an id that is not a plain integer leaves the marker as it was.
  if (StartsWith(trimmed, "ShenHeGid")) {
    if (const auto id = pair ? StrictInt(text) : std::nullopt) m_shenHeGid = *id;
  } else if (StartsWith(trimmed, "ShenHeBuildVersion")) {
    if (pair) m_shenHeBuildVersion = std::string(text);
  } else if (StartsWith(trimmed, "ShenHeServerID")) {
    if (const auto id = pair ? StrictInt(text) : std::nullopt) m_shenHeServerID = *id;
  }
}

void GameSetup::AddCdnUrl(CdnUrlType type, std::string url) { m_cdnUrlsMap[type].push_back(std::move(url)); }

void GameSetup::SetShenHeVersions(const std::vector<int32_t>& versions) {
  shenHeVersions.insert(shenHeVersions.end(), versions.begin(), versions.end());
}

std::vector<std::string> GameSetup::GetCdnUrls(CdnUrlType type) const {
  auto it = m_cdnUrlsMap.find(type);
  return it != m_cdnUrlsMap.end() ? it->second : std::vector<std::string>{};
}

bool GameSetup::IsShenHe() const {
  for (int32_t v : shenHeVersions) {
    if (v == version) return true;
  }
  // The list may instead name the game and the build that are in review.
  if (m_shenHeGid == 0 || m_shenHeBuildVersion.empty()) return false;
  SDKInterface& sdk = SDKInterface::instance();
  return m_shenHeGid == sdk.GetGid() && m_shenHeBuildVersion == sdk.GetBuildVersion();
}

void GameSetup::InitCdns() {
  if (useSdk) {
    const CdnUrlType wanted = IsTest() ? CdnUrlType::TypeDev : IsShenHe() ? CdnUrlType::TypeShenHe : CdnUrlType::TypeRel;
    if (auto it = m_cdnUrlsMap.find(wanted); it != m_cdnUrlsMap.end()) {
      m_cdnUrls = &it->second;
      return;
    }
  }
  m_fallbackUrls = {cdnUrl};
  m_cdnUrls = &m_fallbackUrls;
}

// The index lies in the set unless the game code chose a smaller set under it (InitCdns keeps the
// index); the first address serves then, and the engine's error log says so once for each set
// and index, not on every request.
std::string GameSetup::GetCdnUrl() const {
  const std::vector<std::string>& urls = *m_cdnUrls;
  if (urls.empty()) return cdnUrl;
  const auto index = static_cast<size_t>(m_cdnIndex);
  if (index < urls.size()) return urls[index];
  const OutsideIndex outside{&urls, urls.size(), m_cdnIndex};
  if (outside != m_reportedOutsideIndex) {
    m_reportedOutsideIndex = outside;
    engine::Log::Error("------------ GameSetup GetCdnUrl index " + std::to_string(m_cdnIndex) +
                       " is outside the current set of " + std::to_string(urls.size()) + ", using index 0");
  }
  return urls[0];
}

void GameSetup::UpdateCdnIndex() {
  ++m_cdnIndex;
  if (m_cdnIndex >= static_cast<int32_t>(m_cdnUrls->size())) m_cdnIndex = 0;
  if (Logger::showLog()) Logger::Error("-- UpdateCdnIndex : {0}, {1}", m_cdnIndex, GetCdnUrl());
}

}  // namespace tevo
