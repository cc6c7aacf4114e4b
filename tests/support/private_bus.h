#pragma once

// A session bus of the test's own, and the stand-in desktop portal (ombrix-test-portal) on it. Both end with
// the object that started them.

#include "support/stop_process.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUuid>

class PrivateBus {
public:
    PrivateBus() {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon.waitForStarted(10000) && daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(name);
        stopProcess(daemon);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // A connection of this process to the bus.
    QDBusConnection connection() const { return QDBusConnection::connectToBus(address, name); }

    QString address;

private:
    QProcess daemon;
    const QString name = QUuid::createUuid().toString();
};

class TestPortal {
public:
    TestPortal(const PrivateBus& bus, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TEST_PORTAL), arguments);
        ready = process.waitForStarted(10000) && process.waitForReadyRead(10000) &&
                process.readLine().trimmed() == "ready";
    }
    ~TestPortal() { stopProcess(process); }
    TestPortal(const TestPortal&) = delete;
    TestPortal& operator=(const TestPortal&) = delete;

    // What the portal has said since the last call, one event a line.
    QStringList said() {
        process.waitForReadyRead(100);
        QStringList lines;
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
        return lines;
    }

    bool ready = false;

private:
    QProcess process;
};
