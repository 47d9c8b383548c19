// A barcode reader on a pseudo-terminal. The application opens the slave side
// as its serial port; the test writes scans into the master side, makes the
// device go away by closing the master, and learns through inotify whether
// (and how often) anything opened the slave.
//
// The port's name is a link of the reader's own to the slave, removed when
// the reader hangs up: the slave's number is given to the next
// pseudo-terminal of any process, and a port opened by that number after a
// hang-up could be another test's reader.
#pragma once

#include "platform.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class PtyReader {
public:
    PtyReader();
    ~PtyReader();
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString errorString() const { return m_error; }

    // The path of the link to the slave: QSerialPort takes a path as the
    // port's system location.
    QString portName() const { return m_path; }
    // This pseudo-terminal as the serial port list shows it.
    ventorix::SerialPortEntry entry(quint16 vendorIdentifier) const;

    // Writes all bytes in one write() call, so that a reader that has
    // consumed everything before sees them as one chunk (up to a few KiB).
    bool write(const QByteArray& bytes);

    // A locked slave refuses to be opened (EIO), as a device does that is
    // present but not usable.
    bool setLocked(bool locked);

    // Closes the master: the line hangs up, and the slave's node and the
    // link to it disappear.
    void hangUp();

    // How often the slave was opened and closed since construction.
    int opens();
    int closes();

private:
    void readEvents();

    int m_master = -1;
    int m_notify = -1;
    QTemporaryDir m_dir;
    QString m_path;
    QString m_error;
    int m_opens = 0;
    int m_closes = 0;
};
