// Application shell: construction and wiring of the window, its destruction,
// the CA certificates added to the TLS trust set, sending a request and
// following its progress, the logged-out state, and how failures are told.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activityrecord.h"
#include "endpoints.h"
#include "qtcompat.h"
#include "rowheightdelegate.h"
#include "serviceclient.h"
#include "servicedata.h"
#include "statusnotes.h"
#include "trackermodel.h"
#include "trackerview.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSslCertificate>
#include <QStandardItemModel>

using namespace ventorix;

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    qInfo() << "Construct";
    statusNotes = new StatusNotes(ui->statusBar);

    serialPort = new QSerialPort(this);

    trackerModel = new TrackerModel;
    connect(trackerModel, &QAbstractItemModel::modelReset, this, [this]() { ++tableLoads; });
    ui->treeView->setModel(trackerModel);
    ui->treeView->setItemDelegate(new RowHeightDelegate(ui->treeView));
    connect(ui->treeView, SIGNAL(doubleClicked(QModelIndex)), this,
        SLOT(onTrackerDoubleClick(QModelIndex)));
    connect(ui->treeView, SIGNAL(customContextMenuRequested(QPoint)), this,
        SLOT(onTrackerContextMenuRequested(QPoint)));
    ui->treeView->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* selectAll = new QPushButton(QStringLiteral("Select All"), this);
    auto* selectNone = new QPushButton(QStringLiteral("Select none"), this);
    ui->selectionBox->addButton(selectAll, QDialogButtonBox::ActionRole);
    ui->selectionBox->addButton(selectNone, QDialogButtonBox::ActionRole);
    connect(selectAll, SIGNAL(clicked(bool)), this, SLOT(onSelectAll(bool)));
    connect(selectNone, SIGNAL(clicked(bool)), this, SLOT(onSelectNone(bool)));

    loggedIn = false;

    // The trust set must be complete before the access manager opens anything.
    SetupCertificates();
    compat::loadDefaultCaCertificatesAfterFirstPaint(this);
    networkManager = new ServiceAccessManager(this);

    settings = new QSettings(this);
    qInfo() << settings->applicationName();

    connect(ui->loginButton, SIGNAL(clicked(bool)), this, SLOT(onLoginClicked(bool)));
    connect(ui->groupComboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onGroupChanged(int)));
    connect(ui->activateButton, SIGNAL(clicked(bool)), this, SLOT(onActivateButton(bool)));
    connect(ui->extendProfile, SIGNAL(clicked(bool)), this, SLOT(setProfileButton(bool)));
    connect(ui->normalProfile, SIGNAL(clicked(bool)), this, SLOT(setProfileButton(bool)));
    connect(ui->pushButtonNewGroup, SIGNAL(clicked(bool)), this, SLOT(onNewGroup(bool)));
    connect(ui->buttonRefresh, SIGNAL(clicked(bool)), this, SLOT(onButtonRefresh(bool)));

    ui->userLineEdit->setText(settings->value(QStringLiteral("lastuser")).toString());
    ui->progressBar->hide();
    ui->loginButton->setAutoDefault(true);
    connect(ui->passwordLineEdit, SIGNAL(returnPressed()), this, SLOT(onLoginReturnPressed()));

    EnumReaders(true);
    // Only after the search, so that the search itself never looks like a click.
    connect(ui->barReaderFound, SIGNAL(clicked(bool)), this, SLOT(onSearchBarReader(bool)));
    connect(this, SIGNAL(signalGotSN(QString)), this, SLOT(gotABarCode(QString)));
    // What a scan did to the table is gone with the table's rows.
    connect(trackerModel, &QAbstractItemModel::modelReset, this,
        [this]() { statusNotes->clearNote(StatusNotes::Scan); });
    SetupKeyboardAndNames();
    setUpActivity();
}

// The tab order stays the form's; these keys reach what the mouse reaches.
void MainWindow::SetupKeyboardAndNames()
{
    // Return, Enter and F2 on a row: what a double-click on it asks for.
    connect(ui->treeView, SIGNAL(openKeyPressed(QModelIndex)), this,
        SLOT(onTrackerDoubleClick(QModelIndex)));
    // The refresh button's own shortcut, so that F5 presses it, from anywhere in the window.
    ui->buttonRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    ui->buttonRefresh->setToolTip(tr("Refresh (F5)"));
    ui->buttonRefresh->setAccessibleName(tr("Refresh"));
    ui->buttonRefresh->setAccessibleDescription(
        tr("Loads the group list again, and the trackers of its first group"));

    // Only while the table has the focus: elsewhere Ctrl+A selects the text
    // of a field, and the calendar must not tick trackers.
    const auto tableKey = [this](const char* keys, void (MainWindow::*slot)(bool)) {
        auto* shortcut = new QShortcut(
            QKeySequence::fromString(QLatin1String(keys), QKeySequence::PortableText),
            ui->treeView);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, slot] { (this->*slot)(false); });
    };
    tableKey("Ctrl+A", &MainWindow::onSelectAll);
    tableKey("Ctrl+Shift+A", &MainWindow::onSelectNone);
    ui->treeView->setAccessibleName(tr("Trackers"));
    ui->treeView->setAccessibleDescription(
        tr("Space ticks a tracker, Return opens its name, the Menu key its activation's menu; "
           "Ctrl+A ticks every tracker, Ctrl+Shift+A none"));

    ui->barReaderFound->setAccessibleName(tr("Barcode reader"));
    ui->barReaderFound->setAccessibleDescription(
        tr("Ticked while the barcode reader is open; unticking closes it, ticking searches "
           "for it again"));
}

