// The interface renderer on SDL2 surfaces: widgets are drawn pixel by pixel into an RGBA frame
// (colours, sprites scaled to their rectangle, radial fill, opacity), texts are shaped and
// anti-aliased by SDL_ttf and blended in, sprites are decoded and the frame encoded by SDL_image.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Package.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UiRenderer.h"
#include "engine/ui/Widgets.h"

namespace tevo::engine {
namespace {

// A font file and the face to open in it, since a collection holds several faces. An empty path
// means that no font was found, and Font() then opens nothing.
struct FontFile {
  std::string path;
  int index = 0;
};

// Noto Sans CJK's Simplified Chinese face: first as fontconfig knows it, then at the path of
// Debian's fonts-noto-cjk (whose collection holds it as face 2).
FontFile FindFont(const std::string& setting) {
  // A given setting is taken as it stands, and a file that cannot be opened only shows up later in
  // Font(). "a.ttc#2" gives the path "a.ttc" and face 2. With nothing after the '#', the whole
  // string is the path and the face is 0.
  if (!setting.empty()) {
    const size_t hash = setting.rfind('#');
    if (hash != std::string::npos && hash + 1 < setting.size()) {
      return {setting.substr(0, hash), std::atoi(setting.c_str() + hash + 1)};
    }
    return {setting, 0};
  }
  FontFile found;
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Sans CJK SC"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFontMatch returns the closest font it has even when the wanted one is not installed, so
    // the family name is checked for "CJK" below before the match is accepted.
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* family = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
          FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
          std::string(reinterpret_cast<const char*>(family)).find("CJK") != std::string::npos) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The strings belong to the match, so the path is copied into `found` before the pattern
        // is destroyed.
        found = {reinterpret_cast<const char*>(file), index};
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  if (found.path.empty()) {
    std::error_code ec;
    for (const char* path : {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                             "/usr/share/fonts/opentype/noto-cjk/NotoSansCJK-Regular.ttc"}) {
      if (std::filesystem::exists(path, ec)) return {path, 2};
    }
  }
  return found;
}

// Pixel edges of a rectangle, kept within the frame.
struct Span {
  // The right and bottom edges are exclusive: x1 <= x0 or y1 <= y0 means that there is nothing to
  // draw.
  int x0, y0, x1, y1;
};

// Rounds both edges rather than one edge and the width, so that rectangles which touch leave
// neither gap nor overlap. With x = 10.4 and width = 20.3 the span is 10 to 31, and a neighbour
// starting at 30.7 begins at 31. A rectangle wholly outside the frame collapses to an empty span.
Span Pixels(const Rect& r, int width, int height) {
  return {std::clamp(static_cast<int>(std::lround(r.x)), 0, width),
          std::clamp(static_cast<int>(std::lround(r.y)), 0, height),
          std::clamp(static_cast<int>(std::lround(r.x + r.width)), 0, width),
          std::clamp(static_cast<int>(std::lround(r.y + r.height)), 0, height)};
}

inline void Blend(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, int a) {
  if (a <= 0) return;
  if (a >= 255) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
    return;
  }
  // Adding 127 before dividing by 255 rounds to the nearest value. White at a = 128 over black
  // gives (255 * 128 + 127) / 255 = 128. Over an opaque pixel the new alpha is 128 + 127 = 255, so
  // the frame, cleared to opaque black, stays opaque.
  const int keep = 255 - a;
  p[0] = static_cast<uint8_t>((r * a + p[0] * keep + 127) / 255);
  p[1] = static_cast<uint8_t>((g * a + p[1] * keep + 127) / 255);
  p[2] = static_cast<uint8_t>((b * a + p[2] * keep + 127) / 255);
  p[3] = static_cast<uint8_t>(a + (p[3] * keep + 127) / 255);
}

// The plain fields of a layout as drawn, to tell a direct write (a tween's) from an unchanged frame.
struct LayoutSeen {
  const RectTransform* layout;
  Vector3 localScale;
  float width, height;
  Vector2 anchorMin, anchorMax, pivot, anchoredPosition;
  // Compares exactly, without a tolerance, so that even the smallest step of a slow movement is
  // drawn.
  bool Same() const {
    const RectTransform& l = *layout;
    return l.localScale == localScale && l.width == width && l.height == height && l.anchorMin == anchorMin &&
           l.anchorMax == anchorMax && l.pivot == pivot && l.anchoredPosition == anchoredPosition;
  }
};

