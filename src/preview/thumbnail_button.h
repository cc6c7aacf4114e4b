#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>

// A borderless button that shows one image, scaled up or down to fit with its proportions kept, centred,
// with rounded corners. It asks for no size of its own, so the layout alone sizes it.
class ThumbnailButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ThumbnailButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {}; }
    QSize minimumSizeHint() const override { return {}; }

    // A null image shows nothing. The image is scaled here, once per bitmap, and not kept: the caller may
    // want to reuse its buffer.
    void setImage(const QImage& image);

    // Where the image lands inside the button, in its coordinates; empty when there is none.
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 shownImage = 0;
    QSize imageSize;
    QPixmap scaled;
};
