// The status panel on Qt, offscreen: the window kind, the one conversion of its frames, its level
// switch in place, hiding instead of closing, moving by its background, the local mouse-down
// monitor, and a picture of the empty panel.

#include "app/panel/window/qt/StatusPanel.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <memory>
#include <vector>

#include "app/panel/window/PanelWindowDelegate.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/TestServices.h"
#include "platform/app/qt/QtAlerts.h"
#include "platform/app/qt/QtScreens.h"

namespace {

using namespace panel;
using platform::app::QtScreens;

// Widgets need a living QApplication, so one is made before the first test and shared by all of
// them.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and not locals of this function.
        static int argc = 1;
        static char name[] = "panel_window_ui_tests";
        static char* argv[] = {name, nullptr};
        // Must come before the constructor below, which picks the platform plugin from this
        // variable.
        qputenv("QT_QPA_PLATFORM", "offscreen");  // whatever display the caller has
        app_ = std::make_unique<QApplication>(argc, argv);
        platform::app::applyFixedLook();
    }
    // Destroyed here, while the program is still running normally, and not during the destruction
    // of static objects.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
// Registered while statics are initialised, before the tests run. GoogleTest takes ownership and
// deletes the environment, so the pointer is never used.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A function and not a constant, because there is no primary screen until the QApplication exists.
QRect mainScreen() { return QGuiApplication::primaryScreen()->geometry(); }

// Refuses every close, as the panel's delegate does, and counts the events so that tests can tell
// reported changes from silent ones.
struct EventsRecorder final : PanelWindowEvents {
    bool windowShouldClose() override {
        ++closes;
        return false;
    }
    void windowDidResignKey() override { ++resigns; }
    void windowDidMove() override { ++moves; }
    void windowDidResize() override { ++resizes; }
    int closes = 0, resigns = 0, moves = 0, resizes = 0;
};

// A drag by the pointer: pressed at `from` in the window, moved by `by`, released where the pointer
// then is (the same point of the moved window when the window followed).
void drag(QWidget& panel, QPoint from, QPoint by) {
    // Null until the widget has a native window, so the panel must have been shown before a drag.
    QWindow* window = panel.windowHandle();
    const QPoint before = panel.pos();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    QTest::mouseMove(window, from + by);
    // Positions are relative to the window. From (20, 20) by (50, 30), a window that followed has
    // moved by the same amount and the release is at (20, 20) again; one that stayed put gets it
    // at (70, 50).
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + by - (panel.pos() - before));
    QApplication::processEvents();
}

// The factory returns the general window type. The cast is unchecked and relies on
// `makeStatusPanel` making a `StatusPanel`; ownership moves from one pointer to the other without
// a gap.
std::unique_ptr<StatusPanel> makePanel(PanelWindowEvents& events) {
    auto window = makeStatusPanel(events, std::make_unique<EmptyPanelContent>());
    return std::unique_ptr<StatusPanel>(static_cast<StatusPanel*>(window.release()));
}

TEST(StatusPanel, IsAFramelessToolWindowOfTheContentsSizeAtTheOrigin) {
    EventsRecorder events;
    auto panel = makePanel(events);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel->frame(), (Rect{{0, 0}, EmptyPanelContent::kDefaultSize}));
    // The shell's origin is the main screen's bottom left.
    EXPECT_EQ(panel->geometry(), QRect(0, mainScreen().height() - 480, 320, 480));
}

TEST(StatusPanel, FramesCrossToTheToolkitsCoordinatesAndBack) {
    EventsRecorder events;
    auto panel = makePanel(events);
    const int h = mainScreen().height();
    // The shell counts y upwards from the bottom and Qt downwards from the top. The panel's top is
    // at 50 + 400 = 450 in the shell, which is h - 450 in Qt.
    panel->setFrame(Rect{{100, 50}, {320, 400}});
    EXPECT_EQ(panel->geometry(), QRect(100, h - 450, 320, 400));
    EXPECT_EQ(panel->frame(), (Rect{{100, 50}, {320, 400}}));
    EXPECT_EQ(panel->contentView()->geometry(), QRect(0, 0, 320, 400)) << "the content fills the panel";

    // In the shell the origin rises from 50 to 150 so that the top remains at 450. In Qt's
    // coordinates only the height changes.
    panel->setContentSize(Size{320, 300});
    EXPECT_EQ(panel->geometry(), QRect(100, h - 450, 320, 300)) << "the top edge stays";
    EXPECT_EQ(panel->frame().maxY(), 450);
}

