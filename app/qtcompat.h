// The few places where Qt 6 removed or changed what Ventorix uses from Qt 5.
// Each point keeps the Qt 5 call as it is and gives Qt 6 the successor with
// the same effect, so both builds behave alike.
#pragma once

#include <QtGlobal>

class QSslCertificate;
class QWidget;

// The reader's error signal, for the string-based connection. Qt 6 dropped
// QSerialPort::error(QSerialPort::SerialPortError); errorOccurred() carries
// the same argument.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#define VENTORIX_SERIAL_ERROR_SIGNAL SIGNAL(errorOccurred(QSerialPort::SerialPortError))
#else
#define VENTORIX_SERIAL_ERROR_SIGNAL SIGNAL(error(QSerialPort::SerialPortError))
#endif

namespace ventorix::compat {

// Adds a CA to the process-wide default set that every TLS connection trusts,
// beside the system's CAs. Qt 6 removed QSslSocket::addDefaultCaCertificate;
// adding to QSslConfiguration's default set there replaces the system's CAs,
// which Qt loads only on demand, so with Qt 6 they are added too: loaded on a
// thread of their own once loadDefaultCaCertificatesInBackground() is called,
// or at the latest by awaitDefaultCaCertificates().
void addDefaultCaCertificate(const QSslCertificate& certificate);

// Starts loading the system's CAs on a thread of their own, if a CA has been
// added and they are not loading yet. Call once the window has been painted:
// the loading slows the window's first paint when both run at once. Does
// nothing with Qt 5.
void loadDefaultCaCertificatesInBackground();

// Calls loadDefaultCaCertificatesInBackground() once `window`'s first paint
// has ended, through an event filter that then removes itself. Installs
// nothing with Qt 5.
void loadDefaultCaCertificatesAfterFirstPaint(QWidget* window);

// Makes sure that the system's CAs are in the default set, waiting for the
// loading thread or loading them here; call before a request is made. Does
// nothing with Qt 5.
void awaitDefaultCaCertificates();

} // namespace ventorix::compat
