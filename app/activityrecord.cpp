/*
 * Keeps a log of the writes a user confirms, one file of JSON lines per account, and words each
 * entry for the table, the CSV and the status bar. add() gives an entry its id, puts its first
 * line on disk and remembers the activations shown at that moment. The reply settles the outcome,
 * and listArrived() later compares the entry with a fresh tracker list. Changes made here go
 * through store(), which raises the version and appends another line; load() folds the lines of
 * one id back into one entry. open() selects the account, and close() settles what is still being
 * sent.
 */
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

#include <algorithm>
#include <cstring>
#include <vector>

namespace ventorix {

namespace {

const char context[] = "ActivityRecord";

// Free functions inherit no QObject::tr(), so this one looks texts up under a fixed context. The
// default n of -1 asks for no plural form.
QString tr(const char* text, int n = -1)
{
    return QCoreApplication::translate(context, text, nullptr, n);
}

// The name and the version below stand in every file's header, and load() turns away a file that
// has others: changing either shuts out the records already on disk.
const QLatin1String formatName("ventorix-activity");
constexpr int formatVersion = 1;
// How long a window waits for another one's append or rewrite.
constexpr int lockWaitMs = 5000;

// These tables are indexed by the enum values when writing and searched by name when reading.
// Their order must therefore follow the enums, and a name already written to files cannot be
// changed without losing its meaning there.
const char* const kindNames[] = { "activation", "extended", "normal", "removal", "name" };
const char* const outcomeNames[] = { "sending", "notsent", "done", "refused", "noanswer" };
const char* const checkNames[] = { "", "seen", "notseen", "partly", "notchecked" };

// N is deduced from the table, so a longer table needs no change here. An unknown name gives -1,
// and the caller chooses the fallback: a kind is rejected, an outcome becomes NoAnswer, a check
// becomes Unchecked.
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
        // value(0) yields an empty text for an entry without serials, where first() would not be
        // allowed.
        return tr("The renaming of tracker %1").arg(shownText(e.serials.value(0)));
    }
    return QString();
}

// Holds because reconcileActivity() fills unseen from serials only: 5 serials with 2 unseen make 3
// seen.
int seenCount(const ActivityEntry& e)
{
    return int(e.serials.size() - e.unseen.size());
}

// A JSON array of strings. Serials need no escapes: they are copied as
// they are, in one pass into a buffer of the right size; any other text
// goes through QJsonDocument.
void appendJsonStrings(QByteArray* out, const QStringList& texts)
{
    // Two brackets, and for each text its characters, two quotes and a comma. For A1 and B2 that
    // is 2 + 5 + 5 = 12 bytes, one more than the 11 written, as the first text has no comma before
    // it.
    qsizetype room = 2;
    for (const QString& text : texts)
        room += text.size() + 3;
    // An offset and not a pointer, because resize() may move the buffer. It is also the point to
    // which the slow path below goes back.
    const qsizetype at = out->size();
    out->resize(at + room);
    char* p = out->data() + at;
    *p++ = '[';
    for (int i = 0; i < texts.size(); ++i) {
        if (i > 0)
            *p++ = ',';
        *p++ = '"';
        const QString& text = texts.at(i);
        const ushort* u = text.utf16();
        for (const ushort* end = u + text.size(); u < end; ++u) {
            // One character may become one byte only for printable ASCII other than the quote and
            // the backslash. At the first exception the half-written array is cut off and the
            // entire list is written again by QJsonDocument, which does the escaping.
            if (*u < 0x20 || *u > 0x7e || *u == '"' || *u == '\\') {
                out->resize(at);
                QJsonArray array;
                for (const QString& each : texts)
                    array.append(each);
                out->append(QJsonDocument(array).toJson(QJsonDocument::Compact));
                return;
            }
            *p++ = char(*u);
        }
        *p++ = '"';
    }
    *p++ = ']';
    // Cuts the spare byte left by the missing first comma; without this a stray byte would follow
    // the bracket.
    out->resize(p - out->constData());
}

// A missing or wrong value gives an empty list. An element that is not a string becomes an empty
// text, so the number of elements is kept.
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
    // Overwrites all changing fields, also those the line lacks: entryLine() leaves out empty
    // values, so an absent field means empty and not unchanged. An unknown outcome falls back to
    // NoAnswer, which claims neither success nor refusal.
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
    // Kind and time are the two fields without which a line is no entry; the others fall back to
    // empty or zero.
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
    // Names are kept as received, unlike the texts passed through shownText(), because
    // reconcileActivity() compares newName with the name in the table. They are prepared for
    // display only in activityWhatText().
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
        // Both names go into one arg() call, which replaces the markers in a single pass, so a
        // name that itself contains "%2" is not taken for a marker.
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

