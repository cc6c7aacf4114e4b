/*
 * Turns the text of an INI file in the style of QSettings into a map from full keys to typed
 * values. The text is cut into logical lines; a section line sets the prefix for the keys after
 * it, and any other line is split at its "=". Escapes and quotes of a value are resolved first,
 * and the "@" forms are recognised in the result. A serialized value is measured against the bytes
 * present before QDataStream decodes it. No errors are reported: a line without "=", a key that
 * ends up empty or a value that cannot be decoded is left out and reading goes on.
 */
#include "ini_reader.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QtEndian>
#include <optional>

namespace platform {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// Offsets count from the start of the whole text, not of the line; `equals` stays -1 when there is
// no unquoted "=".
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
};

// The next logical line from `pos`: a quoted part or an escaped line break continues it, a comment (";" at
// its start) is skipped, and an unquoted ";" later in it ends it.
bool nextLine(QByteArrayView data, qsizetype& pos, Line& line) {
    const qsizetype size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    qsizetype start = pos;
    // Line breaks count as space, so blank lines and indentation vanish here.
    while (start < size && isSpace(data[start]))
        ++start;
    qsizetype i = start;
    while (i < size) {
        const char ch = data[i++];
        if (ch == '=') {
            // Only the first unquoted "=" divides the line: "a=b=c" is key "a" with the value
            // "b=c".
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1)
                ++start;
            else if (!inQuotes) {
                // The break is left out of the line's length; the next call skips it as leading
                // space.
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                // Whatever follows a backslash is consumed unseen, so an escaped quote does not
                // toggle `inQuotes` and an escaped line break does not end the line.
                const char escaped = data[i++];
                if (i < size) {
                    const char after = data[i];
                    // A two-character line break counts as one; its second half would otherwise
                    // end the line.
                    if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && isSpace(data[i]))
                    ++i;
                // The line starts afresh after the comment and the blank space behind it, so a
                // comment never comes back as a line.
                start = i;
            } else if (!inQuotes) {
                // The ";" is left for the next call, which finds it at its start and skips the
                // rest as a comment: "a=1 ; note" gives "a=1 " and then the line below.
                --i;
                break;
            }
        }
    }
    pos = i;
    line.start = start;
    line.length = i - start;
    // Blank lines and comments are already passed over, so an empty line means the end of the text
    // and ends the caller's loop.
    return line.length > 0;
}

