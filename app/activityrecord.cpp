#include "activityrecord.h"

#include "servicedata.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QUuid>

#include <vector>

namespace ventorix {

namespace {

const char context[] = "ActivityRecord";

QString tr(const char* text, int n = -1)
{
    return QCoreApplication::translate(context, text, nullptr, n);
}

const QLatin1String formatName("ventorix-activity");
constexpr int formatVersion = 1;
// How long a window waits for another one's append or rewrite.
constexpr int lockWaitMs = 5000;

const char* const kindNames[] = { "activation", "extended", "normal", "removal", "name" };
const char* const outcomeNames[] = { "sending", "notsent", "done", "refused", "noanswer" };
const char* const checkNames[] = { "", "seen", "notseen", "partly", "notchecked" };

template <size_t N> int indexIn(const char* const (&names)[N], const QString& name)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

// The subject of a settled entry's sentence.
QString subjectText(const ActivityEntry& e)
{
    const int n = int(e.serials.size());
    switch (e.kind) {
    case ActivityEntry::Activation:
        return n == 1 ? tr("The activation of 1 tracker")
                      : tr("The activation of %1 trackers").arg(n);
    case ActivityEntry::ExtendedProfile:
        return n == 1 ? tr("The change to the extended profile of 1 tracker")
                      : tr("The change to the extended profile of %1 trackers").arg(n);
    case ActivityEntry::NormalProfile:
        return n == 1 ? tr("The change to the normal profile of 1 tracker")
                      : tr("The change to the normal profile of %1 trackers").arg(n);
    case ActivityEntry::Removal:
        return tr("The removal of activation %1").arg(e.activationId);
    case ActivityEntry::Name:
        return tr("The new name of tracker %1").arg(shownText(e.serials.value(0)));
    }
    return QString();
}

int seenCount(const ActivityEntry& e)
{
    return int(e.serials.size() - e.unseen.size());
}

// A JSON string, quoted; most serials need no escapes and are copied as they are.
void appendJsonString(QByteArray* out, const QString& text)
{
    bool plain = true;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '"' || u == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out->append('"');
        out->append(text.toLatin1());
        out->append('"');
        return;
    }
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    out->append(array.mid(1, array.size() - 2));
}

void appendJsonStrings(QByteArray* out, const QStringList& texts)
{
    out->append('[');
    for (int i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out->append(',');
        appendJsonString(out, texts.at(i));
    }
    out->append(']');
}

QStringList readStrings(const QJsonValue& value)
{
    QStringList texts;
    const QJsonArray array = value.toArray();
    texts.reserve(array.size());
    for (const QJsonValue& element : array)
        texts.append(element.toString());
    return texts;
}

// The changing fields of a line, onto the entry.
void readChanges(const QJsonObject& line, ActivityEntry* e)
{
    const int outcome = indexIn(outcomeNames, line.value(QLatin1String("outcome")).toString());
    e->outcome = outcome < 0 ? ActivityEntry::NoAnswer : ActivityEntry::Outcome(outcome);
    e->why = shownText(line.value(QLatin1String("why")).toString());
    e->balanceAfter = shownText(line.value(QLatin1String("after")).toString());
    const int check = indexIn(checkNames, line.value(QLatin1String("check")).toString());
    e->check = check < 0 ? ActivityEntry::Unchecked : ActivityEntry::Check(check);
    e->unseen = readStrings(line.value(QLatin1String("unseen")));
}

// An entry's first line; false when it lacks what every entry has.
bool readWhole(const QJsonObject& line, ActivityEntry* e)
{
    const int kind = indexIn(kindNames, line.value(QLatin1String("kind")).toString());
    const QJsonValue time = line.value(QLatin1String("t"));
    if (kind < 0 || !time.isDouble())
        return false;
    e->kind = ActivityEntry::Kind(kind);
    e->when = QDateTime::fromSecsSinceEpoch(qint64(time.toDouble()));
    e->account = shownText(line.value(QLatin1String("user")).toString());
    e->group = shownText(line.value(QLatin1String("group")).toString());
    e->start = shownText(line.value(QLatin1String("start")).toString());
    e->days = line.value(QLatin1String("days")).toInt();
    e->activationId = line.value(QLatin1String("activation")).toInt();
    e->period = shownText(line.value(QLatin1String("period")).toString());
    e->oldName = line.value(QLatin1String("old")).toString();
    e->newName = line.value(QLatin1String("new")).toString();
    e->serials = readStrings(line.value(QLatin1String("serials")));
    e->balanceBefore = shownText(line.value(QLatin1String("before")).toString());
    readChanges(line, e);
    return true;
}

} // namespace

