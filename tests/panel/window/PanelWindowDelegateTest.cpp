// The panel's behaviour on models of the window system: where it shows, when it hides, how its
// frame is kept, and the pin and always-on-top switches.

#include "app/panel/window/PanelWindowDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/MapDefaults.h"
#include "platform/app/TestServices.h"
#include "tests/engine/support/EngineLogCapture.h"
#include "tests/panel/window/PanelWindowModels.h"

namespace {

using namespace paneltest;

// The order matters: `storedFrame` and `store` index the first four as x, y, width and height, and
// the fifth holds the same frame as a string.
const char* const kFrameKeys[] = {"QuorraTone_PinnedWindowFrameX", "QuorraTone_PinnedWindowFrameY",
                                  "QuorraTone_PinnedWindowFrameW", "QuorraTone_PinnedWindowFrameH",
                                  "QuorraTone_PinnedWindowFrame"};

const platform::app::ScreenInfo kMain{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1055}}};
const platform::app::ScreenInfo kRight{Rect{{1920, 0}, {1280, 1024}}, Rect{{1920, 0}, {1280, 1000}}};

// Asks the delegate for its visibility during each heartbeat, so the recorded values also show the
// order: a heartbeat sent before the panel was shown or hidden would record the old state.
struct HostModel final : PanelHost {
    explicit HostModel(const PanelWindowDelegate& d) : delegate(d) {}
    void postUIHeartbeat() override { heartbeats.push_back(delegate.isVisible()); }
    void updateSystemVolume() override { ++volumeUpdates; }
    void updateSystemMute() override { ++muteUpdates; }

    const PanelWindowDelegate& delegate;
    std::vector<bool> heartbeats;  // whether the panel was visible at each one
    int volumeUpdates = 0, muteUpdates = 0;
};

class PanelWindowDelegateTest : public ::testing::Test {
protected:
    // The item's centre is 1512, so a panel of 320 by 480 anchors at x = 1512 - 160 = 1352 and y =
    // 1055 - 6 - 480 = 569. Many tests below expect that frame.
    PanelWindowDelegateTest() {
        screens_.list = {kMain};
        statusItem_.frame = Rect{{1500, 1055}, {24, 25}};
        delegate_.setHost(&host_);
    }

    // `window_` is null until the factory has run, so call this only after a click or
    // `ensurePopoverPanel`.
    WindowModel& window() { return *window_; }
    // True only with all five keys present. It is not the opposite of `hasAnyFrameKey`: with some
    // of the keys stored, this is false and the other is true, so tests for removal must use the
    // other.
    bool hasFrameKeys() const {
        for (const char* key : kFrameKeys)
            if (!defaults_.exists(key)) return false;
        return true;
    }
    bool hasAnyFrameKey() const {
        for (const char* key : kFrameKeys)
            if (defaults_.exists(key)) return true;
        return false;
    }
    // Reads the four doubles only. Tests that care about the string key compare it separately.
    Rect storedFrame() const {
        return Rect{{defaults_.real(kFrameKeys[0]), defaults_.real(kFrameKeys[1])},
                    {defaults_.real(kFrameKeys[2]), defaults_.real(kFrameKeys[3])}};
    }
    // Writes both forms of the frame, so that a test starts from a complete set of keys.
    void store(const Rect& f) {
        defaults_.setDouble(kFrameKeys[0], f.origin.x);
        defaults_.setDouble(kFrameKeys[1], f.origin.y);
        defaults_.setDouble(kFrameKeys[2], f.size.width);
        defaults_.setDouble(kFrameKeys[3], f.size.height);
        defaults_.setString(kFrameKeys[4], stringFromRect(f));
    }
    // The status item click, with the application active or not at that moment.
    void clickItem() { delegate_.togglePopover(); }

    enginetest::EngineLogCapture log_;
    platform::app::MemoryDefaults defaults_;
    platform::app::ScreenList screens_;
    platform::app::StatusItemModel statusItem_;
    ApplicationModel app_;
    ContentModel contentTemplate_;
    // Not owning: the delegate holds the panel, and this points into it for the tests.
    WindowModel* window_ = nullptr;
    int panelsMade_ = 0;
    // Declared after the services and models it is given, since members are constructed in order
    // of declaration. The factory loads the view on a copy of the template before the window takes
    // it, and notes the raw pointer before ownership passes to the delegate.
    PanelWindowDelegate delegate_{defaults_, screens_, statusItem_, app_, [this](PanelWindowEvents& events) {
                                      ++panelsMade_;
                                      ContentModel content = contentTemplate_;
                                      content.loadView();
                                      auto w = std::make_unique<WindowModel>(events, app_, content);
                                      window_ = w.get();
                                      return w;
                                  }};
    HostModel host_{delegate_};
};

