// The capture surface's bars and popups: their buttons, and the tool, colour and weight commands.
#include "capture_button.h"
#include "capture_session.h"
#include "capture_surface.h"
#include "capture_toolbar.h"
#include "glyphs.h"

namespace {

// Puts `button` last in `bar` (the bar's layout goes by this order) and wires it to `action`. The tooltip
// also names the button for assistive technology; the object name is for finding it.
template <typename Action>
CaptureButton* addButton(CaptureToolbar* bar, CaptureButton* button, const QString& name,
                         const QString& label, CaptureSurface* surface, Action action) {
    // setParent puts the button at the end of the bar's child list, which is where buttonsOf reads
    // the order from.
    button->setParent(bar);
    button->setObjectName(name);
    button->setToolTip(label);
    button->setAccessibleName(label);
    // The surface is the connection's context object, so a lambda that captured it is disconnected
    // when the surface is destroyed. The action may be a member function or a lambda.
    QObject::connect(button, &QAbstractButton::clicked, surface, action);
    return button;
}

// Marks the popup button at the index of `value` among all its cases, and only that one.
template <typename T> void markChoice(const QList<CaptureButton*>& buttons, T value) {
    // Buttons and cases are matched by index alone, so a popup must be filled in allCases order.
    // For the third case, button 2 is selected and the others are cleared. The size test comes
    // first, so a button beyond the last case is cleared without reading past the end.
    for (qsizetype i = 0; i < buttons.size(); ++i)
        buttons[i]->setSelected(i < qsizetype(allCases<T>().size()) && allCases<T>()[size_t(i)] == value);
}

} // namespace

// Qt returns direct children in child-list order. Raising or lowering a button inside its bar
// would change that order, and with it the layout and markChoice.
QList<CaptureButton*> CaptureSurface::buttonsOf(const CaptureToolbar* bar) {
    return bar->findChildren<CaptureButton*>(Qt::FindDirectChildrenOnly);
}

// Adds to the bars without clearing them, so a second call would double the buttons. The tools bar
// gets reselect, the tools, colour, weight and undo in that order; layoutBars looks up the
// positions of the first tool and the colour button to start its groups.
void CaptureSurface::buildBars() {
    const qreal scale = devicePixelRatioF();

    addButton(tools, new CaptureButton, QStringLiteral("reselect"), QStringLiteral("Выделить заново"), this,
              &CaptureSurface::reselect)
        ->setSymbol(QStringLiteral("viewfinder"));
    int index = 0;
    for (const Tool tool : allCases<Tool>()) {
        CaptureButton* button = addButton(tools, new CaptureButton, QStringLiteral("tool-%1").arg(index++),
                                          rawValue(tool), this, [this, tool] { setTool(tool); });
        button->setSymbol(symbolName(tool));
        // setTool marks the current tool through this map, and layoutBars fetches the first tool
        // with `at`, which throws if its entry is absent.
        choices[tool] = button;
    }
    // The label starts empty because it depends on the current ink; updateInkButton supplies it,
    // as updateWeightButton does for the next button.
    addButton(tools, colorButton, QStringLiteral("color"), QString(), this, &CaptureSurface::toggleColors);
    addButton(tools, weightButton, QStringLiteral("weight"), QString(), this,
              &CaptureSurface::toggleThickness)
        ->setSymbol(QStringLiteral("lineweight"));
    addButton(tools, undo, QStringLiteral("undo"), QStringLiteral("Отменить пометку (Ctrl+Z)"), this,
              &CaptureSurface::undoMark)
        ->setSymbol(QStringLiteral("arrow.uturn.backward"));

    CaptureButton* save =
        addButton(actions, new CaptureButton, QStringLiteral("save"),
                  QStringLiteral("Сохранить (Enter или Ctrl+S)"), this, &CaptureSurface::saveShot);
    save->setSymbol(QStringLiteral("square.and.arrow.down"));
    save->setText(QStringLiteral("Сохранить"));
    save->setPrimary(true);
    CaptureButton* copy =
        addButton(actions, new CaptureButton, QStringLiteral("copy"),
                  QStringLiteral("Скопировать изображение (Ctrl+C)"), this, &CaptureSurface::copyShot);
    copy->setSymbol(QStringLiteral("doc.on.doc"));
    copy->setText(QStringLiteral("Копировать"));
    CaptureButton* share = addButton(actions, new CaptureButton, QStringLiteral("share"),
                                     QStringLiteral("Поделиться ссылкой"), this, &CaptureSurface::shareShot);
    share->setSymbol(QStringLiteral("link"));
    share->setText(QStringLiteral("Ссылка"));
    // Evaluated once, here, and a null session leaves the button disabled. shareShot tests the
    // session again on each call.
    share->setEnabled(session && session->canShare);
    addButton(actions, new CaptureButton, QStringLiteral("cancel"), QStringLiteral("Отменить захват (Esc)"),
              this, &CaptureSurface::cancelShot)
        ->setSymbol(QStringLiteral("xmark"));

    index = 0;
    for (const Ink ink : allCases<Ink>()) {
        addButton(colors, new CaptureButton, QStringLiteral("ink-%1").arg(index++), rawValue(ink), this,
                  [this, ink] { chooseInk(ink); })
            ->setImage(inkChip(ink, scale));
    }
    index = 0;
    for (const StrokeWeight weight : allCases<StrokeWeight>()) {
        CaptureButton* button =
            addButton(thickness, new CaptureButton, QStringLiteral("weight-%1").arg(index++),
                      rawValue(weight), this, [this, weight] { chooseWeight(weight); });
        button->setImage(strokeSample(weight, scale));
        button->setText(rawValue(weight));
    }
}

