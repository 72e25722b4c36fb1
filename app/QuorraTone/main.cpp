// The application's process entry: one instance per user, the Linux services, the delegate.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include "app/driver/DriverActions.h"
#include "app/QuorraTone/Automation.h"
#include "app/engine/EngineLog.h"
#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/controller/SectionFactory.h"
#include "app/panel/window/PanelWindowDelegate.h"
#include "app/panel/views/SymbolIcons.h"
#include "app/panel/window/qt/StatusPanel.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/SettingsController.h"
#include "platform/app/AtomicFile.h"
#include "platform/app/LoginItem.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/NoEventTap.h"
#include "platform/app/Paths.h"
#include "platform/app/qt/LogindSleepWake.h"
#include "platform/app/qt/QtAlerts.h"
#include "platform/app/qt/QtClipboard.h"
#include "platform/app/qt/QtMachineIdentifier.h"
#include "platform/app/qt/QtRunLoop.h"
#include "platform/app/qt/QtScreens.h"
#include "platform/app/qt/QtStatusItem.h"
#include "platform/app/qt/QtUrlLoading.h"
#include "platform/app/qt/SingleInstance.h"
#include "platform/coreaudio/remote/ServerPeer.h"
#include "platform/coreaudio/remote/Socket.h"

namespace {

// Read end first, write end second; both are -1 until main makes the pipe. It is global because a
// signal handler receives nothing but the signal number.
int quitPipe[2] = {-1, -1};

// The application delegate as the panel calls it when it shows or hides; it goes first.
class DelegatePanelHost final : public panel::PanelHost {
public:
    // Registers itself with the panel for exactly its own lifetime: the destructor clears the
    // host, so the panel never keeps a pointer to a destroyed one. Both references must outlive
    // this object.
    DelegatePanelHost(panel::PanelWindowDelegate& panel, shell::AppDelegate& delegate) : panel_(panel), delegate_(delegate) {
        panel_.setHost(this);
    }
    ~DelegatePanelHost() override { panel_.setHost(nullptr); }
    void postUIHeartbeat() override { delegate_.postUIHeartbeat(); }
    void updateSystemVolume() override { delegate_.updateSystemVolume(); }
    void updateSystemMute() override { delegate_.updateSystemMute(); }

private:
    panel::PanelWindowDelegate& panel_;
    shell::AppDelegate& delegate_;
};

// SIGTERM and SIGINT take the Quit path: the handler only wakes the main loop.
void onQuitSignal(int) {
    // Only async-signal-safe calls are allowed here, which write is and the delegate's methods are
    // not. The result is ignored: a full pipe already holds bytes that will wake the loop.
    const char byte = 'q';
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The toolkit set the C library's number format from the environment; numbers are C-locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("QuorraTone"));
    // The program goes on running while its panel is hidden; it ends through the quit callback or
    // a signal instead.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::app::applyFixedLook();

    const auto runtime = platform::app::runtimeDir();
    if (!runtime) {
        std::fprintf(stderr, "quorratone: no private runtime folder\n");
        return 1;
    }
    // The claim below comes before the delegate exists, so its callback reads this variable by
    // reference and does nothing while it is null. It is set once the delegate is built and
    // cleared again after the event loop.
    shell::AppDelegate* delegate = nullptr;
    platform::app::SingleInstance instance(*runtime);
    // Claimed before the services, settings and panel are built, so a second start leaves without
    // touching them. Secondary counts as success (0), a lock holder that does not answer as
    // failure (1).
    switch (instance.claim([&delegate] {
        if (delegate) delegate->onRevealNotification();
    })) {
    case platform::app::SingleInstance::Role::Secondary:
        return 0;  // the running instance shows its panel
    case platform::app::SingleInstance::Role::Failed:
        std::fprintf(stderr, "quorratone: another instance holds the lock but does not answer\n");
        return 1;
    case platform::app::SingleInstance::Role::Primary:
        break;
    }

    platform::app::QtRunLoop runLoop;
    platform::app::JsonFileDefaults defaults(
        platform::app::configHome() + "/QuorraTone/com.quorratone.menubar.json",
        [](const std::string& line) { QUORRA_LOG("%s", line.c_str()); });
    platform::app::LogindSleepWake sleepWake;
    platform::app::QtStatusItem statusItem;
    platform::app::QtScreens screens;
    platform::app::NoEventTap eventTap;
    platform::app::QtAlerts alerts;
    alerts.setSymbolPainter([](QPainter& painter, const std::string& name, const QRectF& box, const QColor& color) {
        const auto symbol = panel::symbolNamed(name);
        if (symbol) panel::drawSymbol(painter, *symbol, box, color);
        return symbol.has_value();
    });
    // A scripted run (the main job, the real-window test) answers its own alerts.
    std::optional<automation::Script> script;
    // An unset and an empty variable both mean a normal run.
    if (const char* file = std::getenv("QUORRATONE_AUTOMATION"); file && *file) {
        std::string text, error;
        // The parser runs only when the file was read, so an empty error text means a read failure
        // and is printed as "unreadable". A bad script ends the program with status 2, apart from
        // the 1 of the other start failures.
        if (!platform::app::readWholeFile(file, text) || !(script = automation::parseScript(text, error))) {
            std::fprintf(stderr, "quorratone: unusable automation script %s: %s\n", file,
                         error.empty() ? "unreadable" : error.c_str());
            return 2;
        }
    }
    std::optional<automation::ScriptedAnswers> scriptedAlerts;
    // The wrapper keeps a reference to the real alerts for when its answers run out, so they are
    // declared before it.
    if (script) scriptedAlerts.emplace(script->alertAnswers, alerts);
    // The cast gives both branches the common base type. The application delegate receives this
    // one reference and need not know whether a script is answering.
    platform::app::Alerts& activeAlerts = scriptedAlerts ? static_cast<platform::app::Alerts&>(*scriptedAlerts) : alerts;
    // A missing bundle is logged but does not stop the start; the empty path is simply passed on.
    const std::string bundle = platform::app::mainBundlePath().value_or(std::string());
    if (bundle.empty()) QUORRA_LOG("[QuorraTone] Not started from its bundle: texts and resources are missing");

    // The plug-in's installation: the audio server's plug-in folder, the copy in this bundle, and
    // the helper beside this program.
    driver_install::DriverManager driverManager(coreaudio::wire::defaultPluginFolder(), bundle);
    driver_install::SpawnHelperRunner helperRunner;
    // The options follow the struct's field order: helper, socket, pkexec, installed bundle. The
    // empty last one leaves DriverActions to call StopForwarding itself.
    driver_install::DriverActions driver(driverManager, helperRunner,
                                         {bundle + "/Contents/Linux/quorra-driver-helper",
                                          coreaudio::wire::defaultSocketPath(), "/usr/bin/pkexec",
                                          QUORRA_INSTALLED_BUNDLE, {}});

    // What the panel's sections reach beyond the delegate.
    platform::app::QtUrlLoader urlLoader;
    platform::app::QtUrlOpener urlOpener;
    platform::app::MachineIdFile machine;
    platform::app::QtClipboard clipboard;
    // The panel factory below captures this by reference, so it has to stay in main's scope as
    // long as the panel can be made. The server's process id is a function, looked up at each call
    // rather than fixed at start.
    const panel::PanelPlatform panelPlatform{
        urlLoader, urlOpener, machine, clipboard,
        [] { return coreaudio::wire::audioServerPid(coreaudio::wire::defaultSocketPath(), ::getuid()); },
        {driverManager.resourceCopyPath() + "/Contents/Info.plist", driverManager.installedPath() + "/Contents/Info.plist"}};

    panel::QtPanelApplication panelApplication;
    // The panel is made at its first showing, when the application delegate exists.
    shell::AppDelegate* panelOwner = nullptr;
    panel::PanelWindowDelegate* panelWindow = nullptr;
    panel::PanelWindowDelegate panel(
        defaults, screens, statusItem, panelApplication,
        [&panelOwner, &panelWindow, &panelPlatform](panel::PanelWindowEvents& events) -> std::unique_ptr<panel::PanelWindow> {
            // Both pointers are filled in further down, so a request for the window before then
            // gets null instead of a half-built panel.
            if (!panelOwner || !panelWindow) return nullptr;
            // The hooks below outlive this call, so they capture a copy of the pointer by value.
            panel::PanelWindowDelegate* window = panelWindow;
            auto controller = std::make_unique<panel::PopoverViewController>(
                *panelOwner, panel::makePanelSectionFactory(*panelOwner, panelPlatform),
                panel::PopoverWindowHooks{[window] { window->refreshPopoverLayout(); },
                                          [window] {
                                              if (panel::PanelWindow* w = window->popover()) w->orderOut();
                                          }});
            return panel::makeStatusPanel(events, std::move(controller));
        });
    // The factory needs the delegate it is being passed to, so the pointer is set only after
    // construction.
    panelWindow = &panel;
    // The login item runs the program by the path it was started from (the installed link, say).
    platform::app::XdgAutostartItem loginItem(platform::app::defaultAutostartFolder(),
                                              QCoreApplication::applicationFilePath().toStdString());
    shell::SettingsController settings(loginItem);
    // The panel, driver and settings are needed to build the delegate, yet they also need the
    // delegate. The circle is broken by building them first and handing them its address in the
    // lines that follow, before the event loop starts.
    shell::AppDelegate appDelegate(
        platform::app::Services{runLoop, defaults, sleepWake, statusItem, screens, eventTap, activeAlerts, bundle,
                                platform::app::preferredLanguageFromEnvironment()},
        shell::Seams{panel, driver, settings}, [] { QCoreApplication::quit(); },
        [](const std::string& text) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        });
    delegate = &appDelegate;
    settings.attach(appDelegate);
    panelOwner = &appDelegate;
    driver.attach(&appDelegate);
    // Declared last of these objects, so it is destroyed first and detaches from the panel while
    // both the panel and the delegate still exist.
    DelegatePanelHost panelHost(panel, appDelegate);

