// Application shell: construction and wiring of the window, its destruction,
// and the CA certificates added to the TLS trust set.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "qtcompat.h"
#include "rowheightdelegate.h"
#include "serviceclient.h"
#include "statusnotes.h"
#include "trackermodel.h"

#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QStandardItemModel>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    qInfo() << "Construct";
    statusNotes = new ventorix::StatusNotes(ui->statusBar);

    serialPort = new QSerialPort(this);

    trackerModel = new ventorix::TrackerModel;
    ui->treeView->setModel(trackerModel);
    ui->treeView->setItemDelegate(new ventorix::RowHeightDelegate(ui->treeView));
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
    ventorix::compat::loadDefaultCaCertificatesAfterFirstPaint(this);
    networkManager = new ventorix::ServiceAccessManager(this);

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
}

MainWindow::~MainWindow()
{
    delete ui;
    // The model has no parent: it goes with the window.
    delete trackerModel;
}

void MainWindow::tellActionFailed(const QString& text)
{
    // Built here rather than by QMessageBox::critical, which would render
    // the service's words as markup.
    QMessageBox box(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::tellActionDone(const ventorix::ExchangeResult& result)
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
    ventorix::compat::addDefaultCaCertificate(level1Certificate);
    ventorix::compat::addDefaultCaCertificate(level2Certificate);

    level1.close();
    level2.close();
}
