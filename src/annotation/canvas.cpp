/*
 * Turns mouse input into marks on a screenshot and paints the result. A drag grows a preview mark
 * in image pixels; its release hands the mark to commit, which passes the document a complete new
 * list through replaceMarks and reports the outcome through `changed`. Text takes another path: a
 * prompt, or a line edit placed in the parent widget whose keys and focus changes arrive in
 * eventFilter. Painting puts the document's scaled bitmap down first and the preview over it, with
 * two cached images that keep redraws during a drag cheap.
 */
#include "canvas.h"

#include "canvas_geometry.h"
#include "platform/errors.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QtMath>
#include <cmath>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

const QString labelTitle = QStringLiteral("Текст на снимке");
const QString savedText = QStringLiteral("Пометки сохранены в PNG");

Size sizeOf(const QWidget* widget) {
    return {double(widget->width()), double(widget->height())};
}

} // namespace

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
    // Qt then skips erasing the background before a paint, so paintEvent must cover the whole
    // widget itself; its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Canvas::~Canvas() {
    // The label field is a child of the canvas's parent and can outlive the canvas, so the filter
    // is detached here. If the field went first, the QPointer is already null.
    if (textField)
        textField->removeEventFilter(this);
}

void Canvas::setDocument(std::shared_ptr<ShotDocument> document) {
    shownDocument = std::move(document);
    // The dragged mark is measured in the old image's pixels and can't carry over. The scaled
    // bitmap needs no reset, because scaledDisplay compares cache keys.
    previewMark.reset();
    update();
}

Rect Canvas::frameForImage(Size imageSize) const {
    return canvas::frameForImage(imageSize, sizeOf(this), fillsSelection);
}

Point Canvas::viewPoint(const QPointF& qtPosition) const {
    return platform::fromQt(qtPosition, height());
}

// Dereferences the document, so callers check it first. Positions outside the frame are clamped to
// the image's edge, which keeps a drag that leaves the picture inside it.
Point Canvas::imagePointAt(const QPointF& qtPosition) const {
    const Size size = shownDocument->size();
    return canvas::imagePoint(viewPoint(qtPosition), frameForImage(size), size);
}

void Canvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !shownDocument)
        return;
    const Size size = shownDocument->size();
    const Point location = viewPoint(event->position());
    // Clamping would turn a press in the margin into a mark at the image's edge, so a press has to
    // hit the frame; later moves need not.
    if (!frameForImage(size).contains(location))
        return;
    const Point p = canvas::imagePoint(location, frameForImage(size), size);
    if (tool == Tool::text) {
        beginText(p, event->position());
        return;
    }
    startPreview(Mark(tool, p, p, QString(), ink(), strokeWeight));
    update();
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    if (!previewMark || !shownDocument)
        return;
    previewMark->extend(imagePointAt(event->position()));
    update();
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (shownDocument && previewMark) {
        // The button may come up away from the last move event. If it did not, extend ignores the
        // repeated point.
        previewMark->extend(imagePointAt(event->position()));
        const Mark mark = *previewMark;
        // Measured in image pixels: an arrow, line, box or cover dragged 1.5 pixels is dropped as
        // a stray click, one dragged 2 is kept. A freehand mark counts at any length, as a click
        // leaves a dot.
        const double length = std::hypot(mark.to.x - mark.from.x, mark.to.y - mark.from.y);
        if (isFreehand(mark.tool) || length >= 2)
            commit(mark);
    }
    previewMark.reset();
    update();
}

void Canvas::startPreview(const Mark& mark) {
    previewMark = mark;
    // A new trail can have as many points as the last one, so the count alone would not show that
    // the layer belongs to another mark.
    trailStale = true;
}

