#include "testsupport.h"

#include <QIcon>

#include "mainwindow.h"
#include "trackerrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutexLocker>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace testsupport {

namespace {

// Guards the three values below. Each accessor copies under the lock, so no caller holds a
// reference into them.
QMutex seamMutex;
// A loopback address until a StandIn sets its own, so that a test without one does not reach out
// to another machine.
QString testOrigin = QStringLiteral("https://127.0.0.1:9");
QList<ventorix::SerialPortEntry> testPorts;
int testTransferTimeout = ventorix::defaultTransferTimeoutMs;

QMutex logMutex;
QStringList* capturedLines = nullptr;
QtMessageHandler previousHandler = nullptr;

} // namespace

// Runs `probe` on the event loop every 10 ms until it returns true or the time is up. The probe is
// tried before the deadline is checked, so it gets its chance even after the loop was blocked for
// long. The callback owns copies of everything it uses, because the caller has normally returned
// by then.
void poll(int timeoutMs, std::function<bool()> probe)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, timeoutMs, probe]() {
        if (probe() || deadline->elapsed() > timeoutMs) {
            // deleteLater() rather than delete, as the timer's own signal is still being handled
            // here; its deletion also releases the probe and the records it shares.
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

QString serviceOriginForTests()
{
    QMutexLocker lock(&seamMutex);
    return testOrigin;
}

void setServiceOriginForTests(const QString& origin)
{
    QMutexLocker lock(&seamMutex);
    testOrigin = origin;
}

QList<ventorix::SerialPortEntry> serialPortsForTests()
{
    QMutexLocker lock(&seamMutex);
    return testPorts;
}

void setSerialPortsForTests(const QList<ventorix::SerialPortEntry>& ports)
{
    QMutexLocker lock(&seamMutex);
    testPorts = ports;
}

int transferTimeoutForTests()
{
    QMutexLocker lock(&seamMutex);
    return testTransferTimeout;
}

void setTransferTimeoutForTests(int milliseconds)
{
    QMutexLocker lock(&seamMutex);
    testTransferTimeout = milliseconds;
}

namespace {

// A test that fails in an unexpected way may leave a message box or dialog
// open with nobody to answer it, which would hang the program until ctest's
// time-out. The helpers answer within milliseconds; anything still open after
// several seconds is closed here, with a warning, so the test fails instead.
void guardAgainstStuckModals()
{
    static QTimer* timer = nullptr;
    if (timer)
        return;
    timer = new QTimer(qApp);
    timer->setInterval(500);
    auto open = std::make_shared<QPointer<QWidget>>();
    auto since = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, timer, [open, since]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            modal = QApplication::activePopupWidget();
        // A different window, or none, restarts the clock, so the limit applies to one window and
        // not to a run of quickly answered ones. The QPointer turns null when its window is
        // deleted, so a new window at the same address is not taken for the old one. With a look
        // every 500 ms, a box is closed roughly 8 to 9 seconds after it opened.
        if (modal != open->data()) {
            *open = modal;
            since->start();
            return;
        }
        if (modal && since->elapsed() > 8000) {
            qWarning("closing a %s left open: %s", modal->metaObject()->className(),
                qPrintable(modal->windowTitle()));
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    timer->start();
}

} // namespace

void isolateSettings(const QString& folder)
{
    guardAgainstStuckModals();
    // The data folder (the record of actions) is the test's own too: test
    // mode would share ~/.qttest between test programs and runs.
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + QStringLiteral("/data")));
    // These paths affect only QSettings objects created afterwards, so this has to run before the
    // application creates one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder + "/system");
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kestrova.com"));
}

QString settingsFilePath()
{
    // A default-constructed QSettings takes its file from the organization and application names,
    // so isolateSettings() must have run first.
    return QSettings().fileName();
}

LogCapture::LogCapture()
{
    // The lock is held while the handler is installed: a message from another thread then waits in
    // handler() until previousHandler is set.
    QMutexLocker lock(&logMutex);
    capturedLines = new QStringList;
    previousHandler = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    // The handler is taken out first; a call still on its way that gets the lock after the delete
    // finds capturedLines null and appends nothing.
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&logMutex);
    delete capturedLines;
    capturedLines = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock covers the append alone. Forwarding under it would deadlock if the previous
        // handler led to another message, as QMutex is not recursive.
        QMutexLocker lock(&logMutex);
        if (capturedLines)
            capturedLines->append(message);
    }
    // Warnings and worse still reach the test output; information lines are
    // only captured, so that a test run stays readable.
    if (type != QtInfoMsg && type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return capturedLines ? *capturedLines : QStringList();
}

