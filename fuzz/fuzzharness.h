// What the fuzz targets share: one real main window on the offscreen
// platform, reply objects that deliver arbitrary bytes to its reply slots,
// and a watcher that closes every modal box or dialog the slots open.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>

#include "platform.h"

#include <cstddef>
#include <cstdint>

class MainWindow;

class QAbstractButton;

namespace fuzzharness {

// A finished reply whose body is the given bytes. It does no input or output:
// the slot reads the bytes with readAll() as it would a network reply's.
class BytesReply : public QNetworkReply {
    Q_OBJECT

public:
    BytesReply(const QByteArray& body, QObject* parent);
    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override;
    // Emits finished(), so that the connected slot runs now.
    void deliver();

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

// Creates the application object (offscreen, settings in a temporary folder),
// points the service origin at a scheme no access manager serves, so that
// every request the slots send fails at once without any network, and builds
// the window.
MainWindow& window();

// The serial ports the window finds when it is built (before window()).
void setSerialPorts(const QList<ventorix::SerialPortEntry>& list);

// How the next modal dialog that is not a message box is answered.
void setAcceptDialogs(bool accept);

// Sends `body` through a reply whose finished() is connected, by name, to
// the window's private slot `slot` (as SLOT() writes it), then runs the
// events it caused: failed follow-up requests, deferred deletions. Aborts
// when the reply has not been released afterwards.
void deliverReply(const QByteArray& body, const char* slot);

// Whether some object of the JSON text may name a key twice (compared as
// written; a key with an escape counts as a repeat). Qt 5.15's parser leaks
// the replaced value of such a key (see lsan.supp); the targets deliver these
// inputs with leak detection off, and every other input with it on.
bool mayRepeatKeys(const QByteArray& json);

// The window's push button with this text (Select All, Select none), or null.
QAbstractButton* buttonWithText(const QString& text);

// Runs pending events until none is left (bounded).
void settle();

} // namespace fuzzharness
