// The General Settings section's rows: what each control shows from its source, which actions
// only a user's choice sends and where they go, opening and closing, the minimum mode, and a
// picture of the open section in English and Japanese.

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "tests/panel/general/support/GeneralFixture.h"
#include "tools/gallery/Screenshot.h"

namespace generaltest {
namespace {

// No request ever leaves: the rows' tests never check for updates.
class NoNetwork final : public platform::app::UrlLoader {
public:
    // The completion is dropped, so a check started through this loader would never finish. The
    // address is kept, which lets a test assert that none was asked for.
    void load(platform::app::UrlRequest request, std::function<void(platform::app::UrlResponse)>) override {
        urls.push_back(request.url);
    }
    std::vector<std::string> urls;
};

// A user's key press on a closed popup: it moves the selection and sends `activated`.
void pressDown(QWidget* w) {
    // sendEvent delivers the key before it returns, so the expectations can follow directly.
    // Moving the selection with setCurrentIndex instead would not emit `activated`, and the tests
    // use that difference to tell a user from code.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

class GeneralSectionTest : public GeneralFixture {
protected:
    // The section in a window of the panel's width, as the panel holds it.
    panel::GeneralSettingsController& build() {
        auto& c = makeController(network_);
        host_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(c.toggleButton());
        layout->addWidget(c.stackView());
        layout->addStretch(1);
        host_->setFixedWidth(288);
        // isVisible() is true only inside a shown window, so the visibility tests depend on this.
        host_->show();
        return c;
    }
    void TearDown() override {
        // controller_ belongs to the base class. Left to the destructors it would outlive network_
        // and host_, which are members here, so it is let go first, then the window that holds its
        // widgets.
        controller_.reset();
        host_.reset();
        GeneralFixture::TearDown();
    }
    std::string selected(QComboBox* popup) const { return popup->currentText().toStdString(); }

    NoNetwork network_;
    std::unique_ptr<QWidget> host_;
};

TEST_F(GeneralSectionTest, PopupsShowTheirSourcesAndOutOfRangeValuesAsTheDefaults) {
    struct Case {
        std::int64_t fps, style;
        // Empty means that the key is removed. Without that the second case would still see the
        // 0.5 stored by the first and show 50, not 100.
        std::optional<double> opacity;
        const char* fpsShown;
        int styleIndex, sliderValue;
    };
    // Style 7 comes down to 3 and -4 goes up to 0. A rate that is not offered falls back to 24,
    // and opacity 0.5 becomes 0.5 × 100 = 50 on the slider.
    const Case cases[] = {
        {48, 2, 0.5, "48 FPS", 2, 50},
        {30, 7, std::nullopt, "24 FPS", 3, 100},  // not a rate the popup offers; style clamped
        {0, -4, 0.0, "24 FPS", 0, 5},            // opacity shown at its floor
        {60, 1, 1.0, "60 FPS", 1, 100},
    };
    auto& c = build();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fps);
        defaults_.setInteger("QuorraTone_UIRefreshFPS", k.fps);
        defaults_.setInteger("QuorraTone_UIBackgroundStyle", k.style);
        if (k.opacity) defaults_.setFloat("QuorraTone_UIBackgroundOpacity", static_cast<float>(*k.opacity));
        else defaults_.remove("QuorraTone_UIBackgroundOpacity");
        // The controls were filled before these values were stored, so this call has to read them
        // again and overwrite what the previous case left.
        c.updateUI();
        EXPECT_EQ(selected(c.uiFpsPopup()), k.fpsShown);
        EXPECT_EQ(c.bgStylePopup()->currentIndex(), k.styleIndex);
        EXPECT_EQ(c.bgOpacitySlider()->value(), k.sliderValue);
    }
    // Loading sends nothing anywhere.
    EXPECT_TRUE(target_.calls.empty());
    EXPECT_EQ(layoutRefreshes_, 0);
}

TEST_F(GeneralSectionTest, PowerSavingShowsNeverWhileThePlugInIsUnavailable) {
    // With a timeout of 300 stored, "Never" below cannot come from a missing setting.
    defaults_.setInteger("QuorraTone_RTPowerSavingTimeout", 300);
    auto& c = build();
    EXPECT_EQ(selected(c.powerSavingPopup()), "Never");
    EXPECT_EQ(c.powerSavingPopup()->count(), 5);
}

TEST_F(GeneralSectionTest, OnlyAUsersChoiceSendsTheRefreshRateAndPowerSaving) {
    auto& c = build();
    c.uiFpsPopup()->setCurrentIndex(0);  // from code: no action
    c.powerSavingPopup()->setCurrentIndex(0);
    c.updateUI();
    EXPECT_TRUE(target_.calls.empty());

    pressDown(c.uiFpsPopup());  // 24 → 48
    // Selecting the second entry from code sends nothing; only the key press that moves on from it
    // does. The list below therefore holds 60 and no 30.
    c.powerSavingPopup()->setCurrentIndex(1);
    pressDown(c.powerSavingPopup());  // 30 s → 1 min
    EXPECT_EQ(target_.calls, (std::vector<std::string>{"fps 48", "powerSaving 60"}));
}

TEST_F(GeneralSectionTest, TheExecuteButtonsReachThePanelController) {
    auto& c = build();
    c.resetButton()->click();
    c.uninstallDriverButton()->click();
    c.fullUninstallButton()->click();
    EXPECT_EQ(target_.calls, (std::vector<std::string>{"reset", "uninstallDriver", "fullUninstall"}));
    EXPECT_EQ(c.resetButton()->text().toStdString(), "Run");
    EXPECT_TRUE(network_.urls.empty());
}

TEST_F(GeneralSectionTest, TheSwitchesShowTheDelegateAndTheirClicksGoToIt) {
    // These are set before build(), and the test does not call updateUI(), so the switches must
    // take their states while the section is made.
    delegate_->isAlwaysOnTop = true;
    delegate_->showOtherVirtual = true;
    login_.registered = true;
    auto& c = build();
    EXPECT_TRUE(c.alwaysOnTopToggle()->isChecked());
    // Despite its name, this switch is checked when showOtherVirtual is true.
    EXPECT_TRUE(c.hideVirtualToggle()->isChecked());
    EXPECT_TRUE(c.loginToggle()->isChecked());

    c.alwaysOnTopToggle()->click();
    EXPECT_FALSE(delegate_->isAlwaysOnTop);
    EXPECT_FALSE(defaults_.boolean("QuorraTone_AlwaysOnTop"));
    EXPECT_FALSE(c.alwaysOnTopToggle()->isChecked());
    // The state was false after the click, so this call makes it true, and the switch has to
    // follow although nobody clicked it.
    c.toggleAlwaysOnTop(std::nullopt);  // not from the switch: the negation
    EXPECT_TRUE(delegate_->isAlwaysOnTop);
    EXPECT_TRUE(c.alwaysOnTopToggle()->isChecked());

    c.hideVirtualToggle()->click();
    EXPECT_EQ(login_.virtualToggles, 1);

    c.loginToggle()->click();
    EXPECT_EQ(login_.asked, std::vector<bool>{false});
    EXPECT_FALSE(c.loginToggle()->isChecked());
    // A refused registration leaves the switch showing what the system has.
    login_.refuse = true;
    c.loginToggle()->click();
    // The click has already turned the button on by the time its handler runs, so the controller
    // must set it back after the refusal. `asked` gains a true, yet the switch reads off.
    EXPECT_EQ(login_.asked, (std::vector<bool>{false, true}));
    EXPECT_FALSE(c.loginToggle()->isChecked());
}

TEST_F(GeneralSectionTest, OpeningAndClosingIsStoredAndTheMinimumModeHidesTheSection) {
    auto& c = build();
    EXPECT_FALSE(c.isExpanded());
    EXPECT_FALSE(c.stackView()->isVisible());
    static_cast<QPushButton*>(c.toggleButton())->click();
    EXPECT_TRUE(c.isExpanded());
    EXPECT_TRUE(c.stackView()->isVisible());
    EXPECT_TRUE(defaults_.boolean("QuorraTone_UI_GeneralExpanded"));
    EXPECT_EQ(layoutRefreshes_, 1);

    c.setSectionVisible(false);
    EXPECT_FALSE(c.toggleButton()->isVisible());
    EXPECT_FALSE(c.stackView()->isVisible());
    c.setSectionVisible(true);
    EXPECT_TRUE(c.toggleButton()->isVisible());
    EXPECT_TRUE(c.stackView()->isVisible());

    c.setExpertModeEnabled(true);
    EXPECT_TRUE(c.expertModeUnlocked());
    EXPECT_EQ(layoutRefreshes_, 2);

    // The state survives the rebuild; a closed section stays hidden in the normal mode.
    auto& rebuilt = build();
    // build() has replaced the controller, so `c` is no longer valid here. The open state comes
    // from the stored key.
    EXPECT_TRUE(rebuilt.isExpanded());
    EXPECT_TRUE(rebuilt.stackView()->isVisible());
    static_cast<QPushButton*>(rebuilt.toggleButton())->click();
    rebuilt.setSectionVisible(true);
    EXPECT_FALSE(rebuilt.stackView()->isVisible());
    EXPECT_FALSE(defaults_.boolean("QuorraTone_UI_GeneralExpanded"));
}

TEST_F(GeneralSectionTest, BackgroundChoicesAreStoredAndAppliedAtOnce) {
    auto& c = build();
    pressDown(c.bgStylePopup());
    EXPECT_EQ(defaults_.integer("QuorraTone_UIBackgroundStyle"), 1);
    EXPECT_EQ(layoutRefreshes_, 1);
    c.bgOpacitySlider()->setFocus();
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(c.bgOpacitySlider(), &left);
    // The opacity key is absent, so the slider starts at 100; one step left gives 99, stored as 99
    // / 100 = 0.99.
    EXPECT_FLOAT_EQ(defaults_.single("QuorraTone_UIBackgroundOpacity"), 0.99f);
    EXPECT_EQ(layoutRefreshes_, 2);
    c.bgOpacitySlider()->setValue(40);  // from code: nothing stored
    EXPECT_FLOAT_EQ(defaults_.single("QuorraTone_UIBackgroundOpacity"), 0.99f);
}

TEST_F(GeneralSectionTest, TheFactoryBuildsTheSectionForThePanel) {
    const auto factory = panel::makeGeneralSectionFactory(*delegate_, {network_, opener_});
    const auto section = factory(288, target_, [this] { ++layoutRefreshes_; });
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->toggleButton()->width(), 288);
    ASSERT_NE(section->uiFpsPopup(), nullptr);
    section->setExpertModeEnabled(false);
    // Even switching expert mode to false asks for a refresh, which shows that the callback given
    // to the factory was kept and is called.
    EXPECT_EQ(layoutRefreshes_, 1);
}

