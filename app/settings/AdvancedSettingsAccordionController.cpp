/*
 * Builds the advanced audio section of a Qt settings panel and keeps three things in step: the
 * controls, the stored defaults and the values behind the QuorraToneRT calls. A table of popup
 * rows drives most of the construction, while the latency, strength, hold and tuning fields are
 * laid out by hand. A pick or finished edit runs from its signal into an apply step, which
 * corrects the value, stores it and sends it on. In the other direction,
 * syncDriverBackedControlsIfAvailable copies a snapshot into controls and defaults, passing over
 * open popups, fields being edited and choices whose time stamp is still fresh.
 */
#include "app/settings/AdvancedSettingsAccordionController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/engine/EngineClient.h"
#include "app/panel/views/SymbolIcons.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Localization.h"
#include "platform/app/SafeFormat.h"
#include "platform/clock/Clock.h"

namespace settings {

// Pairs the engine's start and stop calls so that the controller reaches the primer through
// primer_ alone; a caller can hand the constructor another pair instead.
PrimerControl enginePrimer() { return {QuorraToneRTStartVirtualBufferPrimer, QuorraToneRTStopVirtualBufferPrimer}; }

namespace {

// Dynamic property on the line edits from makeField: set on the first typed change, cleared when
// editing ends, and read by isEditing so that read-back leaves half-typed text alone.
constexpr const char* kEditingProperty = "quorraUserEditing";

// Without a format or precision, std::to_chars writes the shortest digits that parse back to the
// same double, whatever the locale: 1.0 becomes "1" and 1.25 stays "1.25". It adds no terminating
// zero, so the string has to be cut at r.ptr.
std::string shortest(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The small system font of the panel (11 points beside the 13 of the regular one).
QFont smallFont() {
    // Scales from the application font instead of fixing a size, so a 13-point font gives 11
    // points and a 26-point one gives 22.
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 11.0 / 13.0);
    return f;
}

// Saturates instead of wrapping: -1 becomes 0 and anything above 0xFFFFFFFF becomes that maximum.
// Negative marker tags such as -1 and -2 lose their meaning here, so callers have to branch on
// them before converting.
std::uint32_t u32(std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFF)); }

QWidget* makeStack(QWidget* parent, int spacing, QMargins margins, double alpha) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(margins);
    l->setSpacing(spacing);
    l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setObjectName("accordionStack");
    w->setStyleSheet(QString("QWidget#accordionStack { background-color: rgba(255,255,255,%1); border-radius: 8px; }")
                         .arg(static_cast<int>(std::lround(alpha * 255))));
    return w;
}

}  // namespace

// Copies the callbacks and widths first, then builds the whole widget tree before returning.
// rowWidth_ starts 20 below the full width because the content stack has an inset of 10 on each
// side; a change to those margins has to change this number too.
AdvancedSettingsAccordionController::AdvancedSettingsAccordionController(QBoxLayout* parent, int width,
                                                                         panel::AdvancedSectionHost& host,
                                                                         shell::AppDelegate& app, bool expanded,
                                                                         std::function<void()> refreshLayout,
                                                                         PrimerControl primer)
    : host_(host),
      app_(app),
      contentWidth_(width),
      refreshLayout_(std::move(refreshLayout)),
      primer_(primer),
      rowWidth_(width - 20) {
    build(parent, expanded);
}

// The lambdas connected to the widgets capture this, and deleteLater leaves the widgets alive
// until the event loop runs again. Dropping guard_, the context object of those connections, first
// means that a late signal finds no handler. The QPointers cover the case where the panel has
// already destroyed a widget.
AdvancedSettingsAccordionController::~AdvancedSettingsAccordionController() {
    guard_.reset();  // no connection reaches this object any more
    // owned_ lists just the top-level pieces: the two toggles and the two stacks. Rows, fields and
    // nested stacks are their Qt children and go with them.
    for (const QPointer<QWidget>& w : owned_)
        if (w) w->deleteLater();
}

// --- texts ---

std::string AdvancedSettingsAccordionController::text(const char* key, const char* english) const {
    // A null key means the text has no table entry, so the English text is used directly, or an
    // empty string when that is null as well.
    if (!key) return english ? english : "";
    std::string t = host_.localized(key);
    // The localizer answers the key itself when no table holds it.
    if ((t.empty() || t == key) && english) return english;
    // Reached with a real translation, or without an English text to fall back on; in the second
    // case the caller gets whatever the localizer answered, which may be empty or the key itself.
    return t;
}

// Turns a table item into the text shown in its popup. The tag doubles as the number placed into
// formatted titles, so a title cannot drift from the value it selects.
std::string AdvancedSettingsAccordionController::itemTitle(const Item& item) const {
    using platform::app::FormatArg;
    // Tries the given format, then the fallback format, and finally the bare number. A translated
    // format that safeFormat turns down therefore still leaves a readable item: with tag 256 the
    // worst case is "256".
    auto fill = [&](const std::string& format, const char* fallback) {
        const FormatArg args[] = {FormatArg(item.tag)};
        if (auto s = platform::app::safeFormat(format, args)) return *s;
        return platform::app::safeFormat(fallback, args).value_or(std::to_string(item.tag));
    };
    switch (item.text) {
    case ItemText::Plain: return item.english ? item.english : std::to_string(item.tag);
    case ItemText::Localized: return text(item.key, item.english);
    case ItemText::Samples: return fill(text(item.key, item.english), item.english);
    // These two kinds skip the localizer: the English string is both the format and its own
    // fallback.
    case ItemText::RawSamples:
    case ItemText::PlusSamples: return fill(item.english, item.english);
    }
    return {};
}

// --- building ---

void AdvancedSettingsAccordionController::setChevron(QPushButton* toggle, bool expanded) {
    // The pixmap has 22 by 22 device pixels at a ratio of 2, so the painter works in an 11 by 11
    // logical square, the same size the icon is given below. Changing one of these numbers alone
    // would crop or blur the arrow.
    QPixmap pm(22, 22);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    panel::drawSymbol(p, expanded ? panel::Symbol::ChevronDown : panel::Symbol::ChevronRight, QRectF(0, 0, 11, 11),
                      QColor(255, 255, 255, 217));
    // Painting ends before the pixmap is copied into the icon, so the icon receives the finished
    // picture.
    p.end();
    toggle->setIcon(QIcon(pm));
    toggle->setIconSize(QSize(11, 11));
}

// Returns a button without a parent and without a connection. The caller puts it in a layout,
// which gives it its owner, and decides what a click does.
QPushButton* AdvancedSettingsAccordionController::makeToggle(const std::string& title, int width) {
    auto* b = new QPushButton(q(title));
    b->setFlat(true);
    b->setFixedSize(width, 24);
    b->setStyleSheet("QPushButton { text-align: left; padding-left: 4px; }");
    return b;
}

// Decides where addRow and addSeparator put their widgets. Build code points rowTargetStack_ at a
// nested block to redirect them and sets it back to null afterwards; while it is null, rows go to
// the main content stack.
QLayout* AdvancedSettingsAccordionController::currentRowStack() const {
    return (rowTargetStack_ ? rowTargetStack_ : contentStack_)->layout();
}

// Puts a label on the left and the control on the right of a fixed-width row, then adds the row to
// the current target. The layout makes the row the control's parent, which build relies on when it
// finds a popup's row through parentWidget().
QWidget* AdvancedSettingsAccordionController::addRow(const std::string& title, QWidget* control,
                                                     const std::string& tooltip, bool tooltipOnControl) {
    auto* row = new QWidget;
    row->setFixedWidth(static_cast<int>(rowWidth_));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(q(title), row);
    // The name is how addPopupRow and the tuning rows find this label again to give it the small
    // font.
    label->setObjectName("rowLabel");
    h->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    h->addStretch(1);
    h->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    if (!tooltip.empty()) (tooltipOnControl ? control : static_cast<QWidget*>(label))->setToolTip(q(tooltip));
    currentRowStack()->addWidget(row);
    return row;
}

