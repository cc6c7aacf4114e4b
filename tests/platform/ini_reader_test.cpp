/*
 * Holds readIniSettings to the behaviour of QSettings by giving both the same text and comparing
 * keys and values. One test uses a file that Qt wrote, another uses hand-written text with unusual
 * syntax. The last turns to input where agreeing with Qt is not the goal: serializedValueFits must
 * reject values whose sizes or nesting cannot be honoured, and the reader must drop such entries
 * while keeping the others.
 */
#include "platform/ini_reader.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::readIniSettings;
using platform::serializedValueFits;

namespace {

// A failed open is reported but does not stop the test; the caller then gets empty bytes.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Uses the stream version QSettings uses for its @Variant values, in which the type number is
// followed directly by the data, with no null flag between them. The hand-built bytes further down
// have the same layout.
QByteArray serialized(const QVariant& value) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << value;
    return bytes;
}

} // namespace

// Whatever Qt's writer puts in the file reads back as Qt's own reader reads it.
TEST(IniReader, ReadsWhatQtWritesAsQtReadsIt) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.conf"));
    // The explicit length of 15 keeps the leading zero byte, which would otherwise end the string
    // at once.
    QVariantMap nested{{QStringLiteral("location"), QStringLiteral("cloud")},
                       {QStringLiteral("bookmark"), QByteArray("\0\x01/home/u\xff,;=\"\\", 15)},
                       {QStringLiteral("count"), 3},
                       {QStringLiteral("inner"), QVariantMap{{QStringLiteral("list"), QVariantList{1, u"два"_qs}}}}};
    // Most of these would be misread if written bare: a comma starts a list, outer spaces are
    // trimmed and a leading @ marks a typed value. The last key does the same for characters that
    // are special in key names.
    const QList<std::pair<QString, QVariant>> values{
        {QStringLiteral("plain"), QStringLiteral("Снимки экрана")},
        {QStringLiteral("spaces"), QStringLiteral("  around  ")},
        {QStringLiteral("separators"), QStringLiteral("a, b; c = d")},
        {QStringLiteral("quotes"), QStringLiteral("\"q\" and \\ back")},
        {QStringLiteral("controls"), QStringLiteral("tab\tline\nnull") + QChar(0) + QStringLiteral("1f")},
        {QStringLiteral("at"), QStringLiteral("@Variant(not really)")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("number"), 42},
        {QStringLiteral("flag"), true},
        {QStringLiteral("bytes"), QByteArray("\x00\x10\x80\xff()", 6)},
        {QStringLiteral("strings"), QStringList{QStringLiteral("x"), QStringLiteral("@y"), QStringLiteral(" z,")}},
        {QStringLiteral("emptyList"), QStringList{}},
        {QStringLiteral("rect"), QRect(1, -2, 30, 40)},
        {QStringLiteral("size"), QSize(5, 6)},
        {QStringLiteral("point"), QPoint(-7, 8)},
        {QStringLiteral("Ombrix/when"), QVariantMap{{QStringLiteral("at"), QDateTime(QDate(2026, 12, 16), QTime(16, 30, 5), Qt::UTC)}}},
        {QStringLiteral("Ombrix/record"), nested},
        {QStringLiteral("Ombrix/Frame/main window"), QByteArray(300, '\x7f')},
        {QStringLiteral("odd key %=;\"/x"), QStringLiteral("v")},
    };
    {
        // The inner scope matters: the destructor of QSettings writes pending changes out, so the
        // file is complete before it is copied.
        QSettings out(path, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            out.setValue(key, value);
    }
    // Qt keeps what this process wrote in memory: its reader is shown a copy it has never seen.
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    ASSERT_TRUE(QFile::copy(path, copy));
    const QSettings qt(copy, QSettings::IniFormat);
    const QVariantMap ours = readIniSettings(fileBytes(path));
    // A QVariantMap returns its keys in sorted order, so Qt's list is sorted to match.
    QStringList qtKeys = qt.allKeys();
    qtKeys.sort();
    EXPECT_EQ(ours.keys(), qtKeys);
    for (const QString& key : qtKeys)
        EXPECT_EQ(ours.value(key), qt.value(key)) << key.toStdString();
    // Compares with the original value as well, since agreement with Qt alone would not show that
    // the nested bytes and lists survived.
    EXPECT_EQ(ours.value(QStringLiteral("Ombrix/record")).toMap(), nested);
}

