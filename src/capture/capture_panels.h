#pragma once

#include "platform/displays.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class CapturePanel;
class CaptureSession;

// The overlay's windows, made before the hot key is pressed and kept between captures: making a
// full-screen window and its buffer costs more than the user should wait for the overlay. A panel that
// comes back gets a new surface before its next capture, so nothing of the last one is seen again, and the
// images that capture held go with its old surface. Panels are made anew when the displays change.
class CapturePanels : public QObject {
    Q_OBJECT

public:
    // With `keep` false every panel is made for its capture and deleted after it.
    explicit CapturePanels(std::shared_ptr<platform::Displays> displays, bool keep = true);
    ~CapturePanels() override;

    // Makes the panels the current displays need, ready to be shown.
    void prepare();
    // One panel per display, in the list's order, each with a surface of its own for `session`.
    std::vector<std::unique_ptr<CapturePanel>> take(const QList<platform::Display>& list, bool seeThrough,
                                                    CaptureSession* session);
    // The panels of a finished capture, already hidden.
    void giveBack(std::vector<std::unique_ptr<CapturePanel>> panels);

    // Makes the kept panels afresh, without the window buffers the last capture filled.
    void release();

    // Panels waiting for the next capture.
    qsizetype kept() const { return spare.size(); }
    const std::shared_ptr<platform::Displays>& source() const { return displays; }

private:
    void displaysChanged();
    // A kept panel that fits the display, else a new one.
    std::unique_ptr<CapturePanel> panelFor(const platform::Display& display, bool seeThrough);
    // Lets go of the kept panels, which fit no display any more.
    void discardSpare();
    void discard(std::unique_ptr<CapturePanel> panel);

    std::shared_ptr<platform::Displays> displays;
    bool keep = true;
    std::vector<std::unique_ptr<CapturePanel>> spare;
    // A burst of display changes is waited out before panels are made for the new layout.
    QTimer settle;
};
