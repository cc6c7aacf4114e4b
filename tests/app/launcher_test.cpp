// The `ombrix` command as a process: it hands a start over to a running program without loading the
// toolkit, and otherwise becomes the GUI program, found from its own place, with the same arguments.
#include "app/single_instance.h"
#include "support/temp_tree.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// A stand-in for the GUI program that says which file ran, in which process, with which arguments.
const QByteArray reporter = "#!/bin/sh\necho \"$0 $$ $*\"\n";

class Launcher : public ::testing::Test {
protected:
    TempTree tree;

    // A copy of the command in `folder` of the tree, as a package or a user could lay it out.
    QString install(const QString& folder) {
        const QString command = tree.mkdir(folder) + QStringLiteral("/ombrix");
        QFile::copy(QStringLiteral(LAUNCHER), command);
        return command;
    }
    QString guiStandIn(const QString& file) {
        const QString path = tree.write(file, reporter);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Runs the command; its exit code, and what it printed, with its process id.
    struct Run {
        int exitCode = -1;
        QString output;
        qint64 pid = 0;
    };
    static Run run(const QString& command, const QStringList& arguments) {
        QProcess process;
        process.start(command, arguments);
        process.waitForStarted();
        Run result{-1, {}, process.processId()};
        if (process.waitForFinished(10000))
            result.exitCode = process.exitCode();
        result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return result;
    }
};

TEST_F(Launcher, HandsTheArgumentsToTheRunningProgram) {
    SingleInstance running;
    ASSERT_TRUE(running.listen());
    QSignalSpy opened(&running, &SingleInstance::openUrls);
    QSignalSpy reopened(&running, &SingleInstance::reopen);

    const Run capture = run(QStringLiteral(LAUNCHER), {QStringLiteral("ombrix://capture")});
    EXPECT_EQ(capture.exitCode, 0);
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_EQ(opened.takeFirst().at(0).toStringList(), QStringList{"ombrix://capture"});

    EXPECT_EQ(run(QStringLiteral(LAUNCHER), {}).exitCode, 0);
    EXPECT_TRUE(reopened.wait(5000));
}

// The GUI program runs in the launcher's own process (whoever waits for the command waits for the program)
// with its argument vector unchanged, the program's name included. A copy of the shell stands in for it here:
// options are what it is started with, and the shell shows its own process.
TEST_F(Launcher, BecomesTheGuiProgramForArgumentsMeantForIt) {
    SingleInstance running;
    ASSERT_TRUE(running.listen());
    QSignalSpy opened(&running, &SingleInstance::openUrls);
    const QString command = install(QStringLiteral("bin"));
    const QString gui = tree.path(QStringLiteral("bin/ombrix-app"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), gui));

    const Run started =
        run(command, {QStringLiteral("-c"), QStringLiteral("echo $$; tr '\\0' ' ' </proc/$$/cmdline; "
                                                           "echo; readlink /proc/$$/exe")});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.output.split(u'\n'), (QStringList{QString::number(started.pid),
                                                        command + QStringLiteral(" -c echo $$; tr '\\0' ' ' "
                                                                                 "</proc/$$/cmdline; echo; "
                                                                                 "readlink /proc/$$/exe "),
                                                        gui}));
    EXPECT_TRUE(opened.isEmpty()) << "the running program was handed an option";
}

// With nobody to hand over to, the command becomes the installed GUI program, found from where the command
// really is: not from the folder of a link to it, not from PATH, and not from a build-tree copy beside it.
TEST_F(Launcher, StartsTheInstalledGuiProgramWhenNoneRuns) {
    const QString command = install(QStringLiteral("usr/bin"));
    const QString gui = guiStandIn(QStringLiteral("usr/libexec/ombrix/ombrix-app"));
    for (const QString& decoy : {QStringLiteral("usr/bin/ombrix-app"), QStringLiteral("links/ombrix-app")})
        guiStandIn(decoy);
    const QString link = tree.path(QStringLiteral("links/ombrix"));
    ASSERT_TRUE(QFile::link(command, link));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       tree.path(QStringLiteral("links")) + QStringLiteral(":/usr/bin:/bin"));
    process.setProcessEnvironment(environment);
    process.start(link, {QStringLiteral("ombrix://capture")});
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.readAllStandardOutput().trimmed(),
              QStringLiteral("%1 %2 ombrix://capture").arg(gui).arg(pid).toUtf8());
}

// A missing GUI program is said, not silently passed over.
TEST_F(Launcher, SaysWhenTheGuiProgramIsMissing) {
    const QString command = install(QStringLiteral("bin"));
    QProcess process;
    process.start(command, {QStringLiteral("ombrix://capture")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains(
        QFile::encodeName(tree.path(QStringLiteral("bin/ombrix-app")))));
}

} // namespace
