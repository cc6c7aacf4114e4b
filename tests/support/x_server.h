#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <xcb/xcb.h>

// A private Xvfb server for one test, stopped when the object goes.
class XServer {
public:
    explicit XServer(int width = 3200, int height = 1080, int depth = 24);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool isRunning() const { return ready; }
    QString display() const { return QStringLiteral(":%1").arg(number); }
    // The test's environment with DISPLAY pointing here and no session bus.
    QProcessEnvironment environment() const;
    // Puts a plain rectangle of colour 0xRRGGBB on the screen, above everything, at root coordinates.
    void paint(int left, int top, int width, int height, unsigned rgb);
    // Makes the image the root window's background, from its top left (a 24-bit screen).
    void setBackground(const QImage& image);
    // Starts a window manager on this server and waits until it has taken the screen over (it names its
    // check window on the root), so that no window of a test is mapped before it manages windows.
    bool startWindowManager(QProcess& process, const QString& program = QStringLiteral("openbox"),
                            const QStringList& arguments = {}, int timeoutMs = 20000) const;
    // Runs an X client to its end; true when it exits with 0.
    bool run(const QString& program, const QStringList& arguments, int timeoutMs = 20000) const;

private:
    int number = 0;
    bool ready = false;
    QProcess server;
    xcb_connection_t* painter = nullptr;
};