// Text being edited is finished while the canvas still has the old tool. The two button updates
// read canvas->tool, so they must follow the assignment.
void CaptureSurface::setTool(Tool tool) {
    canvas->finishText(true);
    canvas->tool = tool;
    showPopup(nullptr);
    updateInkButton();
    updateWeightButton();
    for (const auto& [choice, button] : choices)
        button->setSelected(choice == tool);
}

void CaptureSurface::updateInkButton() {
    // The cover always paints black, so there is nothing to choose.
    const bool cover = canvas->tool == Tool::cover;
    // Only the chip shown turns black: the canvas keeps its own ink, which stays marked in the
    // popup and returns with the next tool.
    const Ink chip = cover ? Ink::black : canvas->ink();
    const QString tip = cover ? QStringLiteral("Закраска всегда чёрная")
                              : QStringLiteral("Цвет · ") + rawValue(canvas->ink());
    colorButton->setEnabled(!cover);
    colorButton->setToolTip(tip);
    colorButton->setImage(inkChip(chip, devicePixelRatioF()));
    colorButton->setAccessibleName(tip);
    markChoice(buttonsOf(colors), canvas->ink());
}

void CaptureSurface::updateWeightButton() {
    weightButton->setEnabled(supportsStrokeWeight(canvas->tool));
    const QString tip = QStringLiteral("Толщина линии · ") + rawValue(canvas->strokeWeight).toLower();
    weightButton->setToolTip(tip);
    weightButton->setAccessibleName(tip);
    markChoice(buttonsOf(thickness), canvas->strokeWeight);
}

void CaptureSurface::toggleColors() {
    canvas->finishText(true);
    // isHidden reports the popup's own hidden flag, whether or not the surface is on screen.
    showPopup(colors->isHidden() ? colors : nullptr);
}

void CaptureSurface::toggleThickness() {
    canvas->finishText(true);
    showPopup(thickness->isHidden() ? thickness : nullptr);
}

// Each popup is compared with the argument, so opening one closes the other and null closes both.
// Raising the open one puts it above its siblings.
void CaptureSurface::showPopup(CaptureToolbar* popup) {
    colors->setVisible(popup == colors);
    thickness->setVisible(popup == thickness);
    colorButton->setSelected(popup == colors);
    weightButton->setSelected(popup == thickness);
    if (popup)
        popup->raise();
}

// The ink is set first because updateInkButton reads it back for the chip, the tooltip and the
// popup mark.
void CaptureSurface::chooseInk(Ink ink) {
    canvas->setInk(ink);
    showPopup(nullptr);
    updateInkButton();
}

void CaptureSurface::chooseWeight(StrokeWeight weight) {
    canvas->strokeWeight = weight;
    showPopup(nullptr);
    updateWeightButton();
}
