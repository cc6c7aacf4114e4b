#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

// A certificate authority made for one test run, and the server certificates it signs. Nothing trusts it
// but the TLS configurations that `trustingOnlyThis` hands out.
class TestAuthority {
public:
    struct Deleter {
        void operator()(X509* certificate) const { X509_free(certificate); }
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    using Certificate = std::unique_ptr<X509, Deleter>;
    using Key = std::unique_ptr<EVP_PKEY, Deleter>;

    struct Identity {
        Certificate certificate;
        Key key;
    };

    TestAuthority();

    // A server identity for 127.0.0.1, signed by this authority.
    Identity issueForLoopback() const;

    // The authority's certificate in PEM form.
    QByteArray pem() const;

    // A client configuration that trusts this authority and no other.
    QSslConfiguration trustingOnlyThis() const;

private:
    Identity root;
};
