// Construction, the view lifecycle and the build of the panel's content.

#include "app/panel/controller/PopoverViewController.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/engine/EngineClient.h"
#include "app/panel/controller/PanelBackgroundView.h"
#include "app/panel/controller/PopoverStyle.h"
#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/panel/views/SystemColors.h"
#include "app/panel/views/TrafficLightButton.h"
#include "app/shell/AppDelegate.h"
#include "platform/coreaudio/cf/InfoPlist.h"

namespace panel {

using policy::kContentWidth;
using policy::kPanelWidth;

namespace {

// Written out in full, while the two expansion keys go through shell::defaultsKey. Changing it
// would lose the stored mode.
constexpr const char* kMinModeKey = "QuorraTone_MinMode";

// Makes a widget with its own box layout and hands that layout back through the reference. The
// widget owns the layout, and the caller must put the widget into a parent layout. A width of 0 or
// less leaves the row at its natural size.
QWidget* row(QBoxLayout*& layout, QBoxLayout::Direction direction, int spacing, int width) {
    auto* w = new QWidget;
    layout = new QBoxLayout(direction, w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (width > 0) w->setFixedWidth(width);
    return w;
}

QPushButton* roundedButton(const QString& title, const QString& tooltip) {
    auto* b = new QPushButton(title);
    b->setFont(style::font(11, QFont::Medium));
    b->setToolTip(tooltip);
    // Clicking never moves the keyboard focus to the button.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QToolButton* symbolButton(Symbol symbol, const QColor& tint, double alpha, const QString& tooltip) {
    auto* b = new QToolButton;
    b->setAutoRaise(true);  // borderless
    b->setFocusPolicy(Qt::NoFocus);
    // placeOverlayButtons and buildMeterRow count on these 24 pixels in their arithmetic, so a new
    // size must be carried over there.
    b->setFixedSize(24, 24);
    b->setToolTip(tooltip);
    style::setSymbol(b, symbol, tint, alpha);
    return b;
}

// The bundle's version strings, "1.0" and "1" when missing.
std::pair<std::string, std::string> bundleVersions(const std::string& bundlePath) {
    // The defaults stay when the path is empty, the file cannot be opened, or a key is missing or
    // empty. Each string falls back on its own, so a plist with only the short version "2.3" gives
    // "2.3" and "1".
    std::string shortVersion = "1.0", build = "1";
    QFile file(QString::fromStdString(bundlePath + "/Contents/Info.plist"));
    if (!bundlePath.empty() && file.open(QIODevice::ReadOnly)) {
        // Reads at most 1048576 bytes, which bounds the memory used whatever the file's size.
        const QByteArray xml = file.read(1 << 20);  // a plist of ours is a few hundred bytes
        const auto strings = coreaudio::cf::readInfoPlistStrings(std::string_view(xml.constData(), size_t(xml.size())));
        if (auto it = strings.find("CFBundleShortVersionString"); it != strings.end() && !it->second.empty())
            shortVersion = it->second;
        if (auto it = strings.find("CFBundleVersion"); it != strings.end() && !it->second.empty()) build = it->second;
    }
    return {shortVersion, build};
}

}  // namespace

// Creates no widgets: those wait for loadView. The run loop comes from the delegate's services,
// and the delegate is kept for later lookups of strings and defaults.
PopoverViewController::PopoverViewController(shell::AppDelegate& delegate, PanelSectionFactory factory,
                                             PopoverWindowHooks window)
    : delegate_(delegate), runLoop_(delegate.services().runLoop), factory_(std::move(factory)), window_(std::move(window)) {
    setObjectName(QStringLiteral("PopoverViewController"));
}

PopoverViewController::~PopoverViewController() {
    // Pending work and the timer are stopped first, while the members they could use still exist.
    scope_.cancel();
    stopRefreshTimer();
    // The view is a child widget and is destroyed by the QWidget base only after this class's
    // members are gone, so its callback must not outlive them.
    if (spectrumView_) spectrumView_->setOnClicked(nullptr);
    // Sections go before the views they hold references to.
    rtDiagnosticsController_.reset();
    // These go in the reverse of the order in which buildUI creates them.
    advancedSectionController_.reset();
    generalSettingsController_.reset();
    outputSectionController_.reset();
    visualizerController_.reset();
}

std::string PopoverViewController::localized(std::string_view key) { return delegate_.localized(key); }

std::string PopoverViewController::text(std::string_view key, std::string_view english) {
    // A result equal to the key counts as a missing translation. If "MENU_COPY" comes back as
    // "MENU_COPY", the caller's "Copy" is used. Without an English text the lookup's result is
    // returned as it is, even when it is the bare key or empty.
    std::string s = delegate_.localized(key);
    if ((s.empty() || s == key) && !english.empty()) return std::string(english);
    return s;
}

QString PopoverViewController::qtext(std::string_view key, std::string_view english) {
    return QString::fromStdString(text(key, english));
}

QPushButton* PopoverViewController::diagnosticsButton(const std::string& key) const {
    // Uses find, so an unknown key gives null and adds no entry to the map. The button belongs to
    // the current build and must not be kept across resetAndRebuild.
    auto it = rtButtons_.find(key);
    return it == rtButtons_.end() ? nullptr : it->second;
}

QLabel* PopoverViewController::diagnosticsLabel(const std::string& key) const {
    auto it = rtLabels_.find(key);
    return it == rtLabels_.end() ? nullptr : it->second;
}

std::vector<QWidget*> PopoverViewController::separators() const {
    // The list is a snapshot of the current build: a rebuild creates new separators, so ask again
    // afterwards.
    return {systemSeparator_, settingsSeparator_, driverSeparator_, langSeparator_, footerSeparator_};
}

// --- loadView ---

void PopoverViewController::loadView() {
    // Runs once. The show and hide handlers and resetAndRebuild do nothing until this flag is set,
    // so they never touch widgets that do not exist yet.
    if (loaded_) return;
    loaded_ = true;
    // Must come before the stored settings are read below, because it sets both expansion flags to
    // false.
    resetUICaches();
    QuorraToneRTUpdateStatsSnapshot();
    currentRefreshInterval_ = 0;

    // The height of 1 is only a start value; updateSize sets the real one at the end.
    resize(kPanelWidth, 1);
    setFixedWidth(kPanelWidth);

    // The background is a child outside the layout, so it would not follow the panel by itself;
    // resizeEvent keeps it at full size. Lowering it puts it beneath the content.
    backgroundView_ = new PanelBackgroundView(this);
    backgroundView_->setGeometry(rect());
    backgroundView_->lower();

    stackView_ = new QVBoxLayout(this);
    // No margins here, since the two inner stacks bring their own 16 pixels and the scroll area
    // has to reach the panel's edges.
    stackView_->setContentsMargins(0, 0, 0, 0);
    stackView_->setSpacing(0);
    // The panel's height is what updateSize decides, also below the content's (it then scrolls).
    stackView_->setSizeConstraint(QLayout::SetNoConstraint);

    fixedStack_ = new QWidget;
    fixedStack_->setObjectName(QStringLiteral("fixedStack"));
    fixedLayout_ = new QVBoxLayout(fixedStack_);
    fixedLayout_->setContentsMargins(16, 16, 16, 16);
    fixedLayout_->setSpacing(12);
    fixedStack_->setFixedWidth(kPanelWidth);
    // The layout is already installed on the panel, so adding the widget also makes the panel its
    // parent and owner.
    stackView_->addWidget(fixedStack_, 0, Qt::AlignLeft | Qt::AlignTop);

    scrollView_ = new QScrollArea;
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the scroll area size the content to the viewport and grow it with its layout, so added
    // or shown rows need no manual resize.
    scrollView_->setWidgetResizable(true);
    scrollView_->setFixedWidth(kPanelWidth);
    // No background of its own: the panel's shows through.
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);
    stackView_->addWidget(scrollView_, 0, Qt::AlignLeft | Qt::AlignTop);
    // Takes up spare height, so both areas stay at the top instead of spreading out.
    stackView_->addStretch(1);

