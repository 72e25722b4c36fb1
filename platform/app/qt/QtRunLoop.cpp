/*
 * Maps repeating timers, delayed blocks and queued blocks onto Qt events. All of them use context_
 * as receiver, so none runs after the loop object is gone. Repeating timers are also kept by id,
 * so that they can be stopped.
 */
#include "platform/app/qt/QtRunLoop.h"

#include <cmath>

namespace platform::app {
namespace {

int toMillis(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    // Rounds to the nearest millisecond and caps at one day, 86,400,000 ms, which fits an int.
    return static_cast<int>(std::min(std::llround(seconds * 1000.0), 24LL * 3600 * 1000));
}

}  // namespace

QtRunLoop::QtRunLoop() = default;

QtRunLoop::~QtRunLoop() {
    for (auto& [id, timer] : timers_) delete timer;
}

RunLoop::TimerId QtRunLoop::startTimer(double intervalSeconds, Block tick) {
    auto* timer = new QTimer(&context_);
    timer->setTimerType(Qt::PreciseTimer);
    // An interval of 0 would fire on every pass of the event loop; 0.0004 s rounds to 0 and
    // becomes 1 ms.
    timer->setInterval(std::max(toMillis(intervalSeconds), 1));
    QObject::connect(timer, &QTimer::timeout, &context_, std::move(tick));
    timer->start();
    const TimerId id = nextTimer_++;
    timers_.emplace(id, timer);
    return id;
}

void QtRunLoop::stopTimer(TimerId id) {
    const auto it = timers_.find(id);
    // Stopping an unknown or already stopped id is harmless; ids count upwards and are not reused.
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();  // may be inside its own timeout
    timers_.erase(it);
}

void QtRunLoop::after(double delaySeconds, Block block) {
    QTimer::singleShot(toMillis(delaySeconds), Qt::PreciseTimer, &context_, std::move(block));
}

void QtRunLoop::async(Block block) {
    QMetaObject::invokeMethod(&context_, std::move(block), Qt::QueuedConnection);
}

}  // namespace platform::app
