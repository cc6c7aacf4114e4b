#include "annotation/shot_document.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "writer_marks.h"

#include <QBuffer>
#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::Point;
using namespace Qt::StringLiterals;

namespace {

const QString changedOnDisk = u"Снимок изменился на диске. Откройте его заново перед редактированием."_s;

QImage screen(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(230, 232, 236));
    for (int y = 0; y < height; y += 7) {
        uchar* row = image.scanLine(y);
        for (int x = (y * 13) % 17; x < width; x += 3)
            row[4 * x] = uchar(x ^ y);
    }
    return image;
}

std::vector<Mark> someMarks() {
    return {
        Mark(Tool::arrow, {20, 20}, {150, 90}, {}, Ink::red),
        Mark(Tool::box, {30, 100}, {120, 40}, {}, Ink::green, StrokeWeight::thick),
        Mark(Tool::marker, {10, 60}, {190, 70}, {}, Ink::yellow, {{100, 65}, {190, 70}}),
        Mark(Tool::text, {40, 110}, {40, 110}, u"Здесь"_s, Ink::blue),
        Mark(Tool::cover, {150, 10}, {190, 50}, {}, Ink::white),
    };
}

QImage flattened(const QImage& original, const std::vector<Mark>& marks) {
    QImage image = original.copy();
    EXPECT_TRUE(paintMarks(image, marks));
    return image;
}

class ShotDocumentTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    QByteArray contents(const QString& path) { return platform::readFile(path); }

    std::unique_ptr<ShotDocument> open(const QString& path) {
        return std::make_unique<ShotDocument>(QUrl::fromLocalFile(path), contents(path));
    }

    QString refusal(ShotDocument& document, const std::vector<Mark>& marks) {
        try {
            document.replace(marks);
        } catch (const Error& e) {
            return e.localizedDescription();
        }
        return u"(replaced)"_s;
    }

    // Everything a failed replace must leave as it was.
    struct Snapshot {
        std::vector<Mark> marks;
        QImage display;
        QByteArray png;
        QStringList folder;
    };
    Snapshot snapshot(const ShotDocument& document) {
        return {document.marks(), document.display().copy(), document.png(),
                QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)};
    }
    void expectUnchanged(const ShotDocument& document, const Snapshot& before) {
        EXPECT_EQ(document.marks(), before.marks);
        EXPECT_EQ(document.display(), before.display);
        EXPECT_EQ(document.png(), before.png);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before.folder);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ShotDocumentTest, OpensAtThePixelSizeWhateverTheDensity) {
    QImage image = screen(3024, 1964);
    image.setDotsPerMeterX(5669);
    image.setDotsPerMeterY(5669);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    ASSERT_TRUE(buffer.data().contains("pHYs"));
    const QString path = write(u"dense.png"_s, buffer.data());

    const auto document = open(path);
    EXPECT_EQ(document->size(), (platform::Size{3024, 1964}));
    EXPECT_EQ(document->original().size(), QSize(3024, 1964));
    EXPECT_EQ(document->original().devicePixelRatio(), 1.0);
    EXPECT_EQ(document->display(), document->original());
    EXPECT_TRUE(document->marks().empty());
    EXPECT_EQ(document->png(), buffer.data());
    EXPECT_EQ(document->file(), QUrl::fromLocalFile(path));
}

TEST_F(ShotDocumentTest, RefusesBytesThatAreNoImage) {
    const QByteArray good = platform::png::encode(screen(20, 10));
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not an image"), good.left(good.size() / 2)}) {
        try {
            ShotDocument document(QUrl::fromLocalFile(dir.filePath(u"x.png"_s)), bytes);
            ADD_FAILURE() << "opened " << bytes.size() << " bytes";
        } catch (const OmbrixError& e) {
            EXPECT_EQ(e.errorDescription, u"Не удалось прочитать PNG."_s);
        }
    }
}

