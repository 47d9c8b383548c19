#include "qtcompat.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <future>
#endif

namespace ventorix::compat {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

namespace {

// Reading and parsing every system CA takes about a tenth of a second: done on
// a thread of its own once the window is up, it is over before a user can
// have typed a password, so neither the window nor the first request waits.
struct SystemCas {
    enum State { NotNeeded, Needed, Loading, Added };
    State state = NotNeeded;
    std::future<QList<QSslCertificate>> pending;
};

SystemCas& systemCas()
{
    static SystemCas cas;
    return cas;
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
    if (systemCas().pending.valid())
        systemCas().pending.wait();
}

// Starts the loading from the event loop once the window's first paint event
// has been handled, that is after the paint.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(QWidget* window) : QObject(window), window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window && event->type() == QEvent::Paint) {
            window->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    loadDefaultCaCertificatesInBackground();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* const window;
};

} // namespace

void addDefaultCaCertificate(const QSslCertificate& certificate)
{
    SystemCas& cas = systemCas();
    if (cas.state == SystemCas::NotNeeded)
        cas.state = SystemCas::Needed;
    addToDefaultSet({ certificate });
}

void loadDefaultCaCertificatesInBackground()
{
    SystemCas& cas = systemCas();
    if (cas.state != SystemCas::Needed)
        return;
    cas.state = SystemCas::Loading;
    cas.pending = std::async(std::launch::async, &QSslConfiguration::systemCaCertificates);
    qAddPostRoutine(finishLoading);
}

void loadDefaultCaCertificatesAfterFirstPaint(QWidget* window)
{
    new FirstPaintWatch(window);
}

void awaitDefaultCaCertificates()
{
    SystemCas& cas = systemCas();
    if (cas.state == SystemCas::Needed)
        addToDefaultSet(QSslConfiguration::systemCaCertificates());
    else if (cas.state == SystemCas::Loading)
        addToDefaultSet(cas.pending.get());
    else
        return;
    cas.state = SystemCas::Added;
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

void loadDefaultCaCertificatesInBackground() { }

void loadDefaultCaCertificatesAfterFirstPaint(QWidget*) { }

void awaitDefaultCaCertificates() { }

#endif

} // namespace ventorix::compat