TEST(StatusPanel, ItsOwnFrameChangesAreNotReportedAsMovesButADragIs) {
    EventsRecorder events;
    auto panel = makePanel(events);
    panel->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QApplication::processEvents();
    // Showing the window may itself cause move and resize events, so the counts start from zero
    // once those have been delivered.
    events.moves = events.resizes = 0;

    panel->setFrame(Rect{{300, 200}, {320, 420}});
    // Lets events still in the queue arrive before the counts are read; otherwise a late report
    // would go unnoticed.
    QApplication::processEvents();
    EXPECT_EQ(events.moves, 0);
    EXPECT_EQ(events.resizes, 0);

    const QPoint start = panel->pos();
    drag(*panel, QPoint(20, 20), QPoint(50, 30));
    EXPECT_EQ(panel->pos(), start + QPoint(50, 30)) << "moved by its background";
    // No exact count, since one drag may be reported in several steps.
    EXPECT_GT(events.moves, 0);
}

TEST(StatusPanel, APressOnAControlDoesNotMoveIt) {
    EventsRecorder events;
    auto panel = makePanel(events);
    auto* button = new QPushButton(QStringLiteral("Quit"), panel->contentView());
    // Covers the point (20, 20) where the drag below presses, so the button receives the press and
    // not the background. The parent widget owns the button.
    button->setGeometry(10, 10, 100, 30);
    panel->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    const QPoint start = panel->pos();
    drag(*panel, QPoint(20, 20), QPoint(50, 30));
    EXPECT_EQ(panel->pos(), start);
}