QString activityWhatText(const ActivityEntry& e)
{
    switch (e.kind) {
    case ActivityEntry::Activation:
        return e.days == 1 ? tr("Activation from %1 for 1 day").arg(e.start)
                           : tr("Activation from %1 for %2 days").arg(e.start).arg(e.days);
    case ActivityEntry::ExtendedProfile:
        return tr("Extended profile");
    case ActivityEntry::NormalProfile:
        return tr("Normal profile");
    case ActivityEntry::Removal:
        return tr("Removal of the activation %1 (%2)").arg(e.period).arg(e.activationId);
    case ActivityEntry::Name:
        return tr("Name \"%1\" \u2192 \"%2\"").arg(shownText(e.oldName), shownText(e.newName));
    }
    return QString();
}

QString activityTrackersText(const ActivityEntry& e)
{
    if (e.serials.size() == 1)
        return shownText(e.serials.first());
    return tr("%1 trackers").arg(e.serials.size());
}

QString activityOutcomeText(const ActivityEntry& e)
{
    const int all = int(e.serials.size());
    switch (e.outcome) {
    case ActivityEntry::Sending:
        return tr("Sending\u2026");
    case ActivityEntry::NotSent:
        return tr("Not sent: %1").arg(e.why);
    case ActivityEntry::Refused:
        return tr("Refused: %1").arg(e.why);
    case ActivityEntry::Done:
        switch (e.check) {
        case ActivityEntry::Seen:
            return tr("Done, seen in the table");
        case ActivityEntry::NotSeen:
            return tr("Done, but not in the table");
        case ActivityEntry::Partly:
            return tr("Done, but seen for %1 of %2 trackers only").arg(seenCount(e)).arg(all);
        case ActivityEntry::NotChecked:
            return tr("Done; not checked: the table could not be loaded");
        case ActivityEntry::Unchecked:
            break;
        }
        return tr("Done");
    case ActivityEntry::NoAnswer:
        switch (e.check) {
        case ActivityEntry::Seen:
            return tr("Done, seen in the table");
        case ActivityEntry::NotSeen:
            return tr("Not done: not in the table");
        case ActivityEntry::Partly:
            return tr("Partly: seen for %1 of %2 trackers").arg(seenCount(e)).arg(all);
        case ActivityEntry::NotChecked:
            return tr("No answer: may have been carried out; not checked: the table could not "
                      "be loaded");
        case ActivityEntry::Unchecked:
            break;
        }
        return tr("No answer: may have been carried out");
    }
    return QString();
}

QString activitySettledText(const ActivityEntry& e)
{
    const QString subject = subjectText(e);
    const int all = int(e.serials.size());
    if (e.outcome == ActivityEntry::NoAnswer) {
        switch (e.check) {
        case ActivityEntry::Seen:
            return tr("%1 was carried out: seen in the table.").arg(subject);
        case ActivityEntry::NotSeen:
            return tr("%1 was not carried out: not in the table.").arg(subject);
        case ActivityEntry::Partly:
            return tr("%1 was carried out in part: seen for %2 of %3 trackers.")
                .arg(subject)
                .arg(seenCount(e))
                .arg(all);
        default:
            return QString();
        }
    }
    if (e.outcome == ActivityEntry::Done) {
        if (e.check == ActivityEntry::NotSeen)
            return tr("%1 was accepted by the service, but the table does not show it.")
                .arg(subject);
        if (e.check == ActivityEntry::Partly)
            return tr("%1 was accepted by the service, but the table shows it for %2 of %3 "
                      "trackers only.")
                .arg(subject)
                .arg(seenCount(e))
                .arg(all);
    }
    return QString();
}