TEST_F(ShotDocumentTest, ReplaceWritesTheFlattenedMarksIntoTheFile) {
    const QImage original = screen(200, 120);
    const QString path = write(u"shot.png"_s, platform::png::encode(original));
    const auto document = open(path);

    const std::vector<Mark> marks = someMarks();
    document->replace(marks);
    EXPECT_EQ(document->marks(), marks);
    EXPECT_EQ(document->png(), contents(path));
    EXPECT_EQ(document->display(), flattened(original, marks));
    EXPECT_EQ(platform::png::decode(contents(path)), document->display());
    EXPECT_EQ(document->original(), original);

    document->replace({});
    EXPECT_TRUE(document->marks().empty());
    EXPECT_EQ(platform::png::decode(contents(path)), original);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"shot.png"_s});
}

TEST_F(ShotDocumentTest, UndoEqualsFlatteningTheShorterListFromScratch) {
    const QImage original = screen(200, 120);
    const auto document = open(write(u"shot.png"_s, platform::png::encode(original)));
    std::vector<Mark> marks;
    // Whoever shows a bitmap keeps it intact while later ones are painted.
    std::vector<QImage> shown;
    for (const Mark& mark : someMarks()) {
        marks.push_back(mark);
        document->replace(marks);
        shown.push_back(document->display());
    }
    while (!marks.empty()) {
        marks.pop_back();
        document->replace(marks);
        EXPECT_EQ(document->display(), flattened(original, marks)) << marks.size() << " marks";
    }
    std::vector<Mark> prefix;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        prefix.push_back(someMarks()[i]);
        EXPECT_EQ(shown[i], flattened(original, prefix)) << "bitmap " << i;
    }
}

// A document out of sight gives its bitmaps and bands back; they come back with exactly their pixels,
// translucent ones included, and marks and undo go on from them as before, into the same file.
TEST_F(ShotDocumentTest, BitmapsGivenBackComeBackExactly) {
    // Four bands, so that a change after the release re-encodes some of them only.
    QImage original = screen(1200, 900);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < original.width(); ++x)
            original.scanLine(y)[4 * x + 3] = uchar(x);
    const QString path = write(u"shot.png"_s, platform::png::encode(original));
    const auto document = open(path);
    document->releaseBitmaps();
    EXPECT_EQ(document->display(), original);
    EXPECT_EQ(document->original(), original);

    // In the first band and in the last: undoing the second keeps the first band as it was written.
    const std::vector<Mark> marks = {Mark(Tool::arrow, {100, 850}, {300, 800}, {}, Ink::red),
                                     Mark(Tool::line, {900, 20}, {1100, 40}, {}, Ink::blue)};
    document->releaseBitmaps();
    document->replace(marks);
    document->releaseBitmaps();
    EXPECT_EQ(document->display(), flattened(original, marks));
    EXPECT_EQ(document->original(), original);

    const std::vector<Mark> fewer(marks.begin(), marks.begin() + 1);
    document->releaseBitmaps();
    document->replace(fewer);
    EXPECT_EQ(document->display(), flattened(original, fewer));
    EXPECT_EQ(platform::png::decode(contents(path)), flattened(original, fewer));
}

