/*
 * Fills the labels of the diagnostics section from the engine client's counters and from text
 * blocks built in the diagnostics namespace. Each refresh tick enters through updateWithCounter,
 * which asks dueGroups what is due and, while the section is expanded, writes changed texts
 * through setLabel. The per-label caches serve twice: they spare needless label updates, and they
 * are the source of the text that copyStats puts on the clipboard. CPU figures come from a
 * sampler's worker, so a request made in one pass is answered in a later one.
 */
#include "app/panel/diagnostics/RTDiagnosticsController.h"

#include <sys/stat.h>

#include <cmath>

#include "app/engine/EngineClient.h"
#include "app/panel/views/SystemColors.h"
#include "platform/clock/Clock.h"

namespace panel {
namespace {

// The application's own version, compiled in.
constexpr const char* kAppVersion = "1.0.1";
constexpr const char* kAppBuild = "20260904171910";

// Existence, size, change time and inode: a replaced or rewritten file shows in one of them.
std::string fileSignature(const std::string& path) {
    // A file that cannot be read gives "-", which no real signature equals because those begin
    // with an inode number, so a file appearing or vanishing counts as a change too.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

QColor toQColor(const layers::Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

}  // namespace

RTDiagnosticsController::RTDiagnosticsController(const std::map<std::string, QLabel*>& labels,
                                                 const std::map<std::string, QPushButton*>& buttons,
                                                 DiagnosticsDependencies deps)
    : labels_(labels), deps_(std::move(deps)) {
    if (auto it = buttons.find("copy"); it != buttons.end()) copyButton_ = it->second;
    rtResetTimestamp_ = nowSeconds();
}

RTDiagnosticsController::~RTDiagnosticsController() { scope_.cancel(); }

double RTDiagnosticsController::nowSeconds() const { return static_cast<double>(platform::clock().steadyNanos()) / 1e9; }

QLabel* RTDiagnosticsController::label(const char* key) const {
    const auto it = labels_.find(key);
    return it == labels_.end() ? nullptr : it->second;
}

void RTDiagnosticsController::setLabel(QLabel* label, const std::string& text, LabelCache& cache) {
    if (text == cache) return;
    // The cache is filled even when the panel has no label for the key, so the copied text does
    // not depend on which labels exist.
    cache = text;
    if (label == nullptr) return;
    label->setText(QString::fromStdString(text));
    label->setHidden(text.empty());
}

void RTDiagnosticsController::updateWithCounter(std::int64_t counter, double refreshInterval, bool statsChanged,
                                                bool isExpanded) {
    const auto init = static_cast<std::uint32_t>(QuorraToneRTInitEventCount());
    const std::uint32_t underflow = QuorraToneRTUnderflowEventCount();
    const double now = nowSeconds();
    // The event counts are compared for inequality only, so a count that drops after a reset also
    // registers as a change.
    const auto due = diagnostics::dueGroups(counter, diagnostics::updatePeriods(refreshInterval), statsChanged,
                                            init != lastRTInit_, underflow != lastRTUnderflow_);
    if (!isExpanded) {
        // While collapsed, no text is built and no CPU sample is requested. The counts are still
        // taken over on the slow beat, so events from that time are not reported as new once the
        // section opens.
        if (due.slow) {
            lastRTInit_ = init;
            lastRTUnderflow_ = underflow;
        }
        return;
    }
    if (due.slow) {
        setLabel(label("build"), formattedBuildInfo(), cachedRTBuild_);
        // These labels carry no text here: the first pass hides them, and later passes stop at the
        // comparison in setLabel.
        setLabel(label("rateControl"), "", cachedRTRateControl_);
        setLabel(label("elapsed"), "", cachedRTElapsed_);
        setLabel(label("health"), "", cachedRTHealth_);
        setLabel(label("power"), "", cachedRTPower_);
        lastRTInit_ = init;
        lastRTUnderflow_ = underflow;
    }
    if (due.fast) {
        const std::string driver = diagnostics::formatDriverBlock();
        // Runs before the status block is formatted, so an answer that has just arrived is shown
        // in this same pass.
        sampleCoreaudiodCpuAtTime(now);
        const double elapsed = std::floor(now - rtResetTimestamp_);
        // Whole seconds: 12.9 is shown as 12. The test comes before the cast because converting a
        // negative double to an unsigned integer is undefined.
        const std::string status = diagnostics::formatStatusBlock(
            elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0, coreaudiodCpuSample());
        const std::string pll = diagnostics::formatPllBlock();
        const std::string sync = diagnostics::formatSyncBlock();
        // Label keys and cache names do not follow the block names: status is kept in
        // cachedRTSyncInfo_, for example, and the sync block in cachedRTPhase_. formattedStats
        // depends on the same mapping.
        setLabel(label("driverLatency"), driver, cachedRTHWInfo_);
        setLabel(label("syncInfo"), status, cachedRTSyncInfo_);
        setLabel(label("ppm"), pll, cachedRTPpm_);
        setLabel(label("phase"), sync, cachedRTPhase_);
        setLabel(label("engineStatus"), "", cachedRTEngineStatus_);
    }
}

void RTDiagnosticsController::sampleCoreaudiodCpuAtTime(double seconds) {
    // The worker's answer to the previous request, if it has come.
    if (const auto share = cpuSampler_.latest(); share && std::isfinite(*share) && *share >= 0) {
        // A missing, non-finite or negative answer leaves the previous percentage in place, even
        // after the server process has gone.
        coreaudiodCurrentCpuPct_ = static_cast<float>(*share);
        hasCoreaudiodCurrentSample_ = true;
    }
    // At most one request a second: after one at 10.0, calls at 10.2 and 10.9 return here and a
    // call at 11.0 goes on. The flag lets the first call through whatever the clock reads.
    if (hasSampledOnce_ && seconds - coreaudiodLastSampleTs_ < 1.0) return;
    if (const auto pid = deps_.audioServerPid ? deps_.audioServerPid() : std::nullopt) cpuSampler_.request(*pid);
    // Advanced even when no process was found, so the lookup is held to the same pace.
    coreaudiodLastSampleTs_ = seconds;
    hasSampledOnce_ = true;
}

std::optional<float> RTDiagnosticsController::coreaudiodCpuSample() const {
    if (!hasCoreaudiodCurrentSample_) return std::nullopt;
    return coreaudiodCurrentCpuPct_;
}

std::string RTDiagnosticsController::formattedBuildInfo() {
    std::vector<std::string> signatures;
    signatures.reserve(deps_.versionFiles.size());
    for (const auto& path : deps_.versionFiles) signatures.push_back(fileSignature(path));
    // buildInfo_ is tested as well, because an empty file list gives equal signatures before any
    // text has been made.
    if (buildInfo_ && signatures == versionSignatures_) return *buildInfo_;

    deps_.driver.updateDriverStatus();
    // These were read before the driver status was refreshed. A file replaced in between therefore
    // differs at the next call and the text is built again.
    versionSignatures_ = std::move(signatures);
    diagnostics::BuildInfo info;
    info.appVersion = kAppVersion;
    info.appBuild = kAppBuild;
    info.installedVersion = deps_.driver.installedDriverVersion();
    info.installedBuild = deps_.driver.installedDriverBuild();
    info.bundledVersion = deps_.driver.bundledDriverVersion();
    info.bundledBuild = deps_.driver.bundledDriverBuild();
    info.machineIdentifier = deps_.machine.identifier();
    buildInfo_ = diagnostics::formatBuildBlock(info);
    return *buildInfo_;
}

// The button's title colour is its tint. A second copy inside the 0.35 s keeps the colour from
// before the first, so the button never stays tinted.
void RTDiagnosticsController::flashCopyTint() {
    QPushButton* button = copyButton_;
    if (button == nullptr) return;
    if (!untintedCopyPalette_) untintedCopyPalette_ = button->palette();
    QPalette tinted = *untintedCopyPalette_;
    tinted.setColor(QPalette::ButtonText, toQColor(colors::systemGreen));
    button->setPalette(tinted);
    // With copies at 0 s and 0.2 s, the callback at 0.35 s holds 1 while the counter is at 2 and
    // does nothing; the one at 0.55 s restores the palette.
    const std::uint64_t flash = ++copyFlashes_;
    // The callback uses this, so it is wrapped in scope_, which the destructor cancels.
    deps_.runLoop.after(0.35, scope_.wrap([this, flash] {
        if (flash != copyFlashes_ || !untintedCopyPalette_) return;
        if (QPushButton* b = copyButton_) b->setPalette(*untintedCopyPalette_);
        untintedCopyPalette_.reset();
    }));
}

std::string RTDiagnosticsController::formattedStats() const {
    // Copies the texts as last cached, without reading the engine again; a block not filled yet
    // gives an empty string.
    const auto text = [](const LabelCache& c) { return c.value_or(std::string()); };
    return diagnostics::formattedStats({text(cachedRTBuild_), text(cachedRTElapsed_), text(cachedRTSyncInfo_),
                                        text(cachedRTHWInfo_), text(cachedRTPpm_), text(cachedRTPhase_)});
}

void RTDiagnosticsController::copyStats() {
    deps_.clipboard.setText(formattedStats());
    flashCopyTint();
}

void RTDiagnosticsController::resetStats() {
    QuorraToneRTResetCounters();
    // Restarted together with the counters, so the elapsed time matches the period they cover. The
    // labels follow at the next fast pass.
    rtResetTimestamp_ = nowSeconds();
}

std::function<std::unique_ptr<DiagnosticsSection>(const std::map<std::string, QLabel*>&,
                                                  const std::map<std::string, QPushButton*>&)>
diagnosticsSectionFactory(DiagnosticsDependencies deps) {
    // The closure and each controller hold their own copy of deps, but its reference members still
    // point to the caller's objects, which must outlive them.
    return [deps](const std::map<std::string, QLabel*>& labels, const std::map<std::string, QPushButton*>& buttons) {
        return std::make_unique<RTDiagnosticsController>(labels, buttons, deps);
    };
}

}  // namespace panel
