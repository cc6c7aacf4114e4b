// The capture surface's edit phase: the shot over the selection, the bars around it, and the commands that
// hand the shot over.
#include "annotation/shot_document.h"
#include "capture_button.h"
#include "capture_layout.h"
#include "capture_session.h"
#include "capture_surface.h"
#include "capture_toolbar.h"

#include <QAccessible>
#include <QScreen>
#include <utility>

using platform::Rect;

namespace {

// A child's frame in its parent's y-up coordinates.
Rect frameOf(const QWidget* widget) {
    return platform::fromQt(QRectF(widget->geometry()), widget->parentWidget()->height());
}

void setFrame(QWidget* widget, const Rect& frame) {
    widget->setGeometry(platform::toQt(frame, widget->parentWidget()->height()).toRect());
}

// Gives a bar its frame first (its children's y-up frames depend on its height), then its buttons theirs.
void applyLayout(CaptureToolbar* bar, const Rect& frame, const QList<Rect>& buttons) {
    setFrame(bar, frame);
    const QList<CaptureButton*> children = CaptureSurface::buttonsOf(bar);
    for (qsizetype i = 0; i < children.size() && i < buttons.size(); ++i)
        setFrame(children[i], buttons[i]);
}

// Qt 6.4 has no announcement event; a changed description followed by an alert on the surface is what
// assistive technology can read out.
void announce(QWidget* widget, const QString& message) {
    widget->setAccessibleDescription(message);
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

const QString savedMessage = QStringLiteral("Пометки сохранены в PNG");

} // namespace

void CaptureSurface::edit(std::shared_ptr<ShotDocument> document) {
    canvas->setGeometry(platform::toQt(selectionRect, height()).toRect());
    canvas->setDocument(std::move(document));
    canvas->show();
    undo->setEnabled(false);
    // Up already when the edit phase came before its shot.
    if (tools->isHidden())
        showBars();
    shotComing = false;
    // Carried out once the shot shows, from the event loop rather than from inside the session's reading.
    if (const std::optional<CaptureAction> action = std::exchange(waitingAction, std::nullopt))
        QMetaObject::invokeMethod(this, [this, action = *action] { finish(action); }, Qt::QueuedConnection);
}

void CaptureSurface::editBeforeShot() {
    undo->setEnabled(false);
    showBars();
    shotComing = true;
}

void CaptureSurface::showBars() {
    layoutBars();
    tools->show();
    actions->show();
    update();
}

Rect CaptureSurface::layoutArea() const {
    std::optional<Rect> visible;
    if (const QScreen* screen = window()->screen()) {
        const QRect available = screen->availableGeometry();
        visible =
            platform::fromQt(QRectF(QRect(mapFromGlobal(available.topLeft()), available.size())), height());
    }
    return capture::layoutArea(visible, bounds());
}

void CaptureSurface::layoutBars() {
    capture::EditFrames frames{layoutArea(), selectionRect, frameOf(tools), frameOf(actions)};

    const QList<CaptureButton*> actionButtons = buttonsOf(actions);
    QList<capture::ActionButtonWidths> widths;
    for (const CaptureButton* button : actionButtons)
        widths.append({button->preferredWidth(true), button->preferredWidth(button->primary())});
    const capture::ActionBarLayout actionBar = capture::actionBarLayout(widths, frames.area.width());
    for (CaptureButton* button : actionButtons)
        button->setShowsLabel(actionBar.labelled || button->primary());
    actions->setSeparators(actionBar.separators);

    const QList<CaptureButton*> toolButtons = buttonsOf(tools);
    const std::optional<capture::BarPlacement> placement =
        capture::placeBars(frames.area, selectionRect, actionBar.size, int(toolButtons.size()));
    if (placement) {
        frames.actions = placement->actions;
        frames.tools = placement->tools;
        // The tools and the colour and weight buttons each begin a group.
        const int firstTool = int(toolButtons.indexOf(choices.at(allCases<Tool>().front())));
        const capture::MainBarLayout mainBar =
            capture::mainBarLayout(int(toolButtons.size()), placement->rows, frames.tools.height(),
                                   {firstTool, int(toolButtons.indexOf(colorButton))});
        applyLayout(tools, frames.tools, mainBar.buttons);
        tools->setSeparators(mainBar.separators);
    } else {
        // Nowhere to go: the action bar keeps its place with its new size.
        frames.actions = Rect(frames.actions.origin, actionBar.size);
    }
    applyLayout(actions, frames.actions, actionBar.buttons);

    const Rect colorAnchor = frameOf(colorButton);
    const capture::PopupSide side = capture::popupSide(int(buttonsOf(colors).size()), frames);
    const capture::PopupLayout colorPopup =
        capture::colorPopupLayout(int(buttonsOf(colors).size()), colorAnchor, side, frames);
    applyLayout(colors, colorPopup.frame, colorPopup.buttons);

    double widest = 0;
    const QList<CaptureButton*> weightButtons = buttonsOf(thickness);
    for (const CaptureButton* button : weightButtons)
        widest = std::max(widest, button->preferredWidth(true));
    const capture::PopupLayout weightPopup =
        capture::weightPopupLayout(int(weightButtons.size()), widest, frameOf(weightButton), side, frames);
    applyLayout(thickness, weightPopup.frame, weightPopup.buttons);
}

void CaptureSurface::canvasChanged(const QString& message) {
    const std::shared_ptr<ShotDocument>& document = canvas->document();
    undo->setEnabled(document && !document->marks().empty());
    if (message == savedMessage)
        return;
    // A failed change: say so, and keep the reason where the undo button is.
    announce(this, message);
    undo->setToolTip(message);
}

void CaptureSurface::finish(CaptureAction action) {
    canvas->finishText(true);
    if (session && canvas->document())
        session->end(CaptureResult::success(canvas->document(), action));
    else if (shotComing)
        waitingAction = action;
}

void CaptureSurface::saveShot() {
    finish(CaptureAction::save);
}

void CaptureSurface::copyShot() {
    finish(CaptureAction::copy);
}

void CaptureSurface::shareShot() {
    if (session && session->canShare)
        finish(CaptureAction::share);
}

void CaptureSurface::cancelShot() {
    if (session)
        session->end(CaptureResult::cancelled());
}

void CaptureSurface::undoMark() {
    canvas->finishText(true);
    canvas->undoMark();
}
