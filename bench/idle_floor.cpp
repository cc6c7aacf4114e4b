// The least a Qt Widgets program of this kind holds while it idles: a hidden window of the main window's
// size and an icon in the tray, nothing else. The memory benchmark sets the program's idle figure beside it.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window;
    window.resize(1040, 640);
    QPixmap icon(22, 22);
    icon.fill(Qt::black);
    QSystemTrayIcon tray{QIcon(icon)};
    tray.show();
    return app.exec();
}
