// The few places where Qt 6 removed or changed what Ventorix uses from Qt 5.
// Each point keeps the Qt 5 call as it is and gives Qt 6 the successor with
// the same effect, so both builds behave alike.
#pragma once

#include <QtGlobal>

class QSslCertificate;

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
// which Qt loads only on demand, so Qt 6 loads them on a thread of their own
// and adds them too (see awaitDefaultCaCertificates()).
void addDefaultCaCertificate(const QSslCertificate& certificate);

// Waits until the system's CAs are in the default set, if they are being
// loaded; call before a request is made. Does nothing with Qt 5.
void awaitDefaultCaCertificates();

} // namespace ventorix::compat