// Creates one popup from its table entry, sizes it to the room beside its label and registers it
// in popups_. It selects no value; addGroup does that afterwards.
QComboBox* AdvancedSettingsAccordionController::addPopupRow(const PopupRow& row) {
    auto* p = new QComboBox;
    // Tags go in as qlonglong, the same type hasTag and selectTag use for their lookups. Titles
    // are display text and play no part in finding an item.
    for (const Item& item : row.items) p->addItem(q(itemTitle(item)), QVariant::fromValue<qlonglong>(item.tag));
    const std::string title = text(row.titleKey, row.titleEnglish);
    // The table's width, widened where this font or language needs more for the longest item,
    // as far as the room beside the label allows.
    auto roomBeside = [&](const QFont& labelFont) {
        // The 8 keeps a gap between label and popup. With a row of 300 and a label of 120, the
        // popup may take up to 172.
        return static_cast<int>(rowWidth_) - QFontMetrics(labelFont).horizontalAdvance(q(title)) - 8;
    };
    int needed = p->sizeHint().width();  // the style's own measure of the longest item
    // The first measurement uses the regular font. If the longest item does not fit, both the item
    // width and the room are measured again in the small font, because the label shrinks too and
    // frees space.
    int room = roomBeside(QApplication::font());
    // A row whose texts cannot fit side by side takes the small font rather than cutting them.
    const bool small = needed > room;
    if (small) {
        p->setFont(smallFont());
        needed = p->sizeHint().width();
        room = roomBeside(smallFont());
    }
    // The table width is a minimum, the longest item may raise it, and the room has the last word.
    // With a table width of 110, 140 needed and room for 172 the popup gets 140; with room for 130
    // even after shrinking, it gets 130.
    p->setFixedSize(std::min(std::max(row.width, needed), room), row.id == RowId::SampleRate ? 25 : 24);
    const std::string tip = row.tooltipKey && !row.tooltipEnglish ? host_.localized(row.tooltipKey)
                                                                    : text(row.tooltipKey, row.tooltipEnglish);
    QWidget* rowWidget = addRow(title, p, tip, row.tooltipOn == TooltipOn::Control);
    if (small) rowWidget->findChild<QLabel*>("rowLabel")->setFont(smallFont());
    // addRow sets the tooltip on one side, which is the label unless the row asks for the control,
    // so a row that wants it on both sides needs this second call.
    if (row.tooltipOn == TooltipOn::Both) p->setToolTip(q(tip));
    const RowId id = row.id;
    // activated is emitted for a pick by the user and not for setCurrentIndex, so selecting values
    // during build or read-back does not run the action and send them out again. The lambda keeps
    // the row id and looks up the row and popup when it runs.
    QObject::connect(p, &QComboBox::activated, guard_.get(), [this, id](int) { onRowActivated(id); });
    popups_[id] = p;
    return p;
}

// Creates a right-aligned number field, wires its editing state and registers it in fields_. The
// mono argument selects the small system font.
QLineEdit* AdvancedSettingsAccordionController::makeField(FieldId f, int width, int height, bool mono) {
    auto* e = new QLineEdit;
    e->setAlignment(Qt::AlignRight);
    e->setFixedSize(width, height);
    if (mono) e->setFont(smallFont());
    // textEdited reports typing but not setText, so values written by the program do not mark the
    // field as being edited.
    QObject::connect(e, &QLineEdit::textEdited, guard_.get(), [e] { e->setProperty(kEditingProperty, true); });
    QObject::connect(e, &QLineEdit::editingFinished, guard_.get(), [this, e, f] {
        // The mark is cleared before the apply step, because the edit is over once editingFinished
        // arrives and the apply step may rewrite the text with a corrected value.
        e->setProperty(kEditingProperty, false);
        controlTextDidEndEditing(f);
    });
    fields_[f] = e;
    return e;
}

// Wraps the field and its unit in one widget so that addRow can treat them as a single control.
// The wrapper, not the row, becomes the field's parent.
QWidget* AdvancedSettingsAccordionController::fieldWithUnit(QLineEdit* f, const std::string& unit) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(f, 0, Qt::AlignVCenter);
    h->addWidget(new QLabel(q(unit), w), 0, Qt::AlignVCenter);
    return w;
}

void AdvancedSettingsAccordionController::addSeparator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(static_cast<int>(contentWidth_ - 20));
    currentRowStack()->addWidget(line);
}

// Rows appear in table order. The value is selected after addPopupRow returns because selectTag
// finds a row's fallback through popups_, where the new popup must already be registered.
void AdvancedSettingsAccordionController::addGroup(Group g) {
    for (const PopupRow& row : popupRows()) {
        if (row.group != g) continue;
        QComboBox* p = addPopupRow(row);
        selectTag(p, shownAtBuild(row));
    }
}

// Picks the first value for a popup and brings the stored default in line with it. DriverOnly rows
// read the driver without touching the defaults. DriverFirst rows take the driver's value when the
// snapshot is available and store it. Otherwise a stored value wins, and the table's absent value
// comes last, written back just for rows that ask for it.
std::int64_t AdvancedSettingsAccordionController::shownAtBuild(const PopupRow& row) {
    auto& d = app_.services().defaults;
    const std::string k = row.key ? shell::defaultsKey(row.key) : std::string();
    std::int64_t v = row.absent;
    if (row.build == BuildSource::DriverOnly) {
        QuorraToneRTUpdateStatsSnapshot();
        // The comma expression refreshes the snapshot before availability is tested, and does so
        // for DriverFirst rows alone. When the driver is not available, control falls through to
        // the stored value.
        v = row.driver();
    } else if (row.build == BuildSource::DriverFirst && (QuorraToneRTUpdateStatsSnapshot(), QuorraToneRTIsStatsAvailable())) {
        v = row.driver();
        d.setInteger(k, v);
    } else if (d.exists(k)) {
        v = d.integer(k);
    } else if (row.writeAbsent) {
        d.setInteger(k, v);
    }
    // The conversion affects the display alone: the defaults hold the raw value, while the
    // returned tag is the item that stands for it.
    return row.shown ? row.shown(v) : v;
}