// The application model starts inactive, so this click also has to activate it. The single
// heartbeat must already see the panel visible.
TEST_F(PanelWindowDelegateTest, FirstShowIsCentredSixPointsBelowTheItem) {
    clickItem();
    ASSERT_TRUE(delegate_.controllerExists());
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(window().key);
    EXPECT_EQ(window().frame(), (Rect{{1352, 569}, {320, 480}}));
    EXPECT_EQ(window().level(), kNormalWindowLevel);
    EXPECT_TRUE(window().hidesOnDeactivate);
    EXPECT_EQ(window().contentModel().loads, 1);
    EXPECT_TRUE(app_.active);
    EXPECT_TRUE(delegate_.hasOutsideClickMonitor());
    EXPECT_EQ(host_.heartbeats, std::vector<bool>{true});
    // Creating the panel and the click each refresh volume and mute.
    EXPECT_EQ(host_.volumeUpdates, 2);
    EXPECT_EQ(host_.muteUpdates, 2);
    // Placing the panel is the application's own move: nothing is saved yet.
    EXPECT_FALSE(hasAnyFrameKey());
}

// Centring would give x = 1896 + 12 - 160 = 1748 and a right edge of 2068, so the panel is pushed
// back to x = 1592.
TEST_F(PanelWindowDelegateTest, AtTheRightEdgeThePanelStaysEightPointsInside) {
    statusItem_.frame = Rect{{1896, 1055}, {24, 25}};
    clickItem();
    EXPECT_EQ(window().frame().maxX(), 1920 - 8);
}

// Without an item the gap below the visible top is 8 points, the same as the side margin, not the
// 6 used under an item. The frame is {2872, 512}.
TEST_F(PanelWindowDelegateTest, TrayWithoutGeometryAnchorsUnderTheTopRightOfThePointersScreen) {
    statusItem_.frame.reset();
    screens_.list = {kMain, kRight};
    screens_.pointer = {2500, 300};
    clickItem();
    EXPECT_EQ(window().frame(), (Rect{{3200 - 8 - 320, 1000 - 8 - 480}, {320, 480}}));
}

// The top is 569 + 480 = 1049, so the new origin is y = 349. The window model therefore reports a
// move as well as a resize, at once and with the mouse button down, which looks just like a drag.
// The delegate must tell its own change from the user's.
TEST_F(PanelWindowDelegateTest, ResizingVisibleContentKeepsTheTopEdge) {
    clickItem();
    const Rect before = window().frame();
    window().contentModel().preferred = Size{320, 700};
    app_.buttonDown = true;  // the section toggle's click is still down
    delegate_.refreshPopoverLayout();
    EXPECT_EQ(window().frame(), (Rect{{before.origin.x, before.maxY() - 700}, {320, 700}}));
    EXPECT_FALSE(hasAnyFrameKey()) << "the panel's own resize is not the user's";
}

TEST_F(PanelWindowDelegateTest, AfterADragHideAndShowThePanelIsWhereItWasLeft) {
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        // The second turn starts with the panel still visible and already dragged, so old keys and
        // log lines are cleared to keep them from satisfying its checks.
        defaults_ = {};
        log_.clear();
        delegate_.setIsPinned(pinned);
        if (!delegate_.isVisible()) clickItem();
        window().drag(-400, -120);
        const Rect left = window().frame();
        EXPECT_EQ(storedFrame(), left);
        EXPECT_EQ(defaults_.string(kFrameKeys[4]), stringFromRect(left));
        EXPECT_EQ(log_.count("[QuorraTone] User moved window. Saved frame: " + stringFromRect(left)), 1u);

        clickItem();  // hides
        ASSERT_FALSE(window().visible);
        // The model reports this as a move too, but with no button pressed. It must not overwrite
        // the stored frame, or the next show would come up at the origin.
        window().setFrame(Rect{{0, 0}, {320, 480}});  // wherever the window system keeps it
        clickItem();  // shows
        EXPECT_TRUE(window().visible);
        EXPECT_EQ(window().frame(), left);
        EXPECT_EQ(log_.count("[QuorraTone] Restored window frame: " + stringFromRect(left)), 1u);
    }
}

TEST_F(PanelWindowDelegateTest, AFrameOnARemovedDisplayAnchorsUnderTheItemAndDropsTheKeys) {
    screens_.list = {kMain, kRight};
    clickItem();
    // Goes from x = 1352 to 2552, wholly beyond the main screen's right edge at 1920, so nothing
    // of it overlaps once that display is gone.
    window().drag(1200, -200);  // onto the right-hand display
    clickItem();
    ASSERT_TRUE(hasFrameKeys());
    ASSERT_GT(storedFrame().minX(), 1920);

    screens_.list = {kMain};  // disconnected
    clickItem();
    EXPECT_EQ(window().frame(), (Rect{{1352, 569}, {320, 480}}));
    EXPECT_FALSE(hasAnyFrameKey());
}

