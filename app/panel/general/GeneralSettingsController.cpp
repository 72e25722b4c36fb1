/*
 * Builds the collapsible general settings section, keeps its controls in step with the delegate,
 * the engine and the user defaults, and runs the update check from request to alert. The handlers
 * hang on signals that setting a value from code does not send, so updateUI can fill the controls
 * without calling them back. Some calls may rebuild the panel and destroy this object; handlers
 * that go on after such a call hold a weak copy of alive_ and touch members only while it lasts.
 * Toggle and stack belong to the controller until a parent takes them.
 */
#include "app/panel/general/GeneralSettingsController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/engine/EngineClient.h"
#include "app/panel/layers/LayerPainter.h"
#include "app/panel/views/SymbolIcons.h"
#include "app/panel/views/SystemColors.h"
#include "app/shell/AppDelegate.h"
#include "platform/coreaudio/cf/InfoPlist.h"

namespace panel {

namespace {

constexpr int kOpacityScale = 100;  // the slider's integer steps per 1.0
constexpr double kMinOpacity = 0.05;

QColor qcolor(const layers::Color& c) { return layers::toQColor(c); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// An on/off switch: a checkable button drawn as a track with a knob.
class SwitchButton final : public QAbstractButton {
public:
    // Checkable, so a click flips the state before clicked is sent, and the handler receives the
    // new one.
    explicit SwitchButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCheckable(true);
        setFixedSize(34, 20);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 1 the track is 32 by 18, so the knob is 14 wide; with a gap of 2 its left edge
        // is at 3 when off and 17 when on.
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? qcolor(colors::systemBlue) : QColor(90, 90, 96));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const double knob = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        p.setBrush(isEnabled() ? QColor(245, 245, 247) : QColor(160, 160, 165));
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

// The section's rounded background: the label colour at 3 %.
class SectionStack final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor fill = qcolor(colors::labelColor);
        fill.setAlphaF(0.03);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// Lets through only the rates the popup offers and reads anything else as 24, so the popup has an
// entry for the result.
int storedRefreshRate(const platform::app::UserDefaults& defaults, const std::string& key) {
    const std::int64_t v = defaults.integer(key);
    return v == 12 || v == 24 || v == 48 || v == 60 ? static_cast<int>(v) : 24;
}

// Selects the first entry whose item data equals the tag. When none does it leaves the selection
// alone and returns false, so the caller can try another value.
bool selectTag(QComboBox* popup, std::int64_t tag) {
    for (int i = 0; i < popup->count(); ++i)
        if (popup->itemData(i).toLongLong() == tag) {
            popup->setCurrentIndex(i);
            return true;
        }
    return false;
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

// A missing text shows itself as an empty result or as the key handed back; both give way to the
// English text.
std::string LocalizedValue(const shell::AppDelegate& delegate, std::string_view key, std::string_view english) {
    const std::string found = delegate.localized(key);
    return found.empty() || found == key ? std::string(english) : found;
}

GeneralSettingsController::GeneralSettingsController(double width, GeneralSectionTarget* target,
                                                     std::function<void()> refreshLayoutCallback,
                                                     shell::AppDelegate& delegate, UpdateCheckServices network)
    : width_(width),
      target_(target),
      refreshLayoutCallback_(std::move(refreshLayoutCallback)),
      delegate_(delegate),
      network_(network) {
    const auto& defaults = delegate_.services().defaults;
    const std::string key = defaultsKey("UI_GeneralExpanded");
    // Collapsed until the user has expanded it once. Read before buildUI, which picks the chevron
    // and the stack's visibility from it.
    isExpanded_ = defaults.exists(key) && defaults.boolean(key);
    buildUI();
}

// A view with a parent is deleted by that parent, and one already deleted has a null pointer here,
// so nothing is deleted twice.
GeneralSettingsController::~GeneralSettingsController() {
    // Views nobody took are the controller's own.
    if (generalToggle_ && !generalToggle_->parent()) delete generalToggle_.data();
    if (generalStack_ && !generalStack_->parent()) delete generalStack_.data();
}

std::string GeneralSettingsController::defaultsKey(std::string_view name) const { return shell::defaultsKey(name); }

std::string GeneralSettingsController::text(std::string_view key, std::string_view english) const {
    return LocalizedValue(delegate_, key, english);
}

void GeneralSettingsController::buildUI() {
    const int width = static_cast<int>(std::lround(width_));

    auto* toggle = new QPushButton(qs(text("MENU_GENERAL_SETTINGS", "General Settings")));
    toggle->setIcon(AccordionChevronImage(isExpanded_));
    toggle->setIconSize(QSize(11, 11));
    toggle->setFlat(true);
    toggle->setFixedSize(width, 24);
    toggle->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 4px; }"));
    QObject::connect(toggle, &QPushButton::clicked, &context_, [this] { toggleGeneralSettings(); });
    generalToggle_ = toggle;

    auto* stack = new SectionStack;
    stack->setFixedWidth(width);
    auto* layout = new QVBoxLayout(stack);
    layout->setSpacing(8);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The stack's height follows its rows as they are added, since no height is set here.
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    stack->setVisible(isExpanded_);
    generalStack_ = stack;

    // The switches use clicked, not toggled, so setChecked from updateUI does not run the action.
    // An action may take the new state or nothing; Qt drops the unused argument.
    const auto makeSwitch = [this](auto action) {
        auto* s = new SwitchButton;
        QObject::connect(s, &QAbstractButton::clicked, &context_, action);
        return s;
    };
    alwaysOnTopToggle_ = makeSwitch([this](bool on) { toggleAlwaysOnTop(on); });
    addRow(delegate_.localized("MENU_ALWAYS_ON_TOP"), alwaysOnTopToggle_, 48);
    loginToggle_ = makeSwitch([this](bool on) { toggleLaunchAtLogin(on); });
    addRow(delegate_.localized("MENU_LAUNCH_AT_LOGIN"), loginToggle_, 48);
    hideVirtualToggle_ = makeSwitch([this] { toggleShowVirtualDevices(); });
    addRow(delegate_.localized("MENU_SHOW_VIRTUAL_DEVICES"), hideVirtualToggle_, 48);

    uiFpsPopup_ = new QComboBox;
    uiFpsPopup_->setFixedWidth(80);
    // The same four rates storedRefreshRate accepts; a rate added here must be added there, or it
    // shows as 24.
    for (int fps : {12, 24, 48, 60}) uiFpsPopup_->addItem(QStringLiteral("%1 FPS").arg(fps), fps);
    // activated comes only from the user, so the selection made in updateUI is not reported to the
    // target.
    QObject::connect(uiFpsPopup_, &QComboBox::activated, &context_, [this](int index) {
        if (target_) target_->onUIFPSChanged(uiFpsPopup_->itemData(index).toInt());
    });
    addRow(text("MENU_UI_FPS", "UI FPS"), uiFpsPopup_, 110);

    powerSavingPopup_ = new QComboBox;
    powerSavingPopup_->setFixedWidth(110);
    const struct {
        const char* key;
        const char* english;
        int seconds;
    } timeouts[] = {{"POWER_SAVING_5S", "5 Seconds", 5},
                    {"POWER_SAVING_30S", "30 Seconds", 30},
                    {"POWER_SAVING_1M", "1 Minute", 60},
                    {"POWER_SAVING_5M", "5 Minutes", 300},
                    {"POWER_SAVING_NEVER", "Never", 0}};
    for (const auto& t : timeouts) powerSavingPopup_->addItem(qs(text(t.key, t.english)), t.seconds);
    QObject::connect(powerSavingPopup_, &QComboBox::activated, &context_, [this](int index) {
        if (target_) target_->onPowerSavingTimeoutChanged(powerSavingPopup_->itemData(index).toInt());
    });
    addRow(text("MENU_POWER_SAVING", "Power Saving"), powerSavingPopup_, 110);

    bgStylePopup_ = new QComboBox;
    bgStylePopup_->setFixedWidth(110);
    // The stored style is the entry's index, 0 to 3, so a change of order would change what saved
    // settings mean.
    for (const char* key : {"BG_STYLE_NONE", "BG_STYLE_HUD", "BG_STYLE_MENU", "BG_STYLE_ULTRA_DARK"})
        bgStylePopup_->addItem(qs(delegate_.localized(key)));
    QObject::connect(bgStylePopup_, &QComboBox::activated, &context_, [this](int index) { onBgStyleChanged(index); });
    addRow(delegate_.localized("MENU_BACKGROUND_STYLE"), bgStylePopup_, 110);

    bgOpacitySlider_ = new QSlider(Qt::Horizontal);
    bgOpacitySlider_->setFixedWidth(110);
    bgOpacitySlider_->setRange(static_cast<int>(std::lround(kMinOpacity * kOpacityScale)), kOpacityScale);
    // Every user move of the slider (drag, click on the track, keys); never a value set from code.
    QObject::connect(bgOpacitySlider_, &QSlider::actionTriggered, &context_, [this](int) {
        // When this signal comes, value() is still the old one; sliderPosition() already has the
        // new place. A position of 55 becomes 0.55.
        onBgOpacityChanged(static_cast<double>(bgOpacitySlider_->sliderPosition()) / kOpacityScale);
    });
    addRow(delegate_.localized("MENU_BACKGROUND_OPACITY"), bgOpacitySlider_, 110);

    addSeparator();
    updateCheckButton_ = new QPushButton(qs(text("BUTTON_CHECK", "Check")));
    updateCheckButton_->setFixedWidth(70);
    QObject::connect(updateCheckButton_, &QPushButton::clicked, &context_, [this] { onCheckForUpdates(); });
    addRow(delegate_.localized("MENU_CHECK_FOR_UPDATES"), updateCheckButton_, 110);

    addSeparator();
    resetButton_ = executeButton([](GeneralSectionTarget& t) { t.onResetToDefaults(); });
    addRow(delegate_.localized("MENU_RESET_TO_DEFAULTS"), resetButton_, 110);
    addSeparator();
    uninstallDriverButton_ = executeButton([](GeneralSectionTarget& t) { t.onUninstallDriver(); });
    addRow(delegate_.localized("MENU_UNINSTALL_DRIVER"), uninstallDriverButton_, 110);
    fullUninstallButton_ = executeButton([](GeneralSectionTarget& t) { t.onFullUninstall(); });
    addRow(delegate_.localized("MENU_FULL_UNINSTALL"), fullUninstallButton_, 110);

    updateUI();
}

// Makes one of the Run buttons. The action is kept in the connection and gets the target at the
// click; without a target the click does nothing.
QPushButton* GeneralSettingsController::executeButton(std::function<void(GeneralSectionTarget&)> action) {
    auto* button = new QPushButton(qs(text("MENU_EXECUTE", "Run")));
    button->setFixedWidth(72);
    // The panel may rebuild (and drop this controller) inside the action: nothing follows it.
    QObject::connect(button, &QPushButton::clicked, &context_, [this, action = std::move(action)] {
        if (target_) action(*target_);
    });
    return button;
}

// One row: the label on the left, the control right-aligned in a box of fixed width. The row is 20
// narrower than the section, for the stack's margins of 10. At a width of 280 it is 260, and a box
// of 110 leaves the label 150; at 300 the label reaches its limit of 160.
QWidget* GeneralSettingsController::addRow(const std::string& label, QWidget* control, int boxWidth) {
    auto* row = new QWidget;
    row->setFixedWidth(static_cast<int>(std::lround(width_)) - 20);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    auto* name = new QLabel(qs(label));
    name->setWordWrap(true);
    name->setTextFormat(Qt::PlainText);
    // 160 wide where the row has room for it beside the control's box.
    name->setFixedWidth(std::min(160, row->maximumWidth() - boxWidth));
    // Its wrapped height, at most two lines (a fixed width makes it known now).
    const int twoLines = 2 * name->fontMetrics().lineSpacing() + 2;
    // A text that would wrap to three or more lines is cut to the two-line height, while a shorter
    // one takes just its own height.
    name->setFixedHeight(std::min(name->heightForWidth(name->width()), twoLines));
    h->addWidget(name, 0, Qt::AlignVCenter);
    h->addStretch(1);

    auto* box = new QWidget;
    box->setFixedWidth(boxWidth);
    box->setMinimumHeight(24);
    auto* b = new QHBoxLayout(box);
    b->setContentsMargins(0, 0, 0, 0);
    b->addStretch(1);
    b->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
    h->addWidget(box, 0, Qt::AlignVCenter);

    generalStack_->layout()->addWidget(row);
    return row;
}

void GeneralSettingsController::addSeparator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedWidth(static_cast<int>(std::lround(width_)) - 20);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 40));
    line->setPalette(p);
    generalStack_->layout()->addWidget(line);
}

