#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class ShotDocument;

// The small floating panel that shows the current shot. It keeps no state of its own: the controller
// refreshes it and writes its status.
class QuickPreview : public QWidget {
    Q_OBJECT

public:
    explicit QuickPreview(QWidget* parent = nullptr);

    void update(const std::shared_ptr<ShotDocument>& document, bool cloud, bool publishing);
    // Places the panel in the lower-right corner of the display under the pointer and shows it without
    // taking the focus.
    void present();

    QPushButton* const picture;
    QLabel* const status;

private:
    qint64 shownImage = 0;
};
