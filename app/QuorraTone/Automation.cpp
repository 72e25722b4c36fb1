/*
 * Turns a JSON script into timed steps and plays them against the panel's real widgets.
 * parseScript checks the whole text and gives either a complete Script or an error. schedule then
 * sets a timer for each step, and the timer calls run, which asks the Target for the panel window
 * and looks up the button or pop-up at that moment. Alerts take a separate path: ScriptedAnswers
 * hands out the listed answers in order, then passes later alerts on to the fallback.
 */
#include "app/QuorraTone/Automation.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace automation {
namespace {

void say(const std::string& line) {
    // Flushed at once, because standard output is block-buffered when it goes to a pipe or file
    // and a reader following the run would see the lines late.
    std::printf("automation: %s\n", line.c_str());
    std::fflush(stdout);
}

// Qt marks a label's keyboard mnemonic with '&', so "&Bass" is compared as "Bass".
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

// `within`: the object name of a widget the button lies in (anywhere when empty).
QAbstractButton* findButton(QWidget* root, const QString& name, const QString& within) {
    if (!within.isEmpty()) {
        root = root->findChild<QWidget*>(within);
        if (!root) return nullptr;
    }
    // Hidden and disabled buttons are passed over, as a person could not press them. Of several
    // matches the first found wins, so `within` is the way to tell equal labels apart.
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->isEnabled() && (b->objectName() == name || plain(b->text()) == name)) return b;
    return nullptr;
}

bool choose(QWidget* root, const QString& item, const QString& within) {
    // A pop-up without the item does not end the search; the next usable one is tried. Here
    // `within` names the combo box itself, not a widget around it.
    for (auto* combo : root->findChildren<QComboBox*>()) {
        if (!within.isEmpty() && combo->objectName() != within) continue;
        if (!combo->isVisible() || !combo->isEnabled()) continue;
        for (int i = 0; i < combo->count(); ++i) {
            if (plain(combo->itemText(i)) != item && combo->itemText(i).trimmed() != item) continue;
            // Setting the index from code does not emit activated, so handlers of that signal need
            // the explicit emit. The index goes first so that they read the new item.
            combo->setCurrentIndex(i);
            emit combo->activated(i);  // what a person's choice sends
            return true;
        }
    }
    return false;
}

bool screenshot(QWidget* window, const std::string& path, bool fromScreen) {
    QPixmap picture;
    if (fromScreen) {
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        // A widget without a native window has nothing on the screen to grab, and winId() would
        // create one.
        if (!screen || !window->windowHandle()) return false;
        picture = screen->grabWindow(window->winId());
    } else {
        picture = window->grab();
    }
    return !picture.isNull() && picture.save(QString::fromStdString(path), "PNG");
}

void run(const Step& step, const Target& target) {
    // Asked anew at each step, because the panel may not exist before the first show.
    QWidget* window = target.panelWindow ? target.panelWindow() : nullptr;
    switch (step.kind) {
    case Step::Kind::Show:
        target.showPanel();
        say("showed the panel");
        return;
    case Step::Kind::Click:
        if (QAbstractButton* b = window ? findButton(window, QString::fromStdString(step.target), QString::fromStdString(step.within)) : nullptr) {
            b->click();
            say("clicked '" + step.target + "'");
        } else {
            say("no button '" + step.target + "' to click");
        }
        return;
    case Step::Kind::Choose:
        if (window && choose(window, QString::fromStdString(step.target), QString::fromStdString(step.within)))
            say("chose '" + step.target + "'");
        else
            say("no item '" + step.target + "' to choose");
        return;
    case Step::Kind::Screenshot:
        if (window && screenshot(window, step.target, step.fromScreen))
            say("screenshot " + step.target + " " + std::to_string(window->width()) + "x" +
                std::to_string(window->height()));
        else
            say("no screenshot " + step.target);
        return;
    case Step::Kind::Hide:
        target.hidePanel();
        say("hid the panel");
        return;
    case Step::Kind::Quit:
        say("quit");
        target.quit();
        return;
    }
}

}  // namespace