ActivitySnapshot activitySnapshot(const QStandardItemModel* table, const QString& start)
{
    // A row of the activation's day seen afterwards is a new one only if it
    // was not among these.
    ActivitySnapshot before;
    const int rows = table->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QStandardItem* tracker = table->item(row, SerialColumn);
        if (!tracker || !tracker->hasChildren() || tracker->checkState() != Qt::Checked)
            continue;
        for (int child = 0; child < tracker->rowCount(); ++child) {
            const QStandardItem* activation = tracker->child(child, 0);
            if (activation && activation->text().startsWith(start))
                before[tracker->text()].insert(activation->data(activationIdRole).toInt());
        }
    }
    return before;
}

void reconcileActivity(ActivityEntry* e, const ActivitySnapshot& before, const TrackerList& list)
{
    const int n = int(e->serials.size());
    QHash<QString, int> place;
    place.reserve(n);
    for (int i = 0; i < n; ++i)
        place.insert(e->serials.at(i), i);
    std::vector<char> seen(size_t(n), 0);
    const QString start = e->start;

    size_t next = 0; // the first activation of the row
    for (const TrackerValues& row : list.rows) {
        const size_t first = next;
        next += size_t(row.activations);
        const auto it = place.constFind(row.deviceSn);
        if (it == place.constEnd())
            continue;
        bool asAsked = false;
        switch (e->kind) {
        case ActivityEntry::Activation: {
            const QSet<int> old = before.value(row.deviceSn);
            for (size_t a = first; a < next && a < list.activations.size() && !asAsked; ++a) {
                const ActivationValues& activation = list.activations[a];
                const QString& text = activation.text;
                asAsked = text.startsWith(start)
                    && (text.size() == start.size() || !text.at(start.size()).isDigit())
                    && !old.contains(activation.id);
            }
            break;
        }
        case ActivityEntry::ExtendedProfile:
            asAsked = row.orange;
            break;
        case ActivityEntry::NormalProfile:
            asAsked = !row.orange;
            break;
        case ActivityEntry::Removal:
            asAsked = true;
            for (size_t a = first; a < next && a < list.activations.size(); ++a) {
                if (list.activations[a].id == e->activationId)
                    asAsked = false;
            }
            break;
        case ActivityEntry::Name:
            asAsked = row.name == e->newName;
            break;
        }
        if (asAsked)
            seen[size_t(*it)] = 1;
    }

    e->unseen.clear();
    for (int i = 0; i < n; ++i) {
        if (!seen[size_t(i)])
            e->unseen.append(e->serials.at(i));
    }
    e->check = e->unseen.isEmpty() ? ActivityEntry::Seen
        : e->unseen.size() == n    ? ActivityEntry::NotSeen
                                   : ActivityEntry::Partly;
}

void settleActivity(ActivityEntry* e, const ExchangeResult& result, bool unsent)
{
    if (!result.failed) {
        e->outcome = ActivityEntry::Done;
        return;
    }
    e->why = result.reason;
    if (result.uncertain)
        e->outcome = ActivityEntry::NoAnswer;
    else if (unsent)
        e->outcome = ActivityEntry::NotSent;
    else
        e->outcome = ActivityEntry::Refused;
}

