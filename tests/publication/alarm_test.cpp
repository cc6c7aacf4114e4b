// The alarm behind every wait of the publication path (a keychain call, a pause between tries).
#include "publication/alarm.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace {

QCoro::Task<> untilRung(Alarm& alarm) {
    co_await alarm.rung();
}

// A thread that ends just before its waiter gave up has its signal queued already. The alarm it was meant for
// is gone by the time it is delivered, and the next wait's alarm often lives at the same address (the next
// coroutine frame of the same size), as here.
TEST(AlarmTest, ASignalStillOnItsWayWhenTheAlarmWentRingsNoOtherAlarm) {
    std::optional<Alarm> place;
    QThread* worker = QThread::create([] {});
    place.emplace(std::chrono::milliseconds(10000));
    place->ringOn(worker, &QThread::finished);
    worker->start();
    ASSERT_TRUE(worker->wait(5000)); // its finished signal now waits in the event queue
    place.reset();

    place.emplace(std::chrono::milliseconds(400));
    QElapsedTimer clock;
    clock.start();
    runTask(untilRung(*place));
    EXPECT_GE(clock.elapsed(), 350) << "rung by the signal meant for the alarm that went";
    delete worker;
}

TEST(AlarmTest, RingsAtTheFirstOfItsSignalAndItsLimit) {
    QThread* worker = QThread::create([] { QThread::msleep(50); });
    Alarm alarm(std::chrono::milliseconds(10000));
    alarm.ringOn(worker, &QThread::finished);
    QElapsedTimer clock;
    clock.start();
    worker->start();
    runTask(untilRung(alarm));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(worker->isFinished());
    worker->wait();
    delete worker;
}

} // namespace
