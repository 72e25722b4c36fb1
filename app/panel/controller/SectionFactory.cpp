/*
 * Binds the panel's section makers to one delegate and one set of platform services. The
 * visualizer and output sections get lambdas that build a section when called, while the other
 * entries come from helper functions run here, before the panel exists.
 */
#include "app/panel/controller/SectionFactory.h"

#include "app/panel/diagnostics/RTDiagnosticsController.h"
#include "app/panel/equalizer/VisualizerController.h"
#include "app/panel/general/GeneralSettingsController.h"
#include "app/panel/output/OutputDestinationSection.h"
#include "app/settings/AdvancedSettingsAccordionController.h"
#include "app/shell/AppDelegate.h"

namespace panel {

PanelSectionFactory makePanelSectionFactory(shell::AppDelegate& delegate, const PanelPlatform& platform) {
    PanelSectionFactory factory;
    // The delegate is captured by reference, so this callable, and any copy of it, must not be run
    // after the delegate is gone.
    factory.visualizer = [&delegate](SpectrumView* spectrum, LevelMeterView* meter) {
        return makeVisualizerSection(delegate, spectrum, meter);
    };
    factory.output = [&delegate](int width, OutputSectionTarget& target, Localize localize) {
        return output::makeOutputDestinationSection(delegate, width, target, std::move(localize));
    };
    factory.general = makeGeneralSectionFactory(delegate, UpdateCheckServices{platform.urlLoader, platform.urlOpener});
    factory.syncDriverBackedDefaultsForStartup = settings::makeStartupSeeding(delegate);
    factory.advanced = settings::makeAdvancedSectionFactory(delegate);
    // These values are matched to the dependency fields by position, so their order must follow
    // the struct's.
    factory.diagnostics = diagnosticsSectionFactory(DiagnosticsDependencies{
        delegate.services().runLoop, delegate.seams().driver, platform.machine, platform.clipboard,
        platform.audioServerPid, platform.versionFiles});
    return factory;
}

}  // namespace panel
