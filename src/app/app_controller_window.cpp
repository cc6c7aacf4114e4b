/*
 * Builds the editor window and keeps its list of shots, its canvas and its buttons in step with
 * the storage. A selection in the list leads to loadSelection, which reads the file on a worker
 * thread and hands the bytes back to the main thread, where they become the canvas's document. The
 * files list and the table rows share one order, so a row number indexes both. refreshingTable
 * mutes the selection signal while the table is changed by code, and the reading pointer tells
 * which read is still wanted.
 */
#include "annotation/canvas.h"
#include "annotation/shot_document.h"
#include "app_controller.h"
#include "build_config.h"
#include "editor_window.h"
#include "platform/files.h"
#include "preview/quick_preview.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

// Sets up a new button, or the one passed in when the controller already holds it as a member.
// Auto-default is off so that Enter in a dialog does not press a button that merely has the focus.
QPushButton* button(const QString& title, QPushButton* reuse = nullptr) {
    QPushButton* b = reuse ? reuse : new QPushButton;
    b->setText(title);
    b->setAutoDefault(false);
    return b;
}

// A row of the list. It keeps the file's name alone and gives what the list asks of it from that: with a
// thousand shots listed, a title, a tooltip and a size stored in every row add up.
class ShotItem : public QListWidgetItem {
public:
    explicit ShotItem(QString name) : name(std::move(name)) {
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }

    // Answers from the name at each call, so nothing is stored per role. For "shot.1.png" the
    // title is "shot.1", as only the last suffix is cut, while the tooltip is the full name.
    QVariant data(int role) const override {
        switch (role) {
        case Qt::DisplayRole:
            return QFileInfo(name).completeBaseName();
        case Qt::ToolTipRole:
            return name;
        case Qt::SizeHintRole:
            // Only the height matters here; the table is set to uniform item sizes, so one row's
            // hint serves for the others.
            return QSize(0, 30);
        default:
            return QListWidgetItem::data(role);
        }
    }

private:
    const QString name;
};

// Lays the widgets out from the left; the stretch at the end takes the spare width, so they keep
// their own size.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(8);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    layout->addStretch(1);
    return layout;
}

} // namespace

// Creates the layouts, names the widgets and connects them to the controller's commands. Callbacks
// stored in the window and the canvas hold a QPointer, because those objects could call them after
// the controller is gone.
void AppController::buildWindow() {
    QPointer<AppController> self(this);
    window->onMinimize = [self] {
        if (self)
            self->showCompact();
    };

    QPushButton* captureButton = button(QStringLiteral("Снять область"));
    captureButton->setObjectName(QStringLiteral("captureButton"));
    QPalette green = captureButton->palette();
    green.setColor(QPalette::Button, QColor(52, 199, 89, 71));
    captureButton->setPalette(green);
    connect(captureButton, &QPushButton::clicked, this, &AppController::capture);
    QPushButton* folderButton = button(QStringLiteral("Папка снимков"));
    folderButton->setObjectName(QStringLiteral("folderButton"));
    connect(folderButton, &QPushButton::clicked, this, &AppController::openFolder);
    QPushButton* cabinetButton = button(QStringLiteral("Личный кабинет"));
    cabinetButton->setObjectName(QStringLiteral("cabinetButton"));
    connect(cabinetButton, &QPushButton::clicked, this, &AppController::cabinet);
    button(QStringLiteral("Ссылка в облаке…"), cloudButton)->setObjectName(QStringLiteral("cloudButton"));
    // Acts on the press, as the sharing menu of the platform does.
    connect(cloudButton, &QPushButton::pressed, this, &AppController::shareCloudFile);
    button(QStringLiteral("Поделиться ссылкой"), shareButton)->setObjectName(QStringLiteral("shareButton"));
    connect(shareButton, &QPushButton::clicked, this, &AppController::share);
    QHBoxLayout* topRow = row({captureButton, folderButton, cabinetButton, cloudButton, shareButton});

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    toolSegments = new QButtonGroup(window.get());
    // The id of each segment is its index in editorTools, which is what selectTool gets back.
    // Checking the first one here does not emit idClicked, so the canvas's tool is not set by this
    // loop.
    for (size_t i = 0; i < editorTools.size(); ++i) {
        QPushButton* segment = button(rawValue(editorTools[i]));
        segment->setObjectName(QStringLiteral("tool") + QString::number(i));
        segment->setCheckable(true);
        segment->setChecked(i == 0);
        toolSegments->addButton(segment, int(i));
        segments->addWidget(segment);
    }
    connect(toolSegments, &QButtonGroup::idClicked, this, &AppController::selectTool);
    button(QStringLiteral("Отменить"), undoButton)->setObjectName(QStringLiteral("undoButton"));
    connect(undoButton, &QPushButton::clicked, this, &AppController::undo);
    button(QStringLiteral("Копировать"), copyButton)->setObjectName(QStringLiteral("copyButton"));
    copyButton->setToolTip(QStringLiteral("Скопировать изображение с пометками"));
    connect(copyButton, &QPushButton::clicked, this, &AppController::copyImage);
    button(QStringLiteral("Миниатюра"), compactButton)->setObjectName(QStringLiteral("compactButton"));
    connect(compactButton, &QPushButton::clicked, this, &AppController::showCompact);
    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(8);
    editRow->addLayout(segments);
    editRow->addWidget(undoButton);
    editRow->addWidget(copyButton);
    editRow->addWidget(compactButton);
    editRow->addStretch(1);

    recent->setObjectName(QStringLiteral("recent"));
    QFont recentFont = recent->font();
    recentFont.setPixelSize(14);
    recentFont.setWeight(QFont::DemiBold);
    recent->setFont(recentFont);

    table->setObjectName(QStringLiteral("table"));
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setUniformItemSizes(true);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(table, &QListWidget::itemSelectionChanged, this, &AppController::tableViewSelectionDidChange);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(recent);
    left->addWidget(table, 1);
    auto* leftColumn = new QWidget;
    leftColumn->setObjectName(QStringLiteral("leftColumn"));
    leftColumn->setLayout(left);
    left->setContentsMargins(0, 0, 0, 0);
    leftColumn->setFixedWidth(205);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->setContentsMargins(0, 0, 0, 0);
    right->addLayout(editRow);
    // The canvas takes the spare height here and the right column takes the spare width below,
    // while the list keeps its fixed 205 pixels.
    right->addWidget(canvas, 1);
    canvas->setObjectName(QStringLiteral("canvas"));
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    body->addWidget(leftColumn);
    body->addLayout(right, 1);

    message->setObjectName(QStringLiteral("message"));
    QFont messageFont = message->font();
    messageFont.setPixelSize(12);
    message->setFont(messageFont);
    message->setForegroundRole(QPalette::PlaceholderText);
    button(QStringLiteral("Прервать подключение"), cancelButton)
        ->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &AppController::cancelShare);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(message, 1);
    statusRow->addWidget(cancelButton);

    // Giving the window to the layout installs it there, and the widgets added through the nested
    // layouts become the window's children, which then owns them.
    auto* root = new QVBoxLayout(window.get());
    root->setContentsMargins(16, 15, 16, 13);
    root->setSpacing(13);
    root->addLayout(topRow);
    root->addLayout(body, 1);
    root->addLayout(statusRow);

    canvas->changed = [self](const QString& text) {
        if (!self)
            return;
        self->setStatus(text);
        self->buttons();
    };
    // Brings the texts and enabled states in line with the current state before the first event.
    buttons();
}

