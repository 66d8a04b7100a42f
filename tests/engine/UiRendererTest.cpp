/*
 * Tests UI drawing, layout and pointer input by loading small JSON scenes into a real engine and
 * reading back the result. A typical test loads a scene, which draws one frame, changes a widget,
 * steps another frame and compares single pixels on either side of an expected edge. The layout
 * and hit tests ask for rectangles and objects instead, using the same 200 by 100 screen, so their
 * expected numbers depend on that size. The sprite test also builds its own PNG and package
 * folder, and must have both in place before it starts a new engine.
 */
#include "engine/ui/UiRenderer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/EngineFixture.h"
#include "engine/GameObject.h"
#include "engine/Package.h"
#include "engine/SceneFile.h"
#include "engine/ui/Layout.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/Widgets.h"

namespace tevo::engine {
namespace {

using Pixel = std::array<int, 4>;

// An engine drawing its interface onto a small screen; each test loads its own layout.
class UiRendererTest : public test::EngineFixture {
 protected:
  // The expected coordinates below are worked out for this 200 by 100 screen, so changing the size
  // breaks them. A package is opened only once packageFolder is set, which leaves the other tests
  // running without one of their own.
  EngineOptions Options() override {
    EngineOptions options = EngineFixture::Options();
    options.drawUi = true;
    options.screen.width = 200;
    options.screen.height = 100;
    if (!packageFolder.empty()) options.package = Package::Open(packageFolder);
    return options;
  }

  // Restarts the engine on a folder package (at `packageFolder`).
  std::filesystem::path packageFolder;

  // Loads a scene of `objects` (the JSON list) and draws its first frame.
  void Load(const std::string& objects) {
    // The text is spliced in as the value of "objects", so it must be a complete JSON array,
    // brackets included.
    engine->LoadScene(SceneDescription::FromText(R"({"name": "Ui", "objects": )" + objects + "}", "ui test",
                                                 ComponentRegistry::Global()));
    // Without this step there would be no drawn frame of the new scene for At to read.
    StepFrames(1);
  }