// A key or section name: "\" separates groups, "%XX" and "%UXXXX" stand for one character.
QString unescapedKey(QByteArrayView raw) {
    const QString decoded = QString::fromUtf8(raw);
    QString result;
    result.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size();) {
        const QChar ch = decoded[i];
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        // A "%" at the very end has no digits to follow and stays as it is.
        if (ch != u'%' || i == decoded.size() - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        qsizetype digits = 2;
        // "%20" takes two hex digits and gives a space; "%U20AC" takes four and gives the euro
        // sign.
        if (decoded[first] == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code =
            first + digits > decoded.size() ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        // With too few or wrong digits only the "%" is written and reading resumes right behind
        // it, so "50%zz" comes out unchanged.
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

// "a//b/" and "/a/b" name the key "a/b".
QString normalizedKey(const QString& key) {
    QString result;
    result.reserve(key.size());
    for (const QChar ch : key) {
        if (ch == u'/' && (result.isEmpty() || result.endsWith(u'/')))
            continue;
        result += ch;
    }
    // Runs of slashes were folded above, so at most one is left at the end.
    if (result.endsWith(u'/'))
        result.chop(1);
    return result;
}

// Never cuts below `limit`, which the caller sets behind the last character that came from an
// escape or a quoted part. In `a\t` followed by two spaces the limit is 2, so the spaces go and
// the escaped tab stays.
void chopTrailingSpaces(QString& text, qsizetype limit) {
    qsizetype n = text.size();
    while (n > limit && (text[n - 1] == u' ' || text[n - 1] == u'\t'))
        --n;
    text.truncate(n);
}

// A value's text after its escapes and quotes: one string, or a list when an unquoted comma separates items.
// Returns whether it is a list.
bool unescapedValue(QByteArrayView raw, QString& single, QStringList& list) {
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                          {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                          {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const qsizetype size = raw.size();
    bool isList = false;
    bool inQuotes = false;
    // Tells whether the current item has had a quote, in which case its trailing spaces are kept;
    // reset at each comma.
    bool quoted = false;
    // An escape cut off by the end keeps the spaces before it.
    bool cutOff = false;
    qsizetype i = 0;
    auto skipSpaces = [&] {
        while (i < size && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
    };
    skipSpaces();
    qsizetype chopLimit = 0;
    while (i < size) {
        const char ch = raw[i];
        if (ch == '\\') {
            ++i;
            if (i >= size) {
                cutOff = true;
                break;
            }
            const char code = raw[i++];
            bool known = false;
            for (const auto& escape : escapes) {
                if (code == escape[0]) {
                    single += QLatin1Char(escape[1]);
                    known = true;
                    break;
                }
            }
            // Takes as many hex digits as follow and keeps the low 16 bits: `\x41` gives "A",
            // `\x12345` gives the character 0x2345. With no digit behind it, `\x` adds nothing.
            if (!known && code == 'x') {
                if (i >= size) {
                    cutOff = true;
                    break;
                }
                if (hexValue(raw[i]) >= 0) {
                    char16_t value = 0;
                    while (i < size && hexValue(raw[i]) >= 0)
                        value = char16_t((value << 4) + hexValue(raw[i++]));
                    single += QChar(value);
                    cutOff = i >= size;
                }
            } else if (!known && isOctal(code)) {
                // Octal works the same way: `\101` goes 1, 8, 65, which is "A".
                char16_t value = char16_t(code - '0');
                while (i < size && isOctal(raw[i]))
                    value = char16_t((value << 3) + (raw[i++] - '0'));
                single += QChar(value);
                cutOff = i >= size;
            } else if (!known && (code == '\n' || code == '\r')) {
                // An escaped line break adds nothing to the value; the second half of a
                // two-character break goes with it, but a second equal break does not.
                if (i < size && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != code)
                    ++i;
            }
            chopLimit = single.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                // Blanks between a closing quote and the next comma are not part of the item: `"a"
                // , b` gives "a" and "b".
                skipSpaces();
                chopLimit = single.size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(single, chopLimit);
            isList = true;
            list.append(single);
            single.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            // Starting one past `i` takes a comma inside quotes as text and makes sure the loop
            // moves on.
            qsizetype j = i + 1;
            while (j < size && raw[j] != '\\' && raw[j] != '"' && raw[j] != ',')
                ++j;
            // The run is decoded whole, so no multi-byte character is split: the characters that
            // end it are ASCII and do not occur inside a UTF-8 sequence.
            single += QString::fromUtf8(raw.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted && !cutOff)
        chopTrailingSpaces(single, chopLimit);
    // The last item has no comma behind it and is added here, so "a," gives "a" and an empty item.
    if (isList)
        list.append(single);
    return isList;
}

// Reads a Qt 4.0 data stream's fields without building anything, checking each declared size against what
// is left.
class Fields {
public:
    explicit Fields(QByteArrayView bytes) : bytes(bytes) {}

    bool skip(qsizetype count) {
        if (count > left())
            return false;
        at += count;
        return true;
    }
    bool count(quint32& value) {
        if (left() < 4)
            return false;
        // QDataStream writes big-endian unless told otherwise.
        value = qFromBigEndian<quint32>(bytes.data() + at);
        at += 4;
        return true;
    }
    // A string or a byte array: its length in bytes, or all ones for a null one.
    bool block() {
        quint32 length = 0;
        // A null block is only its length field, with no bytes behind it.
        return count(length) && (length == 0xffffffffu || skip(length));
    }
    // A list of `n` items of at least `itemBytes` each fits only if that much is left.
    bool items(quint32& n, qsizetype itemBytes) { return count(n) && qsizetype(n) <= left() / itemBytes; }

    // Steps over one serialized QVariant: a four-byte type number, then a body whose size the type
    // fixes or declares. Containers come back here one level deeper. A type that is not listed is
    // refused, as its size is unknown.
    bool variant(int depth) {
        // Deeper nesting is no settings value of ours.
        if (depth > 16)
            return false;
        quint32 type = 0;
        if (!count(type))
            return false;
        quint32 n = 0;
        switch (type) {
        case QMetaType::UnknownType:
            // A Qt 4.0 stream follows an invalid value with an empty string.
            return block();
        case QMetaType::Bool:
            return skip(1);
        case QMetaType::QChar:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QDate:
        case QMetaType::QTime:
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
            return skip(8);
        // Four bytes of date, four of time and one for the time specification.
        case QMetaType::QDateTime:
            return skip(9);
        case QMetaType::QRect:
        case QMetaType::QSizeF:
        case QMetaType::QPointF:
        case QMetaType::QLine:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
            return block();
        case QMetaType::QStringList:
            // The smallest string is its bare four-byte length, hence the 4.
            if (!items(n, 4))
                return false;
            while (n--)
                if (!block())
                    return false;
            return true;
        case QMetaType::QVariantList:
            if (!items(n, 4))
                return false;
            while (n--)
                if (!variant(depth + 1))
                    return false;
            return true;
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            // An entry needs at least a four-byte key length and a four-byte value type. With 20
            // bytes left a count of 3 is refused before the loop, as 20 / 8 is 2.
            if (!items(n, 8))
                return false;
            while (n--)
                if (!block() || !variant(depth + 1))
                    return false;
            return true;
        default:
            return false;
        }
    }

private:
    qsizetype left() const { return bytes.size() - at; }

    QByteArrayView bytes;
    qsizetype at = 0;
};

std::optional<QVariant> serializedValue(QStringView inner) {
    // Each character stands for one byte, which Latin-1 gives back unchanged.
    const QByteArray bytes = inner.toLatin1();
    if (!serializedValueFits(bytes))
        return std::nullopt;
    QDataStream stream(bytes);
    // Must stay the version whose field sizes Fields measures, or the check and the decoding would
    // disagree.
    stream.setVersion(QDataStream::Qt_4_0);
    QVariant value;
    stream >> value;
    if (stream.status() != QDataStream::Ok)
        return std::nullopt;
    return value;
}

// "@Rect(x y w h)" and the like: exactly `count` whole numbers.
std::optional<QList<int>> numbers(QStringView inner, qsizetype count) {
    // Empty parts are kept, so a doubled space changes the number of parts and the form is
    // refused.
    const QList<QStringView> parts = inner.split(u' ');
    if (parts.size() != count)
        return std::nullopt;
    QList<int> result;
    for (const QStringView part : parts)
        result.append(part.toInt());
    return result;
}

// One item's value: plain text, or one of the "@…(…)" forms. Nothing when a serialized value does not fit.
std::optional<QVariant> itemValue(const QString& text) {
    if (!text.startsWith(u'@'))
        return QVariant(text);
    const QStringView view(text);
    // Takes off the prefix and the closing bracket. Use it only when both were found: the prefix
    // ends in "(" and the text in ")", so there is always a last character to drop.
    auto inner = [&](QLatin1StringView prefix) { return view.sliced(prefix.size()).chopped(1); };
    if (text.endsWith(u')')) {
        if (const auto prefix = QLatin1StringView("@ByteArray("); text.startsWith(prefix))
            return QVariant(inner(prefix).toLatin1());
        if (const auto prefix = QLatin1StringView("@String("); text.startsWith(prefix))
            return QVariant(inner(prefix).toString());
        if (const auto prefix = QLatin1StringView("@Variant("); text.startsWith(prefix))
            return serializedValue(inner(prefix));
        // A date and time stands alone in a newer stream format; the program stores none.
        if (text.startsWith(QLatin1StringView("@DateTime(")))
            return std::nullopt;
        if (const auto prefix = QLatin1StringView("@Rect("); text.startsWith(prefix)) {
            // With the wrong number of parts nothing is returned here, and the text is kept as a
            // plain string at the end.
            if (const auto n = numbers(inner(prefix), 4))
                return QVariant(QRect((*n)[0], (*n)[1], (*n)[2], (*n)[3]));
        } else if (const auto prefix = QLatin1StringView("@Size("); text.startsWith(prefix)) {
            if (const auto n = numbers(inner(prefix), 2))
                return QVariant(QSize((*n)[0], (*n)[1]));
        } else if (const auto prefix = QLatin1StringView("@Point("); text.startsWith(prefix)) {
            if (const auto n = numbers(inner(prefix), 2))
                return QVariant(QPoint((*n)[0], (*n)[1]));
        } else if (text == QLatin1StringView("@Invalid()")) {
            return QVariant();
        }
    }
    // A doubled "@" stands for a literal one: "@@home" is the string "@home".
    if (text.startsWith(QLatin1StringView("@@")))
        return QVariant(text.mid(1));
    return QVariant(text);
}

// A list stays a list of strings unless an item is one of the "@…(…)" forms.
std::optional<QVariant> listValue(QStringList items) {
    for (QString& item : items) {
        if (!item.startsWith(u'@'))
            continue;
        // An item with a single "@" makes this a list of mixed values: `1, @Size(2 3)` becomes the
        // string "1" and a QSize.
        if (item.size() < 2 || item[1] != u'@') {
            QVariantList values;
            for (const QString& each : std::as_const(items)) {
                const std::optional<QVariant> value = itemValue(each);
                // One item that cannot be decoded drops the whole list, so no list comes back with
                // a gap.
                if (!value)
                    return std::nullopt;
                values.append(*value);
            }
            return QVariant(values);
        }
        item.remove(0, 1);
    }
    return QVariant(items);
}

} // namespace

// Looks at the first value only; bytes left over behind it do not matter.
bool serializedValueFits(QByteArrayView bytes) {
    return Fields(bytes).variant(0);
}

QVariantMap readIniSettings(QByteArrayView text) {
    // A UTF-8 byte order mark would otherwise stick to the first key, or hide the "[" of a first
    // section.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    QVariantMap result;
    QString section;
    qsizetype pos = 0;
    Line line;
    while (nextLine(text, pos, line)) {
        const QByteArrayView content = text.sliced(line.start, line.length);
        if (content.front() == '[') {
            const qsizetype close = content.indexOf(']');
            // Without a closing bracket the rest of the line is the name.
            const QByteArray name = (close < 0 ? content.sliced(1) : content.sliced(1, close - 1)).toByteArray().trimmed();
            // QSettings keeps keys that have no group under [General], so they get no prefix. A
            // group really called General is written [%General] and loses only the "%".
            if (name.toLower() == "general")
                section.clear();
            else if (name.toLower() == "%general")
                section = QString::fromLatin1(name.mid(1)) + u'/';
            else
                section = unescapedKey(name) + u'/';
            continue;
        }
        if (line.equals < 0)
            continue;
        qsizetype keyEnd = line.equals;
        while (keyEnd > line.start && (text[keyEnd - 1] == ' ' || text[keyEnd - 1] == '\t'))
            --keyEnd;
        // Section and key are joined before slashes are folded: `b\c` under [a] becomes "a/b/c".
        const QString key = normalizedKey(section + unescapedKey(text.sliced(line.start, keyEnd - line.start)));
        QString single;
        QStringList list;
        // Everything behind the "=" up to the line's end. For "a=bc" starting at 10 the "=" is at
        // 11, so this takes 10 + 4 - 11 - 1 = 2 bytes from 12.
        const QByteArrayView raw = text.sliced(line.equals + 1, line.start + line.length - line.equals - 1);
        const std::optional<QVariant> value = unescapedValue(raw, single, list) ? listValue(list) : itemValue(single);
        // A repeated key takes the later value, but one that cannot be decoded leaves the earlier
        // value in place.
        if (!key.isEmpty() && value)
            result.insert(key, *value);
    }
    return result;
}

} // namespace platform