// A change re-encodes only the bands of rows it touches and paints only those rows; the file must still be
// exactly what encoding the whole new bitmap gives, and the bitmap what flattening from scratch gives.
TEST_F(ShotDocumentTest, ChangesRewriteOnlyTheirBandsYetMatchAFullFlattening) {
    // 1200 × 900 opaque: four bands of 291 rows. Rows 0–9 translucent in the second case.
    for (const bool translucentTop : {false, true}) {
        SCOPED_TRACE(translucentTop ? "translucent top rows" : "opaque");
        QImage original = screen(1200, 900);
        if (translucentTop)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < original.width(); ++x)
                    original.scanLine(y)[4 * x + 3] = 128;
        const QString path = write(u"bands.png"_s, platform::png::encode(original));
        const auto document = open(path);
        const Mark top(Tool::arrow, {100, 850}, {300, 800}, {}, Ink::red);
        const Mark bottom(Tool::line, {900, 20}, {1100, 40}, {}, Ink::blue, StrokeWeight::thick);
        const Mark acrossBands(Tool::marker, {50, 100}, {1150, 880}, {}, Ink::yellow,
                               {{600, 400}, {1150, 880}});
        const Mark label(Tool::text, {400, 290}, {400, 290}, u"Граница"_s, Ink::green);
        const Mark coverTop(Tool::cover, {0, 880}, {1200, 900}, {}, Ink::black);
        const Mark onEdge(Tool::box, {10, 605}, {1190, 612}, {}, Ink::orange);
        const struct {
            const char* name;
            std::vector<Mark> marks;
            bool keepShown;
        } steps[] = {
            {"first mark", {top}, false},
            {"a mark far away", {top, bottom}, true},
            {"a mark across every band", {top, bottom, acrossBands}, false},
            {"a label near a band's edge", {top, bottom, acrossBands, label}, false},
            {"undo", {top, bottom, acrossBands}, true},
            {"undo again", {top, bottom}, false},
            {"a box on the edge between bands", {top, bottom, onEdge}, false},
            {"an earlier mark changed", {bottom, bottom, onEdge}, false},
            {"the translucent rows covered", {bottom, bottom, onEdge, coverTop}, false},
            {"nothing changed", {bottom, bottom, onEdge, coverTop}, false},
            {"everything undone", {}, false},
        };
        std::vector<std::pair<QImage, QImage>> shown;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            document->replace(step.marks);
            const QImage expected = flattened(original, step.marks);
            ASSERT_EQ(document->display(), expected);
            const QByteArray file = contents(path);
            ASSERT_EQ(file, document->png());
            // What the file holds, read by our reader (which refuses a damaged file) and by Qt's. Not its bytes:
            // the compressor may encode the same rows as a different, equally long match now and then.
            EXPECT_EQ(platform::png::decode(file), expected);
            EXPECT_EQ(QImage::fromData(file, "PNG").convertToFormat(QImage::Format_RGBA8888), expected);
            if (step.keepShown)
                shown.emplace_back(document->display(), expected);
        }
        for (const auto& [held, expected] : shown)
            EXPECT_EQ(held, expected) << "a bitmap somebody still shows was painted over";
    }
}

TEST_F(ShotDocumentTest, SecondDocumentOnTheSameFileRefusesAndKeepsItsState) {
    const QString path = write(u"shot.png"_s, platform::png::encode(screen(200, 120)));
    const auto first = open(path);
    const auto second = open(path);
    const std::vector<Mark> marks = someMarks();

    first->replace({marks[0]});
    const QByteArray written = contents(path);
    const Snapshot before = snapshot(*second);
    EXPECT_EQ(refusal(*second, {marks[1]}), changedOnDisk);
    expectUnchanged(*second, before);
    EXPECT_EQ(contents(path), written);
    // It keeps refusing until the screenshot is opened again.
    EXPECT_EQ(refusal(*second, {}), changedOnDisk);
    const auto reopened = open(path);
    EXPECT_NO_THROW(reopened->replace({marks[1]}));
}

TEST_F(ShotDocumentTest, OutsideChangesAndMissingFilesFailWithoutWriting) {
    const QString path = write(u"shot.png"_s, platform::png::encode(screen(200, 120)));
    const auto document = open(path);
    document->replace({someMarks()[0]});

    const QByteArray edited = platform::png::encode(screen(200, 121));
    write(u"shot.png"_s, edited);
    Snapshot before = snapshot(*document);
    EXPECT_EQ(refusal(*document, someMarks()), changedOnDisk);
    expectUnchanged(*document, before);
    EXPECT_EQ(contents(path), edited);

    ASSERT_TRUE(QFile::remove(path));
    before = snapshot(*document);
    try {
        document->replace(someMarks());
        ADD_FAILURE() << "replaced a missing file";
    } catch (const platform::PlatformError& e) {
        EXPECT_TRUE(e.message.contains(u"нет такого файла"_s)) << e.message.toStdString();
    }
    expectUnchanged(*document, before);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ShotDocumentTest, KeepsPermissionsAndSymbolicLinks) {
    const QString real = write(u"real.png"_s, platform::png::encode(screen(200, 120)));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString link = dir.filePath(u"link.png"_s);
    ASSERT_TRUE(QFile::link(real, link));

    const auto document = open(link);
    document->replace(someMarks());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(real), document->png());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Every image of the PngSuite corpus that opens takes a mark and reads back at its size.
