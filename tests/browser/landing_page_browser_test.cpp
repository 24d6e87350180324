// The landing page as a real browser shows it: headless Chromium opens "/"
// of the running exporter, reads the page, loads the icon the page links to,
// and saves a screenshot for a person to look at.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "browser/devtools_pipe.h"
#include "support/exporter.h"
#include "utils/base64.h"

namespace fathomly::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// What the test reads from the page once it has loaded.
constexpr const char* kPageFacts = R"js((() => {
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  return {
    title: document.title,
    heading: document.querySelector('h1').textContent,
    description: document.querySelector('h1 + p.description').textContent,
    links: [...document.querySelectorAll('ul > li > a')].map(
        (a) => ({href: a.getAttribute('href'), text: a.textContent})),
    version: document.querySelector('p.version').textContent,
    icon: document.querySelector('link[rel="icon"]').href,
    bodyFont: style('body').fontFamily,
    bodyBackground: style('body').backgroundImage,
    headingSize: style('h1').fontSize,
  };
})())js";

// Loads the page's icon as an image and reads pixels back from a canvas.
constexpr const char* kIconFacts = R"js(new Promise((resolve) => {
  const image = new Image();
  image.onerror = () => resolve({loaded: false});
  image.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixel = (x, y) => [...context.getImageData(x, y, 1, 1).data];
    let soft = 0;
    const all = context.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < all.length; i += 4) if (all[i] > 0 && all[i] < 255) ++soft;
    resolve({loaded: true, width: image.naturalWidth, height: image.naturalHeight,
             centre: pixel(16, 16), corner: pixel(0, 0), soft});
  };
  image.src = document.querySelector('link[rel="icon"]').href;
}))js";

// Lies under the build directory, apart from the exporter's directory that holds the browser's
// profile and log.
std::filesystem::path ScreenshotPath() {
  return std::filesystem::path(FATHOMLY_BINARY_DIR) / "browser" / "landing-page.png";
}

// GoogleTest builds a new fixture for each test, so each has its own exporter, browser and tab,
// and media settings emulated in one test do not reach another. SetUp brings them up in order of
// need: the exporter must serve, the browser must start, then a tab is created and attached to get
// the session id that page commands carry. A failed assertion in SetUp keeps the test body from
// running.
class LandingPageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exporter_.WaitUntilServing()) << exporter_.process().Stderr();
    browser_ =
        std::make_unique<HeadlessChromium>(FATHOMLY_CHROMIUM, exporter_.dir().path() / "profile",
                                           exporter_.dir().path() / "chromium.log");
    ASSERT_TRUE(browser_->started());
    const json target = browser_->Call("Target.createTarget", {{"url", "about:blank"}});
    ASSERT_TRUE(target.contains("result")) << target.dump() << BrowserLog();
    // With flatten, the tab's messages travel on the same pipe as ordinary commands with a
    // top-level sessionId, which is the form Call writes.
    const json attached = browser_->Call(
        "Target.attachToTarget", {{"targetId", target["result"]["targetId"]}, {"flatten", true}});
    ASSERT_TRUE(attached.contains("result")) << attached.dump();
    session_ = attached["result"]["sessionId"];
    // A fixed 1280 by 900 viewport at scale 1 keeps layout and screenshot size independent of the
    // machine's defaults.
    browser_->Call("Emulation.setDeviceMetricsOverride",
                   {{"width", 1280}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}},
                   session_);
  }

  // Opens the path and waits until the page and what it links have loaded.
  void Open(const std::string& path) {
    const json navigated =
        browser_->Call("Page.navigate", {{"url", exporter_.URL(path)}}, session_);
    ASSERT_TRUE(navigated.contains("result")) << navigated.dump();
    // Page.navigate answers with a result even when the load failed, for example on a refused
    // connection; errorText tells the two apart. An HTTP 404 with a body still counts as a loaded
    // page.
    ASSERT_FALSE(navigated["result"].contains("errorText")) << navigated.dump();
    // Polls up to 200 times with 50 ms pauses, so about 10 seconds plus the time of the calls. An
    // evaluation that fails yields an object, which does not equal "complete", and the loop tries
    // again.
    for (int i = 0; i < 200; ++i) {
      if (Evaluate(*browser_, session_, "document.readyState") == "complete") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A fatal failure returns from Open alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    FAIL() << "page did not finish loading";
  }

  // Streamed into an assertion, so the file is read just when that assertion fails.
  std::string BrowserLog() const {
    return "\nchromium log:\n" + ReadFile(exporter_.dir().path() / "chromium.log");
  }

  // Members are destroyed in reverse order: the browser goes down before the exporter, whose
  // directory holds its profile and log.
  Exporter exporter_;
  std::unique_ptr<HeadlessChromium> browser_;
  std::string session_;
};

