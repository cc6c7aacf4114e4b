#include "annotation/canvas.h"
#include "app_controller.h"
#include "editor_window.h"
#include "menu_bar_icon.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QSystemTrayIcon>

namespace {

// On a Wayland connection Qt's tray is a StatusNotifier item, and where no host for one runs it falls back
// to the X11 system tray, which has nothing to dock into there (and warns about it on every start).
bool trayCanDock() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

// The standard edit commands go to whichever widget has the keyboard focus, as the platform's own do; a
// widget without the command is left alone.
QWidget* focusTaking(const char* signature) {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->metaObject()->indexOfMethod(signature) >= 0 ? focus : nullptr;
}

QAction* editCommand(const QString& title, const QKeySequence& key, const char* signature, const char* name,
                     QObject* parent) {
    auto* entry = new QAction(title, parent);
    entry->setShortcut(key);
    QObject::connect(entry, &QAction::triggered, parent, [signature, name] {
        if (QWidget* focus = focusTaking(signature))
            QMetaObject::invokeMethod(focus, name);
    });
    return entry;
}

// While a menu is open it is the active window, so the key equivalents of its entries would find no window
// of theirs; the menu takes them itself, as the platform's menus do.
void keepKeyEquivalents(QMenu* menu) {
    const QList<QAction*> entries = menu->actions();
    for (QAction* entry : entries) {
        if (entry->shortcut().isEmpty())
            continue;
        auto* shortcut = new QShortcut(entry->shortcut(), menu);
        QObject::connect(shortcut, &QShortcut::activated, entry, [menu, entry] {
            menu->hide();
            entry->trigger();
        });
    }
}

// The X11 status item as docked in a tray: Qt's widget for it, found by the object name Qt gives it.
QWidget* dockedStatusItem() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys") && widget->isVisible() &&
            !windows.contains(widget->windowHandle()))
            return widget;
    }
    return nullptr;
}

// Qt leaves a window docked into another program's window out of the application's accessible children,
// so a screen reader never met the status item. The application lists it after its windows.
class ApplicationWithStatusItem : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + (dockedStatusItem() ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        if (QWidget* item = dockedStatusItem(); item && index == QAccessibleApplication::childCount())
            return QAccessible::queryAccessibleInterface(item);
        return QAccessibleApplication::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (QWidget* item = dockedStatusItem(); item && child && child->object() == item)
            return QAccessibleApplication::childCount();
        return QAccessibleApplication::indexOfChild(child);
    }
};

QAccessibleInterface* applicationAccessible(const QString&, QObject* object) {
    return object && object == qApp ? new ApplicationWithStatusItem : nullptr;
}

// Qt gives the X11 tray widget no accessible name of its own, and makes a new one whenever a tray turns up;
// each is named as it is shown.
class StatusItemName : public QObject {
public:
    StatusItemName(QString name, QObject* parent) : QObject(parent), name(std::move(name)) {
        qApp->installEventFilter(this);
        [[maybe_unused]] static const bool installed =
            (QAccessible::installFactory(applicationAccessible), true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("QSystemTrayIconSys"))
            static_cast<QWidget*>(watched)->setAccessibleName(name);
        return false;
    }

private:
    QString name;
};

} // namespace

QAction* AppController::item(const QString& title, void (AppController::*action)(),
                             const QKeySequence& keyEquivalent) {
    auto* entry = new QAction(title, this);
    entry->setShortcut(keyEquivalent);
    connect(entry, &QAction::triggered, this, action);
    return entry;
}

void AppController::buildMenus() {
    auto* applicationMenu = new QMenu(QStringLiteral("Ombrix"), window.get());
    applicationMenu->setObjectName(QStringLiteral("applicationMenu"));
    applicationMenu->addAction(item(QStringLiteral("Открыть редактор"), &AppController::showWindow));
    applicationMenu->addAction(item(QStringLiteral("Миниатюра снимка"), &AppController::showCompact));
    applicationMenu->addAction(item(QStringLiteral("Снять область"), &AppController::capture));
    applicationMenu->addAction(item(QStringLiteral("Папка снимков"), &AppController::openFolder));
    applicationMenu->addAction(item(QStringLiteral("Хранилище снимков…"), &AppController::chooseStorage,
                                    QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    applicationMenu->addAction(item(QStringLiteral("Личный кабинет"), &AppController::cabinet));
    applicationMenu->addSeparator();
    applicationMenu->addAction(
        item(QStringLiteral("Завершить Ombrix"), &AppController::quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));

    auto* editMenu = new QMenu(QStringLiteral("Правка"), window.get());
    editMenu->setObjectName(QStringLiteral("editMenu"));
    QAction* copy =
        editCommand(QStringLiteral("Копировать"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy()", "copy", this);
    QAction* paste =
        editCommand(QStringLiteral("Вставить"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste()", "paste", this);
    editMenu->addActions({copy, paste});
    editMenu->addAction(
        item(QStringLiteral("Отменить пометку"), &AppController::undo, QKeySequence(Qt::CTRL | Qt::Key_Z)));
    // Offered only when the focused widget can do it, as the platform checks its menu items.
    connect(editMenu, &QMenu::aboutToShow, editMenu, [copy, paste] {
        copy->setEnabled(focusTaking("copy()"));
        paste->setEnabled(focusTaking("paste()"));
    });

    // No global menu bar here: the window carries it, above its content.
    auto* mainMenu = new QMenuBar(window.get());
    mainMenu->setObjectName(QStringLiteral("mainMenu"));
    mainMenu->addMenu(applicationMenu);
    mainMenu->addMenu(editMenu);
    if (QLayout* layout = window->layout())
        layout->setMenuBar(mainMenu);

    auto* statusMenu = new QMenu(window.get());
    statusMenu->setObjectName(QStringLiteral("statusMenu"));
    statusMenu->addActions(applicationMenu->actions());
    keepKeyEquivalents(applicationMenu);
    keepKeyEquivalents(statusMenu);

    tray = std::make_unique<QSystemTrayIcon>(statusItemIcon(qApp->devicePixelRatio()));
    tray->setToolTip(QStringLiteral("Ombrix · Снимок области Ctrl+Shift+2"));
    tray->setContextMenu(statusMenu);
    // A click opens the menu, as on a status item; the context click opens it already.
    connect(tray.get(), &QSystemTrayIcon::activated, statusMenu,
            [statusMenu](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger)
                    statusMenu->popup(QCursor::pos());
            });
    new StatusItemName(QStringLiteral("Ombrix · Снимок области"), tray.get());
    if (trayCanDock())
        tray->show();
}

bool AppController::defaultTrayAvailable() {
    return trayCanDock() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool AppController::registerShortcut() {
    QPointer<AppController> self(this);
    hotkey = platform::GlobalHotKey::registerCaptureKey(
        [self] {
            // Only posted: the capture starts on the next turn of the loop, never inside the event dispatch.
            if (self)
                QMetaObject::invokeMethod(
                    self,
                    [self] {
                        if (self)
                            self->capture();
                    },
                    Qt::QueuedConnection);
        },
        [self] {
            // The desktop's portal offered the shortcut but would not bind it after all.
            if (self)
                self->shortcutMissing();
        });
    return hotkey != nullptr;
}

void AppController::shortcutMissing() {
    canvas->setShortcutShown(false);
    setStatus(shortcutUnavailable());
}

QString AppController::shortcutUnavailable() {
    return QStringLiteral(
        "Горячая клавиша недоступна в этом сеансе. Назначьте команду «ombrix ombrix://capture» "
        "в настройках клавиатуры.");
}
