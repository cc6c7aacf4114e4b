// ombrix-portal-probe: one request to the desktop's Screenshot portal, as any client would make it, for the
// tests of the Wayland desktop they run on.
//   ombrix-portal-probe DEST.png
// Waits for the portal on the session bus, asks for a non-interactive screenshot, and copies the image it
// answers with to DEST.png. Prints the milliseconds the request took. Exits 0 on success, 2 when the portal
// answered with a refusal or cancellation, 1 on any other failure (no portal, no answer in time).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

class Request : public QObject {
    Q_OBJECT
public:
    QString destination;
    int status = 1;

public slots:
    void response(uint code, const QVariantMap& results) {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        if (code != 0) {
            std::fprintf(stderr, "the portal answered %u\n", code);
            status = 2;
        } else if (!uri.isLocalFile() || !QFile::copy(uri.toLocalFile(), destination)) {
            std::fprintf(stderr, "no image at %s\n", qPrintable(uri.toString()));
        } else {
            status = 0;
        }
        QCoreApplication::exit(status);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEST.png\n", argv[0]);
        return 1;
    }
    const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QElapsedTimer waited;
    waited.start();
    while (!bus.interface()->isServiceRegistered(portal).value()) {
        if (!bus.isConnected() || waited.elapsed() > 20000) {
            std::fprintf(stderr, "no desktop portal on the session bus\n");
            return 1;
        }
        QThread::msleep(50);
    }

    Request request;
    request.destination = QString::fromLocal8Bit(argv[1]);
    // The answer comes on a path made of our bus name and the token: listen there before asking.
    const QString token = QStringLiteral("probe%1").arg(QCoreApplication::applicationPid());
    const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus.connect(portal, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                &request, SLOT(response(uint, QVariantMap)));

    QElapsedTimer timer;
    timer.start();
    QDBusMessage call = QDBusMessage::createMethodCall(
        portal, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    const QDBusReply<QDBusObjectPath> handle = bus.call(call, QDBus::Block, 30000);
    if (!handle.isValid()) {
        std::fprintf(stderr, "Screenshot failed: %s\n", qPrintable(handle.error().message()));
        return 1;
    }
    QTimer::singleShot(30000, &app, [] {
        std::fprintf(stderr, "no answer from the portal\n");
        QCoreApplication::exit(1);
    });
    const int status = app.exec();
    std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
    return status;
}

#include "portal_probe.moc"