// Creates the section from top to bottom. The order matters in several places: popups must exist
// before their rows are moved into blocks, fields before values are filled in, and owned_ must be
// set before the developer part appends to it.
void AdvancedSettingsAccordionController::build(QBoxLayout* parent, bool expanded) {
    auto* top = parent->parentWidget();
    toggleButton_ = makeToggle(text("MENU_ADVANCED", "Advanced Settings"), static_cast<int>(contentWidth_));
    setChevron(toggleButton_, expanded);
    // The panel connects the toggle to its own toggleAdvanced, which keeps the flag and calls setExpanded.
    parent->addWidget(toggleButton_, 0, Qt::AlignTop);
    contentStack_ = makeStack(top, 8, QMargins(10, 10, 10, 10), 0.03);
    contentStack_->setFixedWidth(static_cast<int>(contentWidth_));
    contentStack_->setVisible(expanded);
    parent->addWidget(contentStack_, 0, Qt::AlignTop);
    owned_ = {toggleButton_, contentStack_};

    addGroup(Group::Rate);
    addSeparator();

    // Fixed Target, the reported block and the custom block.
    addGroup(Group::Latency);  // builds the four popups; their values are set below
    // Wrapped in its own widget so that the three reported rows sit 6 apart, while the main stack
    // keeps its spacing of 8.
    auto* reported = new QWidget;
    auto* reportedLayout = new QVBoxLayout(reported);
    reportedLayout->setContentsMargins(0, 0, 0, 0);
    reportedLayout->setSpacing(6);
    // Move the three reported popup rows into their own block (the fixed target row stays first).
    for (RowId id : {RowId::ReportedLat, RowId::ReportedSaf, RowId::SafOffset}) {
        // addGroup has just placed these rows in the content stack. removeWidget takes a row out
        // of the layout without destroying it, and the new layout then adopts it. All three ids
        // must be in the latency group of the table, since the popup is used without a null check.
        QWidget* row = popups_[id]->parentWidget();
        contentStack_->layout()->removeWidget(row);
        reportedLayout->addWidget(row);
    }
    currentRowStack()->addWidget(reported);
    auto* sampleUnit = "MENU_UNIT_SAMPLES";
    QLineEdit* fixedField = makeField(FieldId::FixedTarget, 54, 24, false);
    fixedField->setToolTip(q(text("TOOLTIP_RT_FIXED_TARGET_CUSTOM", "0-4096 samples. 0 is allowed.")));
    QLineEdit* latField = makeField(FieldId::CustomLatency, 54, 24, false);
    QLineEdit* safField = makeField(FieldId::CustomSafety, 54, 24, false);
    for (QLineEdit* f : {latField, safField}) f->setToolTip(q(text("TOOLTIP_RT_SAMPLES_0_4096", "0-4096 samples")));
    QLineEdit* offField = makeField(FieldId::SafetyOffset, 54, 24, false);
    offField->setToolTip(q(text("TOOLTIP_RT_SAF_OFFSET", "Added to the reported Saf after the selected mode resolves.")));
    // Given a parent but not placed in a layout. It records whether an override is in force, and
    // since setChecked does not emit clicked, updating it from code does not start the apply step.
    virtualLatencyOverrideCheckbox_ = new QCheckBox(q(text("MENU_RT_CUSTOM_LAT_SAF", "Custom Lat/Saf")), contentStack_);
    virtualLatencyOverrideCheckbox_->setToolTip(q(text("TOOLTIP_RT_CUSTOM_LAT_SAF", "Reports manual virtual device latency and safety.")));
    virtualLatencyOverrideCheckbox_->setVisible(false);  // mirrors the derived flag only
    QObject::connect(virtualLatencyOverrideCheckbox_, &QCheckBox::clicked, guard_.get(),
                     [this] { applyVirtualLatencyOverrideControls(); });
    auto* custom = new QWidget;
    auto* customLayout = new QVBoxLayout(custom);
    customLayout->setContentsMargins(0, 0, 0, 0);
    customLayout->setSpacing(6);
    // Sends the next four rows into the custom block. The target has to be null again before the
    // block itself is added, or currentRowStack() would return the block's own layout.
    rowTargetStack_ = custom;
    const std::string unit = text(sampleUnit, "samples");
    addRow(text("MENU_RT_CUSTOM_FIXED_TARGET", "Custom Fixed Target"), fieldWithUnit(fixedField, unit), {});
    addRow(text("MENU_RT_CUSTOM_LAT", "Custom Lat"), fieldWithUnit(latField, unit), {});
    addRow(text("MENU_RT_CUSTOM_SAF", "Custom Saf"), fieldWithUnit(safField, unit), {});
    addRow(text("MENU_RT_CUSTOM_SAF_OFFSET", "Custom Saf Offset"), fieldWithUnit(offField, unit), {});
    rowTargetStack_ = nullptr;
    currentRowStack()->addWidget(custom);
    // Runs after the four popups, the four fields and the checkbox exist, because it uses several
    // of them without checking for null.
    buildLatencyBlockValues();
    addSeparator();

    addGroup(Group::Router);
    addSeparator();

    // Sync: the five switches, then the strength with its custom row.
    addGroup(Group::Sync);
    {
        // The strength popup moves into a block with its custom field, in the same way as the
        // reported rows, so the pair stays together with the tighter spacing.
        QWidget* strengthRow = popups_[RowId::PllStrength]->parentWidget();
        auto* block = new QWidget;
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        contentStack_->layout()->removeWidget(strengthRow);
        v->addWidget(strengthRow);
        QLineEdit* f = makeField(FieldId::PllStrength, 60, 24, false);
        f->setToolTip(q(text("TOOLTIP_RT_PLL_STRENGTH_CUSTOM", "0.0-8.0x")));
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(f);
        h->addWidget(new QLabel("x", w));
        rowTargetStack_ = block;
        addRow(text("MENU_RT_CUSTOM_PLL_STRENGTH", "Custom PLL Strength"), w, {});
        rowTargetStack_ = nullptr;
        currentRowStack()->addWidget(block);
        // Shown at build: the plug-in's value, else the stored one, else 1.0, through the one sanitiser.
        auto& d = app_.services().defaults;
        const auto k = shell::defaultsKey(key::PllStrength);
        double s = 1.0;
        QuorraToneRTUpdateStatsSnapshot();
        if (QuorraToneRTIsStatsAvailable()) s = QuorraToneRTPllStrengthMultiplier();
        else if (d.exists(k)) s = d.real(k);
        s = sanitizePllStrength(s);
        // The corrected value is stored when it came from the driver. With no driver available the
        // stored number is left as it was, even if the sanitiser changed what is shown.
        if (QuorraToneRTIsStatsAvailable()) d.setDouble(k, s);
        QComboBox* p = popups_[RowId::PllStrength];
        const int tag = strengthTag(s);
        // A strength without an item of its own selects the custom item, tag -1, which also
        // unlocks the text field. For a listed strength the field shows the number but stays
        // disabled.
        selectTag(p, hasTag(p, tag) ? tag : -1);
        f->setText(q(shortest(s)));
        f->setEnabled(tagOf(p) == -1);
    }
    addSeparator();

    // Sync Stabilization.
    auto* header = new QLabel(q(text("MENU_RT_SYNC_STABILIZATION", "Sync Stabilization")));
    QFont hf = smallFont();
    hf.setWeight(QFont::DemiBold);
    header->setFont(hf);
    header->setStyleSheet("color: rgba(235,235,245,153);");
    currentRowStack()->addWidget(header);
    {
        auto& d = app_.services().defaults;
        QuorraToneRTUpdateStatsSnapshot();
        const bool available = QuorraToneRTIsStatsAvailable();
        const auto lockKey = shell::defaultsKey(key::LockStableHoldMs);
        // The driver's value wins when available, then the stored one, and without either the
        // getter is asked anyway. The output switch hold below follows the same precedence in a
        // shorter form.
        std::int64_t lock = available ? QuorraToneRTLockStableHoldMs()
                            : d.exists(lockKey) ? d.integer(lockKey)
                                                : QuorraToneRTLockStableHoldMs();
        lock = sanitizeLockStableHoldMs(lock);
        d.setInteger(lockKey, lock);
        const auto holdKey = shell::defaultsKey(key::OutputSwitchLockHoldMs);
        std::int64_t hold = available || !d.exists(holdKey) ? QuorraToneRTOutputSwitchLockHoldMs() : d.integer(holdKey);
        // Unlike the strength, both hold times are written back in each case, after correction. A
        // stored hold of 9000 is shown as 6000 and replaced by 6000 in the defaults.
        hold = std::clamp<std::int64_t>(hold, 0, 6000);
        d.setInteger(holdKey, hold);
        QLineEdit* lf = makeField(FieldId::LockStableHold, 72, 22, true);
        lf->setText(QString::number(lock));
        addRow(text("RT_SETTING_LOCK_ENTER_POLLS_TITLE", "Lock Stable Hold (ms)"), lf,
               text("TOOLTIP_RT_LOCK_ENTER_POLLS", "Stable sync duration required before Locked, in milliseconds."));
        QLineEdit* of = makeField(FieldId::OutputSwitchHold, 72, 22, true);
        of->setText(QString::number(hold));
        addRow(text("RT_SETTING_OUTPUT_SWITCH_LOCK_HOLD_TITLE", "Output Switch Hold (ms)"), of,
               text("TOOLTIP_RT_OUTPUT_SWITCH_LOCK_HOLD",
                    "Minimum hold after changing the physical output. Audio is released after this time and sync is "
                    "Locked. 0 disables this switch-only gate."));
    }

    // The hidden Reset Accessibility row; the panel reveals it in expert mode.
    auto* run = new QPushButton(q(text("MENU_EXECUTE", "Run")));
    run->setFixedWidth(70);
    QObject::connect(run, &QPushButton::clicked, guard_.get(), [this] { host_.onResetAccessibility(); });
    resetAccessibilityRow_ = addRow(host_.localized("MENU_RESET_ACCESSIBILITY"), run, {});
    resetAccessibilityRow_->setVisible(false);

    buildDeveloperSettings(parent);
}

// Adds a toggle and its stack to the developer stack, which must already exist, and hands both
// back through the reference parameters. Whether it starts open comes from the stored flag, the
// same one flipSubAccordion writes.
void AdvancedSettingsAccordionController::subAccordion(const std::string& title, const char* flag, int spacing,
                                                       double alpha, QPushButton*& toggle, QWidget*& stack,
                                                       std::function<void()> onToggle) {
    const double w = contentWidth_ - 20;
    const bool expanded = app_.services().defaults.boolean(shell::defaultsKey(flag));
    toggle = makeToggle(title, static_cast<int>(w));
    setChevron(toggle, expanded);
    QObject::connect(toggle, &QPushButton::clicked, guard_.get(), std::move(onToggle));
    developerStack_->layout()->addWidget(toggle);
    // The side insets of 8 and 8 are the 16 that buildDeveloperSettings subtracts from the row
    // width. With a content width of 320, the stack is 300 wide and its rows 284.
    stack = makeStack(developerStack_, spacing, QMargins(8, 6, 8, 8), alpha);
    stack->setFixedWidth(static_cast<int>(w));
    stack->setVisible(expanded);
    developerStack_->layout()->addWidget(stack);
}