// The opacity of a group as last drawn. It is kept for the same reason as LayoutSeen: `alpha` is a
// plain field that can be written without raising the revision.
struct AlphaSeen {
  const CanvasGroup* group;
  float alpha;
};

// The lines of one text as SDL_ttf drew them (white, its coverage in the alpha channel), kept by
// what was drawn rather than by widget, so that texts that take turns (the dot animation) are
// shaped once and a redraw of known texts allocates nothing.
struct TextLines {
  // The surfaces are owned here, but there is no destructor to release them. Free() has to be
  // called before an entry is erased or the map goes away.
  std::vector<SDL_Surface*> lines;
  int64_t lastDraw = 0;
  void Free() {
    for (SDL_Surface* s : lines) SDL_FreeSurface(s);
    lines.clear();
  }
};

// Holds what shapes the glyphs and breaks the lines, and nothing else. Colour, opacity and
// alignment are applied while blending, so a text that fades or changes colour reuses its
// surfaces.
struct TextKey {
  std::string text;
  int size;
  int wrapWidth;
};

// The same key without owning the string, so that a lookup makes no copy. A TextKey is built only
// when the text is new to the cache.
struct TextKeyView {
  std::string_view text;
  int size;
  int wrapWidth;
};

struct TextKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    // The texts as views on both sides: a tuple of a string and one of a string_view do not
    // compare under every standard library and compiler.
    return std::tuple(a.size, a.wrapWidth, std::string_view(a.text)) <
           std::tuple(b.size, b.wrapWidth, std::string_view(b.text));
  }
};

// Shaped texts not drawn for this many redraws are given back.
constexpr int64_t kTextKeepDraws = 64;

class SdlUiRenderer final : public UiRenderer {
 public:
  SdlUiRenderer(const Package& package, const std::string& fontSetting) : m_package(package) {
    TTF_Init();
    IMG_Init(IMG_INIT_PNG);
    m_font = FindFont(fontSetting);
    if (m_font.path.empty()) Log::Error("ui: no CJK font found (install fonts-noto-cjk or set \"uiFont\"); texts are not drawn");
  }

  // Surfaces and fonts are released before IMG_Quit and TTF_Quit, because a font must not be
  // closed after its library has shut down.
  ~SdlUiRenderer() override {
    for (auto& [text, lines] : m_texts) lines.Free();
    for (auto& [size, font] : m_fonts) {
      if (font != nullptr) TTF_CloseFont(font);
    }
    for (auto& [name, sprite] : m_sprites) {
      if (sprite != nullptr) SDL_FreeSurface(sprite);
    }
    if (m_frame != nullptr) SDL_FreeSurface(m_frame);
    IMG_Quit();
    TTF_Quit();
  }

  bool Render() override {
    const ScreenSettings& screen = Engine::Get().screen();
    // The order of the tests matters: Unchanged() follows the raw pointers stored by the last
    // Draw, and it is reached only while the revision stands still. Removing a recorded component
    // therefore has to raise the revision before the next Render.
    if (!m_invalid && m_revision == UiRevision() && m_frame != nullptr && m_frame->w == screen.width &&
        m_frame->h == screen.height && Unchanged()) {
      return false;
    }
    Draw(screen);
    return true;
  }

  void Invalidate() override { m_invalid = true; }
  int64_t drawCount() const override { return m_draws; }
  int64_t spriteDecodes() const override { return m_spriteDecodes; }

  // The view points into m_frame and copies nothing. A redraw at the same size writes into the
  // same pixels, while a change of screen size frees them, so a view has to be fetched again after
  // a Render that drew.
  FrameView frame() const override {
    if (m_frame == nullptr) return {};
    return {m_frame->w, m_frame->h, m_frame->pitch, static_cast<const uint8_t*>(m_frame->pixels)};
  }