// Shows the current settings without reporting them back. With the stack gone the controls are
// gone too, and their pointers must not be used.
void GeneralSettingsController::updateUI() {
    if (!generalStack_) return;
    auto& defaults = delegate_.services().defaults;
    alwaysOnTopToggle_->setChecked(delegate_.isAlwaysOnTop);
    hideVirtualToggle_->setChecked(delegate_.showOtherVirtual);
    loginToggle_->setChecked(delegate_.seams().settings.isLaunchAtLogin());

    selectTag(uiFpsPopup_, storedRefreshRate(defaults, defaultsKey("UIRefreshFPS")));

    // The engine's own timeout comes first. If it matches no entry, say 45, the stored one is
    // tried; if that fails too, the popup keeps its selection.
    const std::int64_t idle = QuorraToneRTIdleTimeout();
    if (!selectTag(powerSavingPopup_, idle)) selectTag(powerSavingPopup_, defaults.integer(defaultsKey("RTPowerSavingTimeout")));

    bgStylePopup_->setCurrentIndex(
        static_cast<int>(std::clamp<std::int64_t>(defaults.integer(defaultsKey("UIBackgroundStyle")), 0, 3)));

    const std::string opacityKey = defaultsKey("UIBackgroundOpacity");
    const double opacity = defaults.exists(opacityKey) ? defaults.real(opacityKey) : 1.0;
    // A missing or non-finite opacity shows as 1.0 and the rest is pulled into range: 0.02 becomes
    // 0.05, slider step 5. The finite test comes first because clamp lets NaN through.
    const double shown = std::isfinite(opacity) ? std::clamp(opacity, kMinOpacity, 1.0) : 1.0;
    bgOpacitySlider_->setValue(static_cast<int>(std::lround(shown * kOpacityScale)));
}

