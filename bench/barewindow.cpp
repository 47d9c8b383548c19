// The start-up floor: a main window that links and loads the same libraries
// as the application, adds one CA certificate of its bundle to the trust set
// and draws one line of text.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QSerialPort>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Keeps Qt SerialPort (and with it libudev) loaded, as the application has it.
    const QMetaObject* volatile serialPort = &QSerialPort::staticMetaObject;
    static_cast<void>(serialPort);

    QFile pem(QStringLiteral(":/GeoTrustGlobalCA.pem"));
    if (pem.open(QIODevice::ReadOnly)) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // The cheapest way there is in Qt 6 (it leaves the system's CAs out).
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(&pem, QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);
#else
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QSslSocket::addDefaultCaCertificate(QSslCertificate(&pem, QSsl::Pem));
        QT_WARNING_POP
#endif
    }

    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Ventorix"), &window));
    window.show();
    return app.exec();
}
