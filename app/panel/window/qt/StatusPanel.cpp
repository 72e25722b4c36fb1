#include "app/panel/window/qt/StatusPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <cmath>

#include "platform/app/qt/QtScreens.h"

namespace panel {

using platform::app::QtScreens;

StatusPanel::StatusPanel(std::unique_ptr<PanelContentWidget> content, PanelWindowEvents& events)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), content_(content.release()), events_(events) {
    setObjectName(QStringLiteral("StatusPanel"));
    setAutoFillBackground(true);  // the window background colour behind the content
    content_->setParent(this);
    content_->setGeometry(rect());
    stateConnection_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                        [this](Qt::ApplicationState state) {
                                            if (state != Qt::ApplicationActive && hidesOnDeactivate_ && isVisible())
                                                hide();
                                        });
}

StatusPanel::~StatusPanel() { QObject::disconnect(stateConnection_); }

Rect StatusPanel::frame() const { return QtScreens::toShell(geometry()); }

void StatusPanel::setFrame(const Rect& frame) {
    const QRect g = QtScreens::toToolkit(frame);
    lastSetGeometry_ = g;
    setGeometry(g);
    content_->setGeometry(rect());  // a hidden window gets its resize event only when shown
}

void StatusPanel::setContentSize(Size size) {
    const QRect g(geometry().topLeft(), QSize(int(std::lround(size.width)), int(std::lround(size.height))));
    lastSetGeometry_ = g;
    resize(g.size());
    content_->setGeometry(rect());
}

void StatusPanel::makeKeyAndOrderFront() {
    show();
    raise();
    activateWindow();
}

void StatusPanel::setLevel(int level) {
    level_ = level;
    const bool onTop = level > 0;
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const Qt::WindowFlags flags = onTop ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (QWindow* window = windowHandle()) {
        // Setting the widget's flags re-creates a created window, which hides it and takes the
        // key away; the window system takes the change in place.
        overrideWindowFlags(flags);
        window->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

bool StatusPanel::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate) events_.windowDidResignKey();
    return QWidget::event(e);
}

void StatusPanel::closeEvent(QCloseEvent* e) {
    if (events_.windowShouldClose())
        e->accept();
    else
        e->ignore();
}

void StatusPanel::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (!isEchoOfSetFrame()) events_.windowDidMove();
}

void StatusPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    content_->setGeometry(rect());
    if (!isEchoOfSetFrame()) events_.windowDidResize();
}

// Presses that no control took reach the panel: its background moves it.
void StatusPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    e->accept();
    if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
    dragOffset_ = e->globalPosition().toPoint() - pos();  // no move by the window system here
}

void StatusPanel::mouseMoveEvent(QMouseEvent* e) {
    if (!dragOffset_ || !(e->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(e);
    move(e->globalPosition().toPoint() - *dragOffset_);
}

void StatusPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) dragOffset_.reset();
    QWidget::mouseReleaseEvent(e);
}

std::unique_ptr<PanelWindow> makeStatusPanel(PanelWindowEvents& events, std::unique_ptr<PanelContentWidget> content) {
    content->loadView();
    const Size size = content->preferredContentSize();
    auto panel = std::make_unique<StatusPanel>(std::move(content), events);
    panel->setFrame(Rect{{0, 0}, size});
    return panel;
}

// --- the application ---

namespace {

ClickedWindow classify(const QWindow* window) {
    const QWidget* top = nullptr;
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) top = w;
    // A pop-up of a control in the panel (a combo box's list) is a window of its own whose
    // parent lies in the panel.
    for (const QWidget* w = top; w; w = w->parentWidget()) {
        if (dynamic_cast<const StatusPanel*>(w)) return ClickedWindow::Panel;
        // The X11 tray's icon is a window of this process.
        if (w->inherits("QSystemTrayIconSys")) return ClickedWindow::StatusItem;
    }
    return ClickedWindow::Other;
}

// Application-wide filter: each press reaches the application once at its window, before the
// window hands it to a widget.
class MouseDownFilter final : public QObject {
public:
    explicit MouseDownFilter(std::function<void(ClickedWindow)> handler) : handler_(std::move(handler)) {}
    bool eventFilter(QObject* receiver, QEvent* e) override {
        if (armed_ && e->type() == QEvent::MouseButtonPress && receiver->isWindowType())
            handler_(classify(static_cast<QWindow*>(receiver)));
        return false;  // passed on unchanged
    }
    void disarm() { armed_ = false; }

private:
    std::function<void(ClickedWindow)> handler_;
    bool armed_ = true;
};

// Removing the monitor from inside its handler must not free the handler as it runs: the filter
// stops at once and is deleted by the event loop.
class QtEventMonitor final : public EventMonitor {
public:
    explicit QtEventMonitor(std::function<void(ClickedWindow)> handler) : filter_(new MouseDownFilter(std::move(handler))) {
        qApp->installEventFilter(filter_);
    }
    ~QtEventMonitor() override {
        if (!filter_) return;
        filter_->disarm();
        qApp->removeEventFilter(filter_);
        filter_->deleteLater();
    }

private:
    QPointer<MouseDownFilter> filter_;
};

}  // namespace

bool QtPanelApplication::isActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

// Activating the panel's window (made key just before) is what activates the application here.
void QtPanelApplication::activateIgnoringOtherApps() {}

bool QtPanelApplication::mouseButtonPressed() const { return QGuiApplication::mouseButtons() != Qt::NoButton; }

std::unique_ptr<EventMonitor> QtPanelApplication::addLocalMouseDownMonitor(std::function<void(ClickedWindow)> handler) {
    return std::make_unique<QtEventMonitor>(std::move(handler));
}

}  // namespace panel