void GeneralSettingsController::setSectionVisible(bool visible) {
    if (generalToggle_) generalToggle_->setVisible(visible);
    // Showing the section again must not open a collapsed stack.
    if (generalStack_) generalStack_->setVisible(visible && isExpanded_);
}

void GeneralSettingsController::setExpertModeEnabled(bool enabled) {
    expertModeUnlocked_ = enabled;
    if (refreshLayoutCallback_) refreshLayoutCallback_();
}

// The new state is stored before the layout callback runs, so a section rebuilt from the callback
// would read the new state and not the old one.
void GeneralSettingsController::toggleGeneralSettings() {
    isExpanded_ = !isExpanded_;
    if (generalStack_) generalStack_->setVisible(isExpanded_);
    if (generalToggle_) generalToggle_->setIcon(AccordionChevronImage(isExpanded_));
    auto& defaults = delegate_.services().defaults;
    defaults.setBool(defaultsKey("UI_GeneralExpanded"), isExpanded_);
    defaults.synchronize();
    if (refreshLayoutCallback_) refreshLayoutCallback_();
}

// Without a state the current one is flipped. The delegate call may end this object, so the weak
// copy of alive_ is taken first and tested before updateUI uses any member.
void GeneralSettingsController::toggleAlwaysOnTop(std::optional<bool> switchState) {
    const std::weak_ptr<int> alive = alive_;
    delegate_.setIsAlwaysOnTop(switchState.value_or(!delegate_.isAlwaysOnTop));
    if (!alive.expired()) updateUI();
}

