// The one window of the application: every user action and every service
// reply is handled by one of its slots.
#pragma once

#include "statusnotes.h"

#include <QByteArray>
#include <QHash>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QSerialPort>
#include <QSet>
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
struct ServiceAnswer;
struct RequestRecord;
} // namespace ventorix

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the reload after a write that may have been carried out shows.
    enum class WriteReload {
        Table, // the table of the write's group is loaded again
        AfterGroupList, // the group list first (the combo box was empty), then that table
        NotShown, // it cannot be: the group is not the current one, or no session
    };
    // Loads again what shows whether a write made while the table showed
    // `groupId` (its id as request text) was carried out: that group's
    // trackers when it is the current group; with no current group (a failed
    // group list emptied the combo box), the group list and then that group.
    // A slow service may act after its answer was given up, so the group is
    // loaded once more secondLookMs() after the first reload arrived.
    // Each reload ends in writeReloadFinished().
    WriteReload reloadAfterWrite(const QString& groupId);
    // How long after the first reload the second one is sent.
    static int secondLookMs();

signals:
    void signalGotSN(QString strSN);
    // A reload asked for by reloadAfterWrite() ended: `shown` when the table
    // now holds the service's list of that group, false when it failed or
    // could not be sent (the group list failed or lacks the group, another
    // group was chosen, the session ended). `last` for the second reload, or
    // when no second one will come.
    void writeReloadFinished(const QString& groupId, bool shown, bool last);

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
    // Keys for what the mouse reaches and names for assistive tools.
    void SetupKeyboardAndNames();
    void EnumReaders(bool bOpen);
    void Login();
    void Logout();

    // Sends a request of the table in endpoints.h with `values` for its
    // fields, and `told` in its reply's record; the reply reaches `slot`, and
    // the progress bar follows it where the table says so.
    QNetworkReply* sendRequest(ventorix::Request request, const QStringList& values,
        const char* slot, Qt::ConnectionType type, const ventorix::RequestRecord& told);
    void requestGroups();
    // After a group list asked for by reloadAfterWrite(): makes the write's
    // group current, or ends its reload when the list does not hold it.
    void chooseAwaitedGroup();
    // Empties the table and asks for the trackers of the group in the combo
    // box's entry `index`; reloadTrackers() for its current entry.
    void requestTrackers(int index);
    void reloadTrackers();
    // The second reload of reloadAfterWrite(), secondLookMs() from now.
    void scheduleSecondLook(const QString& groupId);
    // Ends every reload after a write still awaited, as not shown.
    void dropWriteReloads();
    // Fills `told` with what a write's completion and the session's end
    // tell: `uncertainText` (see RequestRecord) and the table's group.
    void describeWrite(ventorix::RequestRecord* told, const QString& uncertainText) const;
    // A write that may have been carried out: reloads and tells it in one box.
    void tellUncertainWrite(
        const ventorix::ExchangeResult& result, const ventorix::RequestRecord& record);
    // A write whose reply the session's end dropped: told in the status bar.
    void noteWriteEndedWithSession(const ventorix::RequestRecord& record);
    // The service said that the session has ended: the window logs out.
    void endExpiredSession();
    // What a list's reply leaves in the status bar's note of `kind`: the
    // session's end ("rcode" -99), `failure` for a failed exchange, or the
    // service's words beside a list it sent.
    void noteListResult(ventorix::StatusNotes::Kind kind, int rcode,
        const ventorix::ExchangeResult& result, const QString& failure);
    // A scan's answer in the status bar's scan note. The frames of one chunk
    // are answered together in one note, which the next chunk's replaces.
    void answerScan(const QString& answer);
    void showScanAnswers(const QStringList& answers);
    // The model behind the table, with the functions of its own.
    ventorix::TrackerModel* table() const;
    void applyDaysRule(int days);
    // An action's failure in one box; its success as the service's message,
    // for a few seconds in the status bar. Failures are told from the event
    // loop, one box at a time and never over a question or dialog: those
    // that come meanwhile wait and are told together in the next box.
    void tellActionFailed(const QString& text);
    void tellActionDone(const ventorix::ExchangeResult& result);
    // Whether the failure box shows `text` whole on the screen it opens on.
    bool failureBoxFits(const QString& text) const;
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
    // The outcome of the write whose answer this is (its entry is in the
    // reply's record).
    void recordJudged(const ventorix::ServiceAnswer& answer);
    void recordTrackerList(
        const QString& group, ventorix::TrackerList&& list, bool loaded, bool lookFollows);

    Ui::MainWindow* ui;
    bool loggedIn = false;
    QString portName;
    QSerialPort* serialPort = nullptr;
    ventorix::ServiceAccessManager* networkManager = nullptr;
    QSettings* settings = nullptr;
    QStandardItemModel* trackerModel = nullptr;
    QByteArray barcodeBuffer;
    // The answers to the frames of the chunk being read, while it is read.
    QStringList chunkAnswers;
    bool readingChunk = false;
    ventorix::StatusNotes* statusNotes = nullptr;
    QStringList pendingFailures;
    bool failureBoxOpen = false;
    int modalsOpen = 0;
    quint64 tableLoads = 0; // how often the table was emptied for a reload
    quint64 nameDialogsOpened = 0; // how often a name dialog opened
    // The group whose trackers the table shows or loads: its id as request
    // text, and its entry's text.
    QString tableGroup;
    QString tableGroupName;
    // Reloads after a write: the group to choose when the group list comes,
    // the groups whose tracker list is awaited (with whether a second reload
    // follows), and those whose second reload is due.
    QString groupListAwaited;
    QHash<QString, bool> trackerReloadsAwaited;
    QSet<QString> secondLooksDue;
    QStringList writesEndedWithSession;
    ventorix::ActivityRecord* activity = nullptr;
    ventorix::ActivityPanel* activityPanel = nullptr;
};