void Canvas::beginText(Point imagePoint, const QPointF& qtPosition) {
    // Outside fill mode the prompt returns the text before anything is added; a cancelled or blank
    // answer leaves the marks alone.
    if (!fillsSelection) {
        const std::optional<QString> typed = labelPrompt(window());
        const QString text = typed ? labelText(*typed) : QString();
        if (!text.isEmpty())
            commit(Mark(Tool::text, imagePoint, imagePoint, text, lineInk, StrokeWeight::regular));
        return;
    }
    // Keeps a label still being typed. This must come before textOrigin changes, since the old
    // label is committed at the old origin.
    finishText(true);
    textOrigin = imagePoint;
    // A child of the canvas would be clipped to it, so the field goes into the parent, and its
    // frame is worked out in the parent's coordinates. Without a parent no field opens.
    QWidget* superview = parentWidget();
    if (!superview)
        return;
    const QPointF inSuper = mapTo(superview, qtPosition);
    const Rect frame =
        canvas::labelFieldFrame(platform::fromQt(inSuper, superview->height()), sizeOf(superview));
    auto* field = new QLineEdit(superview);
    field->setObjectName(QStringLiteral("labelField"));
    field->setGeometry(platform::toQt(frame, superview->height()).toRect());
    field->setPlaceholderText(labelTitle);
    field->setAccessibleName(labelTitle);
    field->installEventFilter(this);
    // Set before the focus moves, because eventFilter handles only the object that textField
    // names.
    textField = field;
    field->show();
    field->setFocus(Qt::MouseFocusReason);
}

bool Canvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched != textField)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            finishText(false);
            // Consumes the key, so the field itself does not act on it too.
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            finishText(true);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // The user went to another control: editing ended and the label is kept. The field's own menu and
        // the window losing activation for a moment take the focus only in passing; it comes back here.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
            reason != Qt::MenuBarFocusReason)
            finishText(true);
    }
    // Everything else goes on to the field, even a focus loss that has just finished it:
    // finishText only schedules the deletion, so the field still exists.
    return false;
}

void Canvas::finishText(bool commitText) {
    if (!textField)
        return;
    QLineEdit* field = textField;
    textField = nullptr; // so the focus change caused by removing the field finds nothing to finish
    const QString text = labelText(field->text());
    field->removeEventFilter(this);
    field->hide();
    // The call may come from within the field's own event, so deleting it at once would pull it
    // from under Qt.
    field->deleteLater();
    // The ink is read now, so a colour chosen while typing applies. Committing last means a
    // `changed` callback finds no open field.
    if (commitText && !text.isEmpty())
        commit(Mark(Tool::text, textOrigin, textOrigin, text, ink(), StrokeWeight::regular));
}

QString Canvas::labelText(const QString& typed) {
    const QString trimmed = typed.trimmed();
    // Counts characters as a reader sees them, not UTF-16 units, so an emoji made of several units
    // counts once and is not split. At the 180th boundary position() gives the number of units to
    // keep; a shorter text runs out of boundaries and is returned whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == 180)
            return trimmed.left(graphemes.position());
    }
    return trimmed;
}

void Canvas::commit(const Mark& mark) {
    if (!shownDocument)
        return;
    std::vector<Mark> marks = shownDocument->marks();
    marks.push_back(mark);
    replaceMarks(marks);
}

void Canvas::undoMark() {
    if (!shownDocument || shownDocument->marks().empty())
        return;
    std::vector<Mark> marks = shownDocument->marks();
    marks.pop_back();
    replaceMarks(marks);
}

// `changed` is called after success and after an Error alike, with the saved message or the
// error's text. Another kind of exception passes through and skips it.
void Canvas::replaceMarks(const std::vector<Mark>& marks) {
    QString status = savedText;
    try {
        shownDocument->replace(marks);
    } catch (const Error& error) {
        status = error.localizedDescription();
    }
    changed(status);
    update();
}

