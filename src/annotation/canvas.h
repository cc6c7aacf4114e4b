#pragma once

#include "mark.h"
#include "shot_document.h"

#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

// Shows one screenshot fitted into the view and turns mouse drags into marks, each written into the PNG at
// once. Its logic works in the view's y-up space; Qt's coordinates are converted on the way in and out.
class Canvas : public QWidget {
    Q_OBJECT

public:
    // Asks for a label's text in the main window; nothing when the user cancels.
    using LabelPrompt = std::function<std::optional<QString>(QWidget* parent)>;

    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    const std::shared_ptr<ShotDocument>& document() const { return shownDocument; }
    // Discards the mark being dragged and redraws; an open label field stays.
    void setDocument(std::shared_ptr<ShotDocument> document);

    // Whether the empty canvas names the capture shortcut: not where the session gives none.
    void setShortcutShown(bool shown) {
        showsShortcut = shown;
        update();
    }

    // The marker keeps its own ink; every other tool shares `lineInk`.
    Ink ink() const { return tool == Tool::marker ? markerInk : lineInk; }
    void setInk(Ink value) { (tool == Tool::marker ? markerInk : lineInk) = value; }

    platform::Rect frameForImage(platform::Size imageSize) const;

    // Closes the in-place label field, if one is open, committing its text when asked.
    void finishText(bool commit);
    void commit(const Mark& mark);
    void undoMark();

    Tool tool = Tool::arrow;
    StrokeWeight strokeWeight = StrokeWeight::regular;
    Ink lineInk = Ink::red;
    Ink markerInk = Ink::yellow;
    bool fillsSelection = false;
    std::function<void(const QString&)> changed = [](const QString&) {};
    LabelPrompt labelPrompt = defaultLabelPrompt;

    const std::optional<Mark>& preview() const { return previewMark; }
    QLineEdit* textInput() const { return textField; }

    // The main window's label dialog: "Текст на снимке" with "Добавить" and "Отмена".
    static std::optional<QString> defaultLabelPrompt(QWidget* parent);
    // A label's text as it is kept: trimmed at both ends and cut to 180 characters.
    static QString labelText(const QString& typed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool showsShortcut = true;
    platform::Point viewPoint(const QPointF& qtPosition) const;
    platform::Point imagePointAt(const QPointF& qtPosition) const;
    void beginText(platform::Point imagePoint, const QPointF& qtPosition);
    void replaceMarks(const std::vector<Mark>& marks);
    const QImage& scaledDisplay(const QSize& pixels);
    void startPreview(const Mark& mark);
    void paintTrailPreview(QPainter& painter, const platform::Rect& frame, const QRectF& target);

    std::shared_ptr<ShotDocument> shownDocument;
    std::optional<Mark> previewMark;
    QPointer<QLineEdit> textField;
    platform::Point textOrigin;
    // The document's bitmap scaled to the frame once, so a redraw during a drag only copies it.
    QImage scaled;
    qint64 scaledFrom = 0;
    // A freehand preview drawn so far, in device pixels of the frame: each redraw adds only the new points.
    QImage trailLayer;
    size_t trailDrawn = 0;
    bool trailStale = true;
};
