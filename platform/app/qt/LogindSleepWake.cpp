/*
 * Turns the system bus's sleep signal into two callbacks. observe stores both, connects the slot
 * and takes the first inhibitor; after that each signal alternates between running the sleep step
 * and releasing, and taking a new inhibitor and running the wake step. stopObserving undoes all of
 * it, and does no harm when nothing was connected.
 */
#include "platform/app/qt/LogindSleepWake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

namespace platform::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

bool LogindSleepWake::observe(std::function<void()> willSleep, std::function<void()> didWake) {
    willSleep_ = std::move(willSleep);
    didWake_ = std::move(didWake);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    connected_ = bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
    // Without the signal nothing would release the inhibitor before a sleep, so it is taken only
    // once connected.
    if (connected_) takeInhibitor();
    return connected_;
}

void LogindSleepWake::stopObserving() {
    if (connected_) {
        QDBusConnection::systemBus().disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                                                SLOT(onPrepareForSleep(bool)));
        connected_ = false;
    }
    inhibitor_ = QDBusUnixFileDescriptor();
    willSleep_ = didWake_ = nullptr;
}

void LogindSleepWake::takeInhibitor() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("QuorraTone") << QStringLiteral("Stopping audio before sleep")
         << QStringLiteral("delay");
    // Blocks the caller for up to 2 seconds. A failed call leaves inhibitor_ as it was, and sleep
    // is still reported, only without the delay.
    const QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call, QDBus::Block, 2000);
    if (reply.isValid()) inhibitor_ = reply.value();
}

void LogindSleepWake::onPrepareForSleep(bool sleeping) {
    if (sleeping) {
        // Must finish its work before returning: whatever it defers is no longer covered by the
        // inhibitor.
        if (willSleep_) willSleep_();
        inhibitor_ = QDBusUnixFileDescriptor();  // closing it lets the sleep go on
    } else {
        takeInhibitor();
        if (didWake_) didWake_();
    }
}

}  // namespace platform::app