  std::vector<uint8_t> EncodePng(PngPixels pixels) const override {
    if (m_frame == nullptr) return {};
    SDL_Surface* source = m_frame;
    // Owns the RGB copy until the function returns. It stays null for Rgba32, where m_frame is
    // encoded directly and must not be freed here.
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> converted(nullptr, &SDL_FreeSurface);
    if (pixels == PngPixels::Rgb24) {
      converted.reset(SDL_ConvertSurfaceFormat(m_frame, SDL_PIXELFORMAT_RGB24, 0));
      if (converted == nullptr) {
        Log::Error(std::string("ui: cannot convert the frame to RGB: ") + SDL_GetError());
        return {};
      }
      source = converted.get();
    }
    // A PNG of a frame is never larger than its raw rows plus the filter bytes and zlib's framing.
    std::vector<uint8_t> buffer(static_cast<size_t>(m_frame->h) * (static_cast<size_t>(m_frame->w) * 4 + 1) + 65536);
    SDL_RWops* out = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    if (out == nullptr) return {};
    // The 0 leaves the stream open after saving. Its position is then the length of the PNG, and
    // it has to be read before the stream is closed.
    const bool ok = IMG_SavePNG_RW(source, out, 0) == 0;
    const Sint64 size = SDL_RWtell(out);
    SDL_RWclose(out);
    if (!ok || size <= 0) {
      Log::Error(std::string("ui: cannot encode the frame as PNG: ") + SDL_GetError());
      return {};
    }
    buffer.resize(static_cast<size_t>(size));
    return buffer;
  }

 private:
  bool Unchanged() const {
    for (const LayoutSeen& seen : m_layouts) {
      if (!seen.Same()) return false;
    }
    for (const AlphaSeen& seen : m_alphas) {
      if (seen.group->alpha != seen.alpha) return false;
    }
    return true;
  }

  void Draw(const ScreenSettings& screen) {
    if (m_frame == nullptr || m_frame->w != screen.width || m_frame->h != screen.height) {
      if (m_frame != nullptr) SDL_FreeSurface(m_frame);
      m_frame = SDL_CreateRGBSurfaceWithFormat(0, std::max(screen.width, 1), std::max(screen.height, 1), 32,
                                               SDL_PIXELFORMAT_RGBA32);
    }
    // The revision is noted before anything is drawn, so a change made during drawing differs from
    // it and leads to another draw at the next Render.
    m_revision = UiRevision();
    m_invalid = false;
    // Also the clock of the text cache: Lines() stamps each text it hands out with this number, so
    // it has to advance before the objects are drawn.
    ++m_draws;
    // Both lists are rebuilt by DrawObject. They are emptied even when there is no frame, so that
    // no pointer from an earlier scene stays behind.
    m_layouts.clear();
    m_alphas.clear();
    if (m_frame == nullptr) return;
    SDL_FillRect(m_frame, nullptr, SDL_MapRGBA(m_frame->format, 0, 0, 0, 255));
    const Placement placement = ScreenPlacement(screen);
    for (const auto& root : Engine::Get().roots()) DrawObject(*root, placement, 1.0f);
    // Runs after the whole scene is drawn, when no pointer returned by Lines() is in use any more.
    // A text last drawn in draw 10 survives draw 73 (73 - 10 = 63) and is freed at the end of draw
    // 74 unless it was drawn again.
    for (auto it = m_texts.begin(); it != m_texts.end();) {
      if (m_draws - it->second.lastDraw < kTextKeepDraws) {
        ++it;
      } else {
        it->second.Free();
        it = m_texts.erase(it);
      }
    }
  }

  // Draws one object and then its children, depth first, so that children cover their parent.
  // `alpha` is passed by value: a group's factor reaches its own subtree but not the siblings.
  void DrawObject(const GameObject& object, const Placement& parent, float alpha) {
    if (object.IsDestroyed() || !object.activeSelf()) return;
    const RectTransform* layout = object.GetComponent<RectTransform>();
    if (layout != nullptr) {
      m_layouts.push_back({layout, layout->localScale, layout->width, layout->height, layout->anchorMin,
                           layout->anchorMax, layout->pivot, layout->anchoredPosition});
    }
    const Placement placement = PlaceChild(parent, layout);
    // Groups are gathered in a pass of their own, so a CanvasGroup also fades widgets that stand
    // before it in the component list. A group of 0.5 inside another of 0.5 draws at 0.25.
    for (const auto& c : object.components()) {
      if (c->IsDestroyed() || !c->enabled()) continue;
      if (const auto* group = dynamic_cast<const CanvasGroup*>(c.get())) {
        m_alphas.push_back({group, group->alpha});
        alpha *= group->alpha;
      }
    }
    // Comes after the group was recorded: raising its alpha from 0 is then noticed by Unchanged()
    // and the subtree appears. The children of a hidden object are not recorded, so moving them
    // costs no redraw.
    if (alpha <= 0) return;
    for (const auto& c : object.components()) {
      if (c->IsDestroyed() || !c->enabled()) continue;
      const Component* component = c.get();
      if (const auto* image = dynamic_cast<const Image*>(component)) {
        DrawImage(*image, placement.rect, alpha);
      } else if (const auto* slider = dynamic_cast<const Slider*>(component)) {
        DrawSlider(*slider, placement.rect, alpha);
      } else if (const auto* text = dynamic_cast<const Text*>(component)) {
        DrawText(*text, placement.rect, alpha);
      }
    }
    for (size_t i = 0; i < object.childCount(); ++i) DrawObject(*object.GetChild(i), placement, alpha);
  }