bool LogCapture::contains(const QString& line) const
{
    // Matches a whole line, unlike anyContains() and countContaining(), which look for a part of
    // one.
    return lines().contains(line);
}

bool LogCapture::anyContains(const QString& text) const
{
    const QStringList all = lines();
    for (const QString& line : all)
        if (line.contains(text))
            return true;
    return false;
}

int LogCapture::countContaining(const QString& text) const
{
    const QStringList all = lines();
    return int(std::count_if(
        all.begin(), all.end(), [&](const QString& line) { return line.contains(text); }));
}

void LogCapture::clear()
{
    QMutexLocker lock(&logMutex);
    if (capturedLines)
        capturedLines->clear();
}

void trustCertificateAuthority(const std::string& pem)
{
    const auto certificates = QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    for (const QSslCertificate& certificate : certificates)
        if (!cas.contains(certificate))
            cas.append(certificate);
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

StandIn::StandIn(standin::CertMode certMode, int port)
{
    standin::Options options;
    options.port = port;
    options.dataDir = m_dir.path().toStdString();
    options.recordRequests = true;
    options.certMode = certMode;
    // Hashing stays salted PBKDF2; a lower cost keeps many logins quick.
    options.pbkdf2Iterations = 1000;
    m_server = std::make_unique<standin::Server>(options);
    m_ok = m_server->start();
    if (!m_ok) {
        qWarning("stand-in did not start: %s", m_server->lastError().c_str());
        return;
    }
    // Trusted before the origin is published, so that a request to the new origin can already
    // verify the server's certificate.
    trustCertificateAuthority(m_server->caCertificatePem());
    setServiceOriginForTests(QString::fromStdString(m_server->origin()));
}

StandIn::~StandIn()
{
    if (m_server)
        m_server->stop();
}

StandIn::Account StandIn::addAccount(
    const QString& email, const QString& password, const QString& name, const QString& balance)
{
    Account account;
    account.email = email;
    account.password = password;
    account.id = m_server->addAccount(
        email.toStdString(), password.toStdString(), name.toStdString(), balance.toStdString());
    return account;
}

QList<standin::RecordedRequest> StandIn::requests(const QString& path) const
{
    const auto all = m_server->requests(path.toStdString());
    return QList<standin::RecordedRequest>(all.begin(), all.end());
}

// Records the box and answers it with `button`. An empty title accepts any message box; with a
// title, other boxes are left open and polling goes on. NoButton stands for Escape, and a button
// the box does not have leads to reject(). The time limit runs from this call, not from the
// opening of a box.
std::shared_ptr<MessageBoxSeen> answerNextMessageBox(QMessageBox::StandardButton button,
    int timeoutMs, const QString& title, std::function<void()> beforeAnswer)
{
    auto seen = std::make_shared<MessageBoxSeen>();
    poll(timeoutMs, [seen, button, title, beforeAnswer]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || (!title.isEmpty() && box->windowTitle() != title))
            return false;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->seen = true;
        if (beforeAnswer)
            beforeAnswer();
        if (button == QMessageBox::NoButton) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (QAbstractButton* target = box->button(button)) {
            target->click();
        } else {
            box->reject();
        }
        return true;
    });
    return seen;
}

// Lists the entry texts in menu order and triggers the entry equal to `choose`. With an empty
// `choose` or no match, Escape is pressed instead; among equal texts the last one wins. Separators
// are actions too and appear in the list.
void answerMenu(QMenu* menu, const QString& choose, QStringList* entries)
{
    QAction* target = nullptr;
    const auto actions = menu->actions();
    for (QAction* action : actions) {
        entries->append(action->text());
        if (!choose.isEmpty() && action->text() == choose)
            target = action;
    }
    if (target) {
        // As a user would: hover the entry and press Return.
        menu->setActiveAction(target);
        QTest::keyClick(menu, Qt::Key_Return);
    } else {
        QTest::keyClick(menu, Qt::Key_Escape);
    }
}