// Adds the developer toggle and stack beside the main ones in the panel's layout, not inside the
// content stack, so collapsing the main section does not hide them.
void AdvancedSettingsAccordionController::buildDeveloperSettings(QBoxLayout* parent) {
    auto& d = app_.services().defaults;
    auto* top = parent->parentWidget();
    const bool devExpanded = d.boolean(shell::defaultsKey(key::DeveloperExpanded));
    developerToggle_ = makeToggle(text("MENU_DEVELOPER_SETTINGS", "Developer Settings"), static_cast<int>(contentWidth_));
    setChevron(developerToggle_, devExpanded);
    QObject::connect(developerToggle_, &QPushButton::clicked, guard_.get(), [this] { toggleDeveloperSettings(); });
    parent->addWidget(developerToggle_, 0, Qt::AlignTop);
    developerStack_ = makeStack(top, 8, QMargins(10, 10, 10, 10), 0.03);
    developerStack_->setFixedWidth(static_cast<int>(contentWidth_));
    parent->addWidget(developerStack_, 0, Qt::AlignTop);
    // They have the panel's widget as parent, not the content stack, so the destructor needs its
    // own handle on each.
    owned_.push_back(developerToggle_);
    owned_.push_back(developerStack_);

    const double w = contentWidth_ - 20;
    // PLL Tuning.
    subAccordion("PLL Tuning", key::PllTuningExpanded, 6, 0.03, pllTuningToggle_, pllTuningStack_,
                 [this] { togglePllTuning(); });
    // From here until they are restored, rowTargetStack_ and rowWidth_ direct addRow into the
    // tuning stack. Both are changed again for the experimental stack, and both must return to
    // their normal values at the end.
    rowTargetStack_ = pllTuningStack_;
    rowWidth_ = w - 16;  // the rows fill the stack inside its insets
    {
        QuorraToneRTUpdateStatsSnapshot();
        const bool available = QuorraToneRTIsStatsAvailable();
        bool e = QuorraToneRTPllTuningEnabled();
        const auto ek = shell::defaultsKey(key::PllTuningEnabled);
        // An available driver overwrites the stored flag. Otherwise the stored flag wins, and if
        // there is none the value read from the engine above stands.
        if (available) d.setBool(ek, e);
        else if (d.exists(ek)) e = d.boolean(ek);
        pllTuningEnableCheckbox_ = new QCheckBox("Use Custom PLL Coefficients");
        pllTuningEnableCheckbox_->setChecked(e);
        QObject::connect(pllTuningEnableCheckbox_, &QCheckBox::clicked, guard_.get(), [this] { pllTuningEnableChanged(); });
        currentRowStack()->addWidget(pllTuningEnableCheckbox_);
        // The index ties together the driver parameter, the defaults key, the label, the default
        // coefficient and the field. Reordering one of them alone would show or store a value
        // under the wrong name.
        for (std::uint32_t i = 0; i < 16; ++i) {
            double v = QuorraToneRTPllTuningParam(i);
            const auto k = shell::defaultsKey(pllTuneKey(i));
            if (available) d.setDouble(k, v);
            else if (d.exists(k)) v = d.real(k);
            // Made directly, not through makeField, so these fields are not in fields_ and are
            // reached by index through pllTuningFields_.
            auto* f = new QLineEdit(q(FormatPllTuneValue(v)));
            f->setAlignment(Qt::AlignRight);
            f->setFixedSize(132, 22);
            f->setFont(smallFont());
            const int index = static_cast<int>(i);
            // Leaving a field or pressing Return already commits it; the Apply button runs the
            // same step for all sixteen.
            QObject::connect(f, &QLineEdit::editingFinished, guard_.get(), [this, index] { pllTuningFieldChanged(index); });
            pllTuningFields_[i] = f;
            // Labels in the fields' small font, so the longest fits beside its 132-point field.
            addRow(kPllTuningLabels[i], f, {})->findChild<QLabel*>("rowLabel")->setFont(smallFont());
        }
        auto* buttons = new QWidget;
        auto* h = new QHBoxLayout(buttons);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        pllApplyButton_ = new QPushButton("Apply", buttons);
        pllResetButton_ = new QPushButton("Reset Defaults", buttons);
        h->addWidget(pllApplyButton_);
        h->addWidget(pllResetButton_);
        h->addStretch(1);
        QObject::connect(pllApplyButton_, &QPushButton::clicked, guard_.get(), [this] { applyPllTuningFields(); });
        QObject::connect(pllResetButton_, &QPushButton::clicked, guard_.get(), [this] { resetPllTuningDefaults(); });
        currentRowStack()->addWidget(buttons);
    }
    // Goes back to the width for the main stack. The row target may still point at the tuning
    // stack during the next call, since subAccordion adds its widgets to developerStack_
    // explicitly.
    rowWidth_ = contentWidth_ - 20;

    // Experimental.
    subAccordion(text("MENU_RT_EXPERIMENTAL", "Experimental"), key::ExperimentalExpanded, 8, 0.025, experimentalToggle_,
                 experimentalStack_, [this] { toggleExperimental(); });
    rowTargetStack_ = experimentalStack_;
    rowWidth_ = w - 16;  // the rows fill the stack inside its insets
    addGroup(Group::Experimental);
    addSeparator();
    addGroup(Group::ExperimentalServo);
    rowTargetStack_ = nullptr;
    rowWidth_ = contentWidth_ - 20;

    // The section starts hidden until the panel asks for it. This also calls refreshLayout_ while
    // the constructor is still running, so the callback has to cope with a panel that does not
    // hold this object yet.
    setDeveloperSettingsVisible(false);
}

// --- visibility ---

void AdvancedSettingsAccordionController::setExpanded(bool expanded) {
    // Changes the display alone; the stored flag belongs to the panel. The developer toggle and
    // stack are siblings of this stack and keep their state.
    contentStack_->setVisible(expanded);
    setChevron(toggleButton_, expanded);
}

// Showing the section does not open it: the stack appears just when the stored developer flag is
// set as well. Hiding it leaves that flag alone, so the section returns in the state it was left
// in. All three toggles must have been built before this is called.
void AdvancedSettingsAccordionController::setDeveloperSettingsVisible(bool visible) {
    const bool devExpanded = app_.services().defaults.boolean(shell::defaultsKey(key::DeveloperExpanded));
    developerToggle_->setVisible(visible);
    pllTuningToggle_->setVisible(visible);
    experimentalToggle_->setVisible(visible);
    developerStack_->setVisible(visible && devExpanded);
    setChevron(developerToggle_, devExpanded);
    if (refreshLayout_) refreshLayout_();
}

void AdvancedSettingsAccordionController::flipSubAccordion(QWidget* stack, QPushButton* toggle, const char* name) {
    // isHidden tells whether the stack itself was hidden. isVisible would also be false for an
    // open stack inside a hidden parent, and the flip would then go the wrong way.
    const bool expanded = stack->isHidden();
    stack->setVisible(expanded);
    setChevron(toggle, expanded);
    // The flag is stored before the layout callback, so code that runs from the callback already
    // reads the new state.
    app_.services().defaults.setBool(shell::defaultsKey(name), expanded);
    if (refreshLayout_) refreshLayout_();
}

void AdvancedSettingsAccordionController::toggleDeveloperSettings() {
    flipSubAccordion(developerStack_, developerToggle_, key::DeveloperExpanded);
}
void AdvancedSettingsAccordionController::toggleExperimental() {
    flipSubAccordion(experimentalStack_, experimentalToggle_, key::ExperimentalExpanded);
}
void AdvancedSettingsAccordionController::togglePllTuning() {
    flipSubAccordion(pllTuningStack_, pllTuningToggle_, key::PllTuningExpanded);
}

// --- control helpers ---

QComboBox* AdvancedSettingsAccordionController::popup(panel::AdvancedPopup which) {
    switch (which) {
    case panel::AdvancedPopup::SampleRate: return popup(RowId::SampleRate);
    case panel::AdvancedPopup::ClockMode: return popup(RowId::ClockMode);
    case panel::AdvancedPopup::RateFallback: return popup(RowId::RateFallback);
    case panel::AdvancedPopup::PublishChunk: return popup(RowId::PublishChunk);
    }
    return nullptr;
}

// Returns null for a row that was not built, which callers test where a row may be absent.
QComboBox* AdvancedSettingsAccordionController::popup(RowId row) const {
    const auto it = popups_.find(row);
    return it == popups_.end() ? nullptr : it->second;
}

QLineEdit* AdvancedSettingsAccordionController::field(FieldId f) const {
    const auto it = fields_.find(f);
    return it == fields_.end() ? nullptr : it->second;
}

bool AdvancedSettingsAccordionController::hasTag(const QComboBox* p, std::int64_t tag) {
    return p && p->findData(QVariant::fromValue<qlonglong>(tag)) >= 0;
}

// The fallback covers both a missing popup and one with no selection, so each caller can choose
// what nothing selected means for it.
int AdvancedSettingsAccordionController::tagOf(const QComboBox* p, int fallback) {
    if (!p || p->currentIndex() < 0) return fallback;
    return static_cast<int>(p->currentData().toLongLong());
}

// Selects by tag. When no item has the tag, the row's fallback item is tried, and if the row has
// none or the popup does not list it, the selection stays where it was. Callers that must not land
// on the fallback test hasTag first.
void AdvancedSettingsAccordionController::selectTag(QComboBox* p, std::int64_t tag) const {
    if (!p) return;
    const int i = p->findData(QVariant::fromValue<qlonglong>(tag));
    if (i >= 0) {
        if (p->currentIndex() != i) p->setCurrentIndex(i);
        return;
    }
    // The row's own fallback, when it has one; else the selection stays.
    for (const PopupRow& row : popupRows()) {
        if (popup(row.id) != p || !row.fallback) continue;
        const int f = p->findData(QVariant::fromValue<qlonglong>(*row.fallback));
        if (f >= 0 && p->currentIndex() != f) p->setCurrentIndex(f);
    }
}

// Read-back leaves a popup alone while its list is open, so the selection does not move under a
// user who is choosing.
bool AdvancedSettingsAccordionController::isOpen(const QComboBox* p) { return p && p->view() && p->view()->isVisible(); }

bool AdvancedSettingsAccordionController::isEditing(const QLineEdit* f) {
    // IsTextFieldEditing: focused in a window, or typed into since the last end of editing.
    return f && f->window() && (f->hasFocus() || f->property(kEditingProperty).toBool());
}

std::int64_t AdvancedSettingsAccordionController::integerOf(const QLineEdit* f) {
    return f ? parseSaturatingInteger(f->text().toStdString()) : 0;
}