// Hand-written text: comments, continuations, quoting and sections are read as Qt reads them.
TEST(IniReader, ReadsHandWrittenTextAsQtDoes) {
    // Among other things this covers a byte order mark, keys before the first section, an escaped
    // space in a section name, a backslash as key separator and a doubled @. [General] adds no
    // prefix to its keys, whereas [%General] stands for a group really called General.
    const QByteArray text = "\xEF\xBB\xBF; comment = ignored\n"
                            "top = 1 ; trailing comment\n"
                            "[General]\n"
                            "quoted = \" keep , this \" , next\n"
                            "continued = first\\\n  second\n"
                            "hex = \\x41\\102C\n"
                            "  [Group%20One]  \n"
                            "a\\b = @@at\n"
                            "no equals line\n"
                            "[%General]\n"
                            "k=\"open quote\n still\"\n";
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hand.conf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    const QSettings qt(path, QSettings::IniFormat);
    const QVariantMap ours = readIniSettings(text);
    QStringList qtKeys = qt.allKeys();
    qtKeys.sort();
    ASSERT_EQ(ours.keys(), qtKeys);
    for (const QString& key : qt.allKeys())
        EXPECT_EQ(ours.value(key), qt.value(key)) << key.toStdString();
    // \x41 is A, octal \102 is 66 and so B, and the final C is a plain character because it is no
    // octal digit.
    EXPECT_EQ(ours.value(QStringLiteral("hex")), QStringLiteral("ABC"));
}

// A serialized value whose declared sizes exceed its bytes is left out instead of being believed; the rest
// of the file is kept.
TEST(IniReader, SerializedValueThatDeclaresMoreThanItHoldsIsLeftOut) {
    // A list inside a map makes the cuts below fall within type numbers, counts, the key and the
    // inner string. Cut 0 is the empty input.
    const QByteArray fitting = serialized(QVariantMap{{QStringLiteral("a"), QVariantList{1, QStringLiteral("b")}}});
    EXPECT_TRUE(serializedValueFits(fitting));
    // Every cut of a valid value is refused: no declared size may reach past the end.
    for (qsizetype cut = 0; cut < fitting.size(); ++cut)
        EXPECT_FALSE(serializedValueFits(fitting.first(cut))) << cut;

    // Each entry starts with a four-byte big-endian type, then a four-byte size. The byte array
    // claims 0x00100000, or 1048576 bytes, and holds three. The last entry does hold the four
    // bytes it declares, so only its type can get it refused.
    const struct {
        const char* what;
        QByteArray bytes;
    } hostile[] = {
        {"list of 4 billion items", QByteArray("\0\0\0\x09\xff\xff\xff\xfe", 8)},
        {"string list of 4 billion items", QByteArray("\0\0\0\x0b\x7f\xff\xff\xff", 8)},
        {"byte array longer than its bytes", QByteArray("\0\0\0\x0c\0\x10\0\0abc", 11)},
        {"map of 4 billion entries", QByteArray("\0\0\0\x08\xff\xff\xff\xff", 8)},
        {"a type no setting has", QByteArray("\0\0\0\x7f\0\0\0\x04user", 12)},
    };
    // Nesting deeper than any setting of ours.
    QByteArray deep;
    // Forty lists of one item each, around a single integer. Every count here is truthful, so
    // depth is the only ground for refusal.
    for (int i = 0; i < 40; ++i)
        deep += QByteArray("\0\0\0\x09\0\0\0\x01", 8);
    deep += QByteArray("\0\0\0\x02\0\0\0\x05", 8);
    EXPECT_FALSE(serializedValueFits(deep));
    for (const auto& [what, bytes] : hostile)
        EXPECT_FALSE(serializedValueFits(bytes)) << what;

    // In a file, written with the escapes Qt uses, the hostile value is dropped and its neighbours stay.
    QByteArray text = "[General]\nbefore=1\nhuge=@Variant(\\0\\0\\0\\t\\xff\\xff\\xff\\xfe)\n"
                      "listed=@Variant(\\0\\0\\0\\t\\xff\\xff\\xff\\xfe), x\nafter=2\n";
    // In the escaped text \t is byte 9, the list type. For "listed" the bad value is only the
    // first item of a comma list, yet the whole key goes rather than leaving a shortened list. The
    // expected keys are in sorted order, so "after" comes first.
    const QVariantMap read = readIniSettings(text);
    EXPECT_EQ(read.keys(), (QStringList{QStringLiteral("after"), QStringLiteral("before")}));
}
