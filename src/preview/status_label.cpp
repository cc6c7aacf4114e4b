/*
 * Shows the label's text as wrapped lines up to a fixed limit. Painting breaks the text up afresh
 * with the current width and font, so no layout is stored that a resize or a new text could make
 * stale. The size hint comes from the line limit and the font alone, so it stays the same when the
 * text changes.
 */
#include "status_label.h"

#include <QPainter>
#include <QTextLayout>

StatusLabel::StatusLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines(maxLines) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize StatusLabel::sizeHint() const {
    return {0, maxLines * fontMetrics().lineSpacing()};
}

QSize StatusLabel::minimumSizeHint() const {
    return sizeHint();
}

QStringList StatusLabel::lines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList result;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maxLines 2, the second pass finds one line stored and ends the loop. simplified()
        // turns line breaks in the rest into spaces, so it stays a single line.
        if (result.size() == maxLines - 1) {
            // The last line takes the rest of the text, cut at its end.
            result << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                                    width);
            break;
        }
        result << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

void StatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const int lineHeight = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : lines(text(), font(), width(), maxLines)) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}