// Writes the corrected number back into the field, so what is shown is what gets stored and sent:
// 5000 in a 0-4096 field becomes 4096 in both places. A missing field counts as 0.
std::int64_t AdvancedSettingsAccordionController::clampedField(QLineEdit* f, std::int64_t lo, std::int64_t hi) {
    if (!f) return 0;
    const std::int64_t v = clampTo(integerOf(f), lo, hi);
    f->setText(QString::number(v));
    return v;
}

// The strength counterpart of clampedField: it parses, sanitises and rewrites the text. Without
// the field the neutral strength 1.0 is returned.
double AdvancedSettingsAccordionController::clampedPllStrengthFieldValue() {
    QLineEdit* f = field(FieldId::PllStrength);
    if (!f) return 1.0;
    const double v = sanitizePllStrength(parseReal(f->text().toStdString()));
    f->setText(q(shortest(v)));
    return v;
}

// Both store helpers write the value alone; where an action must flush the defaults at once, it
// calls synchronize() itself.
void AdvancedSettingsAccordionController::storeInt(const char* name, std::int64_t v) {
    app_.services().defaults.setInteger(shell::defaultsKey(name), v);
}
void AdvancedSettingsAccordionController::storeBool(const char* name, bool v) {
    app_.services().defaults.setBool(shell::defaultsKey(name), v);
}
void AdvancedSettingsAccordionController::synchronize() { app_.services().defaults.synchronize(); }
// Stamps and the moments they are compared with must come from this same clock. A steady one is
// used so that a change of the wall-clock time cannot stretch or cut short a hold.
std::int64_t AdvancedSettingsAccordionController::now() const { return platform::clock().steadyNanos(); }

// Returns a pointer so that the action that sets a stamp and the read-back that tests it share one
// member. Null means the row has no hold.
Stamp* AdvancedSettingsAccordionController::stampOf(Hold hold) {
    switch (hold) {
    case Hold::PllMode: return &lastPllModeChangeTime;
    case Hold::LatencyStrategy: return &lastLatencyStrategyChangeTime;
    case Hold::MirrorLatency: return &lastMirrorLatencyChangeTime;
    case Hold::None: break;
    }
    return nullptr;
}

// --- actions ---

void AdvancedSettingsAccordionController::onRowActivated(RowId id) {
    // Central handler for a user's pick. The row's action decides which driver calls and defaults
    // are involved, and each case then goes on to the host refresh at the end.
    const PopupRow& row = popupRow(id);
    QComboBox* p = popup(id);
    const std::int64_t tag = tagOf(p);
    auto& d = app_.services().defaults;
    switch (row.action) {
    case Action::Generic:
        // The stamp marks the choice as fresh, so a snapshot that still carries the old driver
        // value does not switch the popup back.
        if (Stamp* s = stampOf(row.hold)) *s = now();
        if (row.key) storeInt(row.key, tag);
        // The defaults keep the signed tag, whereas the driver gets it through u32: a tag of -1
        // would be stored as -1 and sent as 0.
        row.setter(u32(tag));
        if (row.reattach) QuorraToneRTForceReattachSHM();
        if (row.synchronize) synchronize();
        break;
    case Action::HostStamped:
        row.setter(u32(tag));
        (host_.*row.hostStamp)();
        storeInt(row.key, tag);
        synchronize();
        break;
    case Action::RouterMode:
        storeInt(key::RouterMode, tag);
        // A second key derived from the mode: 1 for router mode 1 and 0 for the others.
        // readBackPopup maintains it by the same rule, so the two have to change together.
        storeInt(key::RouterPhaseOnly, tag == 1 ? 1 : 0);
        QuorraToneRTSetRouterMode(u32(tag));
        QuorraToneRTForceReattachSHM();
        break;
    case Action::VirtualBuffer: {
        const std::uint32_t t = u32(tag);
        storeInt(key::VirtualBufferFrames, t);
        // Zero stands for automatic sizing and has a call of its own.
        if (t != 0) QuorraToneRTSetVirtualBufferFrames(t);
        else QuorraToneRTSetVirtualBufferAuto();
        const auto lk = shell::defaultsKey(key::LowLatencyMode);
        const bool standby = d.exists(lk) && d.integer(lk) != 0;
        // In standby with a fixed size the primer is started with that size, and outside standby
        // it is stopped. The remaining case, standby with automatic size, matches neither branch
        // and leaves the primer as it is.
        if (standby && t != 0) primer_.start(t);
        else if (!standby) primer_.stop();
        QuorraToneRTForceReattachSHM();
        break;
    }
    case Action::DeviceBuffer:
        storeInt(key::OutputBufferFrames, tag);
        // Tag -1 means half of the virtual buffer and has to be caught here, because u32 would
        // turn it into 0.
        if (tag == -1) QuorraToneRTSetOutputBufferHalfOfVirtual();
        else QuorraToneRTSetOutputBufferFrames(u32(tag));
        QuorraToneRTForceReattachSHM();
        break;
    case Action::ClockPath: {
        lastPllModeChangeTime = now();
        // Tags outside 0 to 2 fall back to path 1. The corrected path, not the tag, is stored, so
        // a tag of 7 leaves 1 in both the driver and the defaults.
        const std::uint32_t path = tag > 2 || tag < 0 ? 1u : u32(tag);
        QuorraToneRTSetClockPath(path);
        storeInt(key::ClockPath, path);
        synchronize();
        break;
    }
    case Action::PllSwitch:
        lastPllModeChangeTime = now();
        row.flagSetter(tag != 0);
        storeInt(row.key, tag != 0 ? 1 : 0);
        synchronize();
        break;
    case Action::PllStrength:
        applyPllStrengthControls();
        synchronize();
        break;
    case Action::FixedTarget: applyFixedCursorTargetControls(); break;
    case Action::ReportedLatency:
        // Protects the two mode popups during read-back. The apply step sets a second stamp, which
        // protects the fields, the offset and the checkbox.
        lastMirrorLatencyChangeTime = now();
        applyVirtualLatencyOverrideControls();
        break;
    case Action::PlaybackStandby: rtLowLatencyModeChanged(static_cast<int>(tag)); break;
    case Action::PhaseTarget: {
        const std::int64_t v = tag < 1 ? 32 : tag;
        storeInt(key::PhaseTargetFrames, v);
        // The phase target concerns standby mode 2; in other modes the choice is just stored. If
        // the driver does not accept it now, the host is told that it is still pending, and the
        // delegate is asked to start its maintain timer.
        if (d.integer(shell::defaultsKey(key::LowLatencyMode)) == 2) {
            host_.setPendingPlaybackStandbyPhaseTargetApply(!applyPlaybackStandbyPhaseTarget());
            app_.startLowLatencyMaintainTimerIfNeeded();
        }
        break;
    }
    }
    // Runs after each popup action, so that controls elsewhere in the panel follow the new
    // setting.
    host_.updateUI();
}

void AdvancedSettingsAccordionController::onPowerSavingTimeoutChanged(int seconds) {
    storeInt(key::PowerSavingTimeout, seconds);
    synchronize();
    QuorraToneRTSetIdleTimeout(u32(seconds));
}

// The three latency fields lead to one step because the whole reported block is recomputed from
// all of its controls together, whichever one changed.
void AdvancedSettingsAccordionController::controlTextDidEndEditing(FieldId f) {
    switch (f) {
    case FieldId::CustomLatency:
    case FieldId::CustomSafety:
    case FieldId::SafetyOffset: applyVirtualLatencyOverrideControls(); break;
    case FieldId::FixedTarget: applyFixedCursorTargetControls(); break;
    case FieldId::PllStrength: applyPllStrengthControls(); break;
    case FieldId::LockStableHold:
    case FieldId::OutputSwitchHold: onHoldFieldChanged(f); break;
    }
}

// Corrects the typed time, shows the correction, stores it and then sends it to the driver, so the
// three agree. The signal comes from the field itself, which is why it is used without a null
// check.
void AdvancedSettingsAccordionController::onHoldFieldChanged(FieldId f) {
    QLineEdit* e = field(f);
    const std::int64_t typed = integerOf(e);
    if (f == FieldId::LockStableHold) {
        const std::int64_t v = sanitizeLockStableHoldMs(typed);
        e->setText(QString::number(v));
        storeInt(key::LockStableHoldMs, v);
        synchronize();
        QuorraToneRTSetLockStableHoldMs(u32(v));
    } else {
        const std::int64_t v = sanitizeOutputSwitchHoldMs(typed);
        e->setText(QString::number(v));
        storeInt(key::OutputSwitchLockHoldMs, v);
        synchronize();
        QuorraToneRTSetOutputSwitchLockHoldMs(u32(v));
    }
}

