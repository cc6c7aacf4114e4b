/*
 * Builds the service's web pages as strings from QString::arg templates and holds the stylesheet
 * and the one script as constants. Most page functions compose an inner body and hand it to
 * layout, which adds the head, the header and the sign-out form; the public shot page writes its
 * whole document itself. Names, messages and links are escaped where they enter a template, while
 * fragments that are already markup go in as they are. Nothing is kept between calls, so what a
 * page shows arrives as arguments, including the CSRF token that the forms send back to Service.
 */
#include "pages.h"

#include <QDateTime>

namespace pages {

namespace {

// Title, user name and token are escaped here, but the body goes in verbatim, so callers must
// escape whatever they put into it. An empty user name leaves the sign-out form out, as there is
// no session to end.
QString layout(const QString& title, const QString& body, const QString& userName = {},
               const QString& csrf = {}, bool script = false) {
    QString signOut;
    if (!userName.isEmpty())
        signOut = QStringLiteral("<form class=\"who\" method=\"post\" action=\"/signout\">%1 · "
                                 "<input type=\"hidden\" name=\"csrf\" value=\"%2\">"
                                 "<button class=\"link\">Выйти</button></form>")
                      .arg(escape(userName), escape(csrf));
    // All values go in with one arg call, which substitutes in a single pass. With chained calls,
    // a literal %1 inside the body, say from typed text, would be taken for a placeholder.
    return QStringLiteral("<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1 — Ombrix</title><link rel=\"stylesheet\" href=\"/assets/style.css\">%2"
                          "</head><body><header><a href=\"/cabinet/\">Ombrix</a>%3</header><main>%4</main>"
                          "</body></html>\n")
        .arg(escape(title),
             script ? QStringLiteral("<script src=\"/assets/connect.js\" defer></script>") : QString(),
             signOut, body);
}

// The field must keep the name "csrf": Service::formOwner and Service::signIn look the token up by
// it.
QString hiddenCsrf(const QString& csrf) {
    return QStringLiteral("<input type=\"hidden\" name=\"csrf\" value=\"%1\">").arg(escape(csrf));
}

} // namespace

QString escape(const QString& text) {
    // toHtmlEscaped leaves the apostrophe alone, so it is replaced separately. This has to come
    // second: done first, the ampersand of the new entity would itself be escaped.
    return text.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

// Both next and the hidden code travel through the form, so that Service::signIn knows where to go
// afterwards. The code starts empty because the server never sees the address fragment that holds
// it; connectScript copies it in by the field's id. An empty message leaves the error paragraph
// out.
QString signIn(const QString& csrf, const QString& next, const QString& message) {
    const QString error =
        message.isEmpty() ? QString()
                          : QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(escape(message));
    return layout(QStringLiteral("Вход"),
                  QStringLiteral("<h1>Вход</h1>%1<form method=\"post\" action=\"/signin\">%2"
                                 "<input type=\"hidden\" name=\"next\" value=\"%3\">"
                                 "<input type=\"hidden\" name=\"code\" id=\"code\" value=\"\">"
                                 "<label>Имя <input name=\"name\" id=\"name\" autocomplete=\"username\" "
                                 "required></label>"
                                 "<label>Пароль <input name=\"password\" id=\"password\" type=\"password\" "
                                 "autocomplete=\"current-password\" required></label>"
                                 "<button id=\"signin\">Войти</button></form>")
                      .arg(error, hiddenCsrf(csrf), escape(next)),
                  {}, {}, true);
}

// Both buttons are named "decision", and a browser sends the value of the one that was pressed.
// The pattern also accepts lower-case digits, because Service::decide converts the code to upper
// case before checking it.
QString connect(const QString& userName, const QString& csrf) {
    return layout(QStringLiteral("Подключение компьютера"),
                  QStringLiteral("<h1>Подключение компьютера</h1>"
                                 "<p>Программа Ombrix просит доступ к публикации снимков от вашего имени. "
                                 "Сверьте код с кодом в строке состояния программы.</p>"
                                 "<form method=\"post\" action=\"/desktop/connect/confirm\">%1"
                                 "<label>Код <input name=\"code\" id=\"code\" class=\"code\" required "
                                 "pattern=\"[0-9A-Fa-f]{12}\" maxlength=\"12\" autocomplete=\"off\"></label>"
                                 "<div class=\"buttons\"><button name=\"decision\" value=\"confirm\" "
                                 "id=\"confirm\">Подтвердить</button>"
                                 "<button name=\"decision\" value=\"refuse\" id=\"refuse\" "
                                 "class=\"secondary\">Отклонить</button></div></form>")
                      .arg(hiddenCsrf(csrf)),
                  userName, csrf, true);
}

// The title is escaped here for the heading and passed on raw for the page title, since layout
// escapes that one itself.
QString message(const QString& title, const QString& text, const QString& userName) {
    return layout(
        title,
        QStringLiteral("<h1>%1</h1><p id=\"message\">%2</p><p><a href=\"/cabinet/\">Личный кабинет</a></p>")
            .arg(escape(title), escape(text)),
        userName.isEmpty() ? QString() : userName);
}

// Rows keep the order of the vectors passed in. Each row is a form of its own with the token
// inside, so deleting or disconnecting is a plain POST that needs no script.
QString cabinet(const QString& userName, const QString& csrf, const QString& shortLinkBase,
                const QVector<Store::ShotInfo>& shots, const QVector<Store::Device>& devices) {
    QString shotRows;
    for (const Store::ShotInfo& shot : shots) {
        // The base must come without a trailing slash, as the separator is added here.
        const QString link = shortLinkBase + QStringLiteral("/_") + shot.id;
        // Shots are stamped in microseconds and formatTime takes seconds, hence the division:
        // 1700000000500000 becomes 1700000000. Device times further down are in seconds already.
        shotRows +=
            QStringLiteral(
                "<li class=\"shot\" id=\"shot-%1\"><a href=\"/_%1\"><img src=\"/cabinet/thumbnails/%1\" "
                "alt=\"Снимок от %2\" loading=\"lazy\"></a><div><a class=\"url\" href=\"%3\">%3</a>"
                "<span>%2 · %4</span></div>"
                "<form method=\"post\" action=\"/cabinet/shots/%1/delete\">%5"
                "<button class=\"secondary\">Удалить</button></form></li>")
                .arg(shot.id, formatTime(shot.created / 1'000'000), escape(link), formatSize(shot.size),
                     hiddenCsrf(csrf));
    }
    QString deviceRows;
    for (const Store::Device& device : devices)
        deviceRows +=
            // Every desktop client names itself "macOS" in the protocol, whatever it runs on: not shown.
            QStringLiteral(
                "<li class=\"device\" id=\"device-%1\"><div>Компьютер с Ombrix<span>подключён %2 · "
                "последний раз %3</span></div>"
                "<form method=\"post\" action=\"/cabinet/devices/%1/revoke\">%4"
                "<button class=\"secondary\">Отключить</button></form></li>")
                .arg(QString::number(device.id), formatTime(device.created), formatTime(device.lastSeen),
                     hiddenCsrf(csrf));
    // The rows are finished markup and are inserted unescaped. Each heading stays even when its
    // list is empty, followed by a short note instead of a list.
    return layout(
        QStringLiteral("Личный кабинет"),
        QStringLiteral("<h1>Личный кабинет</h1><h2>Снимки</h2>%1<h2>Компьютеры</h2>%2")
            .arg(shots.isEmpty()
                     ? QStringLiteral("<p class=\"empty\">Опубликованных снимков пока нет.</p>")
                     : QStringLiteral("<ul class=\"shots\">") + shotRows + QStringLiteral("</ul>"),
                 devices.isEmpty()
                     ? QStringLiteral("<p class=\"empty\">Подключённых компьютеров нет.</p>")
                     : QStringLiteral("<ul class=\"devices\">") + deviceRows + QStringLiteral("</ul>")),
        userName, csrf);
}

// The image has the same path as the page itself: Service::shortLink picks HTML or PNG by the
// Accept header, and a browser's image request does not ask for HTML. The id goes in unescaped,
// relying on the route to admit just letters, digits, "_" and "-".
QString shot(const QString& id, const QString& publicURL) {
    return QStringLiteral("<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>Снимок — Ombrix</title><link rel=\"stylesheet\" href=\"/assets/style.css\">"
                          "</head><body class=\"shot-page\"><img src=\"/_%1\" alt=\"Снимок\">"
                          "<footer>Опубликовано через <a href=\"%2\">Ombrix</a></footer></body></html>\n")
        .arg(id, escape(publicURL + QStringLiteral("/cabinet/")));
}

// Shown in the time zone of the server, not of the reader.
QString formatTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Units are binary: 1023 stays in bytes, 1536 gives "1,5 КиБ" and 1048576 gives "1,0 МиБ".
QString formatSize(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    const bool mebibytes = bytes >= 1024 * 1024;
    const double value = double(bytes) / (mebibytes ? 1024.0 * 1024.0 : 1024.0);
    // QString::number writes a point whatever the locale, so the Russian decimal comma is put in
    // by hand.
    return QString::number(value, 'f', 1).replace(u'.', u',') +
           (mebibytes ? QStringLiteral(" МиБ") : QStringLiteral(" КиБ"));
}

// Class names here must match those in the templates above. Styles have to live in this sheet,
// because the Content-Security-Policy set in the service's html function keeps inline ones from
// applying. Browsers may hold a copy for an hour after a change.
const char* const styleSheet =
    R"(body{font:16px/1.5 system-ui,sans-serif;margin:0;color:#1d1d1f;background:#f5f5f7}
header{display:flex;justify-content:space-between;align-items:center;padding:12px 24px;background:#fff;border-bottom:1px solid #ddd}
header a{font-weight:600;color:inherit;text-decoration:none}
main{max-width:760px;margin:24px auto;padding:0 24px}
form{margin:0}
label{display:block;margin:12px 0}
input{display:block;font:inherit;padding:8px;margin-top:4px;width:100%;box-sizing:border-box;border:1px solid #bbb;border-radius:6px}
input.code{font:600 28px/1.2 ui-monospace,monospace;letter-spacing:4px;text-transform:uppercase}
button{font:inherit;padding:8px 18px;border:0;border-radius:6px;background:#0a66d8;color:#fff;cursor:pointer}
button.secondary{background:#e4e4e8;color:#1d1d1f}
button.link{background:none;color:#0a66d8;padding:0}
.buttons{display:flex;gap:12px;margin-top:16px}
.error{color:#b00020}
.who{display:flex;gap:8px;align-items:center}
ul{list-style:none;padding:0}
li{display:flex;gap:16px;align-items:center;background:#fff;border-radius:8px;padding:12px;margin:8px 0}
li div{flex:1;min-width:0}
li span{display:block;color:#666;font-size:14px}
li img{width:160px;height:100px;object-fit:contain;background:#eee;border-radius:4px}
.url{word-break:break-all}
.shot-page{background:#222;text-align:center}
.shot-page img{max-width:100%;margin:24px auto;display:block}
.shot-page footer{color:#aaa;font-size:14px}
.shot-page footer a{color:#ddd}
)";

// Fills the "code" field of the sign-in and connect pages from the address fragment. Anything but
// 12 hexadecimal digits is ignored, so a malformed fragment leaves the field as it was. The page
// loads it with defer, which runs before DOMContentLoaded, so the listener is registered in time.
const char* const connectScript = R"(document.addEventListener("DOMContentLoaded", function () {
  var code = location.hash.slice(1).toUpperCase();
  var field = document.getElementById("code");
  if (field && /^[0-9A-F]{12}$/.test(code)) field.value = code;
});
)";

} // namespace pages
