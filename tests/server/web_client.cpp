#include "web_client.h"

#include <QUrl>
#include <regex>

WebClient::WebClient(int port, const std::string& authorityFile) : client("127.0.0.1", port) {
    client.set_ca_cert_path(authorityFile.c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(60);
}

std::string WebClient::encode(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        // Escaping each part separately keeps a & or = inside a value from splitting the field: "a
        // b+c" goes out as a%20b%2Bc.
        body += QUrl::toPercentEncoding(QString::fromStdString(name)).toStdString() + '=' +
                QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    }
    return body;
}

void WebClient::keep(const httplib::Result& result) {
    if (!result)
        return;
    // Compares the prefix only, since a charset may follow. Other content types leave the last
    // page and its token in place.
    if (result->get_header_value("Content-Type").rfind("text/html", 0) == 0)
        page = result->body;
    for (std::size_t i = 0; i < result->get_header_value_count("Set-Cookie"); ++i) {
        const std::string header = result->get_header_value("Set-Cookie", i);
        const std::string pair = header.substr(0, header.find(';'));
        const std::size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        // Servers delete a cookie this way; erasing the entry makes hasCookie() false again.
        if (value.empty() || header.find("Max-Age=0") != std::string::npos)
            cookies.erase(name);
        else
            cookies[name] = value;
    }
}

httplib::Result WebClient::get(const std::string& path, httplib::Headers headers) {
    std::string cookie;
    for (const auto& [name, value] : cookies)
        cookie += (cookie.empty() ? "" : "; ") + name + '=' + value;
    if (!cookie.empty())
        headers.emplace("Cookie", cookie);
    headers.emplace("Accept", "text/html");
    httplib::Result result = client.Get(path.c_str(), headers);
    keep(result);
    return result;
}

httplib::Result WebClient::post(const std::string& path, std::map<std::string, std::string> fields) {
    // A token given by the caller is sent as it is, even an empty one.
    if (!fields.count("csrf"))
        fields["csrf"] = csrf();
    std::string cookie;
    for (const auto& [name, value] : cookies)
        cookie += (cookie.empty() ? "" : "; ") + name + '=' + value;
    httplib::Headers headers{{"Accept", "text/html"}};
    if (!cookie.empty())
        headers.emplace("Cookie", cookie);
    httplib::Result result =
        client.Post(path.c_str(), headers, encode(fields), "application/x-www-form-urlencoded");
    keep(result);
    return result;
}

std::string WebClient::csrf() const {
    // Needs value right after name, one space apart; the first match wins, and no match gives an
    // empty string.
    static const std::regex field(R"re(name="csrf" value="([^"]*)")re");
    std::smatch match;
    return std::regex_search(page, match, field) ? match[1].str() : std::string();
}

int WebClient::signIn(const std::string& name, const std::string& password, const std::string& next,
                      const std::string& code) {
    get(next == "connect" ? "/desktop/connect/" : "/signin");
    const httplib::Result result =
        post("/signin", {{"name", name}, {"password", password}, {"next", next}, {"code", code}});
    return result ? result->status : 0;
}

int WebClient::decide(const std::string& code, bool confirm) {
    // An existing session skips the sign-in. Any sign-in status but 303 ends here with 0, which is
    // also the result when the decision gets no answer.
    if (!hasCookie("ombrix_session") && signIn(ownerName, ownerPassword, "connect", code) != 303)
        return 0;
    get("/desktop/connect/");
    const httplib::Result result =
        post("/desktop/connect/confirm", {{"code", code}, {"decision", confirm ? "confirm" : "refuse"}});
    return result ? result->status : 0;
}