  // Returns the red, green, blue and alpha bytes of one pixel. Rows are pitch bytes apart, which
  // need not equal width * 4: with a pitch of 800, At(50, 25) reads from byte 25 * 800 + 50 * 4 =
  // 20200. There is no range check, so callers stay within the frame.
  Pixel At(int x, int y) const {
    const FrameView frame = engine->renderer()->frame();
    const uint8_t* p = frame.pixels + y * frame.pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// A PNG of 8-bit RGBA pixels given row by row, written here with zlib.
std::vector<uint8_t> Png(int width, int height, const std::vector<Pixel>& pixels) {
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG stores integers with the most significant byte first, whatever the machine's order: 200
  // becomes 00 00 00 C8.
  auto big = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  // The length counts the data alone, while the checksum covers the type and the data; body joins
  // those two so that one crc32 call spans both. Taking type + 4 leaves out the string's
  // terminating zero.
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    big(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    big(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<uint8_t> header;
  big(header, static_cast<uint32_t>(width));
  big(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk("IHDR", header);
  // Each row is one filter byte followed by four bytes per pixel, so a 2x2 image gives 2 * (1 + 8)
  // = 18 bytes to compress.
  std::vector<uint8_t> rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // no filter on this row
    for (int x = 0; x < width; ++x) {
      for (int channel : pixels[static_cast<size_t>(y * width + x)]) rows.push_back(static_cast<uint8_t>(channel));
    }
  }
  // compressBound gives the worst case for the buffer, and compress then overwrites size with the
  // length really used. The resize below depends on that, or IDAT would carry unused bytes after
  // the stream.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(size);
  // An ASSERT cannot stand here, because it returns without a value and this function returns a
  // vector.
  EXPECT_EQ(compress(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

// Creates the parent folders first, since a package entry such as "assets/android/987654321" lies
// several levels deep and opening a file does not create them. An existing file is replaced.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The argument's type decides how many bytes are written: an int32_t adds four and an int64_t
// eight. That is why callers spell the type out or cast. T must be trivially copyable, as its raw
// bytes are taken.
template <class T>
void Append(std::vector<uint8_t>& out, T value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);  // little-endian, as the machine
}

// Pixels are compared with their alpha, so an undrawn spot has to be opaque black and not merely
// zero.
constexpr Pixel kBlack{0, 0, 0, 255};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};

// Checks the last filled column and the first unfilled one for each value, so a fill that is off
// by a single pixel fails. For 0.8 the fill is 0.8 * 160 = 128 pixels wide and ends at 20 + 128 =
// 148, leaving column 147 green and 148 red.
TEST_F(UiRendererTest, TheSliderFillEndsAtTheColumnOfItsValue) {
  // A bar from column 20 to 180 (160 pixels): the fill covers [20, 20 + value * 160).
  Load(R"([{"name": "Bar", "components": [
      {"type": "RectTransform", "settings": {"anchor": [0, 0], "pivot": [0, 0], "position": [20, 40],
                                              "width": 160, "height": 20}},
      {"type": "Slider", "settings": {"background": "#FF0000", "fill": "#00FF00"}}]}])");
  auto* slider = GameObject::Find("Bar")->GetComponent<Slider>();
  struct Case {
    float value;
    int endColumn;  // first column that is not filled
  };
  for (const Case& c : {Case{0, 20}, Case{0.25f, 60}, Case{0.5f, 100}, Case{0.8f, 148}, Case{1, 180}}) {
    slider->set_value(c.value);
    StepFrames(1);
    SCOPED_TRACE(c.value);
    // At value 0 nothing is filled and column 19 lies outside the bar, so there is no green pixel
    // to look for.
    if (c.endColumn > 20) {
      EXPECT_EQ(At(c.endColumn - 1, 50), kGreen);
    }
    // At value 1 the fill reaches the bar's end, and column 180 is already background.
    if (c.endColumn < 180) {
      EXPECT_EQ(At(c.endColumn, 50), kRed);
    }
    // The bar covers columns 20 to 179 and rows 40 to 59; these four points are the nearest ones
    // outside each side.
    EXPECT_EQ(At(19, 50), kBlack);
    EXPECT_EQ(At(180, 50), kBlack);
    EXPECT_EQ(At(100, 39), kBlack);
    EXPECT_EQ(At(100, 60), kBlack);
  }
}

// Back has no RectTransform and so fills the screen. The panel is centred, covering columns 50 to
// 149 and rows 25 to 74, and its child Face fills it; hiding the panel must therefore hide Face
// too.
TEST_F(UiRendererTest, AnInactivePanelLeavesThePixelsUnderIt) {
  Load(R"([{"name": "Back", "components": [{"type": "Image", "settings": {"color": "#FF0000"}}]},
           {"name": "Panel", "active": false, "components": [
              {"type": "RectTransform", "settings": {"anchor": [0.5, 0.5], "width": 100, "height": 50}}],
            "children": [{"name": "Face", "components": [{"type": "Image", "settings": {"color": "#00FF00"}}]}]}])");
  EXPECT_EQ(At(100, 50), kRed);
  GameObject::Find("Panel")->SetActive(true);
  StepFrames(1);
  EXPECT_EQ(At(100, 50), kGreen);
  EXPECT_EQ(At(50, 50), kGreen);   // the panel's left edge
  EXPECT_EQ(At(49, 50), kRed);
  EXPECT_EQ(At(100, 75), kRed);   // below its bottom edge
  // Here the object stays active and only its Image is switched off, which must uncover the red
  // just as hiding the panel did.
  GameObject::Find("Face")->GetComponent<Image>()->set_enabled(false);
  StepFrames(1);
  EXPECT_EQ(At(100, 50), kRed);
}

// Face is white over a black screen, so each channel reads as the product of both alphas times
// 255: 0.5 * 0.5 * 255 = 63.75, expected as 64. The tolerance of 1 allows for rounding at each
// step. Alpha stays 255 because the opacity blends onto an opaque background.
TEST_F(UiRendererTest, OpacityGroupsMultiplyOverTheirSubtree) {
  Load(R"([{"name": "Outer", "components": [{"type": "CanvasGroup"}],
            "children": [{"name": "Inner", "components": [{"type": "CanvasGroup"}],
                          "children": [{"name": "Face", "components": [{"type": "Image", "settings": {"color": "#FFFFFF"}}]}]}]}])");
  auto* outer = GameObject::Find("Outer")->GetComponent<CanvasGroup>();
  auto* inner = GameObject::Find("Inner")->GetComponent<CanvasGroup>();
  struct Case {
    float outer, inner;
    int channel;
  };
  for (const Case& c : {Case{1, 1, 255}, Case{0.5f, 1, 128}, Case{1, 0.5f, 128}, Case{0.5f, 0.5f, 64}, Case{0, 1, 0}}) {
    outer->alpha = c.outer;  // written directly, as a tween does
    inner->alpha = c.inner;
    StepFrames(1);
    SCOPED_TRACE(testing::Message() << c.outer << " x " << c.inner);
    const Pixel p = At(10, 10);
    EXPECT_NEAR(p[0], c.channel, 1);
    EXPECT_NEAR(p[1], c.channel, 1);
    EXPECT_EQ(p[3], 255);
  }
}

// Eleven full-width characters at size 24 need about 264 pixels on one line, far more than the 120
// available, so text that ran past its rectangle would show up in the outside count.
TEST_F(UiRendererTest, AChineseTextDrawsInsideItsRectangleOnly) {
  Load(R"([{"name": "Label", "components": [
      {"type": "RectTransform", "settings": {"anchor": [0, 0], "pivot": [0, 0], "position": [40, 30],
                                              "width": 120, "height": 40}},
      {"type": "Text", "settings": {"text": "修复客户端，请稍后再试", "fontSize": 24, "color": "#FFFFFF"}}]}])");
  int inside = 0, outside = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (At(x, y) == kBlack) continue;
      (x >= 40 && x < 160 && y >= 30 && y < 70 ? inside : outside) += 1;
    }
  }
  // The lower bound only proves that glyphs appeared. Without it, a missing font would leave the
  // screen black and the outside check would pass on nothing.
  EXPECT_GT(inside, 200) << "the glyphs were not drawn (is fonts-noto-cjk installed?)";
  EXPECT_EQ(outside, 0);
}

