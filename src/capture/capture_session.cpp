#include "capture_session.h"

#include "annotation/shot_document.h"
#include "build_config.h"
#include "capture_geometry.h"
#include "capture_panel.h"
#include "capture_panels.h"
#include "capture_surface.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/runtime_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Rect;

namespace {

// X11 asks nobody's permission to read the screen; the check stays so the failure text can tell the two
// cases apart where a system does.
bool screenCaptureAccess() {
    return true;
}

// The read end of the pipe on which the grab tool tells that it has read the screen; calls `screenRead` when
// it does. The other end goes to the tool alone.
class ReadSignal {
public:
    explicit ReadSignal(CaptureSession::ScreenRead screenRead) : screenRead(std::move(screenRead)) {
        if (!this->screenRead || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            char byte = 0;
            const ssize_t n = ::read(ends[0], &byte, 1);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // Told, or the tool has gone without telling: either way nothing more comes.
            notifier->setEnabled(false);
            if (n == 1)
                this->screenRead();
        });
    }
    ~ReadSignal() {
        notifier.reset();
        for (int& end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    ReadSignal(const ReadSignal&) = delete;
    ReadSignal& operator=(const ReadSignal&) = delete;

    int childEnd() const { return ends[1]; }
    // The tool holds its end now: once it has gone, the pipe reads as ended.
    void started() {
        if (ends[1] >= 0)
            ::close(ends[1]);
        ends[1] = -1;
    }

private:
    CaptureSession::ScreenRead screenRead;
    int ends[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

// An installed program keeps the grabber in its private folder; in the build tree it stands beside it.
QString captureToolPath() {
    const QString tool = QString::fromUtf8(buildconfig::captureTool);
    if (QDir::isAbsolutePath(tool))
        return tool;
    const std::string program = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    return QFile::decodeName(
        platform::runtime::partPath(program, buildconfig::partsFolder, QFile::encodeName(tool).toStdString())
            .c_str());
}

} // namespace

CaptureSession::CaptureSession(QUrl file, bool canShare, Grab grab, Completion completion,
                               std::shared_ptr<platform::Displays> displays,
                               std::shared_ptr<CapturePanels> panels)
    : file(std::move(file)), canShare(canShare),
      grab(grab ? std::move(grab) : Grab(&CaptureSession::grabScreen)), completion(std::move(completion)),
      displays(std::move(displays)),
      panelSource(panels ? std::move(panels) : std::make_shared<CapturePanels>(this->displays, false)) {}

CaptureSession::~CaptureSession() = default;

CaptureSurface* CaptureSession::active() const {
    return activeSurface;
}

void CaptureSession::clearActive() {
    if (activeSurface)
        activeSurface->removeEventFilter(this);
    activeSurface = nullptr;
    pendingShot.reset();
    framePainted = false;
}

void CaptureSession::begin() {
    const QList<platform::Display> list = displays->displays();
    seeThrough = displays->isCompositing();
    panelList = panelSource->take(list, seeThrough, this);
    // Where the display server can draw each panel's first frame itself, the panels go up at once and their
    // backdrops are read from what it kept; elsewhere each display is read before its panel covers it.
    std::vector<bool> covered;
    for (qsizetype i = 0; i < list.size(); ++i) {
        CapturePanel* panel = panelList[size_t(i)].get();
        covered.push_back(displays->cover(list[i], panel->winId(), seeThrough));
        if (!seeThrough && !covered.back())
            panel->surface()->setBackdrop(displays->snapshot(list[i]));
    }
    if (panelList.empty()) {
        end(CaptureResult::failure(
            std::make_exception_ptr(OmbrixError(QStringLiteral("Экран для захвата недоступен.")))));
        return;
    }
    connect(displays.get(), &platform::Displays::changed, this, &CaptureSession::screenChanged);

    QList<Rect> frames;
    for (const platform::Display& display : list)
        frames.append(display.frame);
    const int key = capture::keyDisplayIndex(frames, displays->pointerLocation());
    front(panelList[size_t(key)].get());
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (covered[size_t(i)])
            displays->dimShown(panelList[size_t(i)]->winId(), CaptureSurface::dimming(), seeThrough);
    }
    // The panels paint once their expose comes back, after this.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!seeThrough && covered[size_t(i)])
            panelList[size_t(i)]->surface()->setBackdrop(displays->snapshot(list[i]));
    }
}

void CaptureSession::front(CapturePanel* key) {
    for (const auto& panel : panelList)
        panel->showOverlay();
    if (key)
        key->makeKey();
}

CapturePanel* CaptureSession::panelOf(const CaptureSurface* surface) const {
    for (const auto& panel : panelList) {
        if (panel->surface() == surface)
            return panel.get();
    }
    return nullptr;
}

void CaptureSession::screenChanged() {
    end(CaptureResult::cancelled());
}

void CaptureSession::select(CaptureSurface* surface, const Rect& rect) {
    if (activeSurface || !surface->window())
        return;
    const QList<platform::Display> list = displays->displays();
    if (list.isEmpty())
        return;
    CapturePanel* panel = panelOf(surface);
    if (!panel)
        return;
    activeSurface = surface;
    // The surface fills its panel, whose frame is the display's, so window and surface coordinates agree.
    const platform::Display& display = panel->display();
    const Rect global = rect.offsetBy(display.frame.minX(), display.frame.minY());
    for (const auto& p : panelList)
        p->hide();
    // The display as it was when the panel covered it, which is what the user framed; the primary display
    // as it is now, which is what the tool measures from.
    grabAndEdit(capture::deviceRect(global, display, list.first()), surface, ++grabs);
}

QCoro::Task<> CaptureSession::grabAndEdit(Rect grabRect, QPointer<CaptureSurface> surface, quint64 number) {
    QPointer<CaptureSession> self(this);
    // What the surface shows under the selection, its backdrop or the screen through the see-through
    // panel, is what the tool is about to take. So the edit phase can go up the moment the tool has read
    // the screen, before it has written the shot and the shot is read: encoding, reading and decoding a
    // whole display take longer than drawing it.
    const bool showsShot = seeThrough || surface->hasBackdrop();
    // The hidden panels need a moment to leave the screen before it is read: that moment, no less and (a
    // coarse timer may be late by a twentieth) no more, counted from their hiding.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.start(std::chrono::milliseconds(130));
    // Laid out once while the panels are away, the bars come up quicker later: the first layout loads
    // their fonts.
    surface->layoutBars();
    co_await pause;
    if (!self || self->isFinished)
        co_return;
    const QString path = platform::localPath(file);
    try {
        if (platform::entryExists(path))
            platform::removeItem(path);
    } catch (...) {
        end(CaptureResult::failure(std::current_exception()));
        co_return;
    }
    const QUrl target = file;
    bool shown = false;
    const auto screenRead = [self, surface, number, showsShot, &shown] {
        if (!self || self->isFinished || !surface || self->activeSurface != surface || number != self->grabs ||
            !showsShot || shown)
            return;
        shown = true;
        self->showBeforeShot(surface);
    };
    try {
        co_await grab(grabRect, target, screenRead);
    } catch (...) {
        if (self)
            self->end(CaptureResult::failure(std::current_exception()));
        co_return;
    }
    if (!self || self->isFinished) {
        // Nobody will take this shot any more.
        QFile::remove(path);
        co_return;
    }
    if (!surface) {
        end(CaptureResult::cancelled());
        co_return;
    }
    // Shown early, the edit phase may have been left for a new selection, whose grab writes the same file.
    if (activeSurface != surface || number != grabs)
        co_return;
    pendingShot = number;
    if (!showsShot) {
        loadShot(number);
        if (!isFinished)
            front(panelOf(surface));
        co_return;
    }
    if (!shown)
        showBeforeShot(surface);
    if (framePainted) {
        loadShot(number);
        co_return;
    }
    // Should the frame never be painted, the shot is read all the same.
    QTimer::singleShot(std::chrono::milliseconds(100), this, [this, number] { loadShot(number); });
}

void CaptureSession::showBeforeShot(CaptureSurface* surface) {
    // The shot is read as soon as the edit phase's first frame is out.
    framePainted = false;
    surface->editBeforeShot();
    surface->installEventFilter(this);
    front(panelOf(surface));
}

bool CaptureSession::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched == activeSurface && !framePainted) {
        watched->removeEventFilter(this);
        // Posted: it runs once this frame has been painted and sent. Decoding on every core would starve
        // the display server of the time it needs to put the frame on the screen, so it waits for that.
        QMetaObject::invokeMethod(
            this,
            [this] {
                framePainted = true;
                displays->sync();
                if (pendingShot)
                    loadShot(*pendingShot);
            },
            Qt::QueuedConnection);
    }
    return false;
}