TEST(StatusPanel, TheLocalMonitorTellsWhereEachPressLandedAndCanBeRemovedFromItsHandler) {
    EventsRecorder events;
    auto panel = makePanel(events);
    // Its drop-down list opens as a window of its own, yet a press there must count as inside the
    // panel, or choosing an entry would hide the panel.
    auto* combo = new QComboBox(panel->contentView());
    combo->addItems({QStringLiteral("Speakers"), QStringLiteral("Headphones")});
    combo->setGeometry(10, 10, 200, 24);
    panel->makeKeyAndOrderFront();
    QWidget other;
    other.setGeometry(500, 100, 200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    QtPanelApplication app;
    std::vector<ClickedWindow> seen;
    std::unique_ptr<EventMonitor> monitor;
    monitor = app.addLocalMouseDownMonitor([&](ClickedWindow where) { seen.push_back(where); });

    // The point (300, 300) lies outside the combo box, so this press lands on the plain
    // background.
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    // If the list were part of the panel's own window, the press below would prove nothing about
    // popups.
    ASSERT_NE(popup, panel.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QTest::mousePress(popup->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    combo->hidePopup();
    EXPECT_EQ(seen, (std::vector<ClickedWindow>{ClickedWindow::Panel, ClickedWindow::Other, ClickedWindow::Panel}));

    // A hide can take the key away inside the handler, and that removes the monitor.
    seen.clear();
    // The handler reads its own state after the reset: freed at once, that is a use after free.
    monitor = app.addLocalMouseDownMonitor([&, last = std::vector<ClickedWindow>{}](ClickedWindow where) mutable {
        // Destroys the handle while its handler is still running, so the application must keep the
        // function alive until the call returns.
        monitor.reset();
        last.push_back(where);
        seen = last;
    });
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    // `last` lives on between calls, so if the monitor were still there, this second click would
    // leave two entries in `seen`.
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_EQ(seen, std::vector<ClickedWindow>{ClickedWindow::Other}) << "removed monitors see nothing";
}

// The panel with its delegate, the toolkit's screens and a status item the test places.
class StatusPanelWithDelegate : public ::testing::Test {
protected:
    // Valid only once the delegate has made its panel, so tests call `show` first. The cast relies
    // on the factory below.
    StatusPanel& panel() { return *static_cast<StatusPanel*>(delegate_.popover()); }
    // A failed assertion in here returns from this helper only; the calling test carries on.
    void show() {
        delegate_.showPopoverAnchored();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel()));
    }
    // Runs the event loop until the state matches, for at most two seconds, because a hide may
    // follow from events that have not been delivered yet.
    static bool waitVisible(QWidget& w, bool visible) {
        return QTest::qWaitFor([&] { return w.isVisible() == visible; }, 2000);
    }

    platform::app::MemoryDefaults defaults_;
    QtScreens screens_;
    platform::app::StatusItemModel item_;
    QtPanelApplication app_;
    // Last, because it is constructed from the members above.
    PanelWindowDelegate delegate_{defaults_, screens_, item_, app_, [](PanelWindowEvents& events) {
                                      return makeStatusPanel(events, std::make_unique<EmptyPanelContent>());
                                  }};
};

TEST_F(StatusPanelWithDelegate, ShowsUnderTheItemInTheToolkitsCoordinates) {
    const int w = mainScreen().width();
    // The test speaks in Qt's coordinates and converts once, so the expected geometry below checks
    // the whole way into the shell's frame and back.
    item_.frame = QtScreens::toShell(QRect(w - 400, 0, 24, 24));  // a tray along the top
    show();
    // Centred under the item, its top 6 points below the item's bottom edge.
    EXPECT_EQ(panel().geometry(), QRect(w - 400 + 12 - 160, 24 + 6, 320, 480));
    EXPECT_TRUE(app_.isActive());

    const QImage picture = panel().grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(320, 480));
    // The centre of an empty panel, where nothing but the background is painted.
    EXPECT_EQ(picture.pixelColor(160, 240), panel().palette().color(QPalette::Window)) << "the window background";
    const QString dir = QStringLiteral(QUORRA_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/status-panel-empty.png")));
}

TEST_F(StatusPanelWithDelegate, ClosingOnlyHidesIt) {
    show();
    StatusPanel* first = &panel();
    // `close` returns false because the close event is refused, while the delegate hides the panel
    // and saves its frame on the way.
    EXPECT_FALSE(panel().close());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(defaults_.exists("QuorraTone_PinnedWindowFrame"));
    show();
    // The same object comes back: hiding must not destroy the widget.
    EXPECT_EQ(&panel(), first);
}

TEST_F(StatusPanelWithDelegate, AlwaysOnTopSwitchesInPlace) {
    delegate_.setIsAlwaysOnTop(true);
    show();
    EXPECT_TRUE(panel().windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    const QRect where = panel().geometry();
    // It starts out on top, so each of the three turns is a real change.
    for (const bool onTop : {false, true, false}) {
        delegate_.setIsAlwaysOnTop(onTop);
        QApplication::processEvents();
        // Qt keeps the flags both on the native window and on the widget, and the two must agree.
        // Setting them through the widget's `setWindowFlags` would hide the panel, which the
        // checks below rule out.
        EXPECT_EQ(panel().windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        EXPECT_EQ(panel().windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        EXPECT_EQ(panel().level(), onTop ? 25 : 0);
        EXPECT_TRUE(panel().isVisible()) << "the switch neither hides it nor takes its key";
        EXPECT_EQ(panel().geometry(), where);
    }
}

TEST_F(StatusPanelWithDelegate, PinnedItStaysWhenTheApplicationOrAnotherWindowTakesTheKey) {
    QWidget other;
    other.setGeometry(700, 100, 200, 200);
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        delegate_.setIsPinned(pinned);
        // Hidden again so that the panel can become the active window and has a key to lose.
        other.hide();
        show();
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        EXPECT_EQ(waitVisible(panel(), pinned), true);

        // Needed because the unpinned turn has just hidden the panel; for the pinned one it brings
        // the key back from the other window.
        show();
        // Emitted by hand, so that the test does not depend on a real switch to another
        // application. The active state is announced again before the next turn.
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_EQ(waitVisible(panel(), pinned), true);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
    }
}

TEST_F(StatusPanelWithDelegate, AUserDragIsSavedAndTheNextShowReturnsThere) {
    show();
    const Rect anchored = panel().frame();
    // Down by 60 in Qt is y minus 60 in the shell, while x has the same sign in both.
    drag(panel(), QPoint(30, 30), QPoint(-100, 60));
    const Rect left = panel().frame();
    ASSERT_EQ(left, (Rect{{anchored.origin.x - 100, anchored.origin.y - 60}, anchored.size}));
    ASSERT_TRUE(defaults_.exists("QuorraTone_PinnedWindowFrameX"));
    EXPECT_EQ(defaults_.string("QuorraTone_PinnedWindowFrame"), stringFromRect(left)) << "saved by the move";

    delegate_.togglePopover();
    ASSERT_FALSE(panel().isVisible());
    // Moves the hidden panel elsewhere, so that its return can only come from the stored frame.
    // The panel does not report its own frame changes, so this does not replace what was saved.
    panel().setFrame(Rect{{0, 0}, {320, 480}});
    show();
    EXPECT_EQ(panel().frame(), left);
}

}  // namespace
