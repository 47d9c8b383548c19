/*
 * Runs one real main window inside the fuzz programs and feeds it replies made of raw bytes. A
 * target may set the port list first; the first call of window() then builds the application and
 * the window, and later calls return the same one. deliverReply() connects a BytesReply to a slot
 * by name, fires it and lets settle() run what follows, while an event filter on the application
 * answers the modal dialogs that open meanwhile. The dialog flag and the port list are shared
 * state and keep their values from one input to the next.
 */
#include "fuzzharness.h"

#include "mainwindow.h"
#include "platform.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzharness {

namespace {

bool acceptDialogs = false;

// Answers every modal dialog as soon as it is shown, from inside its own
// event loop, as a user pressing a button would.
class ModalCloser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && dialog->isModal()) {
                // A message box is rejected whatever the flag says, so the flag decides only for
                // other dialogs.
                const bool accept = acceptDialogs && !qobject_cast<QMessageBox*>(dialog);
                // Show arrives before the dialog's own event loop starts. The queued call runs
                // inside that loop and ends it; a direct call would close the dialog first and
                // leave the loop with nothing to end it.
                QMetaObject::invokeMethod(
                    dialog, accept ? "accept" : "reject", Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QList<ventorix::SerialPortEntry>& ports()
{
    static QList<ventorix::SerialPortEntry> list;
    return list;
}

} // namespace

void setSerialPorts(const QList<ventorix::SerialPortEntry>& list)
{
    ports() = list;
}

BytesReply::BytesReply(const QByteArray& body, QObject* parent)
    : QNetworkReply(parent), m_body(body)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Set before the signal is emitted, so that a slot asking isFinished() gets true.
    setFinished(true);
}

void BytesReply::abort() { }

qint64 BytesReply::bytesAvailable() const
{
    return m_body.size() - m_offset + QNetworkReply::bytesAvailable();
}

bool BytesReply::isSequential() const
{
    return true;
}

void BytesReply::deliver()
{
    emit finished();
}

qint64 BytesReply::readData(char* data, qint64 maxSize)
{
    const qint64 left = m_body.size() - m_offset;
    // For a sequential device -1 means the data has ended, which is what stops readAll().
    if (left <= 0)
        return -1;
    const qint64 n = qMin(left, maxSize);
    std::memcpy(data, m_body.constData() + m_offset, size_t(n));
    m_offset += n;
    return n;
}

MainWindow& window()
{
    static MainWindow* instance = nullptr;
    if (instance)
        return *instance;

    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "ventorix-fuzz";
    static char* argv[] = { name, nullptr };
    // The platform plugin is chosen while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.info=false;qt.qpa.*=false");
    static QApplication* application = new QApplication(argc, argv);
    static QTemporaryDir* settingsFolder = new QTemporaryDir;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder->path());
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kestrova.com"));
    // A filter on the application sees the events of all objects in its thread. It is in place
    // before the window is built, so a dialog opened during construction is answered too.
    application->installEventFilter(new ModalCloser(application));

    instance = new MainWindow;
    instance->show();
    settle();
    // The fuzzer ends the process with exit(), after which Qt's globals go:
    // the window and the application stay alive (and reachable) to the end
    // rather than be destroyed after the globals they use.
    return *instance;
}

void setAcceptDialogs(bool accept)
{
    acceptDialogs = accept;
}

// Scans the text once without parsing it, so malformed input is fine. In {"a":1,"a":2} the brace
// expects a key, "a" is stored, the comma expects a key again and the second "a" gives true. In
// {"a":{"a":1}} the inner object has its own set, so the result is false.
bool mayRepeatKeys(const QByteArray& json)
{
    // One set of keys per open object; arrays get an entry that is never used.
    QList<QSet<QByteArray>> open;
    QList<bool> isObject;
    bool expectKey = false;
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (c == '"') {
            int end = i + 1;
            bool escaped = false;
            while (end < json.size() && json.at(end) != '"') {
                if (json.at(end) == '\\') {
                    // The character after a backslash is skipped, so an escaped quote does not end
                    // the string.
                    escaped = true;
                    ++end;
                }
                ++end;
            }
            if (expectKey && !isObject.isEmpty() && isObject.last()) {
                const QByteArray key = json.mid(i + 1, end - i - 1);
                if (escaped || open.last().contains(key))
                    return true;
                open.last().insert(key);
            }
            expectKey = false;
            // Continues after the closing quote, so brackets and commas inside strings do not
            // count. An unterminated string leaves end at or past the size, which ends the scan.
            i = end;
        } else if (c == '{' || c == '[') {
            open.append(QSet<QByteArray>());
            isObject.append(c == '{');
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            if (!open.isEmpty()) {
                open.removeLast();
                isObject.removeLast();
            }
            expectKey = false;
        } else if (c == ',') {
            expectKey = !isObject.isEmpty() && isObject.last();
        }
    }
    return false;
}

void settle()
{
    // One round can post events for the next, such as a deletion requested by a slot, hence
    // several rounds. Deferred deletions are sent explicitly because processEvents() alone may
    // leave them waiting.
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void deliverReply(const QByteArray& body, const char* slot)
{
    MainWindow& target = window();
    // The QPointer turns null when the reply is destroyed, which is how the check below knows that
    // the slot released it.
    QPointer<BytesReply> reply = new BytesReply(body, &target);
    QObject::connect(reply, SIGNAL(finished()), &target, slot);
    reply->deliver();
    settle();
    if (reply) {
        // The first character of slot is the code digit that SLOT() puts before the signature, so
        // it is left out of the message.
        std::fprintf(stderr, "reply not released by %s\n", slot + 1);
        std::abort();
    }
}

QAbstractButton* buttonWithText(const QString& text)
{
    const auto buttons = window().findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace fuzzharness

// The fuzz programs' surroundings: no service reachable, and the serial ports
// a target presents.
namespace ventorix {

QString serviceOrigin()
{
    // No access manager serves this scheme: every request fails at once.
    return QStringLiteral("fuzz://service.invalid");
}

int transferTimeoutMs()
{
    return defaultTransferTimeoutMs;
}

QList<SerialPortEntry> availableSerialPorts()
{
    return fuzzharness::ports();
}

} // namespace ventorix
