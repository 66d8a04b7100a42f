#pragma once
// The build's setup, as a component of the first scene: does the build use the publisher SDK,
// does it update resources from the CDN, its fallback CDN address, its build number and the build
// numbers that are in review. The CDN list fetched at start-up adds the CDN address sets, the
// store address and the review markers.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"

namespace tevo {

// Which CDN set an address belongs to.
enum class CdnUrlType : int32_t {
  TypeRel = 0,     // the release set
  TypeDev = 1,     // the development set, used by test builds
  TypeShenHe = 2,  // the review set, used while the build is in review
};

class GameSetup final : public engine::Component {
 public:
  // The scene's setup, set when the component is created (before `Main` first starts).
  static GameSetup* instance() { return ms_instance.Get(); }

  std::string_view typeName() const override { return "GameSetup"; }
  void ApplySettings(engine::SettingsReader& settings) override;
  void Awake() override;

  bool useSdk = false;      // the build uses the publisher SDK (and with it analytics and the CDN list)
  bool useUpdate = false;   // the build updates versions and resources from the CDN
  std::string cdnUrl;       // fallback CDN address; the build setting "devCdnUrl" unless the scene sets one
  int32_t version = 0;      // the build's number; 9999 marks a test build
  std::vector<int32_t> shenHeVersions;  // build numbers in review

  // The store address for a package update.
  const std::string& apkUrl() const { return m_apkUrl; }
  void set_apkUrl(std::string url) { m_apkUrl = std::move(url); }
  // Every non-empty raw line of the last CDN list, for the game code.
  const std::vector<std::string>& urls() const { return m_urls; }
  void set_urls(std::vector<std::string> urls) { m_urls = std::move(urls); }
  int32_t shenHeServerID() const { return m_shenHeServerID; }

  // Reads a CDN list text (key=value lines) into this setup; an empty text changes nothing.
  void ParseCdnList(std::string_view content);
  // Empties the list data (review numbers, raw lines, address sets, current set and index); the
  // store address and the review markers stay.
  void Clear();
  void AddUrls(const std::string& line);
  void AddCdnUrl(CdnUrlType type, std::string url);
  void SetShenHeVersions(const std::vector<int32_t>& versions);
  // The set of `type`, or an empty list when the CDN list has none.
  std::vector<std::string> GetCdnUrls(CdnUrlType type) const;
  const std::vector<std::string>& GetCurCdns() const { return *m_cdnUrls; }
  int32_t GetCdnIndex() const { return m_cdnIndex; }

  bool IsTest() const { return version == 9999; }
  // Review mode, decided anew at each call.
  bool IsShenHe() const;
  bool IsRelease() const { return useSdk && !IsTest() && !IsShenHe(); }
  // Chooses the current CDN set: the list's set for this build, else the fallback address alone.
  void InitCdns();
  // The current CDN address.
  std::string GetCdnUrl() const;
  // Moves to the next address of the current set, cyclically.
  void UpdateCdnIndex();

 private:
  static inline engine::Ref<GameSetup> ms_instance;

  std::string m_apkUrl;
  std::vector<std::string> m_urls;
  std::map<CdnUrlType, std::vector<std::string>> m_cdnUrlsMap;
  // The current set: one of the map's lists itself (so an address added to it later is part of
  // it), or the one-address list of the fallback.
  std::vector<std::string>* m_cdnUrls = &m_fallbackUrls;
  std::vector<std::string> m_fallbackUrls;
  int32_t m_cdnIndex = 0;
  // The last index that GetCdnUrl found outside the current set, with that set, so that it is
  // logged once.
  struct OutsideIndex {
    const std::vector<std::string>* set = nullptr;
    size_t size = 0;
    int32_t index = 0;
    bool operator==(const OutsideIndex&) const = default;
  };
  mutable OutsideIndex m_reportedOutsideIndex;
  int32_t m_shenHeGid = 0;
  std::string m_shenHeBuildVersion;
  int32_t m_shenHeServerID = 0;
};

}  // namespace tevo