std::optional<Script> parseScript(const std::string& text, std::string& error) {
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // next check catches syntax errors too.
    const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    Script script;
    if (const auto it = doc.find("alertAnswers"); it != doc.end()) {
        if (!it->is_array()) {
            error = "alertAnswers is not a list";
            return std::nullopt;
        }
        for (const auto& a : *it) {
            // The range is checked on 64 bits before the value is narrowed to int; 0 and 16 both
            // pass.
            if (!a.is_number_integer() || a.get<std::int64_t>() < 0 || a.get<std::int64_t>() > 16) {
                error = "an alert answer is not a button index";
                return std::nullopt;
            }
            script.alertAnswers.push_back(a.get<int>());
        }
    }
    const auto steps = doc.find("steps");
    if (steps == doc.end() || !steps->is_array()) {
        error = "no steps";
        return std::nullopt;
    }
    for (const auto& s : *steps) {
        const auto at = s.find("at");
        if (!s.is_object() || at == s.end() || !at->is_number() || !std::isfinite(at->get<double>()) ||
            at->get<double>() < 0 || at->get<double>() > 3600) {
            error = "a step without a time of 0 to 3600 s";
            return std::nullopt;
        }
        Step step;
        step.at = at->get<double>();
        // Gives the value only when it is a string: {"click": 5} is no click and, with no other
        // known key, ends as a step that does nothing.
        auto stringAt = [&](const char* key) -> const nlohmann::json* {
            const auto v = s.find(key);
            return v != s.end() && v->is_string() ? &*v : nullptr;
        };
        // For show, hide and quit the key's presence counts, not its value. The order of the chain
        // decides when a step has several keys: one with both "show" and "click" only shows the
        // panel.
        if (s.contains("show")) {
            step.kind = Step::Kind::Show;
        } else if (s.contains("hide")) {
            step.kind = Step::Kind::Hide;
        } else if (const auto* c = stringAt("click")) {
            step.kind = Step::Kind::Click;
            step.target = c->get<std::string>();
            if (const auto* in = stringAt("in")) step.within = in->get<std::string>();
        } else if (const auto* c2 = stringAt("choose")) {
            step.kind = Step::Kind::Choose;
            step.target = c2->get<std::string>();
            if (const auto* in = stringAt("in")) step.within = in->get<std::string>();
        } else if (const auto* p = stringAt("screenshot")) {
            step.kind = Step::Kind::Screenshot;
            step.target = p->get<std::string>();
            step.fromScreen = s.value("screen", false);
        } else if (s.contains("quit")) {
            step.kind = Step::Kind::Quit;
        } else {
            error = "a step that does nothing";
            return std::nullopt;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}

int ScriptedAnswers::runModal(Style style, const std::string& title, const std::string& message,
                              const std::vector<std::string>& buttons) {
    if (answers_.empty()) return fallback_.runModal(style, title, message, buttons);
    // With answers [0, 1] the first alert gets 0, the second gets 1 and the third goes to the
    // fallback.
    const int answer = answers_.front();
    answers_.erase(answers_.begin());
    say("alert '" + title + "' answered with '" +
        (answer >= 0 && static_cast<std::size_t>(answer) < buttons.size() ? buttons[answer] : std::string("?")) + "'");
    return answer;
}

void schedule(const Script& script, Target target) {
    // Shared by the watch timer and the steps' timers, so the callbacks live until the last of
    // them is done.
    auto shared = std::make_shared<Target>(std::move(target));
    // When the panel is first on screen, in wall-clock milliseconds, so a run can time the launch.
    auto* watch = new QTimer(QGuiApplication::instance());
    watch->setInterval(5);
    // Polls until the window is exposed, not merely marked visible, so the printed time can lag by
    // about one interval. deleteLater lets this handler return before its timer goes.
    QObject::connect(watch, &QTimer::timeout, watch, [watch, shared] {
        QWidget* window = shared->panelWindow ? shared->panelWindow() : nullptr;
        if (!window || !window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed()) return;
        say("panel on screen at " + std::to_string(QDateTime::currentMSecsSinceEpoch()) + " ms");
        watch->stop();
        watch->deleteLater();
    });
    watch->start();
    for (const Step& step : script.steps) {
        // Times count from this call: 1.5 becomes 1500 ms. The step is copied, so the caller's
        // script need not outlive the timers.
        QTimer::singleShot(static_cast<int>(std::llround(step.at * 1000.0)), Qt::PreciseTimer, QGuiApplication::instance(),
                           [step, shared] { run(step, *shared); });
    }
}

}  // namespace automation
