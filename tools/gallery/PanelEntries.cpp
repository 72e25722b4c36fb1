/*
 * Makes pictures of the whole panel in five combinations of language, minimum mode and open
 * diagnostics. Each entry builds a widget that carries its own clock, run loop, in-memory
 * defaults, service models, delegate and controller, so the pictures share no such state. The
 * chosen state goes into the defaults before the delegate and the controller are made, and the
 * sample levels follow once the view is loaded. Nothing is built until the gallery calls an
 * entry's make.
 */
#include "tools/gallery/PanelEntries.h"

#include <QLayout>
#include <QVBoxLayout>
#include <memory>

#include "app/panel/controller/PopoverViewController.h"
#include "app/panel/controller/SectionFactory.h"
#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/shell/AppDelegate.h"
#include "platform/app/Clipboard.h"
#include "platform/app/MachineIdentifier.h"
#include "platform/app/MapDefaults.h"
#include "platform/app/SteppedRunLoop.h"
#include "platform/app/TestServices.h"
#include "platform/app/qt/QtUrlLoading.h"

namespace gallery {
namespace {

// The same 20 values as in the gallery's single spectrum pictures. Each source file keeps its own
// copy, so change both to keep the pictures alike.
constexpr float kLiveBands[20] = {0.62f, 0.78f, 0.84f, 0.7f,  0.58f, 0.64f, 0.55f, 0.49f, 0.52f, 0.46f,
                                  0.41f, 0.44f, 0.37f, 0.31f, 0.27f, 0.22f, 0.17f, 0.13f, 0.09f, 0.05f};

// Filled by position in panelEntries, so the order of the fields matters: {"en", false, true} is
// English, full size, diagnostics open. The language is a bare pointer and must outlive the entry,
// as a literal does.
struct PanelState {
    const char* language = "en";
    bool minMode = false;
    bool diagnosticsOpen = false;
};

// The panel with everything it needs kept alive beside it; the controller goes first.
class PanelShot final : public QWidget {
public:
    PanelShot(const std::string& bundle, const PanelState& state) {
        // The defaults are filled first, so the delegate and the controller meet the finished
        // state from their construction on.
        defaults_.setString("QuorraTone_ManualLanguage", state.language);
        defaults_.setBool("QuorraTone_MinMode", state.minMode);
        defaults_.setBool("QuorraTone_UI_RTDiagnosticsExpanded", state.diagnosticsOpen);
        delegate_ = std::make_unique<shell::AppDelegate>(
            models_.services(loop_, defaults_, bundle),
            shell::Seams{panelSeam_, driver_, settings_}, [] {}, [](const std::string&) {});
        controller_ = new panel::PopoverViewController(
            *delegate_, panel::makePanelSectionFactory(
                            *delegate_, panel::PanelPlatform{urlLoader_, urlOpener_, machine_, clipboard_, {}, {}}));
        controller_->loadView();
        controller_->updateUI();
        // A moment of music: the views as the refresh would feed them.
        controller_->spectrumView()->setMagnitudes(kLiveBands, 20);
        // Fed after updateUI, so these sample values are the last ones the views receive.
        controller_->levelMeterView()->setSystemVolume(0.68f);
        controller_->levelMeterView()->setLevelsWithPeakL(0.74f, 0.69f, 0.55f, 0.5f);
        controller_->lockLed()->setState(panel::LockLedView::kLocked);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller_);
        // Asked for only after the view is loaded and updated. The fractions are cut off, and the
        // shot takes the same size as the controller because the gallery reads the shot's width to
        // lay out the sheet.
        const auto size = controller_->preferredContentSize();
        controller_->setFixedSize(int(size.width), int(size.height));
        setFixedSize(int(size.width), int(size.height));
    }
    // The controller is also a child widget, which the QWidget base would delete only after the
    // members, the delegate among them, are gone. Deleting it here keeps the delegate alive until
    // then, and a deleted child leaves its parent's list, so it isn't deleted twice.
    ~PanelShot() override { delete controller_; }

private:
    // Declared first because loop_ is built on it. Members are destroyed in reverse order, so the
    // delegate goes before the services and seams above it. This clock is separate from the one
    // writeGallery moves on.
    platform::ManualClock clock_;
    platform::app::SteppedRunLoop loop_{clock_};
    platform::app::MemoryDefaults defaults_;
    platform::app::TestServiceModels models_;
    shell::PanelSeam panelSeam_;
    shell::DriverSeam driver_;
    shell::SettingsSeam settings_;
    // Nothing in a picture loads, opens or copies; the identifier is a fixed one.
    platform::app::QtUrlLoader urlLoader_;
    platform::app::RecordedUrlOpener urlOpener_;
    platform::app::GivenMachineIdentifier machine_{std::string("0123456789abcdef0123456789abcdef")};
    platform::app::RecordingClipboard clipboard_;
    std::unique_ptr<shell::AppDelegate> delegate_;
    panel::PopoverViewController* controller_ = nullptr;
};

}  // namespace

// The path is copied into every entry, so the argument may go away, but the folder must still
// exist when make runs.
std::vector<Entry> panelEntries(const std::string& bundle) {
    auto entry = [bundle](std::string name, std::string caption, PanelState state) {
        return Entry{"Panel", std::move(name), std::move(caption),
                     [bundle, state] { return std::make_unique<PanelShot>(bundle, state); }};
    };
    return {
        entry("panel-en", "The whole panel (English)", {"en", false, false}),
        entry("panel-ja", "The whole panel (Japanese)", {"ja", false, false}),
        entry("panel-diagnostics-en", "RT Diagnostics open", {"en", false, true}),
        entry("panel-min-en", "Minimum mode", {"en", true, false}),
        entry("panel-min-ja", "Minimum mode (Japanese)", {"ja", true, false}),
    };
}

}  // namespace gallery