    // Non-blocking at both ends: the handler can never hang on a full pipe, and the drain loop
    // below ends when the pipe is empty. Close-on-exec keeps the ends out of programs started
    // later. The handlers are installed only if the pipe exists; otherwise the signals keep the
    // action they had.
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [&appDelegate] {
            char drain[16];
            // Empties the pipe, so several signals close together make one quit: 20 waiting bytes
            // are read as 16, then 4, then the read fails and the loop ends.
            while (::read(quitPipe[0], drain, sizeof drain) > 0) {}
            if (!appDelegate.isTerminating()) appDelegate.onQuit();
        });
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    // Runs as the event loop ends, whichever path asked for it, while the objects above are still
    // alive.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [&appDelegate] { appDelegate.applicationWillTerminate(); });
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [&appDelegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) appDelegate.applicationDidBecomeActive();
                     });
    // A zero timer fires only once exec is running, so the launch work happens inside the event
    // loop.
    QTimer::singleShot(0, &application, [&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
    if (script)
        automation::schedule(*script, automation::Target{
                                          [&panel] { panel.showPopoverAnchored(); },
                                          [&panel] {
                                              if (panel::PanelWindow* w = panel.popover()) w->orderOut();
                                          },
                                          [&panel]() -> QWidget* { return dynamic_cast<QWidget*>(panel.popover()); },
                                          [&appDelegate] {
                                              if (!appDelegate.isTerminating()) appDelegate.onQuit();
                                          }});
    const int status = QApplication::exec();
    // SingleInstance was declared earlier and so outlives the delegate; clearing the pointer keeps
    // its callback from reaching a destroyed object during teardown.
    delegate = nullptr;
    return status;
}