    scrollableStack_ = new QWidget;
    scrollableStack_->setObjectName(QStringLiteral("scrollableStack"));
    scrollableStack_->setAutoFillBackground(false);
    scrollableLayout_ = new QVBoxLayout(scrollableStack_);
    // No top margin, because the fixed stack above already ends with 16 pixels of its own.
    scrollableLayout_->setContentsMargins(16, 0, 16, 16);
    scrollableLayout_->setSpacing(12);
    scrollableLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Called after the content has its layout, as QScrollArea requires. The scroll area owns the
    // widget from here on.
    scrollView_->setWidget(scrollableStack_);

    // Read before anything is built: the minimum mode picks the button's symbol below, and the
    // expansion flags set the starting state of the accordions in buildUI.
    auto& defaults = delegate_.services().defaults;
    isMinMode_ = defaults.boolean(kMinModeKey);
    isAdvancedExpanded_ = defaults.boolean(shell::defaultsKey("UI_AdvancedExpanded"));
    isRTDiagnosticsExpanded_ = defaults.boolean(shell::defaultsKey("UI_RTDiagnosticsExpanded"));

    pinButton_ = symbolButton(Symbol::Pin, style::toQColor(colors::tertiaryLabelColor), 0.5, QStringLiteral("Pin Window"));
    // Both overlay buttons are direct children of the panel and in no layout. clearStacks
    // therefore leaves them alone, and they keep their state and connections through a rebuild.
    pinButton_->setParent(this);
    QObject::connect(pinButton_, &QToolButton::clicked, this, [this] { togglePin(); });
    // The symbol shows what a click will do, so the panel in minimum mode offers the expand image.
    minModeButton_ = symbolButton(isMinMode_ ? Symbol::RectangleExpandVertical : Symbol::RectangleCompressVertical,
                                  style::toQColor(colors::systemBlue), 1.0, QStringLiteral("Minimum Mode"));
    minModeButton_->setParent(this);
    QObject::connect(minModeButton_, &QToolButton::clicked, this, [this] { toggleMinMode(); });
    placeOverlayButtons();

