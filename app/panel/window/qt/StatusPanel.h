#pragma once
// The status panel on Qt: a frameless tool window that is never closed, only hidden. Level 25
// keeps it above other windows (stays-on-top), level 0 is a normal window. It moves by its
// background. Frames cross to the toolkit's coordinates only through QtScreens.

#include <QObject>
#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/panel/window/PanelWindow.h"

namespace panel {

// The window's content: a view that is also the panel's controller.
class PanelContentWidget : public QWidget, public PanelContent {
public:
    using QWidget::QWidget;
};

// Holds the panel's place until its controller exists: an empty view of the panel's size.
class EmptyPanelContent final : public PanelContentWidget {
public:
    static constexpr Size kDefaultSize{320, 480};
    Size preferredContentSize() const override { return kDefaultSize; }
};

class StatusPanel final : public QWidget, public PanelWindow {
public:
    StatusPanel(std::unique_ptr<PanelContentWidget> content, PanelWindowEvents& events);
    ~StatusPanel() override;

    PanelContent& content() override { return *content_; }
    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    void setContentSize(Size size) override;
    bool isVisible() const override { return QWidget::isVisible(); }
    void makeKeyAndOrderFront() override;
    void orderOut() override { hide(); }
    int level() const override { return level_; }
    void setLevel(int level) override;
    void setHidesOnDeactivate(bool hides) override { hidesOnDeactivate_ = hides; }
    // The frameless panel has no resize handle: its size is its content's.
    bool inLiveResize() const override { return false; }

    QWidget* contentView() const { return content_; }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool isEchoOfSetFrame() const { return lastSetGeometry_ && *lastSetGeometry_ == geometry(); }

    PanelContentWidget* content_;  // a child: the window owns it
    PanelWindowEvents& events_;
    QMetaObject::Connection stateConnection_;
    int level_ = 0;
    bool hidesOnDeactivate_ = true;
    // The window system reports a set geometry later; that report is not the user's move.
    std::optional<QRect> lastSetGeometry_;
    std::optional<QPoint> dragOffset_;  // pointer minus window origin while moved by hand
};

// Builds the content (loading its view) and the panel at the origin with the content's
// preferred size.
std::unique_ptr<PanelWindow> makeStatusPanel(PanelWindowEvents& events, std::unique_ptr<PanelContentWidget> content);

// The application on Qt: its active state, its pointer buttons and its local mouse-down monitor.
class QtPanelApplication final : public PanelApplication {
public:
    bool isActive() const override;
    void activateIgnoringOtherApps() override;
    bool mouseButtonPressed() const override;
    std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(std::function<void(ClickedWindow)> handler) override;
};

}  // namespace panel
