/*
 * Turns the errors Qt reports for a certificate into sentences for the user, and chooses the
 * reason to tell once a reply has failed. Each error is mapped to a sentence by its code, and
 * equal sentences are merged. No state is kept here: the caller holds the joined text and hands it
 * back with the reply.
 */
#include "tlsproblems.h"

#include "servicedata.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QStringList>

namespace ventorix {

namespace {

// Free functions have no QObject::tr(), so texts are looked up in the "MainWindow" context;
// without an entry there the English text is shown.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// The names the certificate is for, as far as a box shows them.
QString certificateNames(const QSslCertificate& certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto name = alternatives.cbegin(); name != alternatives.cend(); ++name) {
        // The map is keyed by name type, so one value can occur under several types; it is listed
        // once.
        if (!names.contains(name.value()))
            names.append(name.value());
    }
    // The common name counts only when the certificate has no alternative names.
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    // The names are outside text and may be many, so shownText() bounds them.
    return shownText(names.join(QStringLiteral(", ")));
}

QString problemText(const QSslError& error)
{
    switch (error.error()) {
    case QSslError::CertificateExpired:
        return tr("The service's certificate has expired");
    case QSslError::CertificateNotYetValid:
        return tr("The service's certificate is not valid yet");
    case QSslError::HostNameMismatch: {
        const QString names = certificateNames(error.certificate());
        return names.isEmpty()
            ? tr("The service's certificate is for another host")
            : tr("The service's certificate is for another host (%1)").arg(names);
    }
    // These codes share one sentence because one untrusted chain can raise several of them.
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
        return tr("The service's certificate is not trusted");
    case QSslError::CertificateRevoked:
        return tr("The service's certificate has been revoked");
    case QSslError::CertificateSignatureFailed:
        return tr("The service's certificate has an invalid signature");
    case QSslError::InvalidNotBeforeField:
    case QSslError::InvalidNotAfterField:
        return tr("The service's certificate has invalid dates");
    case QSslError::NoPeerCertificate:
        return tr("The service offered no certificate");
    case QSslError::NoSslSupport:
        return tr("This system offers no TLS");
    default:
        break;
    }
    // Among them the key or signature that the system's TLS settings find
    // too weak, which Qt does not tell apart.
    return tr("The service's certificate is not acceptable");
}

} // namespace

QString tlsProblemText(const QList<QSslError>& errors)
{
    QStringList texts;
    for (const QSslError& error : errors) {
        const QString text = problemText(error);
        // Compared by text, not code: UnableToGetLocalIssuerCertificate, CertificateExpired,
        // UnableToVerifyFirstCertificate give two sentences, "not trusted" then "expired".
        if (!texts.contains(text))
            texts.append(text);
    }
    return texts.join(QStringLiteral("; "));
}

QString tlsRefusal(const QNetworkReply* reply, const QString& problems)
{
    // Any other outcome gives empty text, even when `problems` is not empty.
    if (reply->error() != QNetworkReply::SslHandshakeFailedError)
        return QString();
    if (!problems.isEmpty())
        return problems;
    // Without a certificate problem Qt says only that the handshake failed:
    // an outdated protocol (TLS 1.0 only), no cipher in common, or no TLS.
    return tr("The secure connection to the service could not be set up: it offers no TLS "
              "version or cipher that this system accepts");
}

} // namespace ventorix
