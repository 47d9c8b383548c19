// Random numbers, password hashing and the certificates of the stand-in, all
// on OpenSSL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace standin {

struct OpenSslDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter>;
using CertPtr = std::unique_ptr<X509, OpenSslDeleter>;

// Bytes from the OpenSSL generator; throws std::runtime_error if it fails.
std::string randomBytes(std::size_t n);
std::string toHex(const std::string& bytes);
// n characters of the URL-safe base64 alphabet, uniformly drawn.
std::string randomUrlSafe(std::size_t n);

// PBKDF2-HMAC-SHA256 with a 32-byte result.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations);
bool constantTimeEqual(const std::string& a, const std::string& b);

struct CertifiedKey {
    KeyPtr key;
    CertPtr cert;
};

enum class CertKind {
    Authority, // a CA that signs the others
    Server, // for 127.0.0.1, ::1 and localhost
    Expired, // like Server, but its validity ended yesterday
    WrongHost, // like Server, but for another host name only
    SelfSigned, // for the right names, signed by its own key
    NotYetValid, // like Server, but valid only from tomorrow
};

// A new EC P-256 key and its certificate, signed by `issuer` (ignored for
// Authority and SelfSigned). Throws std::runtime_error on failure.
CertifiedKey makeCertificate(CertKind kind, const CertifiedKey* issuer);

// True when `cert` was signed by `ca`, matches `key` and stays valid for at
// least another week.
bool usableServerCertificate(const CertifiedKey& server, const CertifiedKey& ca);

std::string certificatePem(X509* cert);
// Reading and writing PEM files; private keys are written with mode 0600.
bool loadPem(const std::string& certPath, const std::string& keyPath, CertifiedKey& out);
bool savePem(const CertifiedKey& ck, const std::string& certPath, const std::string& keyPath,
    std::string& error);

} // namespace standin