// Reads the facts from the page in one evaluation, then the icon's pixels in a second that waits
// for the image, and saves the picture last, so a fatal failure earlier leaves no new screenshot.
TEST_F(LandingPageInBrowser, ShowsTheExporterWhatItServesItsLinksAndItsIcon) {
  ASSERT_NO_FATAL_FAILURE(Open("/"));

  const json page = Evaluate(*browser_, session_, kPageFacts);
  ASSERT_FALSE(page.contains("exception")) << page.dump();
  EXPECT_EQ(page["title"], "fathomly");
  EXPECT_EQ(page["heading"], "fathomly");
  EXPECT_THAT(page["description"].get<std::string>(),
              HasSubstr("Prometheus metrics of one NextDNS profile's analytics"));
  // Compares the whole array, so an extra, missing or reordered link fails. The href values are
  // the attributes as written, not resolved addresses.
  EXPECT_EQ(page["links"], json::parse(R"([{"href": "/metrics", "text": "Metrics"},
                            {"href": "/probe?target=abc123", "text": "Probe"},
                            {"href": "/healthz", "text": "Health Check"},
                            {"href": "https://github.com/fathomly/fathomly#readme",
                             "text": "Documentation"}])"));
  EXPECT_EQ(page["version"], "Version: " FATHOMLY_VERSION);
  // Unlike the links, the icon is read through the href property, which the browser resolves to an
  // absolute address.
  EXPECT_EQ(page["icon"], exporter_.URL("/favicon.ico"));
  // The built-in style sheet took effect.
  EXPECT_THAT(page["bodyFont"].get<std::string>(), HasSubstr("Arial"));
  EXPECT_THAT(page["bodyBackground"].get<std::string>(), HasSubstr("linear-gradient"));
  EXPECT_EQ(page["headingSize"], "81px");  // 4.5em of 18px

  const json icon = Evaluate(*browser_, session_, kIconFacts);
  ASSERT_FALSE(icon.contains("exception")) << icon.dump();
  // Fatal because a failed load resolves with just loaded: false, leaving none of the fields
  // checked below.
  ASSERT_EQ(icon["loaded"], true) << icon.dump();
  EXPECT_EQ(icon["width"], 32);
  EXPECT_EQ(icon["height"], 32);
  // Pixels are red, green, blue and alpha, so the centre at (16, 16) is an opaque blue.
  EXPECT_EQ(icon["centre"], json::parse("[0, 68, 217, 255]"));
  // Index 3 is alpha; 0 means the corner is fully transparent.
  EXPECT_EQ(icon["corner"][3], 0);
  // soft counts pixels with alpha strictly between 0 and 255; a shape with hard edges would give
  // 0.
  EXPECT_GT(icon["soft"].get<int>(), 0) << "edges should be anti-aliased";

  const json shot = browser_->Call("Page.captureScreenshot", {{"format", "png"}}, session_);
  ASSERT_TRUE(shot.contains("result")) << shot.dump();
  const std::optional<std::string> png =
      utils::DecodeBase64(shot["result"]["data"].get<std::string>());
  ASSERT_TRUE(png.has_value()) << "the screenshot is not base64";
  // These eight bytes are the PNG signature, so an empty or different payload fails before
  // anything is written.
  ASSERT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // ofstream does not create missing directories. The temporary stream closes at the end of its
  // statement, so the file is flushed before its path is printed.
  std::filesystem::create_directories(ScreenshotPath().parent_path());
  std::ofstream(ScreenshotPath(), std::ios::binary) << *png;
  std::cout << "screenshot: " << ScreenshotPath().string() << "\n";
}

// The page's four endless animations run, unless the user's system asks for
// less motion: then none does.
TEST_F(LandingPageInBrowser, AnimatesUnlessTheUserAsksForLessMotion) {
  // How many of the page's animations (by name) are running.
  constexpr const char* kRunningAnimations =
      "new Set(document.getAnimations().filter((a) => a.playState === 'running')"
      ".map((a) => a.animationName)).size";
  ASSERT_NO_FATAL_FAILURE(Open("/"));
  // The names go through a Set, so one animation running on several elements counts once. This
  // count also shows that the expression finds animations, which gives the 0 below its meaning.
  EXPECT_EQ(Evaluate(*browser_, session_, kRunningAnimations), 4);

  const json emulated = browser_->Call(
      "Emulation.setEmulatedMedia",
      {{"features", json::array({{{"name", "prefers-reduced-motion"}, {"value", "reduce"}}})}},
      session_);
  // The setting belongs to the tab's session and outlasts a navigation, so the page is opened
  // again to start under it from the beginning.
  ASSERT_TRUE(emulated.contains("result")) << emulated.dump();
  ASSERT_NO_FATAL_FAILURE(Open("/"));
  // Confirms that the page sees the emulated preference, so a count of 0 cannot be put down to an
  // emulation that had no effect.
  EXPECT_EQ(Evaluate(*browser_, session_, "matchMedia('(prefers-reduced-motion: reduce)').matches"),
            true);
  EXPECT_EQ(Evaluate(*browser_, session_, kRunningAnimations), 0);
}

// Open succeeds here because the server does answer; the body text is then compared exactly, final
// newline included.
TEST_F(LandingPageInBrowser, OtherPathsShowTheNotFoundText) {
  ASSERT_NO_FATAL_FAILURE(Open("/index.html"));
  EXPECT_EQ(Evaluate(*browser_, session_, "document.body.innerText"), "404 page not found\n");
}

}  // namespace
}  // namespace fathomly::testing
