// Shared fixtures of the GUI tests: the in-process stand-in service, the
// captured information log, isolated settings, and helpers that answer
// message boxes, menus and dialogs the way a user would.
#pragma once

#include "platform.h"
#include "standin.h"
#include "trackerrows.h"

#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QModelIndex>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

class MainWindow;
class QMenu;
class QTreeView;
class QWidget;

namespace testsupport {

// Runs `probe` every 10 ms until it returns true or `timeoutMs` has passed,
// from inside whatever event loop is active, so that it reaches boxes, menus
// and dialogs opened by slots.
void poll(int timeoutMs, std::function<bool()> probe);

// What the application's link-time seams return in test programs.
QString serviceOriginForTests();
void setServiceOriginForTests(const QString& origin);
QList<ventorix::SerialPortEntry> serialPortsForTests();
void setSerialPortsForTests(const QList<ventorix::SerialPortEntry>& ports);
// The transfer timeout: the application's own unless a test sets a shorter one.
int transferTimeoutForTests();
void setTransferTimeoutForTests(int milliseconds);

// Settings go to a temporary folder of the test process; call before any
// QSettings is made. Also closes, with a warning, any modal box or menu that
// stays open for seconds (a test that failed unexpectedly), so that a failing
// test ends instead of hanging.
void isolateSettings(const QString& folder);
// The settings file of the application, as the window's QSettings writes it.
QString settingsFilePath();

// Every message of the Qt log, from installation until destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& line) const; // an exact line
    bool anyContains(const QString& text) const; // text anywhere in a line
    int countContaining(const QString& text) const; // lines with text anywhere
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

// A stand-in service on an ephemeral loopback port, its CA trusted by this
// process only, and the application's origin pointed at it.
class StandIn {
public:
    // On `port`, or an ephemeral port when 0.
    explicit StandIn(standin::CertMode certMode = standin::CertMode::Valid, int port = 0);
    ~StandIn();
    standin::Server& server() { return *m_server; }
    standin::Server* operator->() { return m_server.get(); }
    bool ok() const { return m_ok; }
    QString dataDir() const { return m_dir.path(); }
    // A ready account: e-mail, password, and its groups' ids.
    struct Account {
        std::int64_t id = 0;
        QString email;
        QString password;
    };
    Account addAccount(const QString& email, const QString& password, const QString& name,
        const QString& balance = QStringLiteral("25.40"));
    QList<standin::RecordedRequest> requests(const QString& path) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<standin::Server> m_server;
    bool m_ok = false;
};

// Trusts the CA of a stand-in for every later TLS connection of the process.
void trustCertificateAuthority(const std::string& pem);

// What a message box showed and which button the helper pressed.
struct MessageBoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Watches for the next modal message box and answers it with `button`
// (Escape when button is NoButton), after running `beforeAnswer` (when
// given). Returns at once; the answer happens from inside the box's own
// event loop. With a `title`, boxes with another title are left to other
// helpers.
std::shared_ptr<MessageBoxSeen> answerNextMessageBox(QMessageBox::StandardButton button,
    int timeoutMs = 10000, const QString& title = QString(),
    std::function<void()> beforeAnswer = {});

// Watches for the next pop-up menu: records its entries, runs `beforeAnswer`
// (when given) and triggers the entry with `choose` (or closes the menu when
// `choose` is empty).
struct MenuSeen {
    QStringList entries;
    bool seen = false;
};
std::shared_ptr<MenuSeen> answerNextMenu(
    const QString& choose, int timeoutMs = 10000, std::function<void()> beforeAnswer = {});
// Notes the entries of an open pop-up menu in `entries` and chooses the
// entry `choose` with Return, or closes the menu with Escape.
void answerMenu(QMenu* menu, const QString& choose, QStringList* entries);

// Watches for the next modal dialog (not a message box), types `newName`
// (when given) into its name field, runs `beforeAnswer` (when given), then
// accepts it (true) or rejects it (false) by its buttons.
struct DialogSeen {
    QString title;
    QString initialName; // text of its trackerNameLineEdit when it opened
    bool seen = false;
};
std::shared_ptr<DialogSeen> answerNextNameDialog(const QString* newName, bool accept,
    int timeoutMs = 10000, std::function<void()> beforeAnswer = {});

// Typing and clicking on the real window.
template <typename T> T* widget(QWidget* window, const char* name);
void typeInto(QWidget* window, const char* lineEdit, const QString& text);
void click(QWidget* window, const char* button);
void clickButtonWithText(QWidget* parent, const QString& text);
// Log in through the user and password fields and the Login button, and wait
// until the first group's trackers are shown.
bool logIn(MainWindow& window, const QString& email, const QString& password);
// Log in through the fields and the Login button when the login is to fail:
// answers the message box it brings with OK and returns what the box showed,
// once it has been seen or `timeoutMs` has passed.
std::shared_ptr<MessageBoxSeen> logInExpectingBox(
    QWidget* window, const QString& email, const QString& password, int timeoutMs = 10000);
// Point of the check box of the tracker item in `row`, in viewport coordinates.
QPoint checkBoxPoint(QTreeView* view, const QModelIndex& index);
void tickByMouse(QTreeView* view, const QModelIndex& index);
void doubleClick(QTreeView* view, const QModelIndex& index);
void rightClick(QTreeView* view, const QPoint& viewportPoint);
// Row of the tracker with this serial number, or an invalid index.
QModelIndex trackerIndex(
    QTreeView* view, const QString& serial, int column = ventorix::SerialColumn);
// Expands the activation rows of a tracker from the keyboard (current row,
// then "+"), and returns the index of its activation row `child`.
QModelIndex activationIndex(QTreeView* view, const QString& serial, int child);
QStringList tickedSerials(QTreeView* view);
// The entries of the group list, and the tracker count beside the table.
QStringList comboTexts(QWidget* window);
QString countText(QWidget* window);
// The serial numbers of the table's tracker rows, top to bottom.
QStringList shownSerials(QWidget* window);
// What the status bar shows: its passing message, if any, then its lasting
// notes, one per line.
QString statusBarText(QWidget* window);

// An item's roles as texts ("type:value"), for comparing items. Icons compare
// by their cache key: Qt 6's QVariant has no equality for QIcon, which Qt 5's
// gives through that key.
QMap<int, QString> rolesAsText(const QMap<int, QVariant>& roles);

// While it lives, answers every "Error" box as it opens (the one the user can
// reach: the innermost), as a user who has read it would; keeps the boxes'
// texts and how many were open at once.
class ErrorBoxes : public QObject {
public:
    ErrorBoxes();
    int mostOpen = 0;
    QStringList texts;

private:
    void look();
    QTimer timer;
};

} // namespace testsupport

#include <QWidget>

template <typename T> T* testsupport::widget(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}
