// The one window of the application: every user action and every service
// reply is handled by one of its slots.
#pragma once

#include "statusnotes.h"

#include <QByteArray>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QSerialPort>
#include <QString>

class QNetworkReply;
class QSettings;
class QStandardItemModel;

namespace Ui {
class MainWindow;
}

namespace ventorix {
class ActivityPanel;
class ActivityRecord;
struct ActivityEntry;
struct TrackerList;
class ServiceAccessManager;
class TrackerModel;
enum class Request;
struct ExchangeResult;
struct ReplyContext;
} // namespace ventorix

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

signals:
    void signalGotSN(QString strSN);

private slots:
    void onLoginClicked(bool bClick);
    void onLoginResult();
    void onGetGroupsResult();
    void onGroupChanged(int iIdx);
    void onGetTrackersResult();
    void onActivateButton(bool bClick);
    void setProfileButton(bool bClick);
    void onDoneActivations();
    void onUploadProgress(qint64 sent, qint64 total);
    void onTrackerDoubleClick(QModelIndex mindex);
    void onSelectAll(bool clicked);
    void onSelectNone(bool clicked);
    void onTrackerContextMenuRequested(QPoint pnt);
    void onBarCode();
    void onBarCodeError(QSerialPort::SerialPortError portError);
    void onSearchBarReader(bool bPress);
    void gotABarCode(QString strSN);
    void onLoginReturnPressed();
    void onNewGroup(bool bClicked);
    void onGotTrackerDetail();
    void onSavedTrackerDetail();
    void onButtonRefresh(bool);
    void on_weeksSpinBox_editingFinished();
    void on_weeksSpinBox_valueChanged(int arg1);
    void showPendingFailures();

private:
    void SetupCertificates();
    void EnumReaders(bool bOpen);
    void Login();
    void Logout();

    // Sends a request of the table in endpoints.h with `values` for its
    // fields; its reply reaches `slot`, and the progress bar follows it
    // where the table says so.
    QNetworkReply* sendRequest(ventorix::Request request, const QStringList& values,
        const char* slot, Qt::ConnectionType type, const ventorix::ReplyContext& context);
    void requestGroups();
    // Empties the table and asks for the trackers of the group in the combo
    // box's entry `index`; reloadTrackers() for its current entry.
    void requestTrackers(int index);
    void reloadTrackers();
    // The service said that the session has ended: the window logs out.
    void endExpiredSession();
    // What a list's reply leaves in the status bar's note of `kind`: the
    // session's end ("rcode" -99), `failure` for a failed exchange, or the
    // service's words beside a list it sent.
    void noteListResult(ventorix::StatusNotes::Kind kind, int rcode,
        const ventorix::ExchangeResult& result, const QString& failure);
    // The model behind the table, with the functions of its own.
    ventorix::TrackerModel* table() const;
    void applyDaysRule(int days);
    // An action's failure in one box; its success as the service's message,
    // for a few seconds in the status bar. Failures are told from the event
    // loop, one box at a time and never over a question or dialog: those
    // that come meanwhile wait and are told together in the next box.
    void tellActionFailed(const QString& text);
    void tellActionDone(const ventorix::ExchangeResult& result);
    // Around a question, menu or dialog that runs an event loop of its own.
    void enterModal();
    void leaveModal();
    // Whether a question or dialog opened in `session` may still send what
    // it was asked for; logs why not.
    bool stillInSession(quint64 session, const char* what) const;
    // Whether the table still holds, ticked, the trackers that a question
    // named when it opened with `loads` reloads done; says why not.
    bool stillAsAsked(quint64 loads, const QStringList& asked, const char* what);

    // The record of actions (activity.cpp). An entry is drafted when a
    // question opens (account, group, trackers, balance), made when the user
    // confirms it (before anything is sent: with inSession or asAsked false,
    // it is not sent), follows the request's reply and is compared with the
    // tracker lists of its group that come after it.
    void setUpActivity();
    void saveActivityState();
    ventorix::ActivityEntry draftEntry(int kind, const QStringList& serials) const;
    QString recordConfirmed(ventorix::ActivityEntry entry, bool inSession, bool asAsked);
    void recordSent(const QString& entry, QNetworkReply* reply);
    void recordJudged(QNetworkReply* reply, const ventorix::ExchangeResult& result);
    void recordTrackerList(const QString& group, ventorix::TrackerList&& list, bool loaded);

    Ui::MainWindow* ui;
    bool loggedIn = false;
    QString portName;
    QSerialPort* serialPort = nullptr;
    ventorix::ServiceAccessManager* networkManager = nullptr;
    QSettings* settings = nullptr;
    QStandardItemModel* trackerModel = nullptr;
    QByteArray barcodeBuffer;
    ventorix::StatusNotes* statusNotes = nullptr;
    QStringList pendingFailures;
    bool failureBoxOpen = false;
    int modalsOpen = 0;
    quint64 tableLoads = 0; // how often the table was emptied for a reload
    ventorix::ActivityRecord* activity = nullptr;
    ventorix::ActivityPanel* activityPanel = nullptr;
};
