/*
 * Keeps one Wayland session for the whole test binary and compares screenshots with the patterns
 * its outputs show. A global gtest environment fills the shared pointer before the first test and
 * empties it after the last, and desktop() lends it out without ownership. showsPattern maps a
 * layout rectangle to device pixels, checks the size first, then every pixel.
 */
#include "desktop.h"

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<WaylandSession> session;

class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        // With a tool missing the pointer stays null, and REQUIRE_DESKTOP skips on the same check
        // before it touches the session.
        if (WaylandSession::missingTool().isEmpty())
            session = std::make_unique<WaylandSession>(std::vector<WaylandSession::OutputPlan>{
                {QSize(800, 600), QPoint(0, 0), 1}, {QSize(960, 720), QPoint(800, 0), 2}});
    }
    void TearDown() override { session.reset(); }
};

// Registered during static initialisation, so it is in place before the tests run; gtest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Desktop);

} // namespace

WaylandSession* desktop() {
    return session.get();
}

::testing::AssertionResult showsPattern(const QImage& shot, const WaylandSession::Output& output,
                                        const QRect& logical, bool exact) {
    // For an output at (800, 0) with scale 2, a logical corner of (837, 29) becomes pixel (74, 58)
    // of the pattern.
    const QPoint origin = (logical.topLeft() - output.logical.topLeft()) * output.scale;
    const QSize size = logical.size() * output.scale;
    if (shot.size() != size)
        return ::testing::AssertionFailure() << "the shot is " << shot.width() << "×" << shot.height()
                                             << " pixels, not " << size.width() << "×" << size.height();
    const QImage pattern = output.pattern;
    int wrong = 0;
    QString first;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb seen = shot.pixel(x, y);
            const QPoint at = origin + QPoint(x, y);
            // The mask drops alpha. This lookup is not clamped, so the rectangle must lie within
            // the output.
            bool good = (seen & 0xffffff) == (pattern.pixel(at) & 0xffffff);
            if (!good && !exact) {
                // Between the least and the greatest of the neighbours, channel by channel, give or take the
                // rounding of one step.
                int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // At the pattern's edge the clamp repeats border pixels instead of reading
                        // outside.
                        const QPoint n(std::clamp(at.x() + dx, 0, pattern.width() - 1),
                                       std::clamp(at.y() + dy, 0, pattern.height() - 1));
                        const QRgb p = pattern.pixel(n);
                        const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
                        for (int i = 0; i < 3; ++i) {
                            low[i] = std::min(low[i], c[i]);
                            high[i] = std::max(high[i], c[i]);
                        }
                    }
                const int s[3] = {qRed(seen), qGreen(seen), qBlue(seen)};
                good = true;
                // Neighbouring reds of 40 and 200 admit 39 to 201.
                for (int i = 0; i < 3; ++i)
                    good = good && s[i] >= low[i] - 1 && s[i] <= high[i] + 1;
            }
            // Only bad pixels reach the increment, and only the first is described.
            if (!good && wrong++ == 0)
                first = QStringLiteral("(%1, %2) is #%3, the pattern #%4")
                            .arg(x)
                            .arg(y)
                            .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                            .arg(pattern.pixel(at) & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    }
    if (wrong)
        return ::testing::AssertionFailure() << wrong << " pixels differ from " << output.name.toStdString()
                                             << "'s pattern; the first: " << first.toStdString();
    return ::testing::AssertionSuccess();
}