// The same check reads differently after each outcome. After Done the service has accepted the
// write, so a missing trace is reported as a discrepancy; after NoAnswer the table is the only
// evidence and decides between done and not done.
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

// The sentence for the status bar, or an empty string when there is nothing to add: a write that
// was accepted and then seen went as expected, and one not yet checked has no result.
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

namespace {

// Whether an activation row's text ("2027-01-12 00:00:00 -> …") starts on `day`.
bool startsOn(const QString& text, const QString& day)
{
    // The length test comes first and keeps memcmp() inside the text. For the day "2027-01-12" the
    // eleventh character must not be a digit: a space there matches, while "2027-01-123" does not.
    const int n = int(day.size());
    return text.size() >= n
        && std::memcmp(text.constData(), day.constData(), size_t(n) * sizeof(QChar)) == 0
        && (text.size() == n || !text.at(n).isDigit());
}

} // namespace

// The ids are sorted because reconcileActivity() finds them by binary search.
ActivitySnapshot activitySnapshot(const TrackerList& list)
{
    ActivitySnapshot ids;
    ids.reserve(list.activations.size());
    for (const ActivationValues& activation : list.activations)
        ids.push_back(activation.id);
    // The service lists them mostly in order already.
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

// Where each serial of `serials` stands among the list's rows (-1: not in
// it). The ticked serials come in the table's order, which is mostly the
// list's own: they are first matched in one walk, and looked up by a hash
// only when the walk misses one.
std::vector<int> rowsOf(const QStringList& serials, const TrackerList& list)
{
    const int n = int(serials.size());
    std::vector<int> rows(size_t(n), -1);
    int k = 0;
    // With rows A, B, C, D, the serials B, D are found in one pass as 1 and 3. For D, B the pass
    // finds D at 3 and reaches the end still looking for B, so the hash has to answer.
    for (size_t r = 0; r < list.rows.size() && k < n; ++r) {
        if (list.rows[r].deviceSn == serials.at(k))
            rows[size_t(k++)] = int(r);
    }
    if (k == n)
        return rows;
    QHash<QString, int> place;
    place.reserve(int(list.rows.size()));
    for (size_t r = 0; r < list.rows.size(); ++r)
        place.insert(list.rows[r].deviceSn, int(r));
    // Fills every place again, including those the walk had already found.
    for (int i = 0; i < n; ++i)
        rows[size_t(i)] = place.value(serials.at(i), -1);
    return rows;
}

} // namespace

