#pragma once
// Sleep and wake from logind's PrepareForSleep signal on the system bus. A delay inhibitor is
// held while awake, so the machine waits (logind's bound, a few seconds) for the sleep step to
// run; it is released once that step is done and taken again after wake.

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

#include "platform/app/Services.h"

namespace platform::app {

class LogindSleepWake final : public QObject, public SleepWake {
    Q_OBJECT
public:
    bool observe(std::function<void()> willSleep, std::function<void()> didWake) override;
    void stopObserving() override;

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void takeInhibitor();

    bool connected_ = false;
    std::function<void()> willSleep_, didWake_;
    QDBusUnixFileDescriptor inhibitor_;
};

}  // namespace platform::app