QString csvCell(const QString& text)
{
    QString cell = text;
    // A spreadsheet runs a cell that begins so as a formula; the apostrophe
    // makes it text.
    if (!cell.isEmpty()) {
        const QChar first = cell.at(0);
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first == QLatin1Char('\t')
            || first == QLatin1Char('\r'))
            cell.prepend(QLatin1Char('\''));
    }
    if (cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char(','))
        || cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
        cell.replace(QLatin1Char('"'), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QByteArray activityCsv(const QVector<ActivityEntry>& entries)
{
    const QStringList header = { tr("Time"), tr("Account"), tr("Group"), tr("Action"),
        tr("Trackers"), tr("Outcome"), tr("Balance at confirmation"), tr("Balance after"),
        tr("Serials"), tr("Not seen in the table") };
    QString text;
    const auto addLine = [&text](const QStringList& cells) {
        QStringList quoted;
        quoted.reserve(cells.size());
        for (const QString& cell : cells)
            quoted.append(csvCell(cell));
        text += quoted.join(QLatin1Char(',')) + QLatin1String("\r\n");
    };
    addLine(header);
    for (const ActivityEntry& e : entries) {
        addLine({ e.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.account, e.group,
            activityWhatText(e), QString::number(e.serials.size()), activityOutcomeText(e),
            e.balanceBefore, e.balanceAfter, e.serials.join(QLatin1Char(' ')),
            e.unseen.join(QLatin1Char(' ')) });
    }
    return text.toUtf8();
}

ActivityStore::ActivityStore(const QString& folderPath, const QString& account)
    : folder(folderPath), key(accountKey(account))
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    path = QDir(folder).filePath(
        QStringLiteral("activity-%1.jsonl").arg(QString::fromLatin1(hash.toHex().left(32))));
}

QString ActivityStore::accountKey(const QString& account)
{
    // The service takes an e-mail address in any case.
    return account.trimmed().toCaseFolded();
}

QByteArray ActivityStore::headerLine() const
{
    QJsonObject header;
    header.insert(QLatin1String("format"), formatName);
    header.insert(QLatin1String("version"), formatVersion);
    header.insert(QLatin1String("account"), key);
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray ActivityStore::entryLine(const QString& key, const ActivityEntry& e, bool whole)
{
    QJsonObject line;
    line.insert(QLatin1String("account"), key);
    line.insert(QLatin1String("id"), e.id);
    line.insert(QLatin1String("v"), e.version);
    line.insert(QLatin1String("outcome"), QLatin1String(outcomeNames[e.outcome]));
    if (!e.why.isEmpty())
        line.insert(QLatin1String("why"), e.why);
    if (!e.balanceAfter.isEmpty())
        line.insert(QLatin1String("after"), e.balanceAfter);
    if (e.check != ActivityEntry::Unchecked)
        line.insert(QLatin1String("check"), QLatin1String(checkNames[e.check]));
    if (whole) {
        line.insert(QLatin1String("kind"), QLatin1String(kindNames[e.kind]));
        line.insert(QLatin1String("t"), double(e.when.toSecsSinceEpoch()));
        line.insert(QLatin1String("user"), e.account);
        line.insert(QLatin1String("group"), e.group);
        line.insert(QLatin1String("before"), e.balanceBefore);
        switch (e.kind) {
        case ActivityEntry::Activation:
            line.insert(QLatin1String("start"), e.start);
            line.insert(QLatin1String("days"), e.days);
            break;
        case ActivityEntry::Removal:
            line.insert(QLatin1String("activation"), e.activationId);
            line.insert(QLatin1String("period"), e.period);
            break;
        case ActivityEntry::Name:
            line.insert(QLatin1String("old"), e.oldName);
            line.insert(QLatin1String("new"), e.newName);
            break;
        default:
            break;
        }
    }
    QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact);
    // The lists, which may hold 50,000 serials, are written without a
    // QJsonArray of them.
    text.chop(1);
    if (whole) {
        text.append(",\"serials\":");
        appendJsonStrings(&text, e.serials);
    }
    if (!e.unseen.isEmpty()) {
        text.append(",\"unseen\":");
        appendJsonStrings(&text, e.unseen);
    }
    text.append("}\n");
    return text;
}

