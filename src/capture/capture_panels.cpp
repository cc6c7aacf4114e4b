#include "capture_panels.h"

#include "capture_panel.h"

#include <algorithm>
#include <chrono>

namespace {

// A panel fits a display whose screen, place, size and scale are the ones it was made for.
bool fits(const CapturePanel& panel, const platform::Display& display, bool seeThrough) {
    const platform::Display& made = panel.display();
    return panel.isSeeThrough() == seeThrough && made.screen == display.screen &&
           made.frame == display.frame && made.deviceFrame == display.deviceFrame &&
           made.devicePixelRatio == display.devicePixelRatio;
}

} // namespace

CapturePanels::CapturePanels(std::shared_ptr<platform::Displays> displays, bool keep)
    : displays(std::move(displays)), keep(keep) {
    settle.setSingleShot(true);
    settle.setInterval(std::chrono::milliseconds(500));
    connect(&settle, &QTimer::timeout, this, &CapturePanels::prepare);
    if (keep)
        connect(this->displays.get(), &platform::Displays::changed, this, &CapturePanels::displaysChanged);
}

CapturePanels::~CapturePanels() = default;

void CapturePanels::prepare() {
    if (!keep)
        return;
    const QList<platform::Display> list = displays->displays();
    const bool seeThrough = displays->isCompositing();
    std::vector<std::unique_ptr<CapturePanel>> ready;
    for (const platform::Display& display : list) {
        ready.push_back(panelFor(display, seeThrough));
        // The window exists on the server from now on: showing it is only mapping it.
        ready.back()->winId();
    }
    discardSpare();
    spare = std::move(ready);
}

void CapturePanels::release() {
    discardSpare();
    prepare();
}

std::vector<std::unique_ptr<CapturePanel>> CapturePanels::take(const QList<platform::Display>& list,
                                                               bool seeThrough, CaptureSession* session) {
    std::vector<std::unique_ptr<CapturePanel>> panels;
    for (const platform::Display& display : list) {
        panels.push_back(panelFor(display, seeThrough));
        panels.back()->attach(session, display);
    }
    discardSpare();
    return panels;
}

std::unique_ptr<CapturePanel> CapturePanels::panelFor(const platform::Display& display, bool seeThrough) {
    auto match = std::find_if(spare.begin(), spare.end(),
                              [&](const auto& p) { return fits(*p, display, seeThrough); });
    if (match == spare.end())
        return std::make_unique<CapturePanel>(display, nullptr, seeThrough);
    std::unique_ptr<CapturePanel> panel = std::move(*match);
    spare.erase(match);
    return panel;
}

void CapturePanels::giveBack(std::vector<std::unique_ptr<CapturePanel>> panels) {
    for (auto& panel : panels) {
        panel->detach();
        if (keep)
            spare.push_back(std::move(panel));
        else
            discard(std::move(panel));
    }
    // Fresh surfaces are made once the capture's own handlers have returned, well before the next key.
    if (keep)
        QTimer::singleShot(0, this, [this] {
            for (const auto& panel : spare)
                panel->renew();
        });
}

void CapturePanels::displaysChanged() {
    discardSpare();
    settle.start();
}

void CapturePanels::discardSpare() {
    for (auto& panel : spare)
        discard(std::move(panel));
    spare.clear();
}

void CapturePanels::discard(std::unique_ptr<CapturePanel> panel) {
    // Later: it may be giving back from inside one of its own handlers.
    panel->hide();
    panel.release()->deleteLater();
}