// Sets only check and unseen; the outcome stays as the reply left it. The list's activations lie
// in one array, row after row, and before matters only for an activation. The entry may be a copy,
// as listArrived() uses one for a trial.
void reconcileActivity(ActivityEntry* e, const ActivitySnapshot& before, const TrackerList& list)
{
    const int n = int(e->serials.size());
    std::vector<char> seen(size_t(n), 0);
    const QString start = e->start;
    // Each row's first activation.
    std::vector<size_t> firstOf(list.rows.size() + 1, 0);
    // A running sum of the rows' counts. Rows with 2, 0 and 3 activations give 0, 2, 2, 5, so the
    // third row owns the positions 2 to 4 and the second owns none.
    for (size_t r = 0; r < list.rows.size(); ++r)
        firstOf[r + 1] = firstOf[r] + size_t(list.rows[r].activations);
    const std::vector<int> rows = rowsOf(e->serials, list);

    for (int i = 0; i < n; ++i) {
        // A tracker that is not in the list counts as unseen for every kind, a removal included:
        // its absence proves nothing about the activation.
        if (rows[size_t(i)] < 0)
            continue;
        const TrackerValues& row = list.rows[size_t(rows[size_t(i)])];
        const size_t first = firstOf[size_t(rows[size_t(i)])];
        const size_t next = first + size_t(row.activations);
        bool asAsked = false;
        switch (e->kind) {
        case ActivityEntry::Activation: {
            // The second bound keeps the loop inside the array should the rows' counts add up to
            // more than it holds.
            for (size_t a = first; a < next && a < list.activations.size() && !asAsked; ++a) {
                const ActivationValues& activation = list.activations[a];
                // The start day alone is not enough, since the tracker may already have had an
                // activation from that day. Only an id absent from the snapshot taken at
                // confirmation counts as the new one.
                asAsked = startsOn(activation.text, start)
                    && !std::binary_search(before.begin(), before.end(), activation.id);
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
            // Here the proof runs the other way: the removal holds until the activation's id turns
            // up among the tracker's own.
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
            seen[size_t(i)] = 1;
    }

    // Cleared first, as an entry read from the file or compared before may already carry a list.
    // The order of serials is kept.
    e->unseen.clear();
    for (int i = 0; i < n; ++i) {
        if (!seen[size_t(i)])
            e->unseen.append(e->serials.at(i));
    }
    // Of 3 serials, none unseen gives Seen, 3 unseen NotSeen, and 1 or 2 Partly. An entry without
    // serials ends as Seen, because the empty list is tested first.
    e->check = e->unseen.isEmpty() ? ActivityEntry::Seen
        : e->unseen.size() == n    ? ActivityEntry::NotSeen
                                   : ActivityEntry::Partly;
}

// Turns a reply into an outcome. The uncertain case is tested before unsent, so a write that may
// have reached the service is never recorded as not sent. A success leaves the reason untouched.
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
        // "=1+1" becomes "'=1+1". The rule looks only at the first character, so a negative number
        // such as "-5" gets the apostrophe too.
        const QChar first = cell.at(0);
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first == QLatin1Char('\t')
            || first == QLatin1Char('\r'))
            cell.prepend(QLatin1Char('\''));
    }
    if (cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char(','))
        || cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer ones are added, or the outer ones would be
        // doubled as well: a"b becomes "a""b". The apostrophe is already in place and ends up
        // inside the quotes.
        cell.replace(QLatin1Char('"'), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QByteArray activityCsv(const QVector<ActivityEntry>& entries)
{
    // The order of these titles must match the cells passed to addLine() below; nothing else ties
    // them together.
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
    // Entries are written in the record's order, oldest first, the reverse of the panel. Serials
    // are joined by spaces so that they stay in one cell.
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
    // The name is built from the folded key, so spellings that differ only in case or outer spaces
    // share one file, and no character of the account reaches the file system. The 32 hex digits
    // are the first 128 bits of the hash. Another derivation would no longer find the existing
    // files.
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

// With whole set, the line carries everything and can found an entry by itself; otherwise it holds
// only what can change. Each line repeats the account key, which load() checks line by line.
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
        // A JSON number is a double, which holds whole seconds exactly.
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
    // The closing brace has just been cut off, so the lists go in as further members: {"v":1}
    // becomes {"v":1,"serials":[...]}. The leading comma is right because the object always has
    // members by now.
    if (whole) {
        text.append(",\"serials\":");
        appendJsonStrings(&text, e.serials);
    }
    // Written in both forms, since the unseen serials belong to the changing state.
    if (!e.unseen.isEmpty()) {
        text.append(",\"unseen\":");
        appendJsonStrings(&text, e.unseen);
    }
    // Compact JSON contains no raw line break, so each line is exactly one entry state.
    text.append("}\n");
    return text;
}

// Reads the file line by line and keeps at most bound entries, the latest ones. The entries stand
// in the order in which their ids first appear.
ActivityStore::Loaded ActivityStore::load(int bound)
{
    Loaded loaded;
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.tryLock(lockWaitMs);
    QFile file(path);
    // No file yet is the normal state of a new account and gives an empty record, not a failure.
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
        // A last line without a line break is read as well; if it was cut short, it fails the
        // checks below and counts as damaged.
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
        // The first line that is not blank has to be the header, and it is not counted among the
        // entry lines.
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
        // A missing or non-numeric version reads as 0 and is caught by the lower limit.
        if (!document.isObject() || id.isEmpty() || version < 1
            || line.value(QLatin1String("account")).toString() != key) {
            ++loaded.damagedLines;
            unread.append(text);
            continue;
        }
        // The first line of an id must be a whole one, while later lines only bring newer state. A
        // line whose version is not higher than the one held changes nothing.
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
    // Rewrites when there are too many entries or too many superseded lines. With a bound of 100,
    // 130 entries cause it at once, and 40 entries cause it once they take more than 200 lines.
    if (kept > bound || lines > 2 * qMax(bound, kept)) {
        // Takes the surplus from the front, where the oldest entries are: 130 kept with a bound of
        // 100 drops the first 30.
        if (kept > bound)
            loaded.entries.remove(0, kept - bound);
        // The old file stays in place until commit(), so a rewrite that fails loses nothing, and
        // the entries already read are returned either way.
        QSaveFile rewrite(path);
        if (rewrite.open(QIODevice::WriteOnly)) {
            rewrite.write(headerLine());
            for (const QByteArray& text : qAsConst(unread))
                rewrite.write(text + '\n');
            // Each entry shrinks to one whole line that keeps its current version, so later change
            // lines still count as newer.
            for (const ActivityEntry& e : qAsConst(loaded.entries))
                rewrite.write(entryLine(key, e, true));
            rewrite.commit();
        }
    }
    return loaded;
}

// Returns true only when the line has been handed to the system in full. Other windows may use the
// same file, hence the lock around both the check and the write.
bool ActivityStore::append(const ActivityEntry& e)
{
    if (foreignFile || !QDir().mkpath(folder))
        return false;
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(lockWaitMs))
        return false;
    // Read and appended through one descriptor: O_APPEND puts every write at the end.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    QByteArray text;
    // An empty or new file gets its header in the same write as the first entry.
    if (file.size() == 0) {
        text = headerLine();
    } else {
        // Only ever added to this account's own record.
        file.seek(0);
        // The length limit keeps a foreign file without line breaks from being read whole.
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
    }
    // Version 1 is the entry's first line and must be whole; later versions add changes only. This
    // relies on add() and store() counting from 1.
    text += entryLine(key, e, e.version == 1);
    // One write, flushed to the system before the request goes: a killed
    // process loses nothing of it.
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    // Closing can fail too, so the error state is read after it.
    return written && file.error() == QFile::NoError;
}

ActivityRecord::ActivityRecord(QObject* parent) : QObject(parent) { }

ActivityRecord::~ActivityRecord() = default;

QString ActivityRecord::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// close() comes first, so that entries still under way are settled in the previous account's file
// before the new one takes its place.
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
    // Sent once the list and the index are complete, because the model reads the entries straight
    // away.
    emit reset();
    // At most one problem is told, the gravest first, since tell() replaces the previous text.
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
    // An unchanged text sends no signal.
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
        // Must run before anything is cleared, as store() needs the list and the file to put the
        // final state on disk.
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
    shown = TrackerList();
    // Silent when nothing was open, as on the first open().
    if (wasOpen) {
        emit reset();
        emit noticeChanged(QString());
    }
}