// Render reports whether it drew. The test alternates changes that show with changes that do not,
// and each Render call that returns true also sets the baseline for the next check.
TEST_F(UiRendererTest, AnUnchangedFrameIsNotDrawnAgain) {
  Load(R"([{"name": "Face", "components": [{"type": "RectTransform"}, {"type": "Text", "settings": {"text": "确定"}}]}])");
  UiRenderer& renderer = *engine->renderer();
  const int64_t drawn = renderer.drawCount();
  StepFrames(3);
  EXPECT_EQ(renderer.drawCount(), drawn);
  EXPECT_FALSE(renderer.Render());

  GameObject& face = *GameObject::Find("Face");
  // No setter runs for this write, so the renderer has to notice the change from the value itself.
  face.GetComponent<RectTransform>()->localScale = {0.5f, 0.5f, 1};  // a direct write, as a tween does
  EXPECT_TRUE(renderer.Render());
  face.GetComponent<Text>()->set_text("确定");  // the same text: nothing visible changed
  EXPECT_FALSE(renderer.Render());
  face.GetComponent<Text>()->set_text("取消");
  EXPECT_TRUE(renderer.Render());
  // Works on a copy of the current settings, so only the width differs when it is handed back. The
  // scene is untouched, which means the size alone must cause the redraw.
  ScreenSettings screen = engine->screen();
  screen.width = 320;
  engine->SetScreen(screen);
  EXPECT_TRUE(renderer.Render());
  EXPECT_EQ(renderer.frame().width, 320);
}

