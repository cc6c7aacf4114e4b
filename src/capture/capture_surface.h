#pragma once

#include "annotation/canvas.h"
#include "capture_result.h"
#include "platform/geometry.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

class CaptureButton;
class CaptureSession;
class CaptureToolbar;
class QKeyEvent;
class ShotDocument;

// The content of a capture panel, exactly the size of its display. In the selection phase it dims the
// display and lets the user drag a rectangle; in the edit phase it shows the grabbed shot in a canvas over
// the selection. Its logic works in y-up points; Qt's coordinates are converted on the way in and out.
class CaptureSurface : public QWidget {
    Q_OBJECT

public:
    CaptureSurface(QSize size, CaptureSession* session, QWidget* parent);

    void setSession(CaptureSession* newSession);

    // The keyboard map of both phases; true when the key was used.
    bool handleKey(QKeyEvent* event);
    // Closes an open popup when a press (window coordinates, y up) lands outside it and its button.
    void dismissPopup(platform::Point windowPoint);
    // Back to an empty selection phase.
    void reset();
    // Starts over on any display: the active surface is reset and the session waits for a new drag.
    void reselect();
    // Shows the grabbed shot over the selection.
    void edit(std::shared_ptr<ShotDocument> document);
    // The edit phase before its shot is read: the bars come up and the selection shows what lies under it,
    // the backdrop or, through a see-through panel, the screen itself. Those are the pixels the grab has
    // just taken, so the user sees the edit phase at once; `edit` then lays the shot over them.
    void editBeforeShot();
    // Sizes and places the bars and popups around the selection; shown or not.
    void layoutBars();

    // Without a compositing manager the panel cannot be see-through; it shows this picture of the display
    // taken just before the overlay came up instead, in the display's device pixels.
    void setBackdrop(QImage image);
    bool hasBackdrop() const { return !backdrop.isNull(); }

    // Opens `popup` (or, with none, closes both popups) and marks its button.
    void showPopup(CaptureToolbar* popup);
    // The tool for new marks; it also decides what the colour and weight buttons offer.
    void setTool(Tool tool);
    // Open the popup when it is closed, else close both.
    void toggleColors();
    void toggleThickness();
    void chooseInk(Ink ink);
    void chooseWeight(StrokeWeight weight);

    void saveShot();
    void copyShot();
    void shareShot();
    void cancelShot();
    void undoMark();

    // The buttons of a bar or popup in the order they were added, which is the order of its layout.
    static QList<CaptureButton*> buttonsOf(const CaptureToolbar* bar);

    const platform::Rect& selection() const { return selectionRect; }
    const std::optional<platform::Point>& start() const { return dragStart; }
    bool isEditing() const { return canvas->document() != nullptr; }

    Canvas* const canvas;
    CaptureToolbar* const tools;
    CaptureToolbar* const actions;
    CaptureToolbar* const colors;
    CaptureToolbar* const thickness;
    CaptureButton* const undo;
    CaptureButton* const colorButton;
    CaptureButton* const weightButton;
    std::map<Tool, CaptureButton*> choices;

    static constexpr double padding = 5;
    static constexpr double toolWidth = 34;
    static constexpr double toolHeight = 30;
    static constexpr double toolGap = 2;
    static constexpr double groupGap = 6;
    // Black at 40 % over everything but the selection.
    static QColor dimming() { return QColor(0, 0, 0, 102); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    platform::Point point(const QPointF& qtPosition) const { return platform::fromQt(qtPosition, height()); }
    platform::Rect bounds() const { return {0, 0, double(width()), double(height())}; }
    void finish(CaptureAction action);

    // Fills the four bars with their buttons.
    void buildBars();
    void updateInkButton();
    void updateWeightButton();
    // What the canvas reports after each change of its marks.
    void canvasChanged(const QString& message);
    // Where the bars may go: the display's usable part, in surface coordinates.
    platform::Rect layoutArea() const;
    void showBars();

    QPointer<CaptureSession> session;
    std::optional<platform::Point> dragStart;
    platform::Rect selectionRect;
    QImage backdrop;
    // The edit phase is up and its shot on its way; a command given meanwhile waits for it.
    bool shotComing = false;
    std::optional<CaptureAction> waitingAction;
};