TEST_F(PanelWindowDelegateTest, StoredFramesThatCannotBeUsedDropAllFiveKeys) {
    const struct {
        const char* name;
        Rect frame;
    } unusable[] = {
        {"width 1", Rect{{500, 500}, {1, 480}}},
        {"height 1", Rect{{500, 500}, {320, 1}}},
        {"width below 1", Rect{{500, 500}, {0.5, 480}}},
        {"on no screen", Rect{{-5000, 500}, {320, 480}}},
    };
    // Each turn needs a hidden panel, so that the click shows it and reads the stored frame.
    for (const auto& c : unusable) {
        store(c.frame);
        clickItem();
        EXPECT_EQ(window().frame(), (Rect{{1352, 569}, {320, 480}})) << c.name;
        EXPECT_FALSE(hasAnyFrameKey()) << c.name;
        // Hides the window directly, since a hide through the delegate would save the frame and
        // put the keys back.
        window().orderOut();
    }
}

TEST_F(PanelWindowDelegateTest, TheStringKeyServesWhenADoubleKeyIsMissing) {
    // Makes the panel without showing it; restoring needs a window to move.
    delegate_.ensurePopoverPanel();
    const Rect saved{{700, 300}, {320, 480}};
    // The lone x of 1 disagrees with the 700 in the string, so the result tells which of the two
    // was read.
    defaults_.setDouble(kFrameKeys[0], 1);  // three of the four doubles missing
    defaults_.setString(kFrameKeys[4], stringFromRect(saved));
    EXPECT_TRUE(delegate_.restorePinnedFrameIfAvailable());
    EXPECT_EQ(window().frame(), saved);

    // A string of another form reads as an empty frame: unusable, every key goes.
    defaults_.setString(kFrameKeys[4], "{{700, 300}, {320}}");
    EXPECT_FALSE(delegate_.restorePinnedFrameIfAvailable());
    // The double left over from above has to go as well, not only the string that could not be
    // read.
    EXPECT_FALSE(hasAnyFrameKey());

    // Nothing stored, or an empty string: no frame and nothing removed.
    defaults_.setString(kFrameKeys[4], "");
    defaults_.setDouble(kFrameKeys[0], 1);
    EXPECT_FALSE(delegate_.restorePinnedFrameIfAvailable());
    EXPECT_TRUE(defaults_.exists(kFrameKeys[0]));
    EXPECT_TRUE(defaults_.exists(kFrameKeys[4]));
}

TEST_F(PanelWindowDelegateTest, AClickOnTheItemWhileTheApplicationIsInactiveBringsThePanelForward) {
    delegate_.setIsPinned(true);  // so that it stays visible while the application is inactive
    clickItem();
    app_.deactivate(&window());
    ASSERT_TRUE(window().visible);
    // Compared as differences, because the first show has already counted one of each.
    const int fronts = window().fronts, activations = app_.activations;

    // The panel is visible but the application is not active, so the click raises the panel
    // instead of hiding it. The same click hides it once the application is active.
    clickItem();
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(window().fronts, fronts + 1);
    EXPECT_EQ(app_.activations, activations + 1);

    clickItem();  // now active: the click hides it
    EXPECT_FALSE(window().visible);
    EXPECT_FALSE(delegate_.hasOutsideClickMonitor());
    EXPECT_EQ(host_.heartbeats.back(), false);
    EXPECT_TRUE(hasFrameKeys());
    EXPECT_EQ(panelsMade_, 1);
}

TEST_F(PanelWindowDelegateTest, APinnedPanelStaysWhereAnUnpinnedOneHides) {
    struct Event {
        const char* name;
        std::function<void()> happen;
    };
    // The lambdas read `window_` when they run, not here: no panel has been made yet and the
    // pointer is still null.
    const Event events[] = {
        {"the application deactivates", [this] { app_.deactivate(window_); }},
        {"another window of the application becomes key", [this] { window_->resignKey(); }},
        {"a click into another window", [this] { app_.click(ClickedWindow::Other); }},
    };
    for (const auto& e : events) {
        // Pinned comes first, so the panel survives that turn and the unpinned turn hides it. The
        // next event then has to show it again.
        for (const bool pinned : {true, false}) {
            SCOPED_TRACE(std::string(e.name) + (pinned ? ", pinned" : ", not pinned"));
            delegate_.setIsPinned(pinned);
            if (!delegate_.isVisible()) clickItem();
            // The previous event may have left the application inactive and the window without the
            // key, and `resignKey` does nothing on a window that is not key.
            app_.active = true;
            window().key = true;
            // Cleared after the pin switch, because pinning without a stored frame saves one and
            // would spoil the check on the keys.
            defaults_ = {};
            // On deactivation the model hides an unpinned panel before it reports the lost key, so
            // the delegate must save the frame and send the heartbeat even though the panel is
            // already invisible.
            e.happen();
            EXPECT_EQ(window().visible, pinned);
            EXPECT_EQ(hasFrameKeys(), !pinned) << "every hide saves the frame";
            if (!pinned) {
                EXPECT_EQ(host_.heartbeats.back(), false);
            }
        }
    }
}