TEST_F(UiRendererTest, TheScreenCaptureIsAPngOfTheScreenSize) {
  Load(R"([{"name": "Back", "components": [{"type": "Image", "settings": {"color": "#336699"}}]}])");
  const std::vector<uint8_t> png = engine->CaptureScreenPng();
  // An ASSERT, because the lines below index up to byte 23 and must not run on a shorter buffer.
  ASSERT_GT(png.size(), 24u);
  const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  // IHDR comes first in a PNG: after 8 signature bytes, 4 of length and 4 of type, the width
  // starts at byte 16 and the height at byte 20.
  auto big = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
  EXPECT_EQ(big(16), 200);  // IHDR width and height
  EXPECT_EQ(big(20), 100);
}

// Resolves a child through its parent, which itself lies on the 200 by 100 screen. Expected
// rectangles are x, y, width and height in screen pixels, with y growing downwards.
TEST_F(UiRendererTest, LayoutsResolveAgainstTheirParentsRectangle) {
  struct Case {
    const char* name;
    const char* parent;  // settings of the parent's RectTransform
    const char* child;   // and of the child's
    Rect expected;
  };
  // With the default stretched anchors, width and height are added to the parent's size: -20 gives
  // 200 - 20 = 180, centred at x 10. With a single anchor point they are the size itself. Scaling
  // keeps the pivot in place, so 40x20 centred on (100, 50) and scaled by 2 and 0.5 becomes 80x10
  // at (60, 45). A parent's scale also multiplies the child's position: 10 becomes 20.
  const Case cases[] = {
      {"no layout fills the parent", R"({})", R"({})", {0, 0, 200, 100}},
      {"centred with a size", R"({})", R"({"anchor": [0.5, 0.5], "width": 40, "height": 20})", {80, 40, 40, 20}},
      {"pivot at the top-left corner", R"({})", R"({"anchor": [0, 0], "pivot": [0, 0], "position": [10, 5], "width": 30, "height": 10})", {10, 5, 30, 10}},
      {"stretched with margins", R"({})", R"({"width": -20, "height": -40})", {10, 20, 180, 60}},
      {"bottom-right corner", R"({})", R"({"anchor": [1, 1], "pivot": [1, 1], "position": [-5, -5], "width": 20, "height": 10})", {175, 85, 20, 10}},
      {"scaled around the pivot", R"({})", R"({"anchor": [0.5, 0.5], "width": 40, "height": 20, "scale": [2, 0.5, 1]})", {60, 45, 80, 10}},
      {"inside a scaled parent", R"({"anchor": [0, 0], "pivot": [0, 0], "width": 100, "height": 50, "scale": [2, 2, 1]})",
       R"({"anchor": [0, 0], "pivot": [0, 0], "position": [10, 10], "width": 20, "height": 10})", {20, 20, 40, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(std::string(R"([{"name": "Parent", "components": [{"type": "RectTransform", "settings": )") + c.parent +
         R"(}], "children": [{"name": "Child", "components": [{"type": "RectTransform", "settings": )" + c.child + "}]}]}]");
    EXPECT_EQ(ResolveRect(*GameObject::Find("Child")), c.expected);
  }
}

// The points sit on and just beside the edges, since a rectangle includes its left and top edge
// but not its right and bottom one: x 100 is past Left, x 50 is in Over and x 150 is not.
TEST_F(UiRendererTest, HitTestingFindsTheTopmostActiveWidgetUnderThePoint) {
  // Back fills the screen; Left covers x 0..100; Over, a later sibling, covers x 50..150 and
  // y 25..75 on top of it; Hidden (inactive) covers x 150..200; Plain has no widget.
  Load(R"([{"name": "Back", "components": [{"type": "Image"}]},
           {"name": "Left", "components": [
              {"type": "RectTransform", "settings": {"anchorMin": [0, 0], "anchorMax": [0.5, 1]}}, {"type": "Image"}]},
           {"name": "Over", "components": [
              {"type": "RectTransform", "settings": {"anchor": [0.5, 0.5], "width": 100, "height": 50}}, {"type": "Text"}]},
           {"name": "Hidden", "active": false, "components": [
              {"type": "RectTransform", "settings": {"anchorMin": [0.75, 0], "anchorMax": [1, 1]}}],
            "children": [{"name": "HiddenFace", "components": [{"type": "Image"}]}]},
           {"name": "Plain", "components": [
              {"type": "RectTransform", "settings": {"anchor": [0, 0], "pivot": [0, 0], "width": 10, "height": 10}}]}])");
  struct Case {
    float x, y;
    const char* expected;
  };
  // (0, 0) lies inside Plain, yet Left is found because Plain has nothing to hit. (175, 50) falls
  // through the inactive Hidden to Back, and points off the screen hit nothing.
  for (const Case& c : {Case{10, 10, "Left"}, Case{0, 0, "Left"}, Case{99.5f, 99.5f, "Left"}, Case{100, 10, "Back"},
                        Case{49.9f, 50, "Left"}, Case{50, 50, "Over"}, Case{149.9f, 74.9f, "Over"},
                        Case{150, 50, "Back"}, Case{175, 50, "Back"}, Case{60, 10, "Left"}, Case{250, 50, nullptr},
                        Case{-1, 50, nullptr}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    GameObject* hit = HitTest(c.x, c.y);
    // A miss is turned into a word on both sides, so a null pointer is compared and printed as
    // ordinary text.
    EXPECT_EQ(hit != nullptr ? hit->name() : "(nothing)", c.expected != nullptr ? c.expected : "(nothing)");
  }
}

// Writes every notification it gets as "<object>.<notification>".
class PointerJournal : public Component, public IPointerHandler {
 public:
  // The vector is borrowed, not copied, so the test can read it afterwards; it must outlive the
  // pointer calls that reach this component.
  explicit PointerJournal(std::vector<std::string>& lines) : m_lines(lines) {}
  void OnPointerDown(const PointerEventData&) override { m_lines.push_back(gameObject().name() + ".down"); }
  void OnPointerUp(const PointerEventData&) override { m_lines.push_back(gameObject().name() + ".up"); }
  void OnPointerClick(const PointerEventData&) override { m_lines.push_back(gameObject().name() + ".click"); }

 private:
  std::vector<std::string>& m_lines;
};

// Label fills the button and lies on top, but handles no pointer events, so the press has to climb
// to its parent.
TEST_F(UiRendererTest, APressOnALabelReachesItsButtonAndClicksWhenReleasedOverIt) {
  Load(R"([{"name": "Button", "components": [
              {"type": "RectTransform", "settings": {"anchor": [0, 0], "pivot": [0, 0], "width": 100, "height": 50}},
              {"type": "Image"}],
            "children": [{"name": "Label", "components": [{"type": "Text", "settings": {"text": "确定"}}]}]}])");
  std::vector<std::string> lines;
  GameObject::Find("Button")->AddComponent<PointerJournal>(lines);
  PointerInput pointer;
  EXPECT_EQ(pointer.Press(20, 20), GameObject::Find("Button"));
  pointer.Release(30, 30);
  EXPECT_EQ(pointer.Press(20, 20), GameObject::Find("Button"));
  // The pressed object still gets its up notification, so a button is not left held down.
  pointer.Release(150, 80);  // dragged off the button: no click
  EXPECT_EQ(pointer.Press(150, 80), nullptr);
  // This press began on empty space, so releasing over the button adds neither an up nor a click.
  pointer.Release(20, 20);
  EXPECT_EQ(lines, (std::vector<std::string>{"Button.down", "Button.up", "Button.click", "Button.down", "Button.up"}));
}