MainWindow::~MainWindow()
{
    saveActivityState();
    delete ui;
    // The model has no parent: it goes with the window.
    delete trackerModel;
}

TrackerModel* MainWindow::table() const
{
    // The window made it one.
    return static_cast<TrackerModel*>(trackerModel);
}

QNetworkReply* MainWindow::sendRequest(Request request, const QStringList& values, const char* slot,
    Qt::ConnectionType type, const RequestRecord& told)
{
    QNetworkReply* reply = send(networkManager, request, values, told);
    connect(reply, SIGNAL(finished()), this, slot, type);
    switch (endpointOf(request).progress) {
    case Endpoint::NoProgress:
        break;
    case Endpoint::Download:
        connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(onUploadProgress(qint64, qint64)));
        break;
    case Endpoint::Upload:
        connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this,
            SLOT(onUploadProgress(qint64, qint64)));
        break;
    }
    return reply;
}

void MainWindow::onUploadProgress(qint64 sent, qint64 total)
{
    // A list that no longer answers the latest request is not what the bar shows.
    const auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply && !networkManager->isCurrent(reply))
        return;
    qInfo() << sent << ":" << total;
    ui->progressBar->setMaximum(int(total));
    ui->progressBar->setValue(int(sent));
}

void MainWindow::Logout()
{
    // Nothing of the session may come back into the window: its cookies go,
    // and every request still in flight ends unheard. Logged out already, a
    // login may be pending, which stays.
    if (loggedIn)
        networkManager->endSession();
    loggedIn = false;
    ui->loginButton->setText(tr("Login"));
    ui->userLineEdit->setEnabled(true);
    ui->passwordLineEdit->setEnabled(true);
    // setText(), unlike clear(), also drops the field's undo history, which
    // would otherwise keep every character of the password typed so far.
    ui->passwordLineEdit->setText(QString());
    ui->groupComboBox->setEnabled(false);
    ui->calendarWidget->setEnabled(false);
    ui->treeView->setEnabled(false);
    trackerModel->clear();
    ui->numberTrackers->setText(QString());
    ui->groupComboBox->clear();
    // The transfers the bar followed have ended with the session.
    ui->progressBar->hide();
    for (const auto kind : { StatusNotes::Session, StatusNotes::Groups, StatusNotes::Trackers })
        statusNotes->clearNote(kind);
    dropWriteReloads();
    // The panel shows no account's actions.
    activity->close();
}

void MainWindow::endExpiredSession()
{
    Logout();
    statusNotes->setNote(StatusNotes::Session, tr("The session has ended: log in again"));
}

void MainWindow::noteListResult(
    StatusNotes::Kind kind, int rcode, const ExchangeResult& result, const QString& failure)
{
    if (rcode == -99)
        endExpiredSession();
    else if (result.failed)
        statusNotes->setNote(kind, failure);
    else
        // The service's words beside a list it sent are a note, not a failure.
        statusNotes->setNote(kind, rcode != 0 ? result.message : QString());
}

void MainWindow::tellActionFailed(const QString& text)
{
    pendingFailures.append(text);
    // Never from inside the slot that found it: that may run inside a
    // reply's abort(), and Qt frees the reply's connection only after it.
    QMetaObject::invokeMethod(this, "showPendingFailures", Qt::QueuedConnection);
}