void GeneralSettingsController::toggleLaunchAtLogin(bool switchState) {
    const std::weak_ptr<int> alive = alive_;
    auto& settings = delegate_.seams().settings;
    settings.onToggleLaunchAtLogin(switchState);
    // A registration the system refused leaves the switch showing what the system has.
    if (!alive.expired() && generalStack_) loginToggle_->setChecked(settings.isLaunchAtLogin());
}

// Hands over no state: the settings handler does the switching, and updateUI then shows what the
// delegate holds.
void GeneralSettingsController::toggleShowVirtualDevices() {
    const std::weak_ptr<int> alive = alive_;
    delegate_.seams().settings.onToggleShowOtherVirtual();
    if (!alive.expired()) updateUI();
}

void GeneralSettingsController::onBgStyleChanged(int index) {
    auto& defaults = delegate_.services().defaults;
    defaults.setInteger(defaultsKey("UIBackgroundStyle"), std::clamp(index, 0, 3));
    defaults.synchronize();
    if (refreshLayoutCallback_) refreshLayoutCallback_();
}

// Stores on each slider step, so a drag shows its effect through the layout callback while it goes
// on.
void GeneralSettingsController::onBgOpacityChanged(double opacity) {
    auto& defaults = delegate_.services().defaults;
    defaults.setFloat(defaultsKey("UIBackgroundOpacity"), static_cast<float>(std::clamp(opacity, kMinOpacity, 1.0)));
    defaults.synchronize();
    if (refreshLayoutCallback_) refreshLayoutCallback_();
}