// The popup decides where the strength comes from. Tag -1 takes the text field; other tags are
// hundredths, so 150 gives 1.5, with negative ones raised to 0 before sanitising. Without a popup
// the strength is 1.0. For a listed choice the field is disabled but still shows the number in
// use.
void AdvancedSettingsAccordionController::applyPllStrengthControls() {
    QComboBox* p = popup(RowId::PllStrength);
    QLineEdit* f = field(FieldId::PllStrength);
    double v = 1.0;
    bool custom = false;
    if (p && tagOf(p) == -1) {
        v = clampedPllStrengthFieldValue();
        custom = true;
    } else if (p) {
        v = std::max(tagOf(p), 0) / 100.0;
    }
    v = sanitizePllStrength(v);
    if (f) {
        f->setEnabled(custom);
        if (!custom) f->setText(q(shortest(v)));
    }
    // This stamp is shared with the clock path, the PLL switches and the read-back of the two hold
    // fields, so a strength change pauses the read-back of those controls as well.
    lastPllModeChangeTime = now();
    app_.services().defaults.setDouble(shell::defaultsKey(key::PllStrength), v);
    QuorraToneRTSetPllStrengthMultiplier(v);
}

// Gathers the popups, fields and hardware figures into one choice, lets resolveLatencyChoice
// decide what to report, then updates the controls, the defaults and the driver from that single
// result. It does not ask the popups to change, so it can be called from any control of the block.
void AdvancedSettingsAccordionController::applyVirtualLatencyOverrideControls() {
    QComboBox* lat = popup(RowId::ReportedLat);
    QComboBox* saf = popup(RowId::ReportedSaf);
    QComboBox* off = popup(RowId::SafOffset);
    QLineEdit* latField = field(FieldId::CustomLatency);
    QLineEdit* safField = field(FieldId::CustomSafety);
    QLineEdit* offField = field(FieldId::SafetyOffset);
    LatencyChoice c;
    c.latencyMode = tagOf(lat, 0);
    // Without a safety popup, safety follows the latency mode.
    c.safetyMode = saf ? tagOf(saf, 0) : c.latencyMode;
    // Both custom numbers are corrected and stored even when another mode is selected, so they are
    // still there when the user returns to the custom item.
    c.customLatency = clampedField(latField, 0, 4096);
    c.customSafety = clampedField(safField, 0, 4096);
    c.offsetPopup = off != nullptr;
    c.offsetTag = tagOf(off, -1);
    // Just the custom item, -2, reads the offset field. It accepts negative numbers, since an
    // offset may lower the reported safety.
    if (c.offsetTag == -2) c.customOffset = clampedField(offField, -4096, 4096);
    c.hardwareLatency = QuorraToneRTOutputHardwareLatency();
    c.hardwareSafety = QuorraToneRTOutputHardwareSafetyOffset();
    c.resolvedFixedTarget = QuorraToneRTResolvedFixedCursorLatencyFrames();
    // Follow Fixed Target follows the target as chosen: the resolved value in the snapshot may
    // still be the old one right after a change.
    if (QComboBox* fixed = popup(RowId::FixedTarget); fixed && tagOf(fixed) != -1)
        c.fixedTargetFrames = u32(tagOf(fixed) == -2 ? clampTo(integerOf(field(FieldId::FixedTarget)), 0, 4096)
                                                     : tagOf(fixed));
    const LatencyResult r = resolveLatencyChoice(c);
    if (virtualLatencyOverrideCheckbox_) virtualLatencyOverrideCheckbox_->setChecked(r.override);
    if (latField) latField->setEnabled(c.latencyMode == kReportCustom);
    if (safField) safField->setEnabled(c.safetyMode == kReportCustom);
    if (offField) {
        offField->setEnabled(r.offsetCustom);
        if (!r.offsetCustom) offField->setText(QString::number(r.offset));
    }
    lastVirtualLatencyOverrideChangeTime = now();
    storeBool(key::OverrideEnabled, r.override);
    // The defaults receive the choice as the user made it, modes and custom numbers, while the
    // driver gets the resolved latency and safety. Storing the resolved numbers here would lose
    // the custom ones.
    storeInt(key::OverrideLatency, c.customLatency);
    storeInt(key::OverrideSafety, c.customSafety);
    storeInt(key::MirrorLatency, c.latencyMode);
    storeInt(key::VirtualSafetyMode, c.safetyMode);
    storeInt(key::SafetyOffsetMode, r.offsetMode);
    storeInt(key::SafetyOffset, r.offset);
    QuorraToneRTSetMirrorHardwareLatency(r.mirror);
    QuorraToneRTSetReportedSafetyOffset(r.offsetMode, r.offset);
    QuorraToneRTSetVirtualLatencySafetyOverride(r.override, r.latency, r.safety);
}

// Tag -1 means automatic, -2 the custom field, and zero or more a listed number of frames. Picking
// 512 enables the fixed target, shows 512 in the locked field, stores it and sends it. With no
// popup or no selection the field is used, as for -2.
void AdvancedSettingsAccordionController::applyFixedCursorTargetControls() {
    QComboBox* p = popup(RowId::FixedTarget);
    QLineEdit* f = field(FieldId::FixedTarget);
    bool enabled = true;
    std::int64_t frames = 0;
    const int t = tagOf(p, -2);
    if (p && t != -2) {
        enabled = t != -1;
        frames = std::max(t, 0);
        if (f) {
            f->setEnabled(false);
            // The automatic choice leaves the old number in the field but stores 0 frames with the
            // enabled flag off.
            if (t != -1) f->setText(QString::number(frames));
        }
    } else {
        frames = clampedField(f, 0, 4096);
        if (f) f->setEnabled(true);
    }
    storeBool(key::FixedTargetEnabled, enabled);
    storeInt(key::FixedTargetFrames, frames);
    if (enabled) QuorraToneRTSetFixedCursorLatencyFrames(u32(frames));
    else QuorraToneRTSetFixedCursorLatencyAuto();
    // A reported latency that follows the fixed target has to be worked out again when the target
    // moves. The apply step called here does not call back, so the two cannot loop.
    if (tagOf(popup(RowId::ReportedLat), 0) == kReportFixedTarget) applyVirtualLatencyOverrideControls();
}

void AdvancedSettingsAccordionController::rtLowLatencyModeChanged(int mode) {
    auto& d = app_.services().defaults;
    // Modes other than 0, 1 and 2 count as 0, and the corrected mode is what gets stored.
    const int m = mode > 2 || mode < 0 ? 0 : mode;
    storeInt(key::LowLatencyMode, m);
    if (m == 0) {
        host_.setPendingPlaybackStandbyPhaseTargetApply(false);
        primer_.stop();
    } else {
        const std::int64_t ob = d.integer(shell::defaultsKey(key::OutputBufferFrames));
        const std::int64_t vb = d.integer(shell::defaultsKey(key::VirtualBufferFrames));
        // Entering standby sends the stored buffer sizes again before the primer starts. The two
        // zeros differ: 0 for the output buffer leaves that setting untouched, while 0 for the
        // virtual buffer asks for automatic sizing.
        if (ob == -1) QuorraToneRTSetOutputBufferHalfOfVirtual();
        else if (ob != 0) QuorraToneRTSetOutputBufferFrames(u32(ob));
        if (vb != 0) QuorraToneRTSetVirtualBufferFrames(u32(vb));
        else QuorraToneRTSetVirtualBufferAuto();
        // The same choice of size as the delegate's maintain step: the stored buffer, else the
        // first non-zero of the plug-in's virtual, output and callback sizes, else 512.
        primer_.start(app_.lowLatencyMaintainPrimerFrames());
    }
    // Mode 2 adds the phase target to what mode 1 does, and records it as pending if the driver
    // does not accept it. Mode 1 clears a request that an earlier mode 2 may have left pending.
    if (m == 2) {
        host_.setPendingPlaybackStandbyPhaseTargetApply(!applyPlaybackStandbyPhaseTarget());
        app_.startLowLatencyMaintainTimerIfNeeded();
    } else if (m == 1) {
        host_.setPendingPlaybackStandbyPhaseTargetApply(false);
    }
    // Comes last, after the sizes, the primer and the phase target have been set for the new mode.
    QuorraToneRTForceReattachSHM();
}

// Takes the frames from the popup, else from the defaults, else 32, limits them to 0-4095 and
// stores the result before sending it. The return value is the driver's answer, which callers
// invert to set the pending flag.
bool AdvancedSettingsAccordionController::applyPlaybackStandbyPhaseTarget() {
    auto& d = app_.services().defaults;
    const auto k = shell::defaultsKey(key::PhaseTargetFrames);
    std::int64_t v = 32;
    if (QComboBox* p = popup(RowId::PhaseTarget)) v = tagOf(p, 32);
    else if (d.exists(k)) v = d.integer(k);
    v = clampTo(v, 0, 4095);
    d.setInteger(k, v);
    return QuorraToneRTApplyPhaseTarget(u32(v));
}

// --- PLL tuning ---

void AdvancedSettingsAccordionController::pllTuningEnableChanged() {
    const bool on = pllTuningEnableCheckbox_->isChecked();
    storeBool(key::PllTuningEnabled, on);
    QuorraToneRTSetPllTuningEnabled(on);
}

