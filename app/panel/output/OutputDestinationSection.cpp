/*
 * Builds and refreshes the panel's choice of output: two lists of radio buttons for the system
 * output and the forwarding device, a popup of channel pairs, and the entries of a compact popup
 * owned by the caller. A refresh reads the devices from the engine, lets helper functions decide
 * what is listed and marked, and puts the result into the widgets. A user's choice runs the other
 * way, from a widget's signal to target_, and may set off a rebuild before that call returns. That
 * is why old buttons are deleted late and why popupInAction_ makes emptyPopup() swap a popup's
 * model instead of clearing it.
 */
#include "app/panel/output/OutputDestinationSection.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/engine/AudioForwarder.h"
#include "app/engine/DeviceQueries.h"
#include "app/engine/StatsReaders.h"
#include "app/panel/layers/LayerPainter.h"
#include "app/panel/output/OutputRules.h"
#include "app/panel/views/SystemColors.h"
#include "app/shell/AppDelegate.h"

namespace panel::output {
namespace {

constexpr int kMinChannelPopupWidth = 120;
const QString kDownMark = QStringLiteral("▼");

QFont systemFont(int pixels, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor separatorColor() { return layers::toQColor(colors::white.withAlpha(0.2)); }

// The label has no parent yet; attaching it to a stack gives it one, and the controller's
// destructor deletes it if that never happens.
QLabel* headerLabel(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setFont(systemFont(12, QFont::Medium));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, layers::toQColor(colors::secondaryLabelColor));
    label->setPalette(p);
    return label;
}

QWidget* verticalStack() {
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return stack;
}

// Draws a compact item whose title starts with the down mark with that mark small, dim and
// raised, the rest in the item's own font and colour.
class CompactItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // QComboBox::insertSeparator marks its entry with this description. The combo box's own
        // delegate would draw the line, but this one takes its place and has to do so itself.
        if (index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")) {
            const int y = option.rect.center().y();
            painter->save();
            painter->setPen(separatorColor());
            painter->drawLine(option.rect.left() + 4, y, option.rect.right() - 4, y);
            painter->restore();
            return;
        }
        QStyleOptionViewItem opt = option;
        // Fills the copy with the item's text, font and colours, so the values set by
        // styleCompactOutputItem arrive here through their item roles.
        initStyleOption(&opt, index);
        if (!opt.text.startsWith(kDownMark)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QString rest = opt.text.mid(kDownMark.size());
        const QColor restColor = opt.palette.color(QPalette::Text);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        // With the text emptied, the style draws just the background and the selection; the title
        // follows by hand in two pieces.
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        const QFontMetrics restMetrics(opt.font);
        // Centres the letters in the box: height 20, ascent 11 and descent 3 put the baseline 14
        // below the top, with 3 pixels free above and below.
        const int baseline = box.top() + (box.height() + restMetrics.ascent() - restMetrics.descent()) / 2;
        painter->save();
        const QFont markFont = systemFont(9, QFont::Normal);
        painter->setFont(markFont);
        painter->setPen(layers::toQColor(colors::tertiaryLabelColor));
        painter->drawText(QPoint(box.left(), baseline - 1), kDownMark);
        const int markWidth = QFontMetrics(markFont).horizontalAdvance(kDownMark);
        painter->setFont(opt.font);
        painter->setPen(restColor);
        // The mark is always drawn in full, and the title is shortened to the width that remains
        // beside it.
        const QString shown = restMetrics.elidedText(rest, Qt::ElideRight, box.width() - markWidth);
        painter->drawText(QPoint(box.left() + markWidth, baseline), shown);
        painter->restore();
    }
};

// Works on the QStandardItemModel that a combo box has by default and that emptyPopup() installs
// too; with another kind of model, or an index without an item, it does nothing.
void setItemEnabled(QComboBox* popup, int index, bool enabled) {
    if (auto* model = qobject_cast<QStandardItemModel*>(popup->model()))
        if (QStandardItem* item = model->item(index)) item->setEnabled(enabled);
}

bool itemEnabled(QComboBox* popup, int index) {
    return popup->model()->flags(popup->model()->index(index, popup->modelColumn())).testFlag(Qt::ItemIsEnabled);
}

// Leaves entries without a title as they are; the others get the small font and dim colour that
// the delegate later reads back.
void styleCompactOutputItem(QComboBox* popup, int index) {
    if (popup->itemText(index).isEmpty()) return;
    popup->setItemData(index, systemFont(11, QFont::Medium), Qt::FontRole);
    popup->setItemData(index, QBrush(layers::toQColor(colors::secondaryLabelColor)), Qt::ForegroundRole);
}

void addCompactOutputHeader(QComboBox* popup, const std::string& title) {
    popup->addItem(QString::fromStdString(title));
    setItemEnabled(popup, popup->count() - 1, false);
}

// Stores the device and the mode on the entry itself, where onCompactOutputPopupChanged finds them
// again; the title plays no part in that.
void addCompactOutputItem(QComboBox* popup, const std::string& title, AudioObjectID deviceID, const std::string& mode,
                          bool selected) {
    popup->addItem(QString::fromStdString(title));
    const int index = popup->count() - 1;
    popup->setItemData(index, static_cast<quint32>(deviceID), kTagRole);
    popup->setItemData(index, QString::fromStdString(mode), kModeRole);
    styleCompactOutputItem(popup, index);
    if (selected) popup->setCurrentIndex(index);
}

// Marks the section's own action as running on `popup` for the action's duration.
class ActionScope {
public:
    // `slot` refers to the controller's own field. The earlier value is kept and put back, so an
    // action that runs inside another one does not clear the outer one's mark.
    ActionScope(QComboBox*& slot, QComboBox* popup) : slot_(slot), previous_(slot) { slot_ = popup; }
    ~ActionScope() { slot_ = previous_; }
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    QComboBox*& slot_;
    QComboBox* previous_;
};

}  // namespace

