#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// A headless Wayland desktop for one test binary: a session bus, sway with its outputs each showing a known
// pattern, PipeWire and the desktop portals (xdg-desktop-portal with the wlr and gtk backends). Run as root
// (CI), it all runs as the user `nobody` in a mount namespace of its own with a private /tmp (the wlr portal
// writes every screenshot to one fixed file there); run as anyone else, as that user. Everything lives in a
// temporary folder that goes with the object, and every process is stopped by its id.
class WaylandSession {
public:
    struct OutputPlan {
        QSize pixels;    // the mode, in device pixels
        QPoint position; // in the layout, logical pixels
        int scale = 1;
    };
    struct Output {
        QString name;
        QRect logical; // in the layout
        int scale = 1;
        QImage pattern; // what the output shows, in device pixels
    };

    explicit WaylandSession(const std::vector<OutputPlan>& outputs, bool portals = true);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // The first program the session needs that this machine lacks; empty when it has them all.
    static QString missingTool();

    bool isRunning() const { return failure.isEmpty(); }
    // Why the session did not come up.
    const QString& error() const { return failure; }
    const std::vector<Output>& outputs() const { return screens; }
    // The bounding box of the outputs, in logical pixels.
    QRect layout() const;
    QString root() const { return folder; }
    QString home() const { return folder + QStringLiteral("/home"); }
    // The environment of a client of this desktop.
    QProcessEnvironment environment() const { return session; }

    // Copies an executable into the session's folder, where its user can run it; returns the copy's path.
    QString install(const QString& program);
    // Starts a program inside the session as its user, with the session's environment and `extra` on top.
    void start(QProcess& process, const QString& program, const QStringList& arguments,
               const QProcessEnvironment& extra = {}) const;
    // Runs a program inside the session to its end; true when it exits with 0. Its standard output goes to
    // `output` when given.
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
             int timeoutMs = 20000, const QProcessEnvironment& extra = {}) const;
    // Hands the files the test wrote under the session's folder to the session's user.
    void handOver() const;

    // Pointer commands of ombrix-test-pointer in layout coordinates ("move", "down", "up", "drag", "wait"),
    // played by one virtual pointer that stays for the whole session.
    bool pointer(const QStringList& commands) const;
    // Keys through wtype, e.g. {"-k", "Return"} or {"-M", "ctrl", "-k", "s", "-m", "ctrl"}.
    bool keys(const QStringList& arguments) const;
    bool swaymsg(const QStringList& arguments, QByteArray* output = nullptr) const;
    // The whole layout through the desktop's Screenshot portal, as any client gets it; a null image when
    // the portal fails. `milliseconds` gets the request's duration.
    QImage portalScreenshot(qint64* milliseconds = nullptr) const;
    // One output as the compositor shows it now, at its device resolution.
    QImage grab(const Output& output) const;

private:
    bool startSession(const std::vector<OutputPlan>& plans, bool portals);
    bool startDaemon(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& extra = {});
    // The end of what a daemon said, for a failure's message.
    QString logOf(const QString& program) const;
    QStringList wrap(const QString& program, const QStringList& arguments) const;
    bool writeFile(const QString& path, const QByteArray& contents) const;

    QString folder;
    QString failure;
    QProcessEnvironment session;
    std::vector<Output> screens;
    // The bus first: with a private /tmp it is the process whose mount namespace the rest join.
    QProcess bus;
    std::vector<std::unique_ptr<QProcess>> daemons;
    QString pointerClient;
    mutable QProcess mouse;
    QString probe;
    bool asNobody = false;
    bool isolated = false;
};