// The driver judges the number: if it refuses, neither the defaults nor the text change, and the
// user can correct what was typed. If it accepts, the number is stored and the text rewritten in
// the standard format.
void AdvancedSettingsAccordionController::pllTuningFieldChanged(int index) {
    QLineEdit* f = pllTuningFields_[static_cast<std::size_t>(index)];
    const double v = parseReal(f->text().toStdString());
    if (!QuorraToneRTSetPllTuningParam(static_cast<std::uint32_t>(index), v)) return;  // keeps the typed text
    app_.services().defaults.setDouble(shell::defaultsKey(pllTuneKey(static_cast<std::uint32_t>(index))), v);
    f->setText(q(FormatPllTuneValue(v)));
}

void AdvancedSettingsAccordionController::applyPllTuningFields() {
    // A refused field does not stop the rest. The defaults are flushed once, after the loop.
    for (int i = 0; i < 16; ++i) pllTuningFieldChanged(i);
    synchronize();
}

void AdvancedSettingsAccordionController::resetPllTuningDefaults() {
    auto& d = app_.services().defaults;
    QuorraToneRTResetPllTuningDefaults();
    // setChecked does not emit clicked, so pllTuningEnableChanged does not run and the stored flag
    // has to be cleared here.
    storeBool(key::PllTuningEnabled, false);
    pllTuningEnableCheckbox_->setChecked(false);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // The keys are removed, not overwritten with defaults, so a later build without an
        // available driver shows what the engine reports instead of an old custom number.
        d.remove(shell::defaultsKey(pllTuneKey(i)));
        pllTuningFields_[i]->setText(q(FormatPllTuneValue(engine::kPllTuningDefaults[i])));
    }
    synchronize();
}

// --- the latency block at build ---

void AdvancedSettingsAccordionController::buildLatencyBlockValues() {
    // Fills the reported block in stages: the fixed target, the two modes, the custom numbers and
    // then the offset. The modes must be selected before the custom numbers, because the popups
    // decide which fields are enabled.
    auto& d = app_.services().defaults;
    // Each stage takes a new snapshot and tests availability for itself, and falls back to the
    // stored defaults when the driver is absent.
    auto refresh = [] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTIsStatsAvailable();
    };
    // Fixed Target.
    {
        bool enabled = true;
        std::int64_t frames = 0;
        if (refresh()) {
            enabled = !QuorraToneRTFixedCursorLatencyAuto();
            frames = enabled ? QuorraToneRTFixedCursorLatencyFrames() : 0;
            storeBool(key::FixedTargetEnabled, enabled);
            storeInt(key::FixedTargetFrames, frames);
        } else if (d.exists(shell::defaultsKey(key::FixedTargetEnabled))) {
            enabled = d.boolean(shell::defaultsKey(key::FixedTargetEnabled));
            frames = d.integer(shell::defaultsKey(key::FixedTargetFrames));
        } else {
            storeBool(key::FixedTargetEnabled, true);
            storeInt(key::FixedTargetFrames, 0);
        }
        frames = clampTo(frames, 0, 4096);
        QComboBox* p = popup(RowId::FixedTarget);
        // Automatic selects -1, a listed number its own item, and anything else the custom item.
        // If 300 frames are in force and the popup has no 300, it shows the custom item with 300
        // in an enabled field.
        const std::int64_t tag = !enabled ? -1 : hasTag(p, frames) ? frames : -2;
        selectTag(p, tag);
        field(FieldId::FixedTarget)->setText(QString::number(frames));
        field(FieldId::FixedTarget)->setEnabled(tag == -2);
    }
    // Reported Lat and Saf.
    {
        // With neither driver nor stored modes, latency starts at mode 0 and safety at mode 1.
        int lm = 0, sm = 1;
        if (refresh()) {
            const auto m = deriveReportModes(
                {QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0, QuorraToneRTVirtualLatencyOverrideFrames(),
                 QuorraToneRTVirtualSafetyOverrideFrames(), QuorraToneRTMirrorHardwareLatency() != 0,
                 QuorraToneRTOutputHardwareLatency(), QuorraToneRTOutputHardwareSafetyOffset(),
                 QuorraToneRTResolvedFixedCursorLatencyFrames()});
            lm = m.latency;
            sm = m.safety;
            storeInt(key::MirrorLatency, lm);
            storeInt(key::VirtualSafetyMode, sm);
        } else {
            const auto lk = shell::defaultsKey(key::MirrorLatency), sk = shell::defaultsKey(key::VirtualSafetyMode);
            lm = d.exists(lk) ? static_cast<int>(d.integer(lk)) : 0;
            sm = d.exists(sk) ? static_cast<int>(d.integer(sk)) : 1;
        }
        for (auto [id, mode] : {std::pair{RowId::ReportedLat, lm}, std::pair{RowId::ReportedSaf, sm}}) {
            QComboBox* p = popup(id);
            // A mode the popup does not offer is shown as mode 0.
            selectTag(p, hasTag(p, mode) ? mode : 0);
        }
    }
    // Custom latency and safety.
    {
        std::int64_t l = 0, s = 0;
        if (refresh()) {
            storeBool(key::OverrideEnabled, QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0);
            l = QuorraToneRTVirtualLatencyOverrideFrames();
            s = QuorraToneRTVirtualSafetyOverrideFrames();
            storeInt(key::OverrideLatency, l);
            storeInt(key::OverrideSafety, s);
        } else if (d.exists(shell::defaultsKey(key::OverrideEnabled))) {
            l = d.integer(shell::defaultsKey(key::OverrideLatency));
            s = d.integer(shell::defaultsKey(key::OverrideSafety));
        }
        field(FieldId::CustomLatency)->setText(QString::number(clampTo(l, 0, 4096)));
        field(FieldId::CustomSafety)->setText(QString::number(clampTo(s, 0, 4096)));
        const int lm = tagOf(popup(RowId::ReportedLat), 0);
        const int sm = tagOf(popup(RowId::ReportedSaf), lm);
        field(FieldId::CustomLatency)->setEnabled(lm == kReportCustom);
        field(FieldId::CustomSafety)->setEnabled(sm == kReportCustom);
        // Mirroring both values is not an override, although neither mode is 0, so the flag stays
        // off in that case.
        const bool mirror = lm == kReportMirror && sm == kReportMirror;
        virtualLatencyOverrideCheckbox_->setChecked((lm != 0 || sm != 0) && !mirror);
    }
    // Saf Offset, normalised into its keys.
    {
        std::int64_t mode = d.integer(shell::defaultsKey(key::SafetyOffsetMode));
        std::int64_t frames = d.integer(shell::defaultsKey(key::SafetyOffset));
        if (refresh()) {
            mode = QuorraToneRTReportedSafetyOffsetMode();
            frames = QuorraToneRTReportedSafetyOffsetFrames();
            storeInt(key::SafetyOffsetMode, mode);
            storeInt(key::SafetyOffset, frames);
        }
        frames = clampTo(frames, -4096, 4096);
        QComboBox* p = popup(RowId::SafOffset);
        std::int64_t tag = mode != 0 ? frames : -1;
        // Mode 0 means automatic, tag -1. Otherwise the frames themselves serve as the tag, and a
        // number without an item becomes the custom choice, -2.
        if (!hasTag(p, tag)) tag = -2;
        selectTag(p, tag);
        QLineEdit* f = field(FieldId::SafetyOffset);
        f->setText(QString::number(tag == -1 ? QuorraToneRTResolvedReportedSafetyOffsetFrames() : frames));
        // Normalised as the apply step would: the offset the choice stands for.
        const std::int64_t normMode = tag != -1 ? 1 : 0;
        // Stores the pair that the selection stands for. An unlisted 300 gives mode 1 with offset
        // 300, read back from the field just filled; the automatic item gives mode 0 with offset
        // 0, since its -1 is a marker and not a frame count.
        const std::int64_t normOffset = tag == -2 ? clampTo(integerOf(f), -4096, 4096) : std::max<std::int64_t>(tag, 0);
        f->setEnabled(tag == -2);
        if (tag != -2) f->setText(QString::number(tag == -1 ? QuorraToneRTResolvedReportedSafetyOffsetFrames() : normOffset));
        storeInt(key::SafetyOffsetMode, normMode);
        storeInt(key::SafetyOffset, normOffset);
    }
}

// --- read-back ---

void AdvancedSettingsAccordionController::readBackPopup(const PopupRow& row, std::int64_t nowNanos) {
    // An open popup or a recent change ends the read-back before anything is written, so neither
    // the selection nor the stored choice is replaced by an older driver value.
    QComboBox* p = popup(row.id);
    if (!p || isOpen(p)) return;
    if (Stamp* s = stampOf(row.hold); s && heldAfterChange(*s, nowNanos)) return;
    const std::int64_t v = row.driver();
    const std::int64_t tag = row.shown ? row.shown(v) : v;
    const bool has = hasTag(p, tag);
    // The table decides whether the key follows the driver in each case or just when the popup
    // lists the value. The raw value is stored even when the display uses a converted tag.
    if (row.readBack == KeyRule::Always || (row.readBack == KeyRule::WhenItem && has)) storeInt(row.key, v);
    if (row.id == RowId::RouterMode) storeInt(key::RouterPhaseOnly, v == 1 ? 1 : 0);
    // A value without an item leaves the selection as it is; testing first keeps selectTag from
    // moving to the row's fallback.
    if (has) selectTag(p, tag);
}

