#include "qtcompat.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QCoreApplication>
#include <future>
#endif

namespace ventorix::compat {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

namespace {

// Reading and parsing every system CA takes about a tenth of a second, which
// would otherwise delay the first window or the first request.
std::future<QList<QSslCertificate>>& systemCas()
{
    static std::future<QList<QSslCertificate>> pending;
    return pending;
}

void addToDefaultSet(const QList<QSslCertificate>& certificates)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    bool changed = false;
    for (const QSslCertificate& certificate : certificates) {
        if (!cas.contains(certificate)) {
            cas.append(certificate);
            changed = true;
        }
    }
    if (changed) {
        configuration.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}

// The loading thread uses Qt's TLS back end, which must outlive it.
void finishLoading()
{
    if (systemCas().valid())
        systemCas().wait();
}

} // namespace

void addDefaultCaCertificate(const QSslCertificate& certificate)
{
    static bool started = false;
    if (!started) {
        started = true;
        systemCas() = std::async(std::launch::async, &QSslConfiguration::systemCaCertificates);
        qAddPostRoutine(finishLoading);
    }
    addToDefaultSet({ certificate });
}

void awaitDefaultCaCertificates()
{
    if (systemCas().valid())
        addToDefaultSet(systemCas().get());
}

#else

void addDefaultCaCertificate(const QSslCertificate& certificate)
{
    // Deprecated since Qt 5.15 in favour of QSslConfiguration, whose set
    // would not keep the system's CAs (see the header).
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QSslSocket::addDefaultCaCertificate(certificate);
    QT_WARNING_POP
}

void awaitDefaultCaCertificates() { }

#endif

} // namespace ventorix::compat
