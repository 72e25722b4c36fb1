// The output section's widgets against the real plug-in on the simulated machine: what the
// radio buttons, the channel pairs and the compact popup show, which actions a person's choice
// sends, that a rebuild from inside a control's own action leaves that control alive until the
// event loop is back, and screenshots of the section in English and Japanese.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include "app/panel/output/OutputDestinationSection.h"
#include "tests/shell/support/ShellSim.h"
#include "tests/support/QtApplication.h"
#include "tools/gallery/Screenshot.h"

namespace panel::output {
namespace {

QApplication& application() { return testsupport::qtApplication(); }

std::vector<std::string> titles(const std::vector<QRadioButton*>& buttons) {
    std::vector<std::string> out;
    for (const QRadioButton* b : buttons) out.push_back(b->text().toStdString());
    return out;
}
std::vector<std::string> checkedTitles(const std::vector<QRadioButton*>& buttons) {
    std::vector<std::string> out;
    for (const QRadioButton* b : buttons)
        if (b->isChecked()) out.push_back(b->text().toStdString());
    return out;
}
std::vector<std::string> items(const QComboBox& popup) {
    std::vector<std::string> out;
    for (int i = 0; i < popup.count(); ++i) out.push_back(popup.itemText(i).toStdString());
    return out;
}
bool enabledAt(const QComboBox& popup, int i) {
    return popup.model()->flags(popup.model()->index(i, 0)).testFlag(Qt::ItemIsEnabled);
}
void flushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class OutputSectionTest : public shelltest::ShellSimTest, public OutputSectionTarget {
protected:
    void SetUp() override {
        application();
        ShellSimTest::SetUp();
        bootPlugin();
        if (HasFatalFailure()) return;
        launch();
        run(9.0);  // past the start-up lock
        speakers_ = device("speakers");
        usb_ = device("usb");
        ASSERT_TRUE(waitUntil([this] { return QuorraToneRTOutputDeviceID() == speakers_; }));
        section_ = makeSection(host_, [this](std::string_view key) { return app().localized(key); });
    }
    void TearDown() override {
        section_.reset();
        jaSection_.reset();
        host_.reset();
        jaHost_.reset();
        flushDeferredDeletes();
        ShellSimTest::TearDown();
    }

    std::unique_ptr<OutputDestinationSectionController> makeSection(std::unique_ptr<QWidget>& host, Localize localize) {
        host = std::make_unique<QWidget>();
        auto* stack = new QVBoxLayout(host.get());
        stack->setContentsMargins(16, 12, 16, 12);
        stack->setSpacing(8);
        auto section = std::make_unique<OutputDestinationSectionController>(app(), 288, *this, std::move(localize));
        section->attachToStackView(stack);
        host->show();
        return section;
    }
    shell::AppDelegate& app() { return *delegate_; }
    std::string reload(OutputDestinationSectionController& s, AudioObjectID preferredID,
                       std::optional<std::string> preferredName = std::nullopt, std::uint32_t base = 0) {
        return s.reloadDeviceSections(false, preferredID, preferredName, base);
    }
    QRadioButton* button(const std::vector<QRadioButton*>& buttons, const std::string& title) {
        for (QRadioButton* b : buttons)
            if (b->text().toStdString() == title) return b;
        ADD_FAILURE() << "no button " << title;
        return nullptr;
    }
    int itemIndex(const QComboBox& popup, const std::string& title) {
        const int i = popup.findText(QString::fromStdString(title));
        EXPECT_GE(i, 0) << "no item " << title;
        return i;
    }
    // A person's choice in the compact popup, as the panel controller passes it on.
    void choose(QComboBox& popup, int index) {
        popup.setCurrentIndex(index);
        section_->onCompactOutputPopupChanged(&popup);
    }

    // --- OutputSectionTarget: notes each action, then runs the test's reaction (a rebuild) ---
    void onSelectSystemOutput(AudioObjectID device) override { note("system " + std::to_string(device)); }
    void onSelectDevice(AudioObjectID device) override { note("device " + std::to_string(device)); }
    void onSelectOutputChannelPair(std::uint32_t base) override { note("channels " + std::to_string(base)); }
    void note(const std::string& action) {
        actions_.push_back(action);
        if (reaction_) reaction_();
    }
    std::string sys(AudioObjectID id) const { return "system " + std::to_string(id); }
    std::string dev(AudioObjectID id) const { return "device " + std::to_string(id); }

    AudioObjectID speakers_ = 0, usb_ = 0;
    std::unique_ptr<QWidget> host_, jaHost_;
    std::unique_ptr<OutputDestinationSectionController> section_, jaSection_;
    std::vector<std::string> actions_;
    std::function<void()> reaction_;
};

TEST_F(OutputSectionTest, ARadioButtonClickSendsItsDeviceAndTheRebuildInsideTheClickDeletesTheSenderLater) {
    if (HasFatalFailure()) return;
    auto& s = *section_;
    EXPECT_EQ(reload(s, 0), "Built-in Speakers（QuorraTone）");
    // The own devices first; the forward list in the hardware's order without them.
    EXPECT_EQ(titles(s.systemOutputButtons()),
              (std::vector<std::string>{"QuorraToneRT", "QuorraTone Loopback", "Built-in Speakers",
                                        "USB Audio Interface"}));
    EXPECT_EQ(checkedTitles(s.systemOutputButtons()), std::vector<std::string>{"QuorraToneRT"});
    EXPECT_EQ(titles(s.forwardButtons()), (std::vector<std::string>{"Built-in Speakers", "USB Audio Interface"}));
    EXPECT_EQ(checkedTitles(s.forwardButtons()), std::vector<std::string>{"Built-in Speakers"});

    // The panel's reaction: route the choice, then rebuild (its updateUI) from inside the click.
    QPointer<QRadioButton> sender = button(s.forwardButtons(), "USB Audio Interface");
    ASSERT_TRUE(sender);
    bool senderAliveInside = false;
    reaction_ = [&] {
        app().onSelectID(usb_);
        reload(s, app().selectedID, app().selectedName);
        senderAliveInside = !sender.isNull();
    };
    QTest::mouseClick(sender.data(), Qt::LeftButton);
    EXPECT_EQ(actions_, std::vector<std::string>{dev(usb_)});
    EXPECT_TRUE(senderAliveInside);
    ASSERT_FALSE(sender.isNull()) << "deleted inside its own click";
    EXPECT_TRUE(sender->isHidden());
    EXPECT_EQ(std::count(s.forwardButtons().begin(), s.forwardButtons().end(), sender.data()), 0);
    flushDeferredDeletes();
    EXPECT_TRUE(sender.isNull());
    EXPECT_EQ(checkedTitles(s.forwardButtons()), std::vector<std::string>{"USB Audio Interface"});
    EXPECT_TRUE(waitUntil([this] {
        QuorraToneRTUpdateStatsSnapshot();
        return QuorraToneRTOutputDeviceID() == usb_;
    }));

    // A system output: the default output changes and the road becomes direct.
    actions_.clear();
    reaction_ = [&] {
        app().onSelectDefaultDeviceID(speakers_);
        EXPECT_EQ(reload(s, app().selectedID, app().selectedName), "Built-in Speakers（Direct）");
    };
    QTest::mouseClick(button(s.systemOutputButtons(), "Built-in Speakers"), Qt::LeftButton);
    EXPECT_EQ(actions_, std::vector<std::string>{sys(speakers_)});
    EXPECT_EQ(checkedTitles(s.systemOutputButtons()), std::vector<std::string>{"Built-in Speakers"});

    // A click on the marked button keeps it marked and still sends its action.
    actions_.clear();
    reaction_ = nullptr;
    QRadioButton* marked = button(s.systemOutputButtons(), "Built-in Speakers");
    QTest::mouseClick(marked, Qt::LeftButton);
    EXPECT_TRUE(marked->isChecked());
    EXPECT_EQ(actions_, std::vector<std::string>{sys(speakers_)});
}

TEST_F(OutputSectionTest, ChannelPairsFollowTheForwardDeviceAndTheRowHidesWithOnePairOrInMinimumMode) {
    if (HasFatalFailure()) return;
    auto& s = *section_;
    QComboBox& pairs = *s.channelPairPopup();
    // The plug-in's output (2 channels) when nothing is preferred: one pair, so no row.
    reload(s, 0, std::nullopt, 7);
    EXPECT_EQ(items(pairs), std::vector<std::string>{"CH 1-2"});
    EXPECT_TRUE(s.channelPairStack()->isHidden());

    // The 4-channel interface with a stored base of 7: its last pair.
    EXPECT_EQ(reload(s, usb_, std::nullopt, 7), "USB Audio Interface（QuorraTone）");
    EXPECT_EQ(items(pairs), (std::vector<std::string>{"CH 1-2", "CH 3-4"}));
    EXPECT_EQ(pairs.currentText().toStdString(), "CH 3-4");
    EXPECT_EQ(pairs.currentData(kTagRole).toUInt(), 2u);
    EXPECT_FALSE(s.channelPairStack()->isHidden());

    // The preferred device unplugged (unknown ID): the one with its name is marked.
    reload(s, 424242, "USB Audio Interface", 0);
    EXPECT_EQ(checkedTitles(s.forwardButtons()), std::vector<std::string>{"USB Audio Interface"});
    EXPECT_EQ(pairs.currentText().toStdString(), "CH 1-2");

    // The person picks a pair; the rebuild inside the action keeps the old items until later.
    QPointer<QAbstractItemModel> oldItems = pairs.model();
    reaction_ = [&] { reload(s, usb_, std::nullopt, 2); };
    emit pairs.activated(1);
    EXPECT_EQ(actions_, std::vector<std::string>{"channels 2"});
    EXPECT_FALSE(oldItems.isNull()) << "the popup's items went inside its own action";
    EXPECT_EQ(items(pairs), (std::vector<std::string>{"CH 1-2", "CH 3-4"}));
    EXPECT_EQ(pairs.currentText().toStdString(), "CH 3-4");
    flushDeferredDeletes();
    EXPECT_TRUE(oldItems.isNull());

    s.setMinMode(true);
    for (QWidget* w : {static_cast<QWidget*>(s.systemOutputHeader()), s.systemOutputStack(),
                       static_cast<QWidget*>(s.forwardSeparator()), static_cast<QWidget*>(s.forwardHeader()),
                       s.forwardStack(), s.channelPairStack()})
        EXPECT_TRUE(w->isHidden());
    s.setMinMode(false);
    EXPECT_FALSE(s.forwardStack()->isHidden());
    EXPECT_FALSE(s.channelPairStack()->isHidden());

    // Direct road with the default device listed.
    setDefaultOutput(usb_);
    EXPECT_EQ(reload(s, usb_), "USB Audio Interface（Direct）");

    // A section used before it is attached opens no window of its own, and shows once attached.
    OutputDestinationSectionController loose(app(), 288, *this, nullptr);
    loose.setMinMode(true);
    reload(loose, usb_);
    loose.setMinMode(false);
    for (QWidget* w : {static_cast<QWidget*>(loose.systemOutputHeader()), loose.systemOutputStack(),
                       loose.forwardStack(), loose.channelPairStack()})
        EXPECT_FALSE(w->isVisible());
    QWidget host;
    auto* stack = new QVBoxLayout(&host);
    loose.attachToStackView(stack);
    host.show();
    EXPECT_TRUE(loose.forwardStack()->isVisible());
    EXPECT_TRUE(loose.channelPairStack()->isVisible());
    EXPECT_EQ(loose.channelPairLabel()->text().toStdString(), "Output CH");  // the fallback without texts
}

TEST_F(OutputSectionTest, ForwardMarksFollowThePreferredNameElseThePlugInsOutputOnlyOnTheVirtualRoad) {
    if (HasFatalFailure()) return;
    auto& s = *section_;
    reload(s, usb_);  // marked, though the plug-in still plays on the speakers
    s.syncForwardSelectionIfNeeded(std::nullopt, false);
    EXPECT_EQ(checkedTitles(s.forwardButtons()), std::vector<std::string>{"USB Audio Interface"});
    s.syncForwardSelectionIfNeeded(std::string("Gone"), true);
    EXPECT_EQ(checkedTitles(s.forwardButtons()), std::vector<std::string>{"Built-in Speakers"});
    s.syncForwardSelectionIfNeeded(std::string("USB Audio Interface"), true);
    EXPECT_EQ(checkedTitles(s.forwardButtons()), std::vector<std::string>{"USB Audio Interface"});
}

TEST_F(OutputSectionTest, TheCompactPopupOffersBothRoadsAndSendsWhatTheChosenRoadNeeds) {
    if (HasFatalFailure()) return;
    const AudioObjectID rt = FindRTVirtualOutputID();
    ASSERT_NE(rt, 0u);
    QComboBox popup;
    const std::string status = reload(*section_, 0);
    section_->updateCompactOutputPopup(&popup, status);
    EXPECT_EQ(items(popup), (std::vector<std::string>{"QuorraTone", "▼ Built-in Speakers（QuorraTone）",
                                                      "▼ USB Audio Interface（QuorraTone）", "", "Direct",
                                                      "▼ Built-in Speakers（Direct）", "▼ USB Audio Interface（Direct）"}));
    EXPECT_FALSE(enabledAt(popup, 0));
    EXPECT_FALSE(enabledAt(popup, 4));
    EXPECT_TRUE(enabledAt(popup, 1));
    EXPECT_EQ(popup.currentText().toStdString(), "▼ Built-in Speakers（QuorraTone）");
    EXPECT_EQ(popup.itemData(2, kTagRole).toUInt(), usb_);
    EXPECT_EQ(popup.itemData(2, kModeRole).toString().toStdString(), "qtrt");
    EXPECT_EQ(popup.itemData(6, kModeRole).toString().toStdString(), "direct");
    popup.setFixedWidth(288);
    popup.show();
    popup.showPopup();
    EXPECT_TRUE(gallery::saveScreenshot(*popup.view(), std::filesystem::path(QUORRA_SCREENSHOT_DIR) /
                                                           "output_compact_popup_list.png"));
    popup.hidePopup();

    choose(popup, 0);  // a header
    EXPECT_TRUE(actions_.empty());

    // The virtual device is the default: a QuorraTone item only picks the forward device.
    choose(popup, itemIndex(popup, "▼ USB Audio Interface（QuorraTone）"));
    EXPECT_EQ(actions_, std::vector<std::string>{dev(usb_)});

    // Another default: the QuorraTone item also makes the virtual device the default.
    setDefaultOutput(speakers_);
    section_->updateCompactOutputPopup(&popup, reload(*section_, 0));
    EXPECT_EQ(popup.currentText().toStdString(), "▼ Built-in Speakers（Direct）");
    actions_.clear();
    choose(popup, itemIndex(popup, "▼ USB Audio Interface（QuorraTone）"));
    EXPECT_EQ(actions_, (std::vector<std::string>{dev(usb_), sys(rt)}));

    actions_.clear();
    choose(popup, itemIndex(popup, "▼ USB Audio Interface（Direct）"));
    EXPECT_EQ(actions_, std::vector<std::string>{sys(usb_)});

    // The panel refills the popup from inside its action: the old items go later.
    actions_.clear();
    QPointer<QAbstractItemModel> oldItems = popup.model();
    reaction_ = [&] { section_->updateCompactOutputPopup(&popup, "-（Direct）"); };
    choose(popup, itemIndex(popup, "▼ Built-in Speakers（Direct）"));
    EXPECT_EQ(actions_, std::vector<std::string>{sys(speakers_)});
    EXPECT_FALSE(oldItems.isNull()) << "the popup's items went inside its own action";
    EXPECT_EQ(popup.count(), 7);
    flushDeferredDeletes();
    EXPECT_TRUE(oldItems.isNull());

    // The virtual device the default again: the QuorraTone section marks the plug-in's output.
    setDefaultOutput(rt);
    section_->updateCompactOutputPopup(&popup, "Built-in Speakers（QuorraTone）");
    EXPECT_EQ(popup.currentText().toStdString(), "▼ Built-in Speakers（QuorraTone）");

    // A default that neither section offers (another own device): the status text comes first,
    // disabled, and choosing it does nothing.
    setDefaultOutput(device("loopback"));
    section_->updateCompactOutputPopup(&popup, "-（Direct）");
    EXPECT_EQ(popup.currentIndex(), 0);
    EXPECT_EQ(popup.currentText().toStdString(), "-（Direct）");
    EXPECT_FALSE(enabledAt(popup, 0));
    EXPECT_EQ(popup.count(), 8);
    actions_.clear();
    reaction_ = nullptr;
    choose(popup, 0);
    EXPECT_TRUE(actions_.empty());
}

TEST_F(OutputSectionTest, ScreenshotsInEnglishAndJapaneseFitThePanelWidth) {
    if (HasFatalFailure()) return;
    shell::Localizer japanese(defaults_, bundle_.string(), "ja");
    jaSection_ = makeSection(jaHost_, [&japanese](std::string_view key) { return japanese.localized(key); });
    for (auto* pair : {&section_, &jaSection_}) {
        OutputDestinationSectionController& s = **pair;
        reload(s, usb_, std::nullopt, 2);
        EXPECT_FALSE(s.channelPairStack()->isHidden());
        // Every text fits the section's width.
        for (QWidget* w : {static_cast<QWidget*>(s.systemOutputHeader()), static_cast<QWidget*>(s.forwardHeader())})
            EXPECT_LE(w->sizeHint().width(), 288);
        const int labelRoom = 288 - 8 - s.channelPairPopup()->minimumWidth();
        EXPECT_LE(s.channelPairLabel()->sizeHint().width(), labelRoom);
        for (const auto* buttons : {&s.systemOutputButtons(), &s.forwardButtons()})
            for (const QRadioButton* b : *buttons) EXPECT_LE(b->sizeHint().width(), 288) << b->text().toStdString();
    }
    EXPECT_EQ(jaSection_->forwardHeader()->text().toStdString(), "出力デバイス");
    EXPECT_TRUE(QFontMetrics(jaSection_->forwardHeader()->font()).inFont(QChar(0x51FA))) << "no Japanese font";
    const std::filesystem::path dir(QUORRA_SCREENSHOT_DIR);
    EXPECT_TRUE(gallery::saveScreenshot(*host_, dir / "output_section_en.png"));
    EXPECT_TRUE(gallery::saveScreenshot(*jaHost_, dir / "output_section_ja.png"));
}

}  // namespace
}  // namespace panel::output