const QImage& Canvas::scaledDisplay(const QSize& pixels) {
    const QImage& display = shownDocument->display();
    // A modified QImage gets a new cache key, so the copy is rebuilt when the bitmap or the target
    // size changes, and a drag changes neither.
    if (scaled.size() != pixels || scaledFrom != display.cacheKey()) {
        scaled = display.size() == pixels
                     ? display
                     : display.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaledFrom = display.cacheKey();
    }
    return scaled;
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const double h = height();

    if (!shownDocument) {
        QFont font = painter.font();
        font.setPixelSize(19);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.5);
        painter.setPen(secondary);
        painter.drawText(platform::toQt(canvas::hintRect(sizeOf(this)), h), Qt::AlignHCenter | Qt::AlignTop,
                         showsShortcut ? QStringLiteral("Сделайте первый снимок\nCtrl+Shift+2")
                                       : QStringLiteral("Сделайте первый снимок"));
        return;
    }

    const Size size = shownDocument->size();
    const Rect frame = frameForImage(size);
    const QRectF target = platform::toQt(frame, h);
    const qreal dpr = devicePixelRatioF();
    // Device pixels keep the picture sharp on a scaled display: 400.4 wide at a ratio of 1.5 asks
    // for 601. The minimum of 1 avoids an empty image for a tiny frame.
    const QSize pixels(qMax(1, qRound(target.width() * dpr)), qMax(1, qRound(target.height() * dpr)));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, scaledDisplay(pixels));

    if (previewMark && isFreehand(previewMark->tool)) {
        paintTrailPreview(painter, frame, target);
    } else if (previewMark) {
        painter.save();
        // The PNG ends at the frame, so a thick line or arrow head reaching past it must not show
        // here either.
        painter.setClipRect(target);
        // Image pixels, y up, onto the frame: the live mark is drawn exactly as it will be written.
        const double scale = frame.width() / size.width;
        // Puts the origin at the frame's lower left corner, and the negative scale turns y up.
        // With a 1400-pixel image in a frame 700 wide, image point (100, 40) lands 50 right of and
        // 20 above that corner.
        painter.translate(frame.minX(), h - frame.minY());
        painter.scale(scale, -scale);
        previewMark->paint(painter, size);
        painter.restore();
    }
}

void Canvas::hideEvent(QHideEvent* event) {
    // Nothing is drawn while hidden: the copies of the shot at the frame's size go back until the next paint.
    scaled = {};
    scaledFrom = 0;
    trailLayer = {};
    trailStale = true;
    QWidget::hideEvent(event);
}

// The layer holds the first trailDrawn points and each call strokes only those after them. With 10
// drawn and 13 in the mark, the stroke runs from the tenth through the last three.
void Canvas::paintTrailPreview(QPainter& painter, const Rect& frame, const QRectF& target) {
    const Mark& mark = *previewMark;
    const Size size = shownDocument->size();
    const Mark::Trail style = mark.trail(size);
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(qMax(1, qCeil(target.width() * dpr)), qMax(1, qCeil(target.height() * dpr)));
    if (trailStale || trailLayer.size() != pixels || trailDrawn > mark.points.size()) {
        trailLayer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        trailLayer.fill(Qt::transparent);
        trailDrawn = 0;
        // Forces the drawing below even when the mark has no points yet, so a press without
        // movement already shows its dot.
        trailStale = true;
    }
    if (trailStale || trailDrawn < mark.points.size()) {
        QPainter layer(&trailLayer);
        layer.setRenderHint(QPainter::Antialiasing);
        const double scale = frame.width() / size.width;
        // Points pass through these in reverse order: scaled and flipped from image pixels, moved
        // down by the frame's height, then enlarged to device pixels.
        layer.scale(dpr, dpr);
        layer.translate(0, target.height());
        layer.scale(scale, -scale);
        // Restarting at the last drawn point joins the new piece to the old one. `from` is not
        // among the points, so it serves the first piece.
        const Point start = trailDrawn == 0 ? mark.from : mark.points[trailDrawn - 1];
        const std::vector<Point> fresh(mark.points.begin() + qsizetype(trailDrawn), mark.points.end());
        // Opaque in the layer; the trail's opacity applies to the layer as a whole, as in the file.
        Mark::strokeTrail(layer, start, fresh, style.colour, style.width);
        trailDrawn = mark.points.size();
        trailStale = false;
    }
    painter.save();
    // Successive pieces overlap at their round caps; drawn translucent one by one, those spots
    // would come out darker.
    painter.setOpacity(style.opacity);
    painter.drawImage(target, trailLayer);
    painter.restore();
}

// exec blocks until the dialog closes, and Escape counts as a refusal. The text is returned as
// typed; beginText trims and cuts it.
std::optional<QString> Canvas::defaultLabelPrompt(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(labelTitle);
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(labelTitle);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* field = new QLineEdit;
    field->setFixedSize(280, 25);
    auto* buttons = new QDialogButtonBox;
    QPushButton* add = buttons->addButton(QStringLiteral("Добавить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    add->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(message);
    layout->addWidget(field);
    layout->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}