TEST_F(PanelWindowDelegateTest, ClicksInThePanelOrOnTheItemLeaveItAndTheMonitorStaysUntilResignKey) {
    clickItem();
    app_.click(ClickedWindow::Panel);
    app_.click(ClickedWindow::StatusItem);
    EXPECT_TRUE(window().visible);

    app_.click(ClickedWindow::Other);
    EXPECT_FALSE(window().visible);
    // The model's `orderOut` drops the key without reporting it, so the delegate has had no event
    // on which to remove the monitor.
    EXPECT_TRUE(delegate_.hasOutsideClickMonitor());
    clickItem();  // shows again: one monitor, not a second
    EXPECT_EQ(app_.monitorsAdded, 1);
    window().resignKey();
    EXPECT_FALSE(delegate_.hasOutsideClickMonitor());
    // The application model holds the handler weakly, so this shows that the handle itself was
    // destroyed, not just that the delegate says so.
    EXPECT_FALSE(app_.hasMonitor());
}

TEST_F(PanelWindowDelegateTest, ThePanelIsNeverClosedOnlyHidden) {
    clickItem();
    // The answer is always a refusal; the hide and the save of the frame happen inside the call.
    EXPECT_FALSE(delegate_.windowShouldClose());
    EXPECT_FALSE(window().visible);
    EXPECT_TRUE(hasFrameKeys());
    clickItem();
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(panelsMade_, 1);
}

TEST_F(PanelWindowDelegateTest, AlwaysOnTopSwitchesTheLevelAtOnce) {
    delegate_.setIsAlwaysOnTop(true);  // before the panel exists: applied when it is made
    clickItem();
    EXPECT_EQ(window().level(), kStatusWindowLevel);
    delegate_.setIsAlwaysOnTop(false);
    EXPECT_EQ(window().level(), kNormalWindowLevel);
    EXPECT_TRUE(window().visible);
    delegate_.setIsAlwaysOnTop(true);
    EXPECT_EQ(window().level(), 25);
    // Switched on twice but logged once: the first switch came before the panel existed and wrote
    // no line.
    EXPECT_EQ(log_.count("[QuorraTone] Setting AlwaysOnTop: 1 (WindowLevel: 25)"), 1u);
    EXPECT_EQ(log_.count("[QuorraTone] Setting AlwaysOnTop: 0 (WindowLevel: 0)"), 1u);
}

// Pinning prefers a stored frame over the current one and saves the current one only when nothing
// is stored. Unpinning changes the hide-on-deactivate setting alone.
TEST_F(PanelWindowDelegateTest, PinningKeepsTheCurrentFrameOrRestoresTheStoredOne) {
    clickItem();
    delegate_.setIsPinned(true);
    EXPECT_FALSE(window().hidesOnDeactivate);
    EXPECT_EQ(storedFrame(), window().frame()) << "no stored frame: the current one is saved";

    const Rect stored{{200, 200}, {320, 480}};
    store(stored);
    delegate_.setIsPinned(false);
    EXPECT_TRUE(window().hidesOnDeactivate);
    EXPECT_EQ(window().frame(), (Rect{{1352, 569}, {320, 480}})) << "unpinning moves nothing";
    delegate_.setIsPinned(true);
    EXPECT_EQ(window().frame(), stored);
    EXPECT_EQ(log_.count("[QuorraTone] Setting Pinned: 1 (WindowLevel: 0)"), 2u);
}

// The setters and the save must cope without a window. No test line here may call `window()`,
// since the factory never runs.
TEST_F(PanelWindowDelegateTest, NoSaveOrMoveBeforeThePanelExists) {
    delegate_.savePinnedFrameIfNeeded();
    delegate_.setIsPinned(true);
    EXPECT_FALSE(delegate_.restorePinnedFrameIfAvailable());
    EXPECT_FALSE(delegate_.isVisible());
    EXPECT_FALSE(hasAnyFrameKey());
    EXPECT_EQ(panelsMade_, 0);
    EXPECT_EQ(log_.count("Setting Pinned"), 0u);
}

}  // namespace