  // Does no bounds check; callers pass coordinates from a span that Pixels() has clamped. Rows are
  // stepped by pitch because a surface may pad them beyond width * 4.
  uint8_t* Pixel(int x, int y) const {
    return static_cast<uint8_t*>(m_frame->pixels) + static_cast<ptrdiff_t>(y) * m_frame->pitch + x * 4;
  }

  void Fill(const Span& s, Color32 color, float alpha) {
    const int a = static_cast<int>(std::lround(color.a * alpha));
    if (a <= 0 || s.x1 <= s.x0 || s.y1 <= s.y0) return;
    // SDL fills an opaque area in one call. SDL_FillRect overwrites rather than blends, so it
    // serves only when nothing beneath shows through.
    if (a >= 255) {
      SDL_Rect area{s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0};
      SDL_FillRect(m_frame, &area, SDL_MapRGBA(m_frame->format, color.r, color.g, color.b, 255));
      return;
    }
    for (int y = s.y0; y < s.y1; ++y) {
      for (int x = s.x0; x < s.x1; ++x) Blend(Pixel(x, y), color.r, color.g, color.b, a);
    }
  }

  void DrawImage(const Image& image, const Rect& rect, float alpha) {
    if (image.fillAmount() <= 0) return;
    const Span s = Pixels(rect, m_frame->w, m_frame->h);
    const SDL_Surface* sprite = image.sprite().empty() ? nullptr : Sprite(image.sprite());
    const Color32 tint = image.color();
    const bool radial = image.fillAmount() < 1;
    if (sprite == nullptr && !radial) return Fill(s, tint, alpha);
    const float cx = rect.x + rect.width / 2;
    const float cy = rect.y + rect.height / 2;
    // The angle covered, in radians: a fill amount of 0.25 gives a quarter turn, which leaves only
    // the upper right quarter of the rectangle drawn.
    const float sweep = image.fillAmount() * 2 * std::numbers::pi_v<float>;
    for (int y = s.y0; y < s.y1; ++y) {
      for (int x = s.x0; x < s.x1; ++x) {
        if (radial) {
          // Clockwise from the top (y grows downwards).
          float angle = std::atan2(x + 0.5f - cx, cy - (y + 0.5f));
          // atan2 answers between -pi and pi, negative on the left half. Adding a full turn makes
          // the angle run from 0 to 2 pi: a pixel straight to the left goes from -pi/2 to 3 pi/2.
          if (angle < 0) angle += 2 * std::numbers::pi_v<float>;
          if (angle >= sweep) continue;
        }
        uint8_t r = tint.r, g = tint.g, b = tint.b;
        int a = tint.a;
        if (sprite != nullptr) {
          // Takes the nearest sprite pixel at the centre of the frame pixel. With rect.x = 100, a
          // width of 50 and a sprite 100 wide, x = 110 reads column 10.5 / 50 * 100 = 21. The
          // unclamped rectangle is used, so a picture partly off screen is cut rather than
          // squeezed.
          const int u = std::clamp(static_cast<int>((x + 0.5f - rect.x) / rect.width * sprite->w), 0, sprite->w - 1);
          const int v = std::clamp(static_cast<int>((y + 0.5f - rect.y) / rect.height * sprite->h), 0, sprite->h - 1);
          const uint8_t* p = static_cast<const uint8_t*>(sprite->pixels) + static_cast<ptrdiff_t>(v) * sprite->pitch + u * 4;
          // The tint multiplies each channel: white leaves the sprite as it is, and a half tint of
          // 128 turns 128 into 64.
          r = static_cast<uint8_t>(p[0] * tint.r / 255);
          g = static_cast<uint8_t>(p[1] * tint.g / 255);
          b = static_cast<uint8_t>(p[2] * tint.b / 255);
          a = p[3] * tint.a / 255;
        }
        Blend(Pixel(x, y), r, g, b, static_cast<int>(std::lround(a * alpha)));
      }
    }
  }