std::shared_ptr<MenuSeen> answerNextMenu(
    const QString& choose, int timeoutMs, std::function<void()> beforeAnswer)
{
    auto seen = std::make_shared<MenuSeen>();
    poll(timeoutMs, [seen, choose, beforeAnswer]() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return false;
        seen->seen = true;
        if (beforeAnswer)
            beforeAnswer();
        answerMenu(menu, choose, &seen->entries);
        return true;
    });
    return seen;
}

// Answers the next dialog that is not a message box. A null `newName` leaves the field alone,
// while an empty string clears it; the text is copied at once, so the pointer need not outlive the
// call.
std::shared_ptr<DialogSeen> answerNextNameDialog(
    const QString* newName, bool accept, int timeoutMs, std::function<void()> beforeAnswer)
{
    auto seen = std::make_shared<DialogSeen>();
    const QString name = newName ? *newName : QString();
    const bool replace = newName != nullptr;
    poll(timeoutMs, [seen, name, replace, accept, beforeAnswer]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // QMessageBox is itself a QDialog and has to be excluded, or a question opened first would
        // be answered as the name dialog.
        if (!dialog || qobject_cast<QMessageBox*>(dialog) || !dialog->isVisible())
            return false;
        seen->seen = true;
        seen->title = dialog->windowTitle();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("trackerNameLineEdit"));
        if (edit) {
            seen->initialName = edit->text();
            if (replace) {
                edit->selectAll();
                edit->del();
                edit->insert(name);
            }
        }
        if (beforeAnswer)
            beforeAnswer();
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QAbstractButton* button = buttons
            ? buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            : nullptr;
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        else if (accept)
            dialog->accept();
        else
            dialog->reject();
        return true;
    });
    return seen;
}

void typeInto(QWidget* window, const char* lineEdit, const QString& text)
{
    auto* edit = widget<QLineEdit>(window, lineEdit);
    edit->clear();
    // insert() as typing would, without going through a keyboard layout, so
    // that any character of a password or name arrives as it is.
    edit->setFocus();
    edit->insert(text);
}

void click(QWidget* window, const char* button)
{
    QTest::mouseClick(widget<QAbstractButton>(window, button), Qt::LeftButton);
}

void clickButtonWithText(QWidget* parent, const QString& text)
{
    const auto buttons = parent->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    qWarning("no button with the text %s", qPrintable(text));
}

// Succeeds once the group list has entries and the tracker count shows a text, and gives up after
// 10 seconds. A box that reports a refused login is not answered here; logInExpectingBox() does
// that.
bool logIn(MainWindow& window, const QString& email, const QString& password)
{
    typeInto(&window, "userLineEdit", email);
    typeInto(&window, "passwordLineEdit", password);
    click(&window, "loginButton");
    auto* view = widget<QTreeView>(&window, "treeView");
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* count = widget<QWidget>(&window, "numberTrackers");
    Q_UNUSED(view)
    Q_UNUSED(combo)
    return QTest::qWaitFor(
        [&]() { return combo->count() > 0 && !count->property("text").toString().isEmpty(); },
        10000);
}

std::shared_ptr<MessageBoxSeen> logInExpectingBox(
    QWidget* window, const QString& email, const QString& password, int timeoutMs)
{
    typeInto(window, "userLineEdit", email);
    typeInto(window, "passwordLineEdit", password);
    const auto box = answerNextMessageBox(QMessageBox::Ok, timeoutMs);
    click(window, "loginButton");
    // The caller checks box->seen.
    static_cast<void>(QTest::qWaitFor([&box]() { return box->seen; }, timeoutMs));
    return box;
}

// Rebuilds the style option for the item and asks the style where its check box lies, in viewport
// coordinates. The style lays out check box, icon and text together, so a feature or decoration
// size that differs from what the view paints with can move the result off the box.
QPoint checkBoxPoint(QTreeView* view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay
        | QStyleOptionViewItem::HasDecoration;
    option.decorationSize = view->iconSize().isValid()
        ? view->iconSize()
        : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize),
            view->style()->pixelMetric(QStyle::PM_SmallIconSize));
    option.text = index.data().toString();
    option.icon = index.data(Qt::DecorationRole).value<QIcon>();
    option.checkState = Qt::CheckState(index.data(Qt::CheckStateRole).toInt());
    const QRect check
        = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    return check.center();
}

void tickByMouse(QTreeView* view, const QModelIndex& index)
{
    // Scrolling comes first because it changes the rectangle that checkBoxPoint() reads. The click
    // toggles: a row already ticked is unticked.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, checkBoxPoint(view, index));
}

