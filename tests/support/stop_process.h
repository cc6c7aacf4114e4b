#pragma once

#include <QProcess>

// Ends a child that a test started: asked to quit first, then killed if it will not.
inline void stopProcess(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}