  void DrawSlider(const Slider& slider, const Rect& rect, float alpha) {
    const Span s = Pixels(rect, m_frame->w, m_frame->h);
    Fill(s, slider.backgroundColor(), alpha);
    Span fill = s;
    // A value of 0.25 on a slider at x = 100, 200 wide, ends the fill at 150. The clamp to the
    // background's span keeps the fill inside what is visible of the slider.
    fill.x1 = std::clamp(static_cast<int>(std::lround(rect.x + slider.value() * rect.width)), s.x0, s.x1);
    Fill(fill, slider.fillColor(), alpha);
  }

  TTF_Font* Font(int size) {
    // The null entry is stored before opening, so a size that fails is not tried again at every
    // draw. m_fontFailed keeps the log to one line over all sizes.
    auto [it, added] = m_fonts.try_emplace(size, nullptr);
    if (added && !m_font.path.empty()) {
      it->second = TTF_OpenFontIndex(m_font.path.c_str(), size, m_font.index);
      if (it->second == nullptr && !m_fontFailed) {
        m_fontFailed = true;
        Log::Error("ui: cannot open the font " + m_font.path + ": " + TTF_GetError());
      }
    }
    return it->second;
  }

  // Greedy line breaking at any character (Chinese has no spaces), and at '\n'.
  static std::vector<std::string> Wrap(TTF_Font* font, const std::string& text, int width) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size();) {
      // The length of a UTF-8 character follows from its first byte: 0xE4 starts a sequence of
      // three. At a truncated end substr takes what is left and `i` passes the end, which stops
      // the loop.
      size_t n = 1;
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead >= 0xF0) n = 4;
      else if (lead >= 0xE0) n = 3;
      else if (lead >= 0xC0) n = 2;
      const std::string ch = text.substr(i, n);
      i += n;
      if (ch == "\n") {
        lines.emplace_back();
        continue;
      }
      std::string longer = lines.back() + ch;
      int w = 0;
      TTF_SizeUTF8(font, longer.c_str(), &w, nullptr);
      // A character wider than the whole width still goes on an empty line; without the second
      // test a blank line would be put before it.
      if (w > width && !lines.back().empty()) {
        lines.push_back(ch);
      } else {
        lines.back() = std::move(longer);
      }
    }
    return lines;
  }

  const TextLines* Lines(const Text& text, int wrapWidth) {
    TTF_Font* font = Font(text.fontSize());
    if (font == nullptr) return nullptr;
    const TextKeyView key{text.text(), text.fontSize(), wrapWidth};
    if (auto found = m_texts.find(key); found != m_texts.end()) {
      found->second.lastDraw = m_draws;
      return &found->second;
    }
    // Map entries do not move when others are added, so the returned pointer holds until the
    // clean-up at the end of Draw.
    TextLines& cached = m_texts[TextKey{text.text(), text.fontSize(), wrapWidth}];
    cached.lastDraw = m_draws;
    for (const std::string& line : Wrap(font, text.text(), wrapWidth)) {
      SDL_Surface* drawn = line.empty() ? nullptr : TTF_RenderUTF8_Blended(font, line.c_str(), SDL_Color{255, 255, 255, 255});
      // ARGB8888 puts the coverage in the top byte of each 32-bit pixel, where DrawText reads it
      // with a shift by 24.
      SDL_Surface* argb = drawn != nullptr ? SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
      if (drawn != nullptr) SDL_FreeSurface(drawn);
      // An empty or failed line gets a transparent surface one pixel wide, so that it still takes
      // up its height in the text.
      if (argb == nullptr) argb = SDL_CreateRGBSurfaceWithFormat(0, 1, TTF_FontLineSkip(font), 32, SDL_PIXELFORMAT_ARGB8888);
      cached.lines.push_back(argb);
    }
    return &cached;
  }

  void DrawText(const Text& text, const Rect& rect, float alpha) {
    if (text.text().empty()) return;
    const TextLines* lines = Lines(text, std::max(1, static_cast<int>(rect.width)));
    if (lines == nullptr) return;
    const Span clip = Pixels(rect, m_frame->w, m_frame->h);
    const Color32 color = text.color();
    const int lineHeight = TTF_FontLineSkip(Font(text.fontSize()));
    const int total = lineHeight * static_cast<int>(lines->lines.size());
    // Centres the block vertically. Three lines of 30 in a height of 60 start 15 above the
    // rectangle and end 15 below it, and the clip cuts both ends.
    int top = static_cast<int>(std::lround(rect.y + (rect.height - static_cast<float>(total)) / 2));
    for (const SDL_Surface* line : lines->lines) {
      int left = static_cast<int>(std::lround(rect.x));
      if (text.alignment() == TextAlignment::Center) {
        left = static_cast<int>(std::lround(rect.x + (rect.width - static_cast<float>(line->w)) / 2));
      } else if (text.alignment() == TextAlignment::Right) {
        left = static_cast<int>(std::lround(rect.x + rect.width)) - line->w;
      }
      for (int y = std::max(top, clip.y0); y < std::min(top + line->h, clip.y1); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(line->pixels) +
                                                            static_cast<ptrdiff_t>(y - top) * line->pitch);
        for (int x = std::max(left, clip.x0); x < std::min(left + line->w, clip.x1); ++x) {
          const int coverage = static_cast<int>(row[x - left] >> 24);
          if (coverage == 0) continue;
          Blend(Pixel(x, y), color.r, color.g, color.b,
                static_cast<int>(std::lround(coverage * color.a / 255.0f * alpha)));
        }
      }
      top += lineHeight;
    }
  }

  // Sprites are decoded once and kept in the frame's byte order; a sprite that cannot be read is
  // logged once and drawn as its plain colour. A name that is no entry of the package is looked
  // up as a packaged resource file, which a package built by tevo-pack keeps under its stored name.
  const SDL_Surface* Sprite(const std::string& name) {
    // The null entry doubles as the mark of a failure: whichever way the reading below fails,
    // later calls return null at once and the image is drawn as its plain colour.
    auto [it, added] = m_sprites.try_emplace(name, nullptr);
    if (!added) return it->second;
    auto bytes = m_package.Read(name);
    if (!bytes) {
      if (const auto entry = m_package.PackagedEntry(name)) bytes = m_package.Read(*entry);
    }
    // A missing sprite was logged by its Image at its start, whatever draws the screen.
    if (!bytes) return nullptr;
    ++m_spriteDecodes;
    // The stream reads `bytes` in place, so they have to live until the image is decoded. The 1 in
    // IMG_Load_RW closes the stream, also when decoding fails.
    SDL_RWops* in = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
    SDL_Surface* decoded = in != nullptr ? IMG_Load_RW(in, 1) : nullptr;
    if (decoded == nullptr) {
      Log::Error("ui: cannot read the sprite " + name + ": " + IMG_GetError());
      return nullptr;
    }
    // RGBA32 fixes the byte order to r, g, b, a whatever the image file held, which lets DrawImage
    // read p[0] to p[3] directly.
    it->second = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(decoded);
    return it->second;
  }

  const Package& m_package;
  FontFile m_font;
  bool m_fontFailed = false;
  SDL_Surface* m_frame = nullptr;
  uint64_t m_revision = 0;
  bool m_invalid = true;
  int64_t m_draws = 0;
  int64_t m_spriteDecodes = 0;
  std::vector<LayoutSeen> m_layouts;
  std::vector<AlphaSeen> m_alphas;
  std::map<int, TTF_Font*> m_fonts;
  std::map<std::string, SDL_Surface*, std::less<>> m_sprites;
  std::map<TextKey, TextLines, TextKeyLess> m_texts;
};

}  // namespace

std::unique_ptr<UiRenderer> CreateSdlUiRenderer(const Package& package, const std::string& fontSetting) {
  return std::make_unique<SdlUiRenderer>(package, fontSetting);
}

}  // namespace tevo::engine