void doubleClick(QTreeView* view, const QModelIndex& index)
{
    view->scrollTo(index);
    const QPoint point = view->visualRect(index).center();
    // A real double-click is a click followed by a double-click event.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

void rightClick(QTreeView* view, const QPoint& viewportPoint)
{
    // The view emits customContextMenuRequested for a context-menu event.
    QContextMenuEvent event(
        QContextMenuEvent::Mouse, viewportPoint, view->viewport()->mapToGlobal(viewportPoint));
    QApplication::sendEvent(view->viewport(), &event);
}

// Searches the top-level rows by the serial they display and returns the first match's index in
// `column`. An unknown serial gives an invalid index.
QModelIndex trackerIndex(QTreeView* view, const QString& serial, int column)
{
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, ventorix::SerialColumn);
        if (index.data().toString() == serial)
            return model->index(row, column);
    }
    return {};
}

QModelIndex activationIndex(QTreeView* view, const QString& serial, int child)
{
    const QModelIndex name = trackerIndex(view, serial, ventorix::NameColumn);
    if (!name.isValid())
        return {};
    view->scrollTo(name);
    // The click makes the row current, which is what the Plus key then expands.
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(name).center());
    QTest::keyClick(view, Qt::Key_Plus);
    // The children hang under the serial column, so the expanded state and the child are looked up
    // there and not under the clicked name.
    const QModelIndex tracker = trackerIndex(view, serial, ventorix::SerialColumn);
    if (!view->isExpanded(tracker))
        return {};
    return view->model()->index(child, 0, tracker);
}

QStringList shownSerials(QWidget* window)
{
    QStringList serials;
    const QAbstractItemModel* model = widget<QTreeView>(window, "treeView")->model();
    for (int row = 0; row < model->rowCount(); ++row)
        serials.append(model->index(row, ventorix::SerialColumn).data().toString());
    return serials;
}

QStringList tickedSerials(QTreeView* view)
{
    QStringList serials;
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, ventorix::SerialColumn);
        if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked)
            serials.append(index.data().toString());
    }
    return serials;
}

QStringList comboTexts(QWidget* window)
{
    QStringList texts;
    const auto* combo = widget<QComboBox>(window, "groupComboBox");
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

QString countText(QWidget* window)
{
    return widget<QLabel>(window, "numberTrackers")->text();
}

QString statusBarText(QWidget* window)
{
    auto* bar = widget<QStatusBar>(window, "statusBar");
    QStringList parts;
    if (!bar->currentMessage().isEmpty())
        parts.append(bar->currentMessage());
    // The label's text only tells whether there are notes; the tool tip is what is returned. A
    // message and notes together give two parts joined by a line feed.
    if (auto* notes = bar->findChild<QLabel*>(QStringLiteral("statusNotes"));
        notes && !notes->text().isEmpty())
        parts.append(notes->toolTip());
    return parts.join(QLatin1Char('\n'));
}

// The type name in front keeps equal-looking values apart: the number 1 becomes "int:1" and the
// string "QString:1". An icon has no text form, so its cache key stands for it; copies of one icon
// share the key.
QMap<int, QString> rolesAsText(const QMap<int, QVariant>& roles)
{
    QMap<int, QString> texts;
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        const QVariant& value = it.value();
        texts.insert(it.key(),
            QString::fromLatin1(value.typeName()) + QLatin1Char(':')
                + (value.userType() == QMetaType::QIcon
                        ? QString::number(value.value<QIcon>().cacheKey())
                        : value.toString()));
    }
    return texts;
}

ErrorBoxes::ErrorBoxes()
{
    connect(&timer, &QTimer::timeout, this, [this]() { look(); });
    timer.start(10);
}

// Runs every 10 ms. mostOpen keeps the highest number of error boxes found open at one look, so
// two at once show as 2 even after both are answered.
void ErrorBoxes::look()
{
    QList<QMessageBox*> open;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("Error"))
            open.append(box);
    }
    mostOpen = qMax(mostOpen, int(open.size()));
    // At most one box is answered per look, and only when it is the active modal one; otherwise
    // the next look tries again. The text is taken before the click, which may end the box.
    if (!open.isEmpty() && QApplication::activeModalWidget() == open.last()) {
        texts.append(open.last()->text());
        open.last()->button(QMessageBox::Ok)->click();
    }
}

} // namespace testsupport
