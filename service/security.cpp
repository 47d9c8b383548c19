/*
 * Draws random bytes, derives password hashes, and issues, checks and stores EC certificates, all
 * through OpenSSL. makeCertificate() builds a key and its certificate in memory,
 * usableServerCertificate() decides whether a pair read by loadPem() can go on serving, and
 * savePem() writes a pair to disk. Failures while drawing, hashing or issuing leave as
 * std::runtime_error through fail(), whereas the file functions report theirs by return value.
 * Nothing is shared between calls; a CertifiedKey owns its key and certificate.
 */
#include "security.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace standin {

namespace {

// Callers rely on this not returning: they use the checked pointer right after the test, with no
// branch of their own.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("OpenSSL: ") + what);
}

constexpr long kDay = 24L * 60 * 60;

// The context carries both certificates because values such as "hash" and "keyid:always" are
// computed from the subject's or the issuer's key data.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        fail("certificate extension");
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ok)
        fail("certificate extension");
}

// The setters copy the name, which is why it is freed at the end. With `alsoIssuer` the same name
// is used twice, as a self-issued certificate needs.
void setName(X509* cert, const std::string& commonName, bool alsoIssuer)
{
    X509_NAME* name = X509_NAME_new();
    if (!name)
        fail("name");
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>("Ventorix stand-in"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_subject_name(cert, name);
    if (alsoIssuer)
        X509_set_issuer_name(cert, name);
    X509_NAME_free(name);
}

void setRandomSerial(X509* cert)
{
    std::string bytes = randomBytes(16);
    bytes[0] = static_cast<char>(bytes[0] & 0x7f); // serials are positive
    // BN_bin2bn reads the bytes as big-endian, so the bit cleared in byte 0 is the top bit of the
    // number.
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
        static_cast<int>(bytes.size()), nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert))) {
        BN_free(bn);
        fail("serial number");
    }
    BN_free(bn);
}

// True when the validity has begun and its end lies more than `seconds` ahead of now.
bool validFor(X509* cert, long seconds)
{
    std::time_t now = std::time(nullptr);
    std::time_t later = now + seconds;
    return X509_cmp_time(X509_get0_notBefore(cert), &now) <= 0
        && X509_cmp_time(X509_get0_notAfter(cert), &later) > 0;
}

} // namespace

std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        fail("random bytes");
    return out;
}

// Two lowercase digits per byte, high half first: byte 0xA7 becomes "a7". Reading as unsigned char
// keeps the shifted value within 0 to 15 for bytes above 0x7f.
std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Spends one random byte per character and keeps six of its bits, so 16 characters carry 96 random
// bits.
std::string randomUrlSafe(std::size_t n)
{
    static const char alphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::string bytes = randomBytes(n);
    std::string out;
    out.reserve(n);
    for (unsigned char c : bytes)
        out += alphabet[c & 63]; // 256 is a multiple of 64, so every symbol is equally likely
    return out;
}

// The result can be reproduced only with the same salt and iteration count, so both have to be
// kept next to the hash.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations)
{
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
            reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
            iterations, EVP_sha256(), static_cast<int>(out.size()),
            reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        fail("PBKDF2");
    return out;
}

// Unequal lengths return at once; only the comparison of the contents takes a time that does not
// depend on where they differ.
bool constantTimeEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

