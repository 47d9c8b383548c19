// A serial line's hang-up, seen on the port's own descriptor.
//
// A reader that goes away hangs up its line. Qt then reads end-of-file and
// names the error after whatever errno the thread left last: a resource error
// only by chance, otherwise a read error, repeated on every pass of the event
// loop, and its text is that errno's ("Unknown error", "Resource temporarily
// unavailable"), so the window names the loss itself. A hung-up line is the
// same loss of the device. And some Qt versions (6.8) report nothing at all:
// the port stays open and reads end-of-file on every pass of the event loop.
// Run with Qt 5.15.8 and 6.4.2, tst_barcodereader
// readerGoingAwayClosesAndComesBack and hangUpReportedAsReadErrorCloses fail
// when it changes.
#pragma once

#include <functional>

class QSerialPort;

namespace ventorix {

// Whether the open port's line has hung up; false where that cannot be seen
// (off POSIX systems).
bool lineHungUp(const QSerialPort* port);

// Watches the open port for a hang-up, which `lost` then handles. The watch
// ends as the port closes.
void watchForHangUp(QSerialPort* port, std::function<void()> lost);

} // namespace ventorix
