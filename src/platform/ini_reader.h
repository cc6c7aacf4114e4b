#pragma once

#include <QByteArrayView>
#include <QVariantMap>

namespace platform {

// Reads the settings-file text that Qt's INI writer produces into keys ("group/key") and values, interpreting
// lines, quotes, escapes, lists and the "@…(…)" forms as Qt's own reader does — with one difference: a
// serialized value ("@Variant(…)") is decoded only when every length and count it declares fits in the bytes
// it holds, and its key is left out otherwise. Qt's reader would believe the declared sizes and could ask for
// gigabytes from a damaged or hostile file.
QVariantMap readIniSettings(QByteArrayView text);

// Whether a value serialized the way the settings file stores it (a Qt 4.0 data stream) is of a type a
// settings value can have and declares no length or count beyond the bytes it holds.
bool serializedValueFits(QByteArrayView bytes);

} // namespace platform