// Runs the same two images against four packages that differ in where the PNG lies and what the
// file list says. A listed name leads to its stored name, here "ui/logo.png" to
// "assets/android/987654321". The last case shows that a file lying at the logical path is not
// used when the list points elsewhere.
TEST_F(UiRendererTest, ASpriteIsDrawnTintedIntoItsRectangleAndDecodedOnce) {
  // A 2x2 logo: red, white / green, transparent; tinted orange, each of its pixels covers a
  // quarter of the image's rectangle.
  const std::vector<uint8_t> logo =
      Png(2, 2, {{255, 0, 0, 255}, {255, 255, 255, 255}, {0, 255, 0, 255}, {255, 255, 255, 0}});
  const std::string logical = "ui/logo.png";
  const int64_t packed = 987654321;  // as a package's file list names it
  struct Case {
    const char* name;
    const char* sprite;            // the name the scene gives
    const char* entry;             // where the package holds the PNG
    bool listed;                   // the package's file list knows "ui/logo.png" under `packed`
    bool found;
  };
  const Case cases[] = {
      {"by its entry in the package", "assets/ui/logo.png", "assets/ui/logo.png", false, true},
      {"by its logical name, packaged under its stored name", "ui/logo.png", "assets/android/987654321", true, true},
      {"a logical name the file list does not know", "ui/other.png", "assets/android/987654321", true, false},
      {"listed, but not in the package", "ui/logo.png", "assets/ui/logo.png", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old engine goes first, then the folder and files are prepared, and only then does
    // StartEngine run, since Options opens the package at that point.
    engine.reset();
    // The case's index gives each one its own folder, so files from an earlier case cannot make a
    // later one succeed.
    packageFolder = data.path() / ("package-" + std::to_string(&c - cases));
    WriteFile(packageFolder / c.entry, logo);
    if (c.listed) {
      std::vector<uint8_t> version, list;
      for (int32_t field : {1, 0, 100, 1000}) Append(version, field);
      // The list identifies the file by the CRC-32 of its logical name, not by the name itself,
      // followed by the eight-byte stored number. Field widths and order matter, as nothing
      // separates them.
      Append(list, int32_t{1});
      Append(list, static_cast<int32_t>(crc32(0, reinterpret_cast<const Bytef*>(logical.data()),
                                              static_cast<uInt>(logical.size()))));
      Append(list, packed);
      WriteFile(packageFolder / "builtin/version", version);
      WriteFile(packageFolder / "builtin/1000", list);
    }
    StartEngine();
    // Both images share this fragment and so name the same sprite, which is what lets the decode
    // count below prove sharing.
    const std::string sprite = std::string(R"("sprite": ")") + c.sprite + R"(", "color": "#FF8000")";
    Load(R"([{"name": "Logo", "components": [
        {"type": "RectTransform", "settings": {"anchor": [0, 0], "pivot": [0, 0], "position": [40, 20],
                                                "width": 80, "height": 40}},
        {"type": "Image", "settings": {)" + sprite + R"(}}]},
             {"name": "Again", "components": [
        {"type": "RectTransform", "settings": {"anchor": [0, 0], "pivot": [0, 0], "position": [140, 20],
                                                "width": 40, "height": 40}},
        {"type": "Image", "settings": {)" + sprite + "}}]}]");
    // The tint #FF8000 multiplies each channel: white gives 255, 128, 0, while pure green keeps
    // only 255 * 128 / 255 = 128. Logo covers 80x40 from (40, 20), so each sprite pixel fills a
    // 40x20 block.
    const Pixel orange{255, 128, 0, 255};
    if (c.found) {
      EXPECT_EQ(At(50, 25), (Pixel{255, 0, 0, 255}));   // red stays red
      EXPECT_EQ(At(110, 25), orange);                   // white takes the tint
      EXPECT_EQ(At(50, 55), (Pixel{0, 128, 0, 255}));   // green loses half of it
      EXPECT_EQ(At(110, 55), kBlack);                   // transparent
      EXPECT_EQ(At(141, 21), (Pixel{255, 0, 0, 255}));  // the second image, scaled to its own size
    } else {
      EXPECT_EQ(At(50, 25), orange);  // no sprite: the plain colour
      EXPECT_EQ(At(110, 55), orange);
    }
    // Points just outside Logo's four sides, and one in the gap of columns 120 to 139 between the
    // two images.
    for (const auto& [x, y] : {std::pair{39, 25}, {120, 25}, {50, 19}, {50, 60}, {130, 40}}) {
      EXPECT_EQ(At(x, y), kBlack) << x << ", " << y;
    }
    // Another frame with the image moved draws it again from the decoded sprite.
    GameObject::Find("Logo")->GetComponent<RectTransform>()->anchoredPosition = {41, 20};
    StepFrames(1);
    if (c.found) {
      EXPECT_EQ(At(40, 25), kBlack);
      EXPECT_EQ(At(41, 25), (Pixel{255, 0, 0, 255}));
    }
    // Each case has a new engine, so the count starts again. Two images over two frames must still
    // give a single decode, and a sprite that was not found gives none.
    EXPECT_EQ(engine->renderer()->spriteDecodes(), c.found ? 1 : 0);
  }
}

}  // namespace
}  // namespace tevo::engine