void MainWindow::showPendingFailures()
{
    if (failureBoxOpen || modalsOpen > 0 || pendingFailures.isEmpty())
        return;
    // Those that came together are told together, as many in full as the
    // box can show on the screen.
    const QString text
        = boxText(pendingFailures, [this](const QString& whole) { return failureBoxFits(whole); });
    pendingFailures.clear();

    QMessageBox box(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    failureBoxOpen = true;
    box.exec();
    failureBoxOpen = false;
    if (!pendingFailures.isEmpty())
        QMetaObject::invokeMethod(this, "showPendingFailures", Qt::QueuedConnection);
}

bool MainWindow::failureBoxFits(const QString& text) const
{
    // QMessageBox (Qt 5.15, 6.4, 6.8) wraps its text at half the width of
    // the screen under the pointer, at most 500 px, less its icon's column,
    // and grows as tall as the text; a word wider than that widens it up to
    // the screen's width (the runs shownText() breaks). Its frame, margins
    // and button take the rest. tst_outsidetext measures the box.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return true;
    const QRect available = screen->availableGeometry();
    constexpr int iconColumn = 100;
    constexpr int frameAndButtons = 160;
    const int wrap = qMax(qMin(available.width() / 2, 500) - iconColumn, 100);
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const int height
        = metrics.boundingRect(QRect(0, 0, wrap, 1 << 20), Qt::TextWordWrap, text).height();
    return height <= boxTextLines * metrics.lineSpacing()
        && height <= available.height() - frameAndButtons;
}

void MainWindow::enterModal()
{
    ++modalsOpen;
}

void MainWindow::leaveModal()
{
    if (--modalsOpen == 0 && !pendingFailures.isEmpty())
        QMetaObject::invokeMethod(this, "showPendingFailures", Qt::QueuedConnection);
}

void MainWindow::describeWrite(RequestRecord* told, const QString& uncertainText) const
{
    told->uncertainText = uncertainText;
    told->group = tableGroup;
    told->groupName = tableGroupName;
}

void MainWindow::tellUncertainWrite(const ExchangeResult& result, const RequestRecord& record)
{
    QString shows;
    switch (reloadAfterWrite(record.group)) {
    case WriteReload::Table:
        shows = tr("The table shows the service's state.");
        break;
    case WriteReload::AfterGroupList:
        shows = tr("The table shows the service's state once the group list has been loaded "
                   "again.");
        break;
    case WriteReload::NotShown:
        // The completion's reload of the table as it stands, all the same.
        reloadTrackers();
        shows = tr("The table does not show it: load %1 again to see the service's state.")
                    .arg(shownText(record.groupName));
        break;
    }
    // A status came, but not the service's own answer to it.
    const QString text = result.statusFailed
        ? tr("The service's answer does not show whether it was done (%1): %2. %3")
        : tr("No answer came from the service (%1): %2. %3");
    tellActionFailed(text.arg(result.reason, record.uncertainText, shows));
}

void MainWindow::noteWriteEndedWithSession(const RequestRecord& record)
{
    if (record.uncertainText.isEmpty())
        return;
    // Never a box: the login fields are what the window shows now.
    writesEndedWithSession.append(record.uncertainText);
    statusNotes->setNote(StatusNotes::Writes,
        tr("Under way when the session ended: %1; the next login shows what was done.")
            .arg(writesEndedWithSession.join(QStringLiteral("; "))));
}

void MainWindow::tellActionDone(const ExchangeResult& result)
{
    if (!result.message.isEmpty())
        ui->statusBar->showMessage(result.message, 5000);
}

bool MainWindow::stillInSession(quint64 session, const char* what) const
{
    if (loggedIn && networkManager->sessionId() == session)
        return true;
    qInfo() << "Not sent, the session ended while it was open:" << what;
    return false;
}

bool MainWindow::stillAsAsked(quint64 loads, const QStringList& asked, const char* what)
{
    if (loads == tableLoads && table()->tickedSerials() == asked)
        return true;
    qInfo() << "Not sent, the table changed while the question was open:" << what;
    ui->statusBar->showMessage(
        tr("Nothing was sent: the table changed while the question was open"), 10000);
    return false;
}

void MainWindow::SetupCertificates()
{
    QFile level1(QStringLiteral(":/GeoTrustGlobalCA.pem"));
    if (!level1.open(QIODevice::ReadOnly))
        QMessageBox::warning(
            this, QStringLiteral("Ventorix"), tr("Could not read Level 1 certificate!"));
    QFile level2(QStringLiteral(":/RapidSSL_SHA256_CA-G3.pem"));
    if (!level2.open(QIODevice::ReadOnly))
        QMessageBox::warning(
            this, QStringLiteral("Ventorix"), tr("Could not read Level 2 certificate!"));

    const QSslCertificate level1Certificate(&level1, QSsl::Pem);
    const QSslCertificate level2Certificate(&level2, QSsl::Pem);
    if (level1Certificate.isNull())
        QMessageBox::warning(this, QStringLiteral("Ventorix"), tr("SSL certificates not loaded."));

    qInfo() << "step2";
    // The process-wide default CA set, which every TLS connection trusts.
    compat::addDefaultCaCertificate(level1Certificate);
    compat::addDefaultCaCertificate(level2Certificate);

    level1.close();
    level2.close();
}