CertifiedKey makeCertificate(CertKind kind, const CertifiedKey* issuer)
{
    CertifiedKey out;
    out.key.reset(EVP_EC_gen("P-256"));
    if (!out.key)
        fail("key generation");
    out.cert.reset(X509_new());
    if (!out.cert)
        fail("certificate");
    X509* cert = out.cert.get();

    // These two kinds sign with their own new key, so `issuer` may be null for them. The other
    // kinds need the issuer's certificate for its name and key identifier, and its key for the
    // signature.
    const bool selfIssued = kind == CertKind::Authority || kind == CertKind::SelfSigned;
    if (!selfIssued && (!issuer || !issuer->cert || !issuer->key))
        fail("certificate issuer missing");
    X509* issuerCert = selfIssued ? cert : issuer->cert.get();
    EVP_PKEY* issuerKey = selfIssued ? out.key.get() : issuer->key.get();

    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extensions added below.
    X509_set_version(cert, 2);
    setRandomSerial(cert);
    switch (kind) {
    case CertKind::Authority:
        // Starting a day back keeps the certificate valid for a client whose clock runs a few
        // hours slow.
        X509_gmtime_adj(X509_getm_notBefore(cert), -kDay);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3650 * kDay);
        break;
    case CertKind::Expired:
        X509_gmtime_adj(X509_getm_notBefore(cert), -400 * kDay);
        X509_gmtime_adj(X509_getm_notAfter(cert), -kDay);
        break;
    case CertKind::NotYetValid:
        X509_gmtime_adj(X509_getm_notBefore(cert), kDay);
        X509_gmtime_adj(X509_getm_notAfter(cert), 400 * kDay);
        break;
    // Server, WrongHost and SelfSigned share this period, so the last two can fail a client's
    // check only for the reason they are named after.
    default:
        X509_gmtime_adj(X509_getm_notBefore(cert), -kDay);
        X509_gmtime_adj(X509_getm_notAfter(cert), 825 * kDay);
        break;
    }
    // Has to come before the extensions, because the subject key identifier is a hash of this
    // public key.
    if (X509_set_pubkey(cert, out.key.get()) != 1)
        fail("public key");

    const char* commonName = "localhost";
    if (kind == CertKind::Authority)
        commonName = "Ventorix stand-in CA";
    else if (kind == CertKind::WrongHost)
        commonName = "service.invalid";
    setName(cert, commonName, selfIssued);
    // The issuer field must equal the CA's subject, since clients look up the signer by that name.
    if (!selfIssued)
        X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));

    // The order of these two matters: a self-issued certificate is its own issuer, so its
    // authority identifier is taken from the subject identifier added just before.
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (kind == CertKind::Authority) {
        // A path length of 0 lets this CA sign end certificates but no further CA below it.
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        // Clients match the host they dialled against this list, so the loopback addresses must
        // appear as IP entries and not as DNS names.
        addExtension(cert, issuerCert, NID_subject_alt_name,
            kind == CertKind::WrongHost ? "DNS:service.invalid"
                                        : "DNS:localhost,IP:127.0.0.1,IP:::1");
    }
    // The signature covers everything set above, so any later change to the certificate would make
    // it invalid.
    if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0)
        fail("signature");
    return out;
}

// Passing the same pair twice tests a CA against itself. X509_verify checks just the signature, so
// host names and key usage are not looked at here. The week of margin avoids serving a certificate
// that is about to run out.
bool usableServerCertificate(const CertifiedKey& server, const CertifiedKey& ca)
{
    if (!server.cert || !server.key || !ca.cert)
        return false;
    return X509_check_private_key(server.cert.get(), server.key.get()) == 1
        && X509_verify(server.cert.get(), X509_get0_pubkey(ca.cert.get())) == 1
        && validFor(server.cert.get(), 7 * kDay);
}

std::string certificatePem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    std::string out;
    if (PEM_write_bio_X509(bio, cert) == 1) {
        char* data = nullptr;
        // `data` points into the memory of the BIO, so the text is copied out before BIO_free. An
        // empty result means failure.
        const long n = BIO_get_mem_data(bio, &data);
        out.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

// Also false when the two files do not belong together. `out` may then be partly replaced, so a
// caller must overwrite or discard it.
bool loadPem(const std::string& certPath, const std::string& keyPath, CertifiedKey& out)
{
    FILE* cf = std::fopen(certPath.c_str(), "rb");
    if (!cf)
        return false;
    out.cert.reset(PEM_read_X509(cf, nullptr, nullptr, nullptr));
    std::fclose(cf);
    FILE* kf = std::fopen(keyPath.c_str(), "rb");
    if (!kf)
        return false;
    out.key.reset(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr));
    std::fclose(kf);
    return out.cert && out.key && X509_check_private_key(out.cert.get(), out.key.get()) == 1;
}

// Writes the key first, then the certificate. The mode given to open() counts only for a newly
// created file, so fchmod() narrows a file that already existed. If the certificate cannot be
// written after a new key was, loadPem() rejects the mismatched pair.
bool savePem(const CertifiedKey& ck, const std::string& certPath, const std::string& keyPath,
    std::string& error)
{
    // The key file is created 0600 from the start, so it is never readable by others.
    const int kfd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (kfd < 0) {
        error = "cannot write " + keyPath;
        return false;
    }
    ::fchmod(kfd, 0600);
    // From here on the stream owns the descriptor, and fclose() closes it; only a failed fdopen()
    // leaves it to be closed by hand.
    FILE* kf = ::fdopen(kfd, "wb");
    if (!kf) {
        ::close(kfd);
        error = "cannot write " + keyPath;
        return false;
    }
    const bool keyOk
        = PEM_write_PrivateKey(kf, ck.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose() comes first in the test so that the file is closed in either case, and its result
    // counts because buffered data may fail to reach the disk only then.
    if (std::fclose(kf) != 0 || !keyOk) {
        error = "cannot write " + keyPath;
        return false;
    }

    FILE* cf = std::fopen(certPath.c_str(), "wb");
    if (!cf) {
        error = "cannot write " + certPath;
        return false;
    }
    const bool certOk = PEM_write_X509(cf, ck.cert.get()) == 1;
    if (std::fclose(cf) != 0 || !certOk) {
        error = "cannot write " + certPath;
        return false;
    }
    return true;
}

} // namespace standin
