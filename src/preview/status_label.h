#pragma once

#include <QLabel>

// A label of at most `maxLines` wrapped lines whose last line ends in "…" when the text needs more;
// `text()` stays the whole text.
class StatusLabel : public QLabel {
    Q_OBJECT

public:
    explicit StatusLabel(int maxLines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines shown for `text` at `width`.
    static QStringList lines(const QString& text, const QFont& font, int width, int maxLines);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxLines;
};