ActivityStore::Loaded ActivityStore::load(int bound)
{
    Loaded loaded;
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.tryLock(lockWaitMs);
    QFile file(path);
    if (!file.exists())
        return loaded;
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.failed = true;
        return loaded;
    }
    const QByteArray all = file.readAll();
    file.close();

    QHash<QString, int> indexOfId;
    int lines = 0;
    QVector<QByteArray> unread; // kept as they are when the file is rewritten
    int from = 0;
    bool first = true;
    while (from < all.size()) {
        int end = all.indexOf('\n', from);
        if (end < 0)
            end = all.size();
        const QByteArray text = all.mid(from, end - from);
        from = end + 1;
        if (text.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        const QJsonObject line = document.object();
        if (first) {
            first = false;
            // Nothing of a file that is not this account's record is shown,
            // and nothing is written to it.
            if (line.value(QLatin1String("format")).toString() != formatName
                || line.value(QLatin1String("account")).toString() != key
                || line.value(QLatin1String("version")).toInt() != formatVersion) {
                loaded.foreign = true;
                foreignFile = true;
                return loaded;
            }
            continue;
        }
        ++lines;
        const QString id = line.value(QLatin1String("id")).toString();
        const int version = line.value(QLatin1String("v")).toInt();
        if (!document.isObject() || id.isEmpty() || version < 1
            || line.value(QLatin1String("account")).toString() != key) {
            ++loaded.damagedLines;
            unread.append(text);
            continue;
        }
        const auto it = indexOfId.constFind(id);
        if (it == indexOfId.constEnd()) {
            ActivityEntry e;
            e.id = id;
            e.version = version;
            // An entry whose whole line was lost cannot be shown; a
            // rewritten record has each whole at its latest version.
            if (!readWhole(line, &e)) {
                ++loaded.damagedLines;
                unread.append(text);
                continue;
            }
            indexOfId.insert(id, int(loaded.entries.size()));
            loaded.entries.append(std::move(e));
        } else {
            ActivityEntry& e = loaded.entries[*it];
            // Each line carries the whole changing state: the latest wins.
            if (version > e.version) {
                e.version = version;
                readChanges(line, &e);
            }
        }
    }

    const int kept = int(loaded.entries.size());
    if (kept > bound || lines > 2 * qMax(bound, kept)) {
        if (kept > bound)
            loaded.entries.remove(0, kept - bound);
        QSaveFile rewrite(path);
        if (rewrite.open(QIODevice::WriteOnly)) {
            rewrite.write(headerLine());
            for (const QByteArray& text : qAsConst(unread))
                rewrite.write(text + '\n');
            for (const ActivityEntry& e : qAsConst(loaded.entries))
                rewrite.write(entryLine(key, e, true));
            rewrite.commit();
        }
    }
    return loaded;
}

bool ActivityStore::append(const ActivityEntry& e)
{
    if (foreignFile || !QDir().mkpath(folder))
        return false;
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(lockWaitMs))
        return false;
    QFile file(path);
    QByteArray text;
    if (!file.exists() || file.size() == 0) {
        text = headerLine();
    } else if (file.open(QIODevice::ReadOnly)) {
        // Only ever added to this account's own record.
        const QJsonObject header = QJsonDocument::fromJson(file.readLine(4096)).object();
        if (header.value(QLatin1String("format")).toString() != formatName
            || header.value(QLatin1String("account")).toString() != key) {
            foreignFile = true;
            return false;
        }
        // A line cut short by a crash ends here, so that this one is whole.
        file.seek(file.size() - 1);
        if (file.read(1) != "\n")
            text = "\n";
        file.close();
    } else {
        return false;
    }
    text += entryLine(key, e, e.version == 1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // One write, flushed to the system before the request goes: a killed
    // process loses nothing of it.
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    return written && file.error() == QFile::NoError;
}

ActivityRecord::ActivityRecord(QObject* parent) : QObject(parent) { }

ActivityRecord::~ActivityRecord() = default;

QString ActivityRecord::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void ActivityRecord::open(const QString& account)
{
    close();
    accountName = account;
    file = std::make_unique<ActivityStore>(folder(), account);
    ActivityStore::Loaded loaded = file->load(bound);
    list = std::move(loaded.entries);
    for (int i = 0; i < list.size(); ++i) {
        indexOfId.insert(list.at(i).id, i);
        // Sent by a window that closed, or a process that ended, before the
        // answer came: shown as such, written when it changes.
        if (list.at(i).outcome == ActivityEntry::Sending) {
            list[i].outcome = ActivityEntry::NoAnswer;
            list[i].why = tr("The window closed before the service answered");
        }
    }
    emit reset();
    if (loaded.foreign)
        tell(tr("The activity record %1 is not this account's: it is not shown, and "
                "nothing is written to it")
                 .arg(QDir::toNativeSeparators(file->filePath())));
    else if (loaded.failed)
        tell(tr("The activity record %1 could not be read")
                 .arg(QDir::toNativeSeparators(file->filePath())));
    else if (loaded.damagedLines > 0)
        tell(loaded.damagedLines == 1 ? tr("A damaged line of the activity record was skipped")
                                      : tr("%1 damaged lines of the activity record were skipped")
                                            .arg(loaded.damagedLines));
}