// Reads the version and build from the bundle's property list on each call. A file that does not
// open gives an empty text, and a missing key an empty value, which the alerts show as a dash.
CurrentRelease GeneralSettingsController::currentRelease() const {
    std::ifstream in(delegate_.services().bundlePath + "/Contents/Info.plist");
    std::ostringstream xml;
    xml << in.rdbuf();
    const auto keys = coreaudio::cf::readInfoPlistStrings(xml.str());
    const auto value = [&keys](const char* key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    return CurrentRelease(value("CFBundleShortVersionString"), value("CFBundleVersion"));
}

void GeneralSettingsController::onCheckForUpdates() {
    // A host in the user defaults replaces the built-in one. A host that yields no URL is reported
    // at once and no request is sent.
    const auto host = delegate_.services().defaults.string(defaultsKey(kUpdateHostKey)).value_or(kDefaultUpdateHost);
    const auto url = UpdateFeedURL(host);
    if (!url) {
        const UpdateText t = updateFailureText(UpdateFailure::BadURL);
        showUpdateCheckFailure(text(t.key, t.english));
        return;
    }
    // Set before the load, so a reply that came at once would still find the button busy and free
    // it. The disabled button also keeps a second click from starting another check meanwhile.
    setUpdateCheckBusy(true);
    platform::app::UrlRequest request;
    request.url = *url;
    request.headers = {{"Accept", "application/json"}};
    request.timeoutSeconds = kUpdateCheckTimeoutSeconds;
    request.maxBodyBytes = kUpdateBodyLimit;
    // The reply may come after this object is gone, so the weak copy of alive_ travels with it and
    // is tested before this is used. The button is freed before present, whose alert blocks until
    // it is closed.
    network_.loader.load(std::move(request), [this, alive = std::weak_ptr<int>(alive_)](platform::app::UrlResponse reply) {
        if (alive.expired()) return;  // the panel was rebuilt meanwhile
        setUpdateCheckBusy(false);
        present(EvaluateUpdateReply(reply, currentRelease()));
    });
}

void GeneralSettingsController::setUpdateCheckBusy(bool busy) {
    if (!generalStack_) return;
    updateCheckButton_->setEnabled(!busy);
    updateCheckButton_->setText(qs(busy ? text("UPDATE_CHECK_CHECKING", "Checking") : text("BUTTON_CHECK", "Check")));
}

void GeneralSettingsController::handleUpdateCheckResponse(const nlohmann::json& document) {
    present(EvaluateUpdateDocument(document, currentRelease()));
}

// One alert per result. A transport failure shows its own detail if it has one; other failures use
// the localized text that belongs to them.
void GeneralSettingsController::present(const UpdateCheckResult& r) {
    switch (r.kind) {
    case UpdateCheckResult::Kind::Failure: {
        if (r.failure == UpdateFailure::Transport && !r.detail.empty()) {
            showUpdateCheckFailure(r.detail);
        } else {
            const UpdateText t = updateFailureText(r.failure);
            showUpdateCheckFailure(text(t.key, t.english));
        }
        return;
    }
    case UpdateCheckResult::Kind::UpToDate:
        showNoUpdateAlertWithCurrentVersion(r.currentVersion, r.currentBuild);
        return;
    case UpdateCheckResult::Kind::Available:
        showUpdateAvailableAlert(r.latestVersion, r.latestBuild, r.currentVersion, r.currentBuild, r.releaseNotes,
                                 r.downloadURL);
        return;
    }
}

void GeneralSettingsController::showUpdateCheckFailure(const std::string& message) {
    // An empty message would leave the alert without a reason, so the general text stands in.
    const std::string shown = message.empty() ? text("UPDATE_CHECK_FAILED_MESSAGE", "The update server could not be reached.")
                                              : message;
    delegate_.services().alerts.runModal(platform::app::Alerts::Style::Warning,
                                         text("UPDATE_CHECK_FAILED_TITLE", "Could Not Check for Updates"), shown,
                                         {text("BUTTON_OK", "OK")});
}

void GeneralSettingsController::showNoUpdateAlertWithCurrentVersion(const std::string& currentVersion,
                                                                    const std::string& currentBuild) {
    // The two values fill the placeholders in order: version 2.1 without a build reads "QuorraTone
    // 2.1 (-) is the latest version." in the English text.
    const std::string message =
        delegate_.localizedWithFormat("UPDATE_CHECK_UP_TO_DATE_MESSAGE", {orDash(currentVersion), orDash(currentBuild)},
                                      "QuorraTone %@ (%@) is the latest version.");
    delegate_.services().alerts.runModal(platform::app::Alerts::Style::Informational,
                                         text("UPDATE_CHECK_UP_TO_DATE_TITLE", "QuorraTone Is Up to Date"), message,
                                         {text("BUTTON_OK", "OK")});
}

void GeneralSettingsController::showUpdateAvailableAlert(const std::string& latestVersion, const std::string& latestBuild,
                                                         const std::string& currentVersion,
                                                         const std::string& currentBuild,
                                                         const std::string& releaseNotes,
                                                         const std::optional<std::string>& downloadURL) {
    // The placeholders fix the order of the values: current version and build, then latest version
    // and build.
    std::string message = delegate_.localizedWithFormat(
        "UPDATE_CHECK_AVAILABLE_MESSAGE",
        {orDash(currentVersion), orDash(currentBuild), orDash(latestVersion), orDash(latestBuild)},
        "Current: %@ (%@)\nLatest: %@ (%@)");
    if (!releaseNotes.empty()) message += "\n\n" + releaseNotes;
    // The alert runs its own event loop, in which the panel may be rebuilt: only locals after it.
    platform::app::UrlOpener& opener = network_.opener;
    const std::optional<std::string> url = downloadURL;
    const int choice = delegate_.services().alerts.runModal(
        platform::app::Alerts::Style::Informational, text("UPDATE_CHECK_AVAILABLE_TITLE", "Update Available"), message,
        {text("BUTTON_DOWNLOAD", "Download"), text("BUTTON_CANCEL", "Cancel")});
    // The choice is the button's index in the list, so 0 is Download and reordering the buttons
    // would change what opens the URL.
    if (choice == 0 && url) opener.open(*url);
}

std::function<std::unique_ptr<GeneralSection>(int width, GeneralSectionTarget& target, std::function<void()> refreshLayout)>
makeGeneralSectionFactory(shell::AppDelegate& delegate, UpdateCheckServices network) {
    // The delegate is held by reference and must outlive the factory and the sections it makes;
    // the target is passed on as a pointer and must outlive its section. network is copied.
    return [&delegate, network](int width, GeneralSectionTarget& target, std::function<void()> refreshLayout) {
        return std::make_unique<GeneralSettingsController>(width, &target, std::move(refreshLayout), delegate, network);
    };
}

}  // namespace panel
