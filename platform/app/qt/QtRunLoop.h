#pragma once
// The run loop on the Qt event loop of the main thread.

#include <QObject>
#include <QTimer>
#include <map>

#include "platform/app/RunLoop.h"

namespace platform::app {

class QtRunLoop final : public RunLoop {
public:
    QtRunLoop();
    ~QtRunLoop() override;

    TimerId startTimer(double intervalSeconds, Block tick) override;
    void stopTimer(TimerId id) override;
    void after(double delaySeconds, Block block) override;
    void async(Block block) override;

private:
    QObject context_;  // lives on the main thread; queued blocks die with it
    std::map<TimerId, QTimer*> timers_;
    TimerId nextTimer_ = 1;
};

}  // namespace platform::app
