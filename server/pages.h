#pragma once

#include "store.h"

#include <QString>
#include <QVector>

// The service's web pages: Russian, rendered on the server, styled by one stylesheet; the only script
// copies the pairing code from the address into the forms.
namespace pages {

QString escape(const QString& text);

// `next` is "connect" or "cabinet": where the owner goes after signing in.
QString signIn(const QString& csrf, const QString& next, const QString& message);
QString connect(const QString& userName, const QString& csrf);
// A short outcome, with a way on.
QString message(const QString& title, const QString& text, const QString& userName = {});
QString cabinet(const QString& userName, const QString& csrf, const QString& shortLinkBase,
                const QVector<Store::ShotInfo>& shots, const QVector<Store::Device>& devices);
// What a browser sees at a short link: the image alone on the page.
QString shot(const QString& id, const QString& publicURL);

QString formatTime(qint64 seconds);
QString formatSize(qint64 bytes);

extern const char* const styleSheet;
extern const char* const connectScript;

} // namespace pages