// Works in two steps with separate stamps, so the mode popups can be on hold while the numbers are
// refreshed, or the other way round.
void AdvancedSettingsAccordionController::readBackLatencyBlock(std::int64_t nowNanos) {
    // Step 1: the two mode popups.
    QComboBox* lat = popup(RowId::ReportedLat);
    QComboBox* saf = popup(RowId::ReportedSaf);
    if (lat && saf && !isOpen(lat) && !isOpen(saf) && !heldAfterChange(lastMirrorLatencyChangeTime, nowNanos)) {
        const auto m = deriveReportModes(
            {QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0, QuorraToneRTVirtualLatencyOverrideFrames(),
             QuorraToneRTVirtualSafetyOverrideFrames(), QuorraToneRTMirrorHardwareLatency() != 0,
             QuorraToneRTOutputHardwareLatency(), QuorraToneRTOutputHardwareSafetyOffset(),
             QuorraToneRTResolvedFixedCursorLatencyFrames()});
        storeInt(key::MirrorLatency, m.latency);
        storeInt(key::VirtualSafetyMode, m.safety);
        if (hasTag(lat, m.latency)) selectTag(lat, m.latency);
        if (hasTag(saf, m.safety)) selectTag(saf, m.safety);
    }
    // Step 2: fields, offset and checkbox.
    QLineEdit* lf = field(FieldId::CustomLatency);
    QLineEdit* sf = field(FieldId::CustomSafety);
    if (!lf || !sf || heldAfterChange(lastVirtualLatencyOverrideChangeTime, nowNanos)) return;
    // The modes are read from the popups, not from the driver, because step 1 may have been
    // skipped. The fields then match what the user sees selected.
    const int lm = tagOf(lat, 0);
    const int sm = saf ? tagOf(saf, 0) : lm;
    const bool enabled = QuorraToneRTVirtualLatencySafetyOverrideEnabled() != 0;
    if (virtualLatencyOverrideCheckbox_) virtualLatencyOverrideCheckbox_->setChecked(enabled);
    lf->setEnabled(lm == kReportCustom);
    sf->setEnabled(sm == kReportCustom);
    if (enabled) {
        const std::int64_t l = std::min<std::uint32_t>(QuorraToneRTVirtualLatencyOverrideFrames(), 4096);
        const std::int64_t s = std::min<std::uint32_t>(QuorraToneRTVirtualSafetyOverrideFrames(), 4096);
        // The text is replaced just when the field is in custom use, nobody is editing it and the
        // number differs. Comparing numbers instead of text leaves an equal entry such as "0256"
        // alone.
        if (lm == kReportCustom && !isEditing(lf) && integerOf(lf) != l) lf->setText(QString::number(l));
        if (sm == kReportCustom && !isEditing(sf) && integerOf(sf) != s) sf->setText(QString::number(s));
        storeInt(key::OverrideLatency, l);
        storeInt(key::OverrideSafety, s);
    }
    const std::int64_t mode = QuorraToneRTReportedSafetyOffsetMode();
    const std::int64_t o = clampTo(QuorraToneRTReportedSafetyOffsetFrames(), -4096, 4096);
    QComboBox* off = popup(RowId::SafOffset);
    std::int64_t wanted = mode != 0 ? o : -1;
    if (off && !hasTag(off, wanted)) wanted = -2;
    if (off && !isOpen(off)) selectTag(off, wanted);
    if (QLineEdit* of = field(FieldId::SafetyOffset); of && !isEditing(of)) {
        // Read again from the popup because an open list was not changed above and may still show
        // another choice than wanted.
        const int t = tagOf(off, -1);
        if (t == -2 && integerOf(of) != o) of->setText(QString::number(o));
        of->setEnabled(t == -2);
        // Outside the custom choice the locked field is informative: it shows the driver's offset,
        // or the resolved one in automatic mode.
        if (t != -2) of->setText(QString::number(mode != 0 ? o : QuorraToneRTResolvedReportedSafetyOffsetFrames()));
    }
    storeInt(key::SafetyOffsetMode, mode);
    storeInt(key::SafetyOffset, o);
    storeBool(key::OverrideEnabled, enabled);
}

// No time stamp is consulted here: an open popup or an edit in the field is what holds the update
// back. The mapping to -1, a listed item or -2 is the same as at build.
void AdvancedSettingsAccordionController::readBackFixedTarget() {
    QComboBox* p = popup(RowId::FixedTarget);
    QLineEdit* f = field(FieldId::FixedTarget);
    if (!p || !f || isOpen(p) || isEditing(f)) return;
    const bool enabled = !QuorraToneRTFixedCursorLatencyAuto();
    const std::int64_t frames = enabled ? std::min<std::uint32_t>(QuorraToneRTFixedCursorLatencyFrames(), 4096) : 0;
    storeBool(key::FixedTargetEnabled, enabled);
    storeInt(key::FixedTargetFrames, frames);
    const std::int64_t tag = !enabled ? -1 : hasTag(p, frames) ? frames : -2;
    selectTag(p, tag);
    if (tag == -2 && integerOf(f) != frames) f->setText(QString::number(frames));
    f->setEnabled(tag == -2);
}

// Uses the same sanitiser and tag mapping as the build step, so one driver value leads to the same
// display by both routes.
void AdvancedSettingsAccordionController::readBackStrength(std::int64_t nowNanos) {
    QComboBox* p = popup(RowId::PllStrength);
    if (!p || isOpen(p) || heldAfterChange(lastPllModeChangeTime, nowNanos)) return;
    const double m = sanitizePllStrength(QuorraToneRTPllStrengthMultiplier());
    app_.services().defaults.setDouble(shell::defaultsKey(key::PllStrength), m);
    const int tag = strengthTag(m);
    selectTag(p, hasTag(p, tag) ? tag : -1);
    if (QLineEdit* f = field(FieldId::PllStrength)) {
        f->setEnabled(tagOf(p) == -1);
        if (!isEditing(f)) f->setText(q(shortest(m)));
    }
}

// Expects a value already brought into range by the caller. The stored key is renewed on each
// pass, while the text changes just when its number differs.
void AdvancedSettingsAccordionController::readBackHoldField(FieldId id, std::int64_t value, const char* name,
                                                            std::int64_t nowNanos) {
    QLineEdit* f = field(id);
    if (!f || isEditing(f) || heldAfterChange(lastPllModeChangeTime, nowNanos)) return;
    storeInt(name, value);
    if (integerOf(f) != value) f->setText(QString::number(value));
}

// Copies the driver's state into the controls and defaults. One snapshot and one moment serve the
// whole pass, so the helpers judge their holds against the same time. If the driver is not
// available nothing is changed, and the last known values stay on screen and in the defaults. Of
// the tuning controls just the checkbox is refreshed; the sixteen coefficient fields are left
// alone.
void AdvancedSettingsAccordionController::syncDriverBackedControlsIfAvailable() {
    QuorraToneRTUpdateStatsSnapshot();
    if (!QuorraToneRTIsStatsAvailable()) return;
    const std::int64_t t = now();
    readBackLatencyBlock(t);
    readBackFixedTarget();
    for (RowId id : genericReadBackOrder()) readBackPopup(popupRow(id), t);
    readBackStrength(t);
    readBackHoldField(FieldId::LockStableHold, sanitizeLockStableHoldMs(QuorraToneRTLockStableHoldMs()),
                      key::LockStableHoldMs, t);
    readBackHoldField(FieldId::OutputSwitchHold, std::min<std::uint32_t>(QuorraToneRTOutputSwitchLockHoldMs(), 6000),
                      key::OutputSwitchLockHoldMs, t);
    if (pllTuningEnableCheckbox_) pllTuningEnableCheckbox_->setChecked(QuorraToneRTPllTuningEnabled());
}

// --- factories ---

std::function<std::unique_ptr<panel::AdvancedSection>(QBoxLayout*, int, panel::AdvancedSectionHost&, bool,
                                                      std::function<void()>)>
makeAdvancedSectionFactory(shell::AppDelegate& app) {
    // The delegate is captured by reference, so it has to outlive the factory and each section
    // made with it. No primer is passed, which leaves the constructor's declared default in
    // effect.
    return [&app](QBoxLayout* parent, int width, panel::AdvancedSectionHost& host, bool expanded,
                  std::function<void()> refreshLayout) -> std::unique_ptr<panel::AdvancedSection> {
        return std::make_unique<AdvancedSettingsAccordionController>(parent, width, host, app, expanded,
                                                                     std::move(refreshLayout));
    };
}

std::function<void()> makeStartupSeeding(shell::AppDelegate& app) {
    // Returns the seeding step without running it. The defaults are looked up when it is called,
    // so the delegate's services must be ready by then and not before.
    return [&app] { syncDriverBackedDefaultsForStartup(app.services().defaults); };
}

}  // namespace settings