TEST_F(ShotDocumentTest, MarksEveryImageOfTheSuite) {
    const QDir suite(QStringLiteral(PNGSUITE_DIR));
    const QStringList names = suite.entryList({u"*.png"_s}, QDir::Files);
    ASSERT_GT(names.size(), 150);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = write(name, contents(suite.filePath(name)));
        std::unique_ptr<ShotDocument> document;
        try {
            document = open(path);
        } catch (const OmbrixError& e) {
            EXPECT_TRUE(name.startsWith(u'x')) << e.what();
            continue;
        }
        const platform::Size size = document->size();
        document->replace({Mark(Tool::line, {0, 0}, {size.width, size.height}, {}, Ink::red)});
        const QImage back = platform::png::decode(contents(path));
        EXPECT_EQ(back.size(), QSize(int(size.width), int(size.height)));
        EXPECT_EQ(back, document->display());
    }
}

// A writer killed at any moment leaves the old file or a new one, never a mixture or a truncation.
TEST_F(ShotDocumentTest, KilledWriterLeavesTheOldOrTheNewFile) {
    const QByteArray initial = platform::png::encode(screen(1600, 1000));
    // The states a file may be left in, as the images they hold: the compressor may encode the same rows as a
    // different, equally long match now and then, so two writers' bytes for one state can differ.
    std::vector<QImage> complete{platform::png::decode(initial)};
    {
        const auto reference = open(write(u"reference.png"_s, initial));
        for (const auto& marks : writerMarkLists()) {
            reference->replace(marks);
            complete.push_back(reference->display());
        }
    }
    ASSERT_EQ(complete.size(), 3u);
    ASSERT_NE(complete[0], complete[1]);
    ASSERT_NE(complete[1], complete[2]);

    const QString path = dir.filePath(u"shot.png"_s);
    // How long the writer takes to its first write here (sanitizers slow it down a lot): kills are spread
    // over twice that, so they land before, during and between writes.
    write(u"shot.png"_s, initial);
    QElapsedTimer clock;
    clock.start();
    QProcess first;
    first.start(QStringLiteral(SHOT_WRITER), {path});
    ASSERT_TRUE(first.waitForStarted());
    while (contents(path) == initial && clock.elapsed() < 60000)
        QThread::msleep(2);
    const int firstWrite = int(clock.elapsed());
    first.kill();
    first.waitForFinished();
    ASSERT_LT(firstWrite, 60000) << first.readAllStandardError().toStdString();

    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, 2 * firstWrite);
    int rewritten = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        write(u"shot.png"_s, initial);
        QProcess writer;
        writer.start(QStringLiteral(SHOT_WRITER), {path});
        ASSERT_TRUE(writer.waitForStarted());
        QThread::msleep(unsigned(delay(random)));
        ASSERT_EQ(writer.state(), QProcess::Running) << writer.readAllStandardError().toStdString();
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());
        const QByteArray now = contents(path);
        QImage left;
        try {
            left = platform::png::decode(now); // refuses a file cut short or damaged
        } catch (const Error&) {
        }
        ASSERT_NE(std::find(complete.begin(), complete.end(), left), complete.end())
            << "a file of " << now.size() << " bytes";
        rewritten += left != complete.front();
    }
    // Most kills land after at least one write; if none did, the test proved nothing.
    EXPECT_GT(rewritten, 0);
    RecordProperty("rewritten", rewritten);
}
