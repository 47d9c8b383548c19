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
#include "statusnotes.h"
#include "trackermodel.h"

#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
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

    setUpActivity();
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
    Qt::ConnectionType type, const ReplyContext& context)
{
    QNetworkReply* reply = send(networkManager, request, values);
    setReplyContext(reply, context);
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
    // Those that came together are told together, the first few in full.
    constexpr int shownFailures = 4;
    QStringList shown = pendingFailures.mid(0, shownFailures);
    if (pendingFailures.size() > shownFailures)
        shown.append(tr("%n more action(s) failed as well.", nullptr,
            int(pendingFailures.size()) - shownFailures));
    pendingFailures.clear();

    QMessageBox box(QMessageBox::Critical, tr("Error"), shown.join(QStringLiteral("\n\n")),
        QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    failureBoxOpen = true;
    box.exec();
    failureBoxOpen = false;
    if (!pendingFailures.isEmpty())
        QMetaObject::invokeMethod(this, "showPendingFailures", Qt::QueuedConnection);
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
