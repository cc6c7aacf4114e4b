/*
 * Builds a P-256 certificate authority in memory with OpenSSL and signs loopback server
 * certificates with it. The constructor makes the self-signed root, and issueForLoopback pairs a
 * fresh key with a certificate signed by that root. Clients get only the root's certificate,
 * through pem, which trustingOnlyThis parses into a Qt configuration.
 */
#include "test_authority.h"

#include <QSslCertificate>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace {

TestAuthority::Key makeKey() {
    TestAuthority::Key key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("cannot make a test key");
    return key;
}

// The context gives computed values their source: "hash" is taken from the certificate's public
// key, so that must be set first, and "keyid:always" copies the issuer's subject key identifier.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(certificate, extension, -1))
        throw std::runtime_error("cannot add a certificate extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A certificate for `subjectKey`, valid from an hour ago for a day; self-signed when there is no issuer.
TestAuthority::Certificate makeCertificate(const char* commonName, EVP_PKEY* subjectKey, X509* issuer,
                                           EVP_PKEY* issuerKey, long serial) {
    TestAuthority::Certificate certificate(X509_new());
    X509* cert = certificate.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, subjectKey);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // The name is copied, so a self-signed certificate must have its CN filled in by now.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        // A client that connects by IP address matches this entry, not the CN.
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(cert, issuerKey, EVP_sha256()))
        throw std::runtime_error("cannot sign a test certificate");
    return certificate;
}

// The root takes serial 1, so the first issued certificate gets 2; the counter is shared by all
// authorities in the process.
long nextSerial() {
    static long serial = 1;
    return ++serial;
}

} // namespace

TestAuthority::TestAuthority() {
    root.key = makeKey();
    root.certificate = makeCertificate("Ombrix test authority", root.key.get(), nullptr, root.key.get(), 1);
}

TestAuthority::Identity TestAuthority::issueForLoopback() const {
    Identity identity;
    identity.key = makeKey();
    identity.certificate = makeCertificate("127.0.0.1", identity.key.get(), root.certificate.get(),
                                           root.key.get(), nextSerial());
    return identity;
}

QByteArray TestAuthority::pem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, root.certificate.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    // The data pointer belongs to the BIO, so the bytes are copied before it is freed.
    QByteArray pem(data, length);
    BIO_free(memory);
    return pem;
}

QSslConfiguration TestAuthority::trustingOnlyThis() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default CA list instead of adding to it.
    configuration.setCaCertificates(QSslCertificate::fromData(pem(), QSsl::Pem));
    return configuration;
}