    // Sizing comes last, as it needs the finished content.
    buildUI();
    updateSize();
}

void PopoverViewController::placeOverlayButtons() {
    // A resize can arrive before loadView has made the buttons. Testing one is enough, because
    // loadView creates both before it calls this.
    if (!pinButton_) return;
    // Works from the right edge inwards: 12 pixels of margin, then a 24 pixel button, then a gap
    // of 8 and the next button. At a width of 320 the pin sits at x = 284 and the other at 252.
    pinButton_->move(width() - 12 - 24, 16);
    minModeButton_->move(pinButton_->x() - 8 - 24, pinButton_->y());
    // Raised because the fixed stack is a sibling covering the same area; below it they would get
    // no clicks.
    pinButton_->raise();
    minModeButton_->raise();
}

void PopoverViewController::resizeEvent(QResizeEvent* event) {
    PanelContentWidget::resizeEvent(event);
    // Neither the background nor the overlay buttons are in a layout, so they are placed by hand
    // on each resize.
    if (backgroundView_) backgroundView_->setGeometry(rect());
    placeOverlayButtons();
}

// --- the view lifecycle: the window's show and hide are the content's appear and disappear ---

void PopoverViewController::showEvent(QShowEvent* event) {
    PanelContentWidget::showEvent(event);
    // Before loadView there is no content to update, so only the base class handles the event.
    if (!loaded_) return;
    viewWillAppear();
    viewDidAppear();
}

void PopoverViewController::hideEvent(QHideEvent* event) {
    PanelContentWidget::hideEvent(event);
    if (loaded_) viewWillDisappear();
}

void PopoverViewController::viewWillAppear() {
    lastCheckedSRDeviceID_ = 0;  // every opening reads the device's rate list again
    updateTimerForAnalyzer(true);
    updateUI();
}

void PopoverViewController::viewDidAppear() { updateTimerForAnalyzer(true); }

void PopoverViewController::viewWillDisappear() {
    stopRefreshTimer();
    // Set to 0 together with stopping the timer, as in loadView, so the field never names an
    // interval that is no longer running.
    currentRefreshInterval_ = 0;
}

void PopoverViewController::resetUICaches() {
    // Clears only the flags in memory; the stored settings are not written, which is how loadView
    // can read them back afterwards.
    isAdvancedExpanded_ = false;
    isRTDiagnosticsExpanded_ = false;
    stopRefreshTimer();
    // The pin button is optional here because loadView calls this before creating it.
    if (pinButton_) {
        pinButton_->setChecked(false);
        style::setSymbol(pinButton_, Symbol::Pin, style::toQColor(colors::secondaryLabelColor), 0.5);
        pinButton_->setToolTip(qtext("TOOLTIP_PIN_OFF"));
    }
}

// --- rebuild ---

void PopoverViewController::clearStacks() {
    // A control may be rebuilt from inside its own action (the language popup): views go later.
    for (QBoxLayout* layout : {static_cast<QBoxLayout*>(fixedLayout_), static_cast<QBoxLayout*>(scrollableLayout_)}) {
        // Empties the layouts but keeps them and their containers, so buildUI can fill them again.
        // Taking index 0 each time works because the remaining items move up.
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // Hidden at once, since the deletion waits for the event loop and the old row
                // would otherwise still be visible beside its replacement.
                w->hide();
                w->deleteLater();
            }
            // A layout item taken out belongs to the caller. Deleting it does not delete the
            // widget it wraps, and an item without a widget, such as a spacer, is finished here.
            delete item;
        }
    }
}

void PopoverViewController::resetAndRebuild() {
    if (!loaded_) return;
    // The new labels start from placeholders such as "-- ms", so values remembered for the old
    // ones no longer describe what is shown.
    cachedOutput_.clear();
    cachedAddedLatency_.clear();
    lastAddedLatencyDisplayUpdate_.reset();
    // Must precede buildUI, which appends to the same layouts and would otherwise add a second set
    // of rows. The old views are only scheduled for deletion, so they are still alive when buildUI
    // releases the sections that refer to them.
    clearStacks();
    buildUI();
    updateUI();
}

// --- buildUI ---

