/*
 * Makes panel views in fixed states and turns a list of entries into one PNG each and a sheet that
 * shows them together. The small builders return a view already set up, and the entries wrap them
 * in lambdas, so no widget exists until writeGallery calls them. writeGallery makes the widgets
 * under a manual clock, moves that clock on, takes the single pictures, and only then hands the
 * same widgets to the sheet. A QApplication must exist by then, since widgets and palettes need
 * one.
 */
#include "tools/gallery/Gallery.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "app/panel/views/LedViews.h"
#include "app/panel/views/LevelMeterView.h"
#include "app/panel/views/SpectrumView.h"
#include "app/panel/views/TrafficLightButton.h"
#include "platform/clock/Clock.h"
#include "tools/gallery/Screenshot.h"

namespace gallery {

namespace {

// A band shape like music: strong lows, a presence bump, falling highs.
constexpr float kLiveBands[20] = {0.62f, 0.78f, 0.84f, 0.7f,  0.58f, 0.64f, 0.55f, 0.49f, 0.52f, 0.46f,
                                  0.41f, 0.44f, 0.37f, 0.31f, 0.27f, 0.22f, 0.17f, 0.13f, 0.09f, 0.05f};

std::unique_ptr<QWidget> led(int state) {
    auto v = std::make_unique<panel::LockLedView>(QRect(0, 0, 10, 6));
    v->setState(state);
    return v;
}

std::unique_ptr<QWidget> clipLed(bool active) {
    auto v = std::make_unique<panel::ClipLedView>(QRect(0, 0, 4, 4));
    v->setActive(active);
    return v;
}

// The hover look is set by a direct call, so no pointer event is needed.
std::unique_ptr<QWidget> closeButton(bool hover) {
    auto b = std::make_unique<panel::TrafficLightButton>(QRect(0, 0, 14, 14));
    b->setToolTip(QStringLiteral("Close Window"));
    b->updateIconForHover(hover);
    return b;
}

// The bands are fed in every case, so the idle picture too comes from a view that has been given
// live values; only the two flags differ.
std::unique_ptr<QWidget> spectrum(bool enabled, bool muted) {
    auto v = std::make_unique<panel::SpectrumView>(QRect(0, 0, 288, 32));
    v->setMagnitudes(kLiveBands, 20);
    v->setMuted(muted);
    v->setEnabled(enabled);
    return v;
}

std::unique_ptr<QWidget> meter(bool clipping, bool muted) {
    auto v = std::make_unique<panel::LevelMeterView>(QRect(0, 0, 260, 20));
    v->setSystemVolume(0.68f);
    // A louder moment just before leaves the holds above the bars.
    v->setLevelsWithPeakL(clipping ? 1.0f : 0.93f, clipping ? 1.0f : 0.88f, 0.7f, 0.66f);
    // The second, lower feed follows at the same clock time, as writeGallery's manual clock stands
    // still while widgets are made. Without clipping the first value falls from 0.93 to 0.74, with
    // clipping from 1.0 to 0.97.
    v->setLevelsWithPeakL(clipping ? 0.97f : 0.74f, clipping ? 0.95f : 0.69f, clipping ? 0.78f : 0.55f,
                          clipping ? 0.74f : 0.5f);
    v->setClippedL(clipping, clipping);
    v->setMuted(muted);
    return v;
}

// The label comes back without a parent. The caller must put it into a layout, through which the
// sheet becomes its owner.
QLabel* label(const QString& text, int pointSize, bool bold, const QColor& color) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

}  // namespace

// Names become file names, so each must be unique, and "gallery" is taken by the sheet. Entries of
// one section must stand next to each other: writeGallery starts a new heading whenever the
// section differs from the entry before.
std::vector<Entry> viewEntries() {
    return {
        {"Close button", "close-button", "Normal", [] { return closeButton(false); }},
        {"Close button", "close-button-hover", "Pointer over it", [] { return closeButton(true); }},
        {"Clock LED", "lock-led-idle", "Idle", [] { return led(0); }},
        {"Clock LED", "lock-led-syncing", "Syncing", [] { return led(panel::LockLedView::kSyncing); }},
        {"Clock LED", "lock-led-locked", "Locked", [] { return led(panel::LockLedView::kLocked); }},
        {"Spectrum", "spectrum-idle", "Analyser off: the idle shape", [] { return spectrum(false, false); }},
        {"Spectrum", "spectrum-live", "Live", [] { return spectrum(true, false); }},
        {"Spectrum", "spectrum-muted", "Live, output muted", [] { return spectrum(true, true); }},
        {"Level meter", "meter-live", "Playing, volume 68 %", [] { return meter(false, false); }},
        {"Level meter", "meter-clip", "Clipping on both channels", [] { return meter(true, false); }},
        {"Level meter", "meter-muted", "Muted", [] { return meter(false, true); }},
        {"Clip LED", "clip-led-off", "Off", [] { return clipLed(false); }},
        {"Clip LED", "clip-led-on", "Clipped", [] { return clipLed(true); }},
    };
}

int writeGallery(const std::vector<Entry>& entries, const std::string& folder) {
    // Every animation a state change starts is finished before the pictures are taken.
    platform::ManualClock clock;
    // Must be in force before the first widget is made. The widgets are declared after both clock
    // objects and so are destroyed before them.
    platform::ScopedClock scoped(clock);
    std::vector<std::unique_ptr<QWidget>> widgets;
    // Keeps the order of the entries: widgets[i] belongs to entries[i], and both loops below rely
    // on that.
    for (const auto& e : entries) widgets.push_back(e.make());
    // Two seconds of manual time, with no real wait. It comes after the last make, so the state
    // changes of all the widgets lie behind it.
    clock.advanceNanos(2'000'000'000);

    int failures = 0;
    const std::filesystem::path dir(folder);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto file = dir / (entries[i].name + ".png");
        // A picture that fails is reported and counted, and the rest still get written. This loop
        // runs before the sheet is built, while each widget still stands alone.
        if (!saveScreenshot(*widgets[i], file)) {
            std::fprintf(stderr, "quorra-gallery: cannot write %s\n", file.c_str());
            ++failures;
        }
    }

    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::WindowText);
    QColor secondary = text;
    secondary.setAlphaF(0.55f);
    QWidget sheet;
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(28, 24, 28, 28);
    column->setSpacing(10);
    column->addWidget(label(QStringLiteral("QuorraTone — panel views"), 14, true, text));
    QGridLayout* grid = nullptr;
    std::string section;
    int cell = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // From here the raw pointer is the only handle on the view, until adding its box to the
        // grid makes it a child of the sheet.
        QWidget* view = widgets[i].release();
        const bool wide = view->width() > 100;
        // The section starts out empty, so the first entry must name one; that is what creates the
        // first grid.
        if (entries[i].section != section) {
            section = entries[i].section;
            column->addSpacing(8);
            column->addWidget(label(QString::fromStdString(section), 11, true, text));
            grid = new QGridLayout;
            grid->setHorizontalSpacing(36);
            grid->setVerticalSpacing(6);
            grid->setAlignment(Qt::AlignLeft);
            // The grid joins the sheet's column before it gets any boxes, so each box added later
            // finds the sheet and gives it its widgets.
            column->addLayout(grid);
            cell = 0;
        }
        // With five columns, cell 4 ends row 0 and cell 5 starts row 1; with three, cell 3 starts
        // row 1. The count follows the view at hand, so a section should hold only wide or only
        // small views, or two cells could land on the same place.
        const int columns = wide ? 3 : 5;
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        // Freezes the size the view was built with, so the layout can't stretch or squeeze it.
        view->setFixedSize(view->size());
        // Small views sit centred over their caption, wide ones start where it starts.
        const Qt::Alignment align = wide ? Qt::AlignLeft : Qt::AlignHCenter;
        box->addWidget(view, 0, align | Qt::AlignVCenter);
        box->addWidget(label(QString::fromStdString(entries[i].caption), 9, false, secondary), 0, align);
        // Bottom alignment keeps the captions of a row in line when the views above them differ in
        // height.
        grid->addLayout(box, cell / columns, cell % columns, Qt::AlignLeft | Qt::AlignBottom);
        ++cell;
    }
    column->addStretch();
    sheet.setAutoFillBackground(true);
    const auto file = dir / "gallery.png";
    if (!saveScreenshot(sheet, file)) {
        std::fprintf(stderr, "quorra-gallery: cannot write %s\n", file.c_str());
        ++failures;
    }
    // Counts the sheet too, so the highest result is one more than the number of entries.
    return failures;
}

}  // namespace gallery
