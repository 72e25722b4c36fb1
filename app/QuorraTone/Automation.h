#pragma once
// A scripted run of the real program: the main job and the real-window test drive the panel
// through its own controls, as a person would, and take pictures of it. The script is a JSON
// file named by QUORRATONE_AUTOMATION; without it nothing here exists. Its alert answers hold
// for that run only (every other alert is shown to the person as usual).
//
// {"alertAnswers": [0, ...],                 answers of the next alerts, in order
//  "steps": [{"at": 1.5, "show": true},       seconds after launch; shows the panel
//            {"at": 2, "click": "BASS"},      a button by its object name or its text
//            {"at": 2, "click": "USB", "in": "forwardOutputStack"},   within a widget of that name
//            {"at": 3, "choose": "USB Audio Interface", "in": "outputPopup"},
//                                             a pop-up item by its text (in one pop-up, by object name)
//            {"at": 4, "screenshot": "/path/panel.png", "screen": true},
//                                             the panel window; "screen" grabs it from the screen
//            {"at": 8, "hide": true},       hides the panel
//            {"at": 9, "quit": true}]}
//
// The first time the panel is on screen it prints "automation: panel on screen at <ms>" (wall
// clock), so a run can time the launch.
//
// Each step prints one "automation: ..." line to standard output, so the run can be checked.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/Services.h"

class QWidget;

namespace automation {

struct Step {
    double at = 0;
    enum class Kind { Show, Hide, Click, Choose, Screenshot, Quit } kind = Kind::Show;
    std::string target;  // click: the button; choose: the item
    std::string within;  // the object name of the widget (click) or pop-up (choose) to look in
    bool fromScreen = false;
};

struct Script {
    std::vector<int> alertAnswers;
    std::vector<Step> steps;
};

// The script in `text`, or an error.
std::optional<Script> parseScript(const std::string& text, std::string& error);

// Answers alerts from the script while it has answers, then asks `fallback`.
class ScriptedAnswers final : public platform::app::Alerts {
public:
    ScriptedAnswers(std::vector<int> answers, platform::app::Alerts& fallback)
        : answers_(std::move(answers)), fallback_(fallback) {}
    int runModal(Style style, const std::string& title, const std::string& message,
                 const std::vector<std::string>& buttons) override;

private:
    std::vector<int> answers_;
    platform::app::Alerts& fallback_;
};

// What the steps act on: the panel window (it may not exist before the first show).
struct Target {
    std::function<void()> showPanel;
    std::function<void()> hidePanel;
    std::function<QWidget*()> panelWindow;
    std::function<void()> quit;
};

// Runs the steps on the main thread's event loop at their times.
void schedule(const Script& script, Target target);

}  // namespace automation