QString ActivityRecord::notice() const
{
    QStringList parts = settled;
    if (!problem.isEmpty())
        parts.prepend(problem);
    return parts.join(QStringLiteral("  "));
}

void ActivityRecord::tell(const QString& text)
{
    problem = text;
    emit noticeChanged(notice());
}

void ActivityRecord::setSettled(const QStringList& texts)
{
    if (texts == settled)
        return;
    settled = texts;
    emit noticeChanged(notice());
}

void ActivityRecord::close()
{
    const bool wasOpen = isOpen();
    // What was under way ended unheard with the session.
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).outcome == ActivityEntry::Sending) {
            list[i].outcome = ActivityEntry::NoAnswer;
            list[i].why = tr("The session ended before the service answered");
            store(i);
        }
    }
    if (wasOpen)
        lastAccount = accountName;
    accountName.clear();
    list.clear();
    indexOfId.clear();
    snapshots.clear();
    file.reset();
    writeFailed = false;
    problem.clear();
    settled.clear();
    if (wasOpen) {
        emit reset();
        emit noticeChanged(QString());
    }
}

QString ActivityRecord::add(ActivityEntry entry, const ActivitySnapshot& before)
{
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.version = 1;
    const QDateTime now = QDateTime::currentDateTime();
    entry.when = now.addMSecs(-now.time().msec());
    if (entry.account.isEmpty())
        entry.account = account();
    if (entry.account.isEmpty())
        return QString();
    if (!isOpen()
        || ActivityStore::accountKey(entry.account) != ActivityStore::accountKey(accountName)) {
        if (!ActivityStore(folder(), entry.account).append(entry))
            tell(
                tr("The activity record of %1 could not be written").arg(shownText(entry.account)));
        return QString();
    }
    entry.version = 0; // store() counts this first version
    list.append(std::move(entry));
    const int index = int(list.size()) - 1;
    indexOfId.insert(list.at(index).id, index);
    snapshots.insert(list.at(index).id, before);
    setSettled({});
    store(index);
    emit entryAdded(index);
    return list.at(index).id;
}

const ActivityEntry* ActivityRecord::entry(const QString& id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : &list.at(index);
}

int ActivityRecord::indexOf(const QString& id) const
{
    return indexOfId.value(id, -1);
}

void ActivityRecord::store(int index)
{
    ActivityEntry& e = list[index];
    ++e.version;
    if (file && !file->append(e) && !writeFailed) {
        writeFailed = true;
        tell(tr("The activity record %1 could not be written")
                 .arg(QDir::toNativeSeparators(file->filePath())));
    }
    if (e.version > 1)
        emit entryChanged(index);
}

QStringList ActivityRecord::listArrived(
    const QString& group, const TrackerList& trackers, bool loaded)
{
    QStringList told;
    for (int i = 0; i < list.size(); ++i) {
        ActivityEntry& e = list[i];
        // Only what this login sent is compared: the rows were seen as asked.
        const auto snapshot = snapshots.constFind(e.id);
        if (snapshot == snapshots.constEnd() || e.group != group || !e.awaitsCheck())
            continue;
        if (!loaded) {
            if (e.check != ActivityEntry::NotChecked) {
                e.check = ActivityEntry::NotChecked;
                store(i);
            }
            continue;
        }
        reconcileActivity(&e, *snapshot, trackers);
        e.balanceAfter = shownText(trackers.balance);
        snapshots.erase(snapshot);
        store(i);
        const QString text = activitySettledText(e);
        if (!text.isEmpty())
            told.append(text);
    }
    if (!told.isEmpty())
        setSettled(told);
    return told;
}

} // namespace ventorix
