#pragma once

#include "capture_result.h"
#include "platform/displays.h"
#include "platform/geometry.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class CapturePanel;
class CapturePanels;
class CaptureSurface;

// One region capture across every display: a panel per display, the user's selection, the grab of exactly
// that rectangle, the edit phase, and one result at the end.
class CaptureSession : public QObject {
    Q_OBJECT

public:
    // Writes the rectangle of the desktop as PNG into the file. The rectangle is in device pixels of the
    // root window, top-left coordinates relative to the primary display's top left. A grab that reads the
    // screen before it writes the file may call `screenRead` in between, once: the screen may change from
    // then on.
    using ScreenRead = std::function<void()>;
    using Grab = std::function<QCoro::Task<>(platform::Rect, QUrl, ScreenRead)>;
    using Completion = std::function<void(CaptureResult)>;

    // The panels come from `panels` and go back there at the end; without it they are made for this
    // session alone.
    CaptureSession(QUrl file, bool canShare, Grab grab, Completion completion,
                   std::shared_ptr<platform::Displays> displays,
                   std::shared_ptr<CapturePanels> panels = nullptr);
    ~CaptureSession() override;

    void begin();
    // A surface reports a finished drag; `rect` is in the surface's coordinates.
    void select(CaptureSurface* surface, const platform::Rect& rect);
    // Ends the session; later calls do nothing.
    void end(CaptureResult result);

    // Runs the screen-capture tool for the rectangle.
    static QCoro::Task<> grabScreen(platform::Rect rect, QUrl file, ScreenRead screenRead);

    const QUrl file;
    const bool canShare;
    const Grab grab;

    const std::vector<std::unique_ptr<CapturePanel>>& panels() const { return panelList; }
    CaptureSurface* active() const;
    void clearActive();
    bool finished() const { return isFinished; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void front(CapturePanel* key);
    CapturePanel* panelOf(const CaptureSurface* surface) const;
    void screenChanged();
    QCoro::Task<> grabAndEdit(platform::Rect grabRect, QPointer<CaptureSurface> surface, quint64 number);
    // Puts the edit phase up over the surface's backdrop before its shot is read.
    void showBeforeShot(CaptureSurface* surface);
    // Reads the file the tool wrote for grab `number` into the active surface's document, unless that
    // grab is no longer the one waiting for its shot.
    void loadShot(quint64 number);

    Completion completion;
    std::shared_ptr<platform::Displays> displays;
    std::shared_ptr<CapturePanels> panelSource;
    std::vector<std::unique_ptr<CapturePanel>> panelList;
    QPointer<CaptureSurface> activeSurface;
    bool isFinished = false;
    // Whether the panels let the screen show through (a compositing manager blends them).
    bool seeThrough = true;
    // Selections made so far; each one's grab goes by its number.
    quint64 grabs = 0;
    // The grab whose file is written and waits to be read while its edit phase is already shown.
    std::optional<quint64> pendingShot;
    // Whether the edit phase shown before its shot has had its first frame painted.
    bool framePainted = false;
};