void CaptureSession::loadShot(quint64 number) {
    if (pendingShot != number || !activeSurface)
        return;
    pendingShot.reset();
    CaptureSurface* surface = activeSurface;
    surface->removeEventFilter(this);
    std::shared_ptr<ShotDocument> document;
    try {
        document = std::make_shared<ShotDocument>(file, platform::readFile(platform::localPath(file)));
    } catch (...) {
        end(CaptureResult::failure(std::current_exception()));
        return;
    }
    surface->edit(document);
}

void CaptureSession::end(CaptureResult result) {
    if (isFinished)
        return;
    isFinished = true;
    pendingShot.reset();
    disconnect(displays.get(), nullptr, this, nullptr);
    for (const auto& panel : panelList)
        panel->hide();
    panelSource->giveBack(std::move(panelList));
    panelList.clear();
    activeSurface = nullptr;
    completion(std::move(result));
}

QCoro::Task<> CaptureSession::grabScreen(Rect rect, QUrl file, ScreenRead screenRead) {
    QProcess process;
    process.setProgram(captureToolPath());
    process.setArguments({QStringLiteral("-x"), QStringLiteral("-R"), capture::rectangleArgument(rect),
                          QStringLiteral("-t"), QStringLiteral("png"), platform::localPath(file)});
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The tool says on a pipe of its own when it has read the screen, before it encodes and writes it.
    ReadSignal read(screenRead);
    if (read.childEnd() >= 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMBRIX_SCREENCAPTURE_READ_FD"), QString::number(read.childEnd()));
        process.setProcessEnvironment(environment);
    }
    // The grab is for our eyes only until it is saved where the user keeps screenshots.
    process.setChildProcessModifier([childEnd = read.childEnd()] {
        ::umask(077);
        if (childEnd >= 0)
            ::fcntl(childEnd, F_SETFD, 0);
    });
    process.start();
    read.started();
    if (!co_await qCoro(process).waitForStarted())
        throw platform::PlatformError(QStringLiteral("Не удалось запустить ") + process.program() +
                                      QStringLiteral(": ") + process.errorString());
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::finished);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        co_return;
    // The tool's status 2: this screen's pixels are of a kind it cannot read, however often it tries.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 2)
        throw OmbrixError(
            QStringLiteral("Ombrix не может снимать этот экран: его глубина цвета не поддерживается."));
    if (screenCaptureAccess())
        throw OmbrixError(
            QStringLiteral("Система не смогла сделать снимок выбранной области. Повторите захват."));
    throw OmbrixError(
        QStringLiteral("Разрешите Ombrix запись экрана в настройках конфиденциальности системы. После "
                       "обновления проверьте доступ для новой версии."));
}