// Every label fits its two lines and every control its box, in both languages; the pictures
// are for a person to look at.
TEST_F(GeneralSectionTest, TheOpenSectionFitsThePanelInEnglishAndJapanese) {
    defaults_.setBool("QuorraTone_UI_GeneralExpanded", true);
    delegate_->isAlwaysOnTop = true;  // one switch on, for the picture
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        chooseLanguage(language);
        auto& c = build();
        host_->adjustSize();
        QCoreApplication::processEvents();
        EXPECT_LE(c.stackView()->width(), 288);
        // QRect::bottom() is the last row of pixels inside, top + height - 1. In a window 400 high
        // the stack may end at 399.
        EXPECT_LE(c.stackView()->geometry().bottom(), host_->height() - 1);  // the whole section shows
        // Only direct children are checked, as their geometry is relative to the stack. In a stack
        // 300 high, a row may reach down to 290.
        for (QWidget* row : c.stackView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            EXPECT_LE(row->geometry().bottom(), c.stackView()->height() - 10) << "a row in the bottom inset";
        for (QLabel* label : c.stackView()->findChildren<QLabel*>()) {
            const QFontMetrics m(label->font());
            // The text is wrapped at the label's real width in a box 1000 high, so the result is
            // the height it needs, not the height it has.
            const QRect needed = m.boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
            EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
            EXPECT_LE(needed.height(), 2 * m.lineSpacing() + 2) << "more than two lines: " << label->text().toStdString();
        }
        // Each entry is measured, not just the selected one, with 28 pixels added: a text 60 wide
        // needs a popup at least 88 wide.
        for (QComboBox* popup : c.stackView()->findChildren<QComboBox*>())
            for (int i = 0; i < popup->count(); ++i)
                EXPECT_LE(QFontMetrics(popup->font()).horizontalAdvance(popup->itemText(i)) + 28, popup->width())
                    << popup->itemText(i).toStdString();
        for (QPushButton* button : c.stackView()->findChildren<QPushButton*>())
            EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 12, button->width())
                << button->text().toStdString();
        EXPECT_TRUE(gallery::saveScreenshot(*host_, std::filesystem::path(QUORRA_SCREENSHOT_DIR) /
                                                        (std::string("general-settings-") + language + ".png")));
    }
}

}  // namespace
}  // namespace generaltest