// Goes by the selection and not by the table's current item, which Qt tracks separately. Empty
// means that no shot is selected.
std::optional<int> AppController::selectedRow() const {
    const QList<QListWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return table->row(selected.first());
}

// Ignores changes made while the table is being rebuilt or cleared; that code decides for itself
// whether to load.
void AppController::tableViewSelectionDidChange() {
    if (!refreshingTable)
        loadSelection();
}

// Asks the worker to stop and also forgets the read. The second part is what counts if the worker
// finishes anyway: its result no longer matches reading and is dropped.
void AppController::cancelReading() {
    if (reading)
        reading->cancel();
    reading.reset();
}

// Lists the storage again and keeps the selection on the same file, or moves it to select when one
// is given. The old selection is taken as a URL before the list changes, since its row number may
// mean another file afterwards.
void AppController::refresh(std::optional<QUrl> select) {
    const std::optional<int> row = selectedRow();
    std::optional<QUrl> previous;
    if (row && *row < files.size())
        previous = files[*row];
    const std::optional<QUrl> target = select ? select : previous;

    QList<QUrl> listed;
    try {
        listed = storage->screenshots();
    } catch (const Error& error) {
        // With the folder unreadable, nothing of the old listing stays: the read is stopped and
        // the rows, the files and the document are cleared together.
        cancelReading();
        files.clear();
        refreshingTable = true;
        table->clear();
        refreshingTable = false;
        canvas->setDocument(nullptr);
        buttons();
        setStatus(error.localizedDescription());
        return;
    }

    // An unchanged listing keeps its rows. If the target sits on another row, setCurrentRow emits
    // the selection signal with refreshingTable off, and that starts the load; a target missing
    // from the list leaves the selection alone.
    if (listed == files) {
        if (target) {
            const qsizetype index = files.indexOf(*target);
            if (index >= 0 && std::optional<int>(int(index)) != row) {
                table->setCurrentRow(int(index));
                table->scrollToItem(table->item(int(index)));
            }
        }
        return;
    }

    // Covers both the rebuild and the reselection below, so that clear() and setCurrentRow() do
    // not each start a load.
    refreshingTable = true;
    files = listed;
    table->clear();
    for (const QUrl& url : files)
        table->addItem(new ShotItem(platform::lastPathComponent(platform::localPath(url))));
    const qsizetype index = target ? files.indexOf(*target) : -1;
    if (index >= 0) {
        table->setCurrentRow(int(index));
        table->scrollToItem(table->item(int(index)));
        refreshingTable = false;
        // A file that only moved is not read again. If B was selected in row 0 and a new shot
        // pushes it to row 1, previous still equals target and B's document stays, unless there is
        // neither a document nor a read for it.
        if (previous != target || (!canvas->document() && !reading))
            loadSelection();
    } else {
        table->clearSelection();
        table->setCurrentItem(nullptr);
        refreshingTable = false;
        // With no row selected, this stops the read and empties the canvas, then returns.
        loadSelection();
    }
}

