#pragma once

#include <QByteArray>
#include <QString>
#include <httplib.h>
#include <map>
#include <optional>
#include <string>

// What a browser does on the service's pages, without the rendering: keeps cookies, reads the CSRF field
// of the last page and posts forms. Trusts only the test's authority (given as a PEM file).
class WebClient {
public:
    WebClient(int port, const std::string& authorityFile);

    httplib::Result get(const std::string& path, httplib::Headers headers = {});
    // Posts the fields urlencoded; "csrf" is taken from the last page unless the fields name one.
    httplib::Result post(const std::string& path, std::map<std::string, std::string> fields);

    // Signs in from the confirmation page (as the program opened it) and confirms or refuses `code`;
    // the status of the decision.
    int decide(const std::string& code, bool confirm = true);
    // Signs in through the sign-in form; the status of the answer.
    int signIn(const std::string& name, const std::string& password, const std::string& next = "cabinet",
               const std::string& code = {});

    std::string lastPage() const { return page; }
    std::string csrf() const;
    bool hasCookie(const std::string& name) const { return cookies.count(name) > 0; }
    std::map<std::string, std::string> cookies;

    static std::string encode(const std::map<std::string, std::string>& fields);

private:
    void keep(const httplib::Result& result);

    httplib::SSLClient client;
    std::string page;
};

// The owner every test signs in as.
inline const std::string ownerName = "anna";
inline const std::string ownerPassword = "correct horse+battery";