// Returns the id by which the reply can later update the entry, or an empty string when this
// record does not follow it.
QString ActivityRecord::add(ActivityEntry entry)
{
    ActivitySnapshot before;
    // Taken before the request goes out: an activation that appears later can then be told from
    // those already shown. The other kinds are checked without a snapshot.
    if (entry.kind == ActivityEntry::Activation)
        before = activitySnapshot(shown);
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.version = 1;
    const QDateTime now = QDateTime::currentDateTime();
    // The file holds whole seconds, so the milliseconds are dropped here and the entry has the
    // same time after a restart.
    entry.when = now.addMSecs(-now.time().msec());
    if (entry.account.isEmpty())
        entry.account = account();
    if (entry.account.isEmpty())
        return QString();
    // The login may have changed while the question was open. The entry then goes straight into
    // the file of the account that confirmed it, and does not appear in the list shown now.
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
    snapshots.insert(list.at(index).id, std::move(before));
    // A new action takes away the note about earlier ones.
    setSettled({});
    store(index);
    // Announced after store(), which sends no entryChanged for version 1: views first hear of the
    // row as an insertion.
    emit entryAdded(index);
    return list.at(index).id;
}

// The pointer leads into the list and holds only until the list changes. An unknown id gives null.
const ActivityEntry* ActivityRecord::entry(const QString& id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : &list.at(index);
}

int ActivityRecord::indexOf(const QString& id) const
{
    return indexOfId.value(id, -1);
}

// The one place where an open record's entry gets a new version and a line on disk. A failed write
// is told once until close() resets the flag; the entry stays in memory regardless.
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

// Compares the waiting entries of one group with a list that has just arrived, and returns the
// sentences for those it settled. lookFollows says that another look is still to come.
QStringList ActivityRecord::listArrived(
    const QString& group, TrackerList&& trackers, bool loaded, bool lookFollows)
{
    QStringList told;
    for (int i = 0; i < list.size(); ++i) {
        ActivityEntry& e = list[i];
        // Only what this login sent is compared: the rows were seen as asked.
        const auto snapshot = snapshots.constFind(e.id);
        if (snapshot == snapshots.constEnd() || e.group != group || !e.awaitsCheck())
            continue;
        if (!loaded) {
            // Stored only on the first failure, so repeated failed loads do not lengthen the file.
            // The snapshot stays for a later list.
            if (e.check != ActivityEntry::NotChecked) {
                e.check = ActivityEntry::NotChecked;
                store(i);
            }
            continue;
        }
        if (lookFollows) {
            // Told "not done" now, the user might pay again for what the
            // service is still carrying out.
            ActivityEntry trial = e;
            // Tried on a copy: only a full success is accepted early, and anything less leaves the
            // entry untouched until the later look.
            reconcileActivity(&trial, *snapshot, trackers);
            if (trial.check != ActivityEntry::Seen)
                continue;
        }
        reconcileActivity(&e, *snapshot, trackers);
        e.balanceAfter = shownText(trackers.balance);
        // An entry without a snapshot is skipped above, so each one is settled once. The snapshot
        // is used for the last time just before this.
        snapshots.erase(snapshot);
        store(i);
        const QString text = activitySettledText(e);
        if (!text.isEmpty())
            told.append(text);
    }
    // A list that settles nothing leaves the earlier note standing.
    if (!told.isEmpty())
        setSettled(told);
    // What the table shows from now on (its texts are the items' own); a
    // failed list shows nothing.
    shown = loaded ? std::move(trackers) : TrackerList();
    return told;
}

} // namespace ventorix
