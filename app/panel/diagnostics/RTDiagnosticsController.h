#pragma once
// The "RT Diagnostics" section: the plug-in's live statistics as five blocks of monospaced text,
// their copy to the clipboard and the counter reset. The panel controller builds the labels and
// the buttons and calls `updateWithCounter` on every refresh tick; this class only fills them.
// Main thread only.

#include <sys/types.h>

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/panel/controller/PanelSections.h"
#include "app/panel/diagnostics/DiagnosticsText.h"
#include "app/shell/Seams.h"
#include "platform/app/Clipboard.h"
#include "platform/app/MachineIdentifier.h"
#include "platform/app/ProcessCpu.h"
#include "platform/app/RunLoop.h"

namespace panel {

struct DiagnosticsDependencies {
    platform::app::RunLoop& runLoop;
    shell::DriverSeam& driver;  // the installed and bundled plug-in versions
    const platform::app::MachineIdentifier& machine;
    platform::app::Clipboard& clipboard;
    // The running audio server's process, nullopt while there is none.
    std::function<std::optional<pid_t>()> audioServerPid;
    // The version files the driver status reads (the bundled copy's and the installed plug-in's
    // Info.plist): the status is refreshed only when one of them changed.
    std::vector<std::string> versionFiles;
};

class RTDiagnosticsController final : public DiagnosticsSection {
public:
    RTDiagnosticsController(const std::map<std::string, QLabel*>& labels,
                            const std::map<std::string, QPushButton*>& buttons, DiagnosticsDependencies deps);
    ~RTDiagnosticsController() override;

    void updateWithCounter(std::int64_t counter, double refreshInterval, bool statsChanged, bool isExpanded) override;
    void copyStats() override;
    void resetStats() override;

    std::string formattedBuildInfo();
    std::string formattedStats() const;
    // `seconds`: monotonic seconds.
    void sampleCoreaudiodCpuAtTime(double seconds);

    // The CPU sample the "[Status]" block shows, nullopt while there has been none.
    std::optional<float> coreaudiodCpuSample() const;

private:
    // Nothing given yet differs from every text, so the panel's placeholder is replaced (or hidden)
    // by the first update, even by an empty text.
    using LabelCache = std::optional<std::string>;
    void setLabel(QLabel* label, const std::string& text, LabelCache& cache);
    double nowSeconds() const;
    void flashCopyTint();

    QLabel* label(const char* key) const;

    std::map<std::string, QLabel*> labels_;
    QPointer<QPushButton> copyButton_;  // the Clear button needs nothing from the section
    DiagnosticsDependencies deps_;

    double rtResetTimestamp_ = 0;
    LabelCache cachedRTPhase_, cachedRTElapsed_, cachedRTRateControl_, cachedRTHealth_, cachedRTPower_, cachedRTPpm_,
        cachedRTHWInfo_, cachedRTSyncInfo_, cachedRTEngineStatus_, cachedRTBuild_;
    std::uint32_t lastRTInit_ = 0, lastRTUnderflow_ = 0;
    double coreaudiodLastSampleTs_ = 0;
    float coreaudiodCurrentCpuPct_ = 0;
    bool hasCoreaudiodCurrentSample_ = false;
    bool hasSampledOnce_ = false;

    // What the version files looked like when the build text was made.
    std::vector<std::string> versionSignatures_;
    std::optional<std::string> buildInfo_;

    std::optional<QPalette> untintedCopyPalette_;
    std::uint64_t copyFlashes_ = 0;

    platform::app::BackgroundCpuSampler cpuSampler_;
    platform::app::CancelScope scope_;
};

// The factory the panel controller is given for its diagnostics section.
std::function<std::unique_ptr<DiagnosticsSection>(const std::map<std::string, QLabel*>&,
                                                  const std::map<std::string, QPushButton*>&)>
diagnosticsSectionFactory(DiagnosticsDependencies deps);

}  // namespace panel
