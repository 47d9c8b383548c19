// The record of the user's actions: one entry per write (an activation, a
// profile change, a removal, a name save), made when the user confirms it,
// updated as it goes and compared with the table that the reload after it
// shows. Each account's entries are kept in a file of its own in the user's
// data folder, so that they are there at the next start.
//
// The file is a log of JSON lines, one object per line: a header naming the
// format and the account, then for each change of an entry a line with its
// id, its version and its account. The first version of an entry has all of
// its fields; a later one only those that change (the outcome, its reason,
// the balance after, the check), so that an entry of 50,000 serials is
// written whole once. Lines are only ever appended (a half-written line at a
// crash spoils itself alone) under a lock file, so that two windows of one
// account lose nothing; the file is rewritten (a new file renamed over it)
// only to drop the oldest entries past the bound.
#pragma once

#include "trackerrows.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

namespace ventorix {

struct ExchangeResult;

struct ActivityEntry {
    enum Kind { Activation, ExtendedProfile, NormalProfile, Removal, Name };
    enum Outcome { Sending, NotSent, Done, Refused, NoAnswer };
    // What the reload after it showed: not compared (yet), every tracker as
    // asked, none, some, or the list could not be loaded.
    enum Check { Unchecked, Seen, NotSeen, Partly, NotChecked };

    QString id;
    int version = 0;
    QDateTime when; // local time, to the second
    QString account; // the user name as typed at the login
    QString group; // as the combo box showed it
    Kind kind = Activation;
    QString start; // Activation: "yyyy-MM-dd"
    int days = 0; // Activation
    int activationId = 0; // Removal
    QString period; // Removal: the activation row's text
    QString oldName, newName; // Name
    QStringList serials;
    Outcome outcome = Sending;
    QString why; // NotSent, Refused: why, as shown text
    QString balanceBefore, balanceAfter;
    Check check = Unchecked;
    QStringList unseen; // Partly, NotSeen: the trackers the table did not show as asked

    // Whether the reload after it is still to be compared with it.
    bool awaitsCheck() const
    {
        return (outcome == Done || outcome == NoAnswer)
            && (check == Unchecked || check == NotChecked);
    }
};

// The entry's texts as the panel and the CSV show them.
QString activityWhatText(const ActivityEntry& entry);
QString activityOutcomeText(const ActivityEntry& entry);
// "3 trackers", or the serial itself for one.
QString activityTrackersText(const ActivityEntry& entry);
// What the status bar says when the table settled an entry: an uncertain
// write seen or not seen, a done write not seen as asked; empty otherwise.
QString activitySettledText(const ActivityEntry& entry);

// What stood under the trackers when the user confirmed an activation: the
// ids of every activation row of the table, in order. An activation's id is
// the service's one key of it: a row seen afterwards is new when its id is
// not among them. Made without reading the rows' texts, so it is cheap at
// 50,000 trackers.
using ActivitySnapshot = std::vector<int>;
ActivitySnapshot activitySnapshot(const TrackerList& list);

// Which of the entry's trackers the list shows as asked (see the README):
// sets check and unseen. The list must be of the entry's group.
void reconcileActivity(
    ActivityEntry* entry, const ActivitySnapshot& before, const TrackerList& list);

// The outcome of a judged write. `unsent`: it cannot have reached the service.
void settleActivity(ActivityEntry* entry, const ExchangeResult& result, bool unsent);

// RFC 4180 text of the entries, oldest first, UTF-8, with a header line. A
// cell that a spreadsheet would run as a formula gets a leading apostrophe.
QByteArray activityCsv(const QVector<ActivityEntry>& entries);
QString csvCell(const QString& text);

// One account's record file.
class ActivityStore {
public:
    // The file of `account` in `folder`; its name is derived from a hash of
    // the account, never the account itself.
    ActivityStore(const QString& folder, const QString& account);

    QString filePath() const { return path; }
    static QString accountKey(const QString& account);

    struct Loaded {
        QVector<ActivityEntry> entries; // oldest first
        int damagedLines = 0; // unreadable, cut, or of another account
        bool foreign = false; // the file is not a record of this account: left alone
        bool failed = false; // it could not be read
    };
    // Reads the record; when it holds more than `bound` entries (or many
    // superseded lines), rewrites it with the newest `bound` of them.
    Loaded load(int bound);
    // Appends the entry's line: whole at its first version, else its changes.
    // False when it could not be written.
    bool append(const ActivityEntry& entry);

    static QByteArray entryLine(const QString& key, const ActivityEntry& entry, bool whole);

private:
    bool compact(const QVector<ActivityEntry>& entries, int bound);
    QByteArray headerLine() const;

    QString folder;
    QString path;
    QString key;
    bool foreignFile = false;
};

// The entries of the logged-in account, as the window and its panel see them.
class ActivityRecord : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultBound = 10000;

    explicit ActivityRecord(QObject* parent = nullptr);
    ~ActivityRecord() override;

    // After a login: reads that account's record (from the data folder).
    void open(const QString& account);
    // After a logout: the panel shows nothing, the file stays.
    void close();
    bool isOpen() const { return !accountName.isEmpty(); }
    // The open account, or after a logout the last one: a question that the
    // session's end answered still belongs to it.
    QString account() const { return isOpen() ? accountName : lastAccount; }
    const QVector<ActivityEntry>& entries() const { return list; }
    void setBound(int entries) { bound = entries; }
    // The folder of the record files: the user's data folder.
    static QString folder();

    // A new entry (when, id, version set here), written at once. Returns its
    // id; empty for an entry of an account that is not open, which is only
    // written. An activation keeps what the table showed on its day.
    QString add(ActivityEntry entry);
    // The entry of that id, changed by `change` and written; nullptr-safe.
    template <typename Change> void update(const QString& id, Change change)
    {
        const int index = indexOf(id);
        if (index < 0)
            return;
        change(&list[index]);
        store(index);
    }
    const ActivityEntry* entry(const QString& id) const;

    // A tracker list of `group` arrived (`loaded`) or failed: compares the
    // entries that wait for it, and keeps what the table now shows of the
    // activations. Returns what it settled, as told. `lookFollows`: another
    // list of the group comes a little later, for a service that carries a
    // write out after its answer was given up on; an entry that this list
    // does not show wholly as asked waits for that one.
    QStringList listArrived(
        const QString& group, TrackerList&& list, bool loaded, bool lookFollows = false);

    // What the status bar tells of the record until the next write or the
    // logout: that it could not be read or written, and what the last
    // tracker list settled.
    QString notice() const;

signals:
    void reset(); // another account, or none
    void entryAdded(int index);
    void entryChanged(int index);
    void noticeChanged(const QString& text);

private:
    int indexOf(const QString& id) const;
    void store(int index);

    QString accountName;
    QString lastAccount;
    QVector<ActivityEntry> list; // oldest first
    QHash<QString, int> indexOfId;
    QHash<QString, ActivitySnapshot> snapshots; // of the entries made in this login
    // The rows the table shows, as their list gave them.
    TrackerList shown;
    std::unique_ptr<ActivityStore> file;
    int bound = defaultBound;
    bool writeFailed = false;
    QString problem; // of the file: stays until the logout
    QStringList settled; // by the last list: until the next write
    void tell(const QString& text);
    void setSettled(const QStringList& texts);
};

} // namespace ventorix