// Creates the widgets without parents and without any devices: attachToStackView() places them and
// reloadDeviceSections() fills them.
OutputDestinationSectionController::OutputDestinationSectionController(const shell::AppDelegate& app, double width,
                                                                       OutputSectionTarget& target, Localize localize)
    : app_(app), width_(width), target_(target), localize_(std::move(localize)) {
    systemOutputHeader_ = headerLabel(text("MENU_SYSTEM_OUTPUT_DEVICE"));
    systemOutputStack_ = verticalStack();
    systemOutputStack_->setObjectName(QStringLiteral("systemOutputStack"));  // scripted runs choose by section
    forwardSeparator_ = new QFrame;
    forwardSeparator_->setFrameShape(QFrame::HLine);
    forwardSeparator_->setFrameShadow(QFrame::Plain);
    QPalette separatorPalette = forwardSeparator_->palette();
    separatorPalette.setColor(QPalette::WindowText, separatorColor());
    forwardSeparator_->setPalette(separatorPalette);
    forwardHeader_ = headerLabel(text("MENU_OUTPUT_DEVICE"));
    forwardStack_ = verticalStack();
    forwardStack_->setObjectName(QStringLiteral("forwardOutputStack"));  // scripted runs choose by section

    channelPairStack_ = new QWidget;
    auto* row = new QHBoxLayout(channelPairStack_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    channelPairLabel_ = headerLabel(text("MENU_OUTPUT_CHANNEL", "Output CH"));
    channelPairLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    channelPairPopup_ = new QComboBox;
    channelPairPopup_->setMinimumWidth(kMinChannelPopupWidth);
    channelPairPopup_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(channelPairLabel_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(channelPairPopup_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // `activated` reports a choice by the user and not setCurrentIndex(), so refilling the popup
    // does not send a selection back to the target.
    QObject::connect(channelPairPopup_, &QComboBox::activated, &connections_, [this](int index) {
        // Must be in place before the target is called, since a reload from within that call
        // empties this same popup.
        const ActionScope scope(popupInAction_, channelPairPopup_);
        target_.onSelectOutputChannelPair(channelPairPopup_->itemData(index, kTagRole).toUInt());
    });

    for (QWidget* w : std::initializer_list<QWidget*>{systemOutputHeader_, systemOutputStack_, forwardSeparator_,
                                                      forwardHeader_, forwardStack_, channelPairStack_})
        ownViews_.emplace_back(w);
}

// An attached view belongs to its parent widget and is destroyed with it; only those still without
// a parent are deleted here.
OutputDestinationSectionController::~OutputDestinationSectionController() {
    for (auto& view : ownViews_)
        if (view && !view->parent()) delete view.data();
}

std::string OutputDestinationSectionController::text(std::string_view key, std::string_view english) const {
    std::string s = localize_ ? localize_(key) : std::string();
    // A localizer that hands back the key itself counts as having no translation, so
    // "MENU_OUTPUT_CHANNEL" returned unchanged becomes "Output CH". Without an English text the
    // caller gets the key or an empty string.
    if ((s.empty() || s == key) && !english.empty()) return std::string(english);
    return s;
}

void OutputDestinationSectionController::attachToStackView(QBoxLayout* stack) {
    const int w = static_cast<int>(width_);
    stack->addWidget(systemOutputHeader_, 0, Qt::AlignLeft);
    systemOutputStack_->setFixedWidth(w);
    stack->addWidget(systemOutputStack_, 0, Qt::AlignLeft);
    forwardSeparator_->setFixedWidth(w);
    stack->addWidget(forwardSeparator_, 0, Qt::AlignLeft);
    stack->addWidget(forwardHeader_, 0, Qt::AlignLeft);
    forwardStack_->setFixedWidth(w);
    stack->addWidget(forwardStack_, 0, Qt::AlignLeft);
    channelPairStack_->setFixedWidth(w);
    stack->addWidget(channelPairStack_, 0, Qt::AlignLeft);
    // Has to follow the additions above, because applyVisibility() does not show a view that has
    // no parent.
    applyVisibility();
}

void OutputDestinationSectionController::setMinMode(bool minMode) {
    minMode_ = minMode;
    applyVisibility();
}

void OutputDestinationSectionController::applyVisibility() {
    // Before it is attached a view has no parent, and showing it would open a window of its own.
    auto setHidden = [](QWidget* w, bool hidden) {
        // Hiding is allowed at any time, showing only once there is a parent.
        if (hidden || w->parentWidget()) w->setHidden(hidden);
    };
    for (QWidget* w : std::initializer_list<QWidget*>{systemOutputHeader_, systemOutputStack_, forwardSeparator_,
                                                      forwardHeader_, forwardStack_})
        setHidden(w, minMode_);
    // With fewer than two pairs there is nothing to choose. The answer depends on the popup's
    // contents, so this has to run again after each refill.
    setHidden(channelPairStack_, minMode_ || channelPairPopup_->count() < 2);
}

void OutputDestinationSectionController::clearDeviceButtons() {
    // A rebuild may run inside a button's own click: the buttons leave their stacks now and are
    // deleted once the event loop is back.
    for (auto* buttons : {&systemButtons_, &forwardButtons_}) {
        for (QRadioButton* b : *buttons) {
            if (QLayout* layout = b->parentWidget() ? b->parentWidget()->layout() : nullptr) layout->removeWidget(b);
            // The button lives on until the event loop runs, so it is hidden now to keep it from
            // showing beside its replacement.
            b->hide();
            b->deleteLater();
        }
        // Emptied at once, so that later code does not reach buttons waiting for deletion.
        buttons->clear();
    }
}

AudioObjectID OutputDestinationSectionController::currentDefaultOutputDeviceID() const {
    return GetCurrentDefaultOutputDeviceID();
}

QRadioButton* OutputDestinationSectionController::addDeviceButton(QWidget* stack, const OutputDeviceInfo& device,
                                                                  bool on, bool system) {
    auto* button = new QRadioButton(QString::fromStdString(device.name), stack);
    // Each button's mark is set from the device state alone, as the refresh decides.
    button->setAutoExclusive(false);
    button->setChecked(on);
    button->setMaximumWidth(static_cast<int>(width_));
    // syncForwardSelectionIfNeeded reads this number back to learn which device the button stands
    // for.
    button->setProperty("tag", static_cast<quint32>(device.id));
    stack->layout()->addWidget(button);
    button->show();  // a layout shows a child of a visible parent only once the event loop runs
    const AudioObjectID id = device.id;
    // The ID is captured by value because `device` refers to an entry of the caller's list, which
    // is gone by the time of a click. The marks of the other buttons are left to the next refresh.
    QObject::connect(button, &QRadioButton::clicked, &connections_, [this, button, id, system] {
        button->setChecked(true);  // a click on the marked button leaves it marked
        if (system)
            target_.onSelectSystemOutput(id);
        else
            target_.onSelectDevice(id);
    });
    return button;
}

// Clears the popup in place, except during its own action: there its items may still be in use
// further up the call, so the whole model is exchanged and the old one outlives the action. A
// model that is not the popup's child is cleared in either case.
void OutputDestinationSectionController::emptyPopup(QComboBox* popup) {
    QAbstractItemModel* old = popup->model();
    if (popup != popupInAction_ || old->parent() != popup) {
        popup->clear();
        return;
    }
    // Inside the popup's own action: a fresh model now, the old items once the action is over.
    old->setParent(nullptr);
    // setModel() deletes the outgoing model if it is still a child of the popup, which is why it
    // was detached beforehand.
    popup->setModel(new QStandardItemModel(popup));
    old->deleteLater();
}

// Rebuilds both lists and the channel pairs from the current devices and returns the status text
// for the caller to show. The order matters: the forwarding choice decides the channel device, its
// channel count decides the pairs, and the number of pairs decides whether their row is visible.
std::string OutputDestinationSectionController::reloadDeviceSections(
    bool showOtherVirtual, AudioObjectID preferredOutputID, const std::optional<std::string>& preferredOutputName,
    std::uint32_t outputChannelBase) {
    clearDeviceButtons();

    auto systemList = GetOutputDevices(true, showOtherVirtual);
    sortSystemOutputs(systemList);
    const AudioObjectID def = currentDefaultOutputDeviceID();
    // Stays empty if the default device is not in the list, for example because it was filtered
    // out; the default then does not count as virtual either.
    std::optional<std::string> defName;
    for (const auto& d : systemList) {
        systemButtons_.push_back(addDeviceButton(systemOutputStack_, d, d.id == def, true));
        if (!defName && d.id == def) defName = d.name;
    }
    // Compares only the first characters; a name shorter than the prefix simply comes out as
    // unequal.
    const bool virtualDefault = defName && defName->compare(0, kOwnPrefix.size(), kOwnPrefix) == 0;

    const auto forwardList = GetOutputDevices(false, showOtherVirtual);
    const AudioObjectID rtOut = QuorraToneRTOutputDeviceID();
    const AudioObjectID sel = selectForwardDevice(forwardList, preferredOutputID, preferredOutputName, rtOut);
    for (const auto& d : forwardList) forwardButtons_.push_back(addDeviceButton(forwardStack_, d, d.id == sel, false));

    // With no forwarding device chosen, the channels come from the real-time output device; if
    // that is 0 too, the channel count is 0.
    const AudioObjectID channelDevice = sel != 0 ? sel : rtOut;
    const std::uint32_t channels = channelDevice != 0 ? GetOutputChannels(channelDevice) : 0;
    emptyPopup(channelPairPopup_);
    for (const auto& item : channelPairItems(channels))
        channelPairPopup_->addItem(QString::fromStdString(item.title), static_cast<quint32>(item.tag));
    // findData() gives -1 when no entry carries the tag, which leaves the popup without a
    // selection.
    if (const auto tag = selectedChannelPairTag(channels, outputChannelBase))
        channelPairPopup_->setCurrentIndex(channelPairPopup_->findData(static_cast<quint32>(*tag), kTagRole));

    // The name is read only now: the ID query above refreshed the snapshot it points into.
    const std::string rtOutName = virtualDefault ? QuorraToneRTOutputDeviceName() : "";
    applyVisibility();
    return outputStatusText(virtualDefault, forwardList, sel, rtOutName, defName);
}

// Moves the marks on the existing forwarding buttons without rebuilding them. It does nothing
// unless the virtual device is the default; otherwise the preferred name is tried first, and the
// device in use decides only if the name gives no answer.
void OutputDestinationSectionController::syncForwardSelectionIfNeeded(
    const std::optional<std::string>& preferredOutputName, bool isQuorraToneDefault) {
    if (!isQuorraToneDefault) return;
    std::vector<ForwardButton> buttons;
    for (QRadioButton* b : forwardButtons_) buttons.push_back({b->text().toStdString(), b->property("tag").toUInt()});
    auto marks = forwardMarksForName(buttons, preferredOutputName);
    if (!marks) {
        // The ID is asked for before the name, as in the reload, because that query refreshes the
        // snapshot the name is read from.
        AudioObjectID target = QuorraToneRTOutputDeviceID();
        const std::string rtOutName = QuorraToneRTOutputDeviceName();
        if (target == 0) {
            const AudioForwarder* forwarder = GetAudioForwarder();
            // Without a real-time output device, the device of a running forwarder stands in, and
            // failing that the system default.
            target = forwarder && forwarder->running() ? forwarder->outputDevice() : GetCurrentDefaultOutputDeviceID();
        }
        marks = forwardMarksForTarget(buttons, target, rtOutName);
    }
    // The marks are matched by position, so they must keep the order in which `buttons` was
    // filled. setChecked() does not emit `clicked`, so nothing is sent to the target.
    for (std::size_t i = 0; i < forwardButtons_.size(); ++i)
        if (forwardButtons_[i]->isChecked() != (*marks)[i]) forwardButtons_[i]->setChecked((*marks)[i]);
}

void OutputDestinationSectionController::updateCompactOutputPopup(QComboBox* popup, const std::string& displayTitle) {
    if (!popup) return;
    // The popup belongs to the caller and comes back on every refresh; the check installs the
    // delegate once instead of adding a new one each time.
    if (!dynamic_cast<CompactItemDelegate*>(popup->itemDelegate()))
        popup->setItemDelegate(new CompactItemDelegate(popup));

    CompactInputs in;
    in.defaultOutput = GetCurrentDefaultOutputDeviceID();
    in.virtualOutput = FindRTVirtualOutputID();
    in.rtOut = QuorraToneRTOutputDeviceID();
    in.forward = GetOutputDevices(false, app_.showOtherVirtual);
    in.direct = GetOutputDevices(true, app_.showOtherVirtual);
    in.selectedID = app_.selectedID;
    in.selectedName = app_.selectedName;
    in.displayTitle = displayTitle;
    // Everything is gathered before this call, so the choice of entries and of the selected one
    // rests on a single set of inputs, and the loop below merely carries it out.
    const CompactMenu menu = compactOutputMenu(in);

    emptyPopup(popup);
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const CompactItem& item = menu.items[i];
        // `menu.selected` may be empty, and an empty one equals no index.
        const bool selected = menu.selected == i;
        switch (item.kind) {
            case CompactItem::Kind::Header: addCompactOutputHeader(popup, item.title); break;
            case CompactItem::Kind::Separator: popup->insertSeparator(popup->count()); break;
            case CompactItem::Kind::Device: addCompactOutputItem(popup, item.title, item.tag, item.mode, selected); break;
            case CompactItem::Kind::Status:
                popup->addItem(QString::fromStdString(item.title));
                setItemEnabled(popup, popup->count() - 1, false);
                styleCompactOutputItem(popup, popup->count() - 1);
                if (selected) popup->setCurrentIndex(popup->count() - 1);
                break;
        }
    }
    // A combo box selects its first entry by itself when it is filled from empty, so having no
    // selection must be set explicitly.
    if (!menu.selected) popup->setCurrentIndex(-1);
}

void OutputDestinationSectionController::onCompactOutputPopupChanged(QComboBox* popup) {
    if (!popup) return;
    const int index = popup->currentIndex();
    if (index < 0 || !itemEnabled(popup, index)) return;  // headers and the status item
    const QVariant modeData = popup->itemData(index, kModeRole);
    // An entry without a stored mode yields an empty string, which matches neither branch below
    // and so changes nothing.
    const std::string mode = modeData.typeId() == QMetaType::QString ? modeData.toString().toStdString() : "";
    const AudioObjectID id = popup->itemData(index, kTagRole).toUInt();
    // Mode and ID were copied out above because a call to the target may refill the popup and
    // replace the entry they came from.
    const ActionScope scope(popupInAction_, popup);
    if (mode == kModeQuorraTone) {
        target_.onSelectDevice(id);
        // Forwarding only plays when the virtual device is the system default as well.
        const AudioObjectID v = FindRTVirtualOutputID();
        // Looked up after the device was chosen, so the check sees the state that choice left
        // behind. If the virtual device is missing (0) or is already the default, the system
        // output is left alone.
        if (v != 0 && v != GetCurrentDefaultOutputDeviceID()) target_.onSelectSystemOutput(v);
    } else if (mode == kModeDirect) {
        // Direct output goes past the virtual device: the chosen device itself becomes the system
        // output, and the forwarding choice is not touched.
        target_.onSelectSystemOutput(id);
    }
}

std::unique_ptr<OutputSection> makeOutputDestinationSection(const shell::AppDelegate& app, int width,
                                                            OutputSectionTarget& target, Localize localize) {
    return std::make_unique<OutputDestinationSectionController>(app, width, target, std::move(localize));
}

}  // namespace panel::output