void PopoverViewController::buildUI() {
    // Sections go before the views they refer to are replaced.
    rtDiagnosticsController_.reset();
    // Released in the reverse of the creation order further down.
    advancedSectionController_.reset();
    generalSettingsController_.reset();
    outputSectionController_.reset();
    visualizerController_.reset();
    // These point at widgets the sections supply. A section whose factory is not set will not
    // assign them again, so they must be null rather than point into the previous build.
    uiFpsPopup_ = powerSavingPopup_ = nullptr;
    advancedToggle_ = advancedStack_ = resetAccessibilityRow_ = nullptr;
    // Both maps hold plain pointers to the old diagnostics widgets; buildDiagnosticsSection fills
    // them again.
    rtLabels_.clear();
    rtButtons_.clear();

    // The calls append to the fixed stack, so their order is the order on screen: header, output
    // row, spectrum, meter, then the card.
    buildHeader();
    buildOutputRow();

    spectrumView_ = new SpectrumView(QRect(0, 0, kContentWidth, 32));
    spectrumView_->setFixedSize(kContentWidth, 32);
    fixedLayout_->addWidget(spectrumView_, 0, Qt::AlignLeft);

    buildMeterRow();

    // Possible only now, because the factory takes both the spectrum and the meter view.
    if (factory_.visualizer) visualizerController_ = factory_.visualizer(spectrumView_, levelMeterView_);
    // Asked after the factory call, so an enabled state set there is the one that counts.
    updateTimerForAnalyzer(spectrumView_->enabled());

    QBoxLayout* eqLayout = nullptr;
    eqStack_ = row(eqLayout, QBoxLayout::TopToBottom, 8, kContentWidth);
    eqStack_->setObjectName(QStringLiteral("eqStack"));
    fixedLayout_->addWidget(eqStack_, 0, Qt::AlignLeft);
    // Both the section and its card may be absent; the stack then stays empty and is hidden below.
    if (visualizerController_)
        if (QWidget* card = visualizerController_->optimizerView()) eqLayout->addWidget(card);
    // An empty card takes no room.
    eqStack_->setVisible(eqLayout->count() > 0);

    buildScrollArea();
    // Comes after both areas are filled, so the layout applies to the rows of this build.
    applyMinModeLayout();

    // The expert mode lasts for the process: a rebuilt panel shows it again.
    if (expert_.unlocked()) {
        // A fresh section knows nothing of the earlier unlock, so it is told again. The
        // accessibility row additionally stays hidden in minimum mode.
        if (generalSettingsController_) generalSettingsController_->setExpertModeEnabled(true);
        if (advancedSectionController_) advancedSectionController_->setDeveloperSettingsVisible(true);
        if (resetAccessibilityRow_ && !isMinMode_) resetAccessibilityRow_->show();
    }
}