// Reads run on threads of their own that nobody waits for at exit: the global pool is waited for when the
// application object goes, and a read stuck in the system (a hung network mount) must not keep the program
// from quitting. Never deleted for that reason; it stays reachable, so it is no leak.
static QThreadPool& readers() {
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

// Replaces the document by the selected file, in the background. The canvas is emptied first, so
// the old shot is not shown or edited under the new selection while the read goes on.
void AppController::loadSelection() {
    cancelReading();
    canvas->setDocument(nullptr);
    buttons();
    const std::optional<int> row = selectedRow();
    if (!row || *row >= files.size())
        return;
    const QUrl url = files[*row];
    const bool cloud = storage->location() == StorageLocation::iCloud;
    // Shared between the controller, which may cancel it, and the worker, which may still be
    // inside read() after the controller has let go.
    auto read = std::make_shared<ScreenshotRead>(storage->cloudDrive());
    reading = read;
    setStatus(cloud ? QStringLiteral("Открываем снимок ") + storage->cloudNames().from + u'…'
                    : QStringLiteral("Открываем снимок…"));

    QPointer<AppController> self(this);
    // The worker uses copies of the URL and the cloud flag and only passes self along; the
    // controller is touched on the main thread alone.
    readers().start([self, read, url, cloud] {
        QByteArray bytes;
        std::exception_ptr failure;
        try {
            bytes = read->read(url, cloud);
        } catch (...) {
            // An exception must not leave the worker's function, so it travels as a pointer and is
            // rethrown on the main thread.
            failure = std::current_exception();
        }
        // Posted to the application object and not to the controller, which may be destroyed by
        // now; whether it still exists is checked once the call runs on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, read, url, bytes = std::move(bytes), failure] {
                // If A is selected and then B before A has been read, reading already holds B's
                // read, so A's bytes are dropped when they arrive.
                if (!self || self->reading != read)
                    return;
                self->reading.reset();
                try {
                    if (failure)
                        std::rethrow_exception(failure);
                    // Inside the try as well, so an Error from building the document ends as a
                    // status, just as a failed read does.
                    self->canvas->setDocument(std::make_shared<ShotDocument>(url, bytes));
                    self->setStatus(platform::lastPathComponent(platform::localPath(url)));
                } catch (const Error& error) {
                    self->setStatus(error.localizedDescription());
                }
                self->buttons();
                // The document shown before, and what reading this one took.
                self->releaseMemorySoon();
            },
            Qt::QueuedConnection);
    });
}

// Recomputes every button from the document, the storage place, the selection and the publication
// instead of changing them one by one. It has to be called after any of these changes; the open
// preview is updated from the same values.
void AppController::buttons() {
    const bool open = bool(canvas->document());
    const bool cloud = storage->location() == StorageLocation::iCloud;
    const bool isPublishing = publishing.has_value();
    shareButton->setEnabled(open && !isPublishing);
    if (cloud) {
        // The place's name as the start of a sentence: "В Nextcloud", "На Яндекс Диске".
        QString in = storage->cloudNames().in;
        in[0] = in[0].toUpper();
        recent->setText(in);
    } else {
        recent->setText(QStringLiteral("На этом компьютере"));
    }
    cloudButton->setHidden(!cloud);
    cloudButton->setEnabled(open);
    shareButton->setText(cloud ? QStringLiteral("Ссылка ") + shortLinkHost
                               : QStringLiteral("Поделиться ссылкой"));
    copyButton->setEnabled(open);
    // Needs a selected row and not a loaded document, the same condition that showCompact checks,
    // so it works while the shot is still being read.
    compactButton->setEnabled(selectedRow().has_value());
    if (previewPanel)
        previewPanel->update(canvas->document(), cloud, isPublishing);
    // The check of open comes first because there may be no document to ask for its marks.
    undoButton->setEnabled(open && !canvas->document()->marks().empty());
    cancelButton->setHidden(!isPublishing);
}

void AppController::selectTool(int segment) {
    // The sign is tested before the cast: -1 as size_t would be a huge number.
    if (segment >= 0 && size_t(segment) < editorTools.size())
        canvas->tool = editorTools[size_t(segment)];
}

void AppController::undo() {
    canvas->undoMark();
}