void PopoverViewController::buildHeader() {
    QBoxLayout* header = nullptr;
    // Width 0 keeps the row at its natural width, unlike the rows below it. The right end of the
    // panel at this height belongs to the overlay buttons.
    QWidget* headerRow = row(header, QBoxLayout::LeftToRight, 10, 0);
    headerRow->setObjectName(QStringLiteral("headerRow"));

    customCloseButton_ = new TrafficLightButton(QRect(0, 0, 14, 14));
    customCloseButton_->setFixedSize(14, 14);
    customCloseButton_->setToolTip(QStringLiteral("Close Window"));
    QObject::connect(customCloseButton_, &QAbstractButton::clicked, this, [this] { onClose(); });
    header->addWidget(customCloseButton_, 0, Qt::AlignVCenter);

    titleLabel_ = style::label(QStringLiteral("QuorraTone"), 18, QFont::Bold, style::toQColor(colors::labelColor));
    titleLabel_->setToolTip(QStringLiteral("Double-click to toggle Minimum Mode"));
    // QLabel has no double-click signal, so eventFilter watches for it.
    titleLabel_->installEventFilter(this);
    header->addWidget(titleLabel_, 0, Qt::AlignVCenter);

    // The LED widget is larger than its frame by the glow's room on every side.
    lockLed_ = new LockLedView(QRect(0, 0, 10, 6));
    lockLed_->setToolTip(QStringLiteral("Clock Status (Locked / Syncing / Idle)"));
    header->addWidget(lockLed_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    fixedLayout_->addWidget(headerRow, 0, Qt::AlignLeft);
}

void PopoverViewController::buildOutputRow() {
    QBoxLayout* layout = nullptr;
    outputRow_ = row(layout, QBoxLayout::LeftToRight, 8, kContentWidth);
    outputRow_->setObjectName(QStringLiteral("outputRow"));

    outputPopup_ = new QComboBox;
    outputPopup_->setObjectName(QStringLiteral("outputPopup"));
    // Borderless and without an arrow: the row reads as a title the user can click.
    outputPopup_->setFrame(false);
    outputPopup_->setStyleSheet(QStringLiteral(
        "QComboBox { border: none; background: transparent; padding: 0px; }"
        "QComboBox::drop-down { width: 0px; border: none; }"
        "QComboBox::down-arrow { image: none; width: 0px; }"));
    outputPopup_->setFont(style::font(11, QFont::Medium));
    outputPopup_->setMinimumWidth(170);
    outputPopup_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    outputPopup_->setFocusPolicy(Qt::NoFocus);
    // The activated signal comes only from a choice by the user, so filling the list or selecting
    // an entry in code does not call the handler.
    QObject::connect(outputPopup_, &QComboBox::activated, this, [this](int) { onCompactOutputPopupChanged(); });
    // The stretch gives the popup what the label leaves over: kContentWidth less the 8 pixel
    // spacing and the label's 58.
    layout->addWidget(outputPopup_, 1, Qt::AlignVCenter);

    addedLatencyLabel_ =
        style::label(QStringLiteral("-- ms"), 11, QFont::Medium, style::toQColor(colors::secondaryLabelColor));
    addedLatencyLabel_->setObjectName(QStringLiteral("addedLatencyLabel"));
    addedLatencyLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addedLatencyLabel_->setToolTip(qtext("TOOLTIP_RT_ADDED_LATENCY", "QuorraTone added latency"));
    // A fixed width keeps the popup from shifting when the number gets longer or shorter.
    addedLatencyLabel_->setFixedWidth(58);
    addedLatencyLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(addedLatencyLabel_, 0, Qt::AlignVCenter | Qt::AlignRight);
    fixedLayout_->addWidget(outputRow_, 0, Qt::AlignLeft);
}

void PopoverViewController::buildMeterRow() {
    QBoxLayout* layout = nullptr;
    QWidget* meterRow = row(layout, QBoxLayout::LeftToRight, 4, kContentWidth);
    meterRow->setObjectName(QStringLiteral("meterRow"));
    muteButton_ = symbolButton(Symbol::SpeakerWave2Fill, style::toQColor(colors::secondaryLabelColor), 1.0, QString());
    QObject::connect(muteButton_, &QToolButton::clicked, this, [this] { toggleMute(); });
    layout->addWidget(muteButton_, 0, Qt::AlignVCenter);
    // The 28 pixels are the mute button's 24 plus the row's spacing of 4, so button and meter
    // together fill kContentWidth exactly.
    levelMeterView_ = new LevelMeterView(QRect(0, 0, kContentWidth - 28, 20));
    levelMeterView_->setFixedSize(kContentWidth - 28, 20);
    levelMeterView_->setAction([this](LevelMeterView&) { onVolumeMeterChanged(); });
    layout->addWidget(levelMeterView_, 0, Qt::AlignVCenter);
    fixedLayout_->addWidget(meterRow, 0, Qt::AlignLeft);
}

void PopoverViewController::buildScrollArea() {
    auto add = [this](QWidget* w) { scrollableLayout_->addWidget(w, 0, Qt::AlignLeft); };

    systemSeparator_ = style::separator(kContentWidth);
    add(systemSeparator_);

    // A factory can be unset, and a set one can return null, so both are tested. The panel then
    // simply lacks that section.
    if (factory_.output) {
        // Passes the plain lookup, without the English fallback that text and qtext offer.
        outputSectionController_ = factory_.output(kContentWidth, *this, [this](std::string_view key) {
            return delegate_.localized(key);
        });
        // The section inserts its views at the stack's current end, so the moment of this call
        // places them between the two separators.
        if (outputSectionController_) outputSectionController_->attachToStackView(scrollableLayout_);
    }
    // Only created here; its toggle and content go into the accordion stack below. The callback
    // refreshes the background before the size.
    if (factory_.general)
        generalSettingsController_ = factory_.general(kContentWidth, *this, [this] {
            updateBackgroundStyle();
            updateSize();
        });

    settingsSeparator_ = style::separator(kContentWidth);
    add(settingsSeparator_);

    QBoxLayout* rtLayout = nullptr;
    // The accordions share a stack of their own with a spacing of 8, tighter than the 12 of the
    // scrollable stack around it.
    rtStack_ = row(rtLayout, QBoxLayout::TopToBottom, 8, kContentWidth);
    rtStack_->setObjectName(QStringLiteral("rtStack"));
    add(rtStack_);
    if (generalSettingsController_) {
        if (QWidget* t = generalSettingsController_->toggleButton()) rtLayout->addWidget(t, 0, Qt::AlignLeft);
        if (QWidget* s = generalSettingsController_->stackView()) rtLayout->addWidget(s, 0, Qt::AlignLeft);
    }

    // Called before the advanced section is created, so defaults it changes are in place when that
    // section builds its controls.
    if (factory_.syncDriverBackedDefaultsForStartup) factory_.syncDriverBackedDefaultsForStartup();
    // Receives the accordion layout itself rather than returning views to add, so this call also
    // fixes its place between the general and the diagnostics parts.
    if (factory_.advanced)
        advancedSectionController_ = factory_.advanced(rtLayout, kContentWidth, *this, isAdvancedExpanded_,
                                                       [this] { updateSize(); });
    if (advancedSectionController_) {
        advancedToggle_ = advancedSectionController_->toggleButton();
        advancedStack_ = advancedSectionController_->contentStack();
        // The section builds its toggle; the expansion is the panel's to keep and store.
        if (auto* toggle = qobject_cast<QAbstractButton*>(advancedToggle_))
            connect(toggle, &QAbstractButton::clicked, this, [this] { toggleAdvanced(); });
    }
    if (generalSettingsController_) {
        uiFpsPopup_ = generalSettingsController_->uiFpsPopup();
        powerSavingPopup_ = generalSettingsController_->powerSavingPopup();
    }
    if (advancedSectionController_) advancedSectionController_->syncDriverBackedControlsIfAvailable();

    // The diagnostics section goes into the same stack, below the accordions.
    {
        QBoxLayout* layout = rtLayout;
        rtDiagnosticsToggle_ = new QPushButton(qtext("MENU_RT_STATS", "RT Diagnostics"));
        rtDiagnosticsToggle_->setObjectName(QStringLiteral("rtDiagnosticsToggle"));
        rtDiagnosticsToggle_->setFlat(true);  // recessed
        rtDiagnosticsToggle_->setFocusPolicy(Qt::NoFocus);
        // The chevron is drawn for the stored state, which also decides whether the section below
        // starts visible.
        rtDiagnosticsToggle_->setIcon(AccordionChevronImage(isRTDiagnosticsExpanded_));
        rtDiagnosticsToggle_->setIconSize(QSize(11, 11));
        rtDiagnosticsToggle_->setStyleSheet(QStringLiteral("text-align: left; padding-left: 4px;"));
        rtDiagnosticsToggle_->setFixedSize(kContentWidth, 24);
        QObject::connect(rtDiagnosticsToggle_, &QPushButton::clicked, this, [this] { toggleRTDiagnosticsSection(); });
        layout->addWidget(rtDiagnosticsToggle_, 0, Qt::AlignLeft);
        // Creates the stack and fills both maps but leaves the placing to the caller. It has to
        // run before the diagnostics factory, since at("copy") throws when the key is missing.
        buildDiagnosticsSection();
        layout->addWidget(rtDiagnosticsStack_, 0, Qt::AlignLeft);
    }
    if (factory_.diagnostics) {
        // The section gets the labels and only two of the buttons. The clicks of all four are
        // already connected to this controller.
        rtDiagnosticsController_ = factory_.diagnostics(rtLabels_, {{"copy", rtButtons_.at("copy")},
                                                                    {"clear", rtButtons_.at("clear")}});
        // Gives the labels a first update right away instead of waiting for a refresh.
        if (rtDiagnosticsController_)
            rtDiagnosticsController_->updateWithCounter(0, 0.5, true, isRTDiagnosticsExpanded_);
    }

    if (advancedSectionController_) resetAccessibilityRow_ = advancedSectionController_->resetAccessibilityRow();

    driverSeparator_ = style::separator(kContentWidth);
    add(driverSeparator_);
    buildFooter();
}

void PopoverViewController::buildDiagnosticsSection() {
    rtDiagnosticsStack_ = new QWidget;
    rtDiagnosticsStack_->setObjectName(QStringLiteral("rtDiagnosticsStack"));
    // Makes a plain QWidget paint the background from its style sheet.
    rtDiagnosticsStack_->setAttribute(Qt::WA_StyledBackground);
    // Limited by object name, because a rule without a selector would also apply to the labels and
    // buttons inside and draw the tint over itself.
    rtDiagnosticsStack_->setStyleSheet(
        QStringLiteral("#rtDiagnosticsStack { background: rgba(255, 255, 255, 8); border-radius: 8px; }"));
    rtDiagnosticsStack_->setFixedWidth(kContentWidth);
    auto* layout = new QVBoxLayout(rtDiagnosticsStack_);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    rtButtons_["copy"] = roundedButton(qtext("MENU_COPY", "Copy"), qtext("TOOLTIP_RT_STATS_COPY", "Copy RT diagnostics to clipboard"));
    rtButtons_["clear"] = roundedButton(qtext("MENU_CLEAR", "Clear"), qtext("TOOLTIP_RT_STATS_CLEAR", "Reset RT diagnostics counters"));
    rtButtons_["capClear"] = roundedButton(qtext("MENU_RT_CAP_CLEAR", "Cap Clear"),
                                           qtext("TOOLTIP_RT_CAP_CLEAR", "Discard the current RT Cap stock/reserve once"));
    rtButtons_["learningReset"] = roundedButton(qtext("MENU_RT_LEARNING_RESET", "Learning Reset"),
                                                qtext("TOOLTIP_RT_LEARNING_RESET", "Reset learned drift value to initial"));
    // Records each button's present text colour in its "tint" property, so style::tint has a valid
    // colour to return.
    for (const auto& [key, button] : rtButtons_) style::setTint(button, button->palette().color(QPalette::ButtonText));
    QObject::connect(rtButtons_["copy"], &QPushButton::clicked, this, [this] { onCopyRTStats(); });
    QObject::connect(rtButtons_["clear"], &QPushButton::clicked, this, [this] { onResetRTStats(); });
    QObject::connect(rtButtons_["capClear"], &QPushButton::clicked, this, [this] { onClearRTCapStock(); });
    QObject::connect(rtButtons_["learningReset"], &QPushButton::clicked, this, [this] { onResetRTLearning(); });

    struct LabelSpec {
        // Serves as the key in rtLabels_ and as the label's object name.
        const char* key;
        // The text shown until the first update. It is read as UTF-8.
        const char* initial;
        int width;
        // Turns on word wrap; a label without it stays on the lines its text has.
        bool multiLine;
        bool hidden;
        // The difference from 8 is added as a spacer: 14 adds 6, 0 adds -8, while 8 and -1 add
        // none.
        int spacingAfter;  // -1: the stack's
    };
    // Listed in display order. The table is static and holds only literals and numbers, so each
    // rebuild uses it unchanged.
    static const LabelSpec specs[] = {
        {"build", "[Build]\nMode: -\nApp: -\nDriver: -\nBundled Driver: -\nMachine ID: -", 266, true, false, 8},
        {"elapsed", "Elapsed: 0 sec", 268, false, false, 0},
        {"syncInfo",
         "[Stability]\nElapsed: 0 sec\nStatus: -\nErrors: None\nLoad: Render 0.0%  Callback 0.0%\n"
         "      DSP 0.0%  Control 0.0%  CoreAudio 0.00%\nControl: Run 0.0%  Pub 0.0%  Prop 0.0%\n"
         "         Rate 0.0%  Proxy 0.0%  Other 0.0%\nRuntime: UI 0.0%  Dev 0.0%  Rate 0.0%  Buf 0.0%\n"
         "         Clock 0.0%  LatSaf 0.0%  PLL 0.0%  DSP 0.0%\n         Static 0.0%  Other 0.0%\n"
         "Dev: Alive 0.0%  Resolve 0.0%  Default 0.0%\n     Virtual 0.0%  Volume 0.0%  Switch 0.0%",
         266, true, false, 8},
        {"power", "", 268, false, true, 0},
        {"health", "", 268, false, true, -1},
        {"rateControl", "", 268, false, true, -1},
        {"driverLatency",
         "Driver Info:\nSample Rate: - Hz (-)\nBuf=-, Lat=-, Saf=-\nCap=-, Mirror=-, PowerSave=-\n"
         "Anchor=-, Actual=-(-.-ms), Surplus=-",
         266, true, false, -1},
        {"engineStatus", "", 266, true, true, -1},
        {"ppm", "Learning: - ppm\nTracking: - ppm\nvirtual -, hardware -", 268, true, false, 0},
        {"phase", "Sync Precision: -", 268, false, false, 14},
    };
    const QColor textColor = style::toQColor(colors::labelColor);
    // The fixed fonts are wider than the platform's: the condensed face keeps the diagnostics'
    // aligned columns on one line at the section's width.
    QFont diagnosticsFont = style::font(11);
    diagnosticsFont.setStretch(QFont::Condensed);
    for (const LabelSpec& s : specs) {
        // The plain text format set by style::label keeps the line breaks and leading spaces in
        // these texts, on which the aligned columns depend.
        QLabel* l = style::label(QString::fromUtf8(s.initial), 11, QFont::Normal, textColor);
        l->setFont(diagnosticsFont);
        l->setObjectName(QString::fromLatin1(s.key));
        l->setFixedWidth(s.width);
        l->setWordWrap(s.multiLine);
        // The keys are C strings, and comparing them directly would compare addresses; the view
        // compares the characters.
        if (std::string_view(s.key) == "build") {
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            l->setToolTip(QStringLiteral("Included when copying RT diagnostics for support"));
        }
        if (std::string_view(s.key) == "ppm") l->setMinimumHeight(28);
        if (s.hidden) l->hide();
        rtLabels_[s.key] = l;
        layout->addWidget(l, 0, Qt::AlignLeft);
        // A custom spacing after a label replaces the stack's 8 between it and the next one.
        if (s.spacingAfter >= 0 && s.spacingAfter != 8) layout->addSpacing(s.spacingAfter - 8);
    }

    auto buttonRow = [&](QPushButton* first, QPushButton* second) {
        QBoxLayout* r = nullptr;
        // Takes over two existing buttons and centres the pair by equal stretches on both sides.
        QWidget* w = row(r, QBoxLayout::LeftToRight, 8, 268);
        r->addStretch(1);
        r->addWidget(first, 0, Qt::AlignVCenter);
        r->addWidget(second, 0, Qt::AlignVCenter);
        r->addStretch(1);
        layout->addWidget(w, 0, Qt::AlignLeft);
    };
    buttonRow(rtButtons_["copy"], rtButtons_["clear"]);
    rtButtons_["learningReset"]->setMinimumWidth(104);
    rtButtons_["capClear"]->setMinimumWidth(92);
    buttonRow(rtButtons_["learningReset"], rtButtons_["capClear"]);
    rtDiagnosticsStack_->setVisible(isRTDiagnosticsExpanded_);
}

void PopoverViewController::buildFooter() {
    auto add = [this](QWidget* w) { scrollableLayout_->addWidget(w, 0, Qt::AlignLeft); };

    QBoxLayout* lang = nullptr;
    langRow_ = row(lang, QBoxLayout::LeftToRight, 8, kContentWidth);
    langRow_->setObjectName(QStringLiteral("langRow"));
    // Called without an English text, so a missing translation shows whatever the lookup returned.
    lang->addWidget(style::label(qtext("MENU_LANGUAGE"), 13, QFont::Normal, style::toQColor(colors::labelColor)), 0,
                    Qt::AlignVCenter);
    lang->addStretch(1);
    langPopup_ = new QComboBox;
    langPopup_->setObjectName(QStringLiteral("langPopup"));
    langPopup_->setMinimumSize(100, 24);
    langPopup_->setFocusPolicy(Qt::NoFocus);
    // Each entry carries a language code as its data, so the choice can be recognised whatever
    // language the titles are in.
    langPopup_->addItem(qtext("MENU_LANG_SYSTEM"), QStringLiteral("System"));
    langPopup_->addItem(qtext("MENU_LANG_EN"), QStringLiteral("en"));
    langPopup_->addItem(qtext("MENU_LANG_JA"), QStringLiteral("ja"));
    // Also limited to choices by the user: a selection made in code must not pass for a language
    // change, since such a change can rebuild this very popup.
    QObject::connect(langPopup_, &QComboBox::activated, this, [this](int) { onLanguageChanged(); });
    lang->addWidget(langPopup_, 0, Qt::AlignVCenter);
    add(langRow_);

    langSeparator_ = style::separator(kContentWidth);
    add(langSeparator_);

    // With both fallbacks the label reads "App: v1.0 (1)".
    const auto [version, build] = bundleVersions(delegate_.services().bundlePath);
    appInfoLabel_ = style::label(QString::fromStdString("App: v" + version + " (" + build + ")"), 11, QFont::Normal,
                                 style::toQColor(colors::tertiaryLabelColor));
    appInfoLabel_->setObjectName(QStringLiteral("appInfoLabel"));
    appInfoLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    // A label has no clicked signal either, so the clicks are picked up in eventFilter.
    appInfoLabel_->installEventFilter(this);
    add(appInfoLabel_);

    driverBtn_ = new QPushButton;
    driverBtn_->setObjectName(QStringLiteral("driverButton"));
    driverBtn_->setFlat(true);
    driverBtn_->setFocusPolicy(Qt::NoFocus);
    driverBtn_->setLayoutDirection(Qt::RightToLeft);  // the image right of the title
    driverBtn_->setStyleSheet(QStringLiteral("padding: 0px; border: none;"));
    // As wide as its title, so it starts at the stack's left edge.
    driverBtn_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    driverBtn_->setFont(style::font(11));
    QObject::connect(driverBtn_, &QPushButton::clicked, this, [this] {
        // An unset property converts to false, so clicks do nothing until "clickable" is set. The
        // button itself stays enabled and is not greyed out.
        if (driverBtn_->property("clickable").toBool()) onUpdateDriver();
    });
    // Absolute: a right-to-left widget would otherwise mirror its own alignment.
    scrollableLayout_->addWidget(driverBtn_, 0, Qt::AlignLeft | Qt::AlignAbsolute);

    footerSeparator_ = style::separator(kContentWidth);
    add(footerSeparator_);

    QBoxLayout* footer = nullptr;
    footerRow_ = row(footer, QBoxLayout::LeftToRight, 8, kContentWidth);
    footerRow_->setObjectName(QStringLiteral("footerRow"));
    auto* quit = new QPushButton(qtext("MENU_QUIT"));
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setFocusPolicy(Qt::NoFocus);
    QObject::connect(quit, &QPushButton::clicked, this, [this] { onQuit(); });
    // As the only item with a stretch, the button takes the full width of the row.
    footer->addWidget(quit, 1);
    add(footerRow_);
}

bool PopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    // Compares with the current pointers, so events of labels replaced by a rebuild fall through
    // to the base class.
    if (watched == titleLabel_ && event->type() == QEvent::MouseButtonDblClick) {
        toggleMinMode();
        // Returning true ends the event here, and the label never sees it.
        return true;
    }
    // Counted on release: a quick second click arrives as a double click, but every click ends
    // with exactly one release.
    if (watched == appInfoLabel_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        onVersionClick();
        return true;
    }
    // All other events, including the single clicks on the title, keep their normal handling.
    return PanelContentWidget::eventFilter(watched, event);
}

}  // namespace panel
