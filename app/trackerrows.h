// What a row of the tracker table is: its columns and roles, the values of
// a tracker and of its activations as a tracker list reply gives them, and
// the reading of such a reply. No widgets and no items: the model builds
// its rows from these values.
#pragma once

#include "servicedata.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ventorix {

// The columns of a tracker row; an activation row has column 0 only. A new
// column needs its label (columnLabel()) and its text (cellText()): their
// switches do not compile without it.
enum Column {
    SerialColumn,
    NameColumn,
    CompeIdColumn,
    FirmwareColumn,
    ImsiColumn,
    ColumnCount,
};
QString columnLabel(Column column);
// The header's labels, one per column, in the order of Column.
QStringList columnLabels();

// Roles of an activation item: its done flag and its activation id.
constexpr int doneRole = Qt::UserRole + 1;
constexpr int activationIdRole = Qt::UserRole + 2;

// One activation row.
struct ActivationValues {
    QString text; // "start -> end"
    int done = 0;
    int id = 0;
};

// One tracker row.
struct TrackerValues {
    QString deviceSn, name, compeId, firmware, imsi;
    QString otherGroups; // the serial's tooltip
    bool orange = false; // extended profile
    bool disabled = false; // a null "state"
    bool active = false;
    int activations = 0; // how many of the list's next ActivationValues are this row's
};

// What a tracker list reply gives the window. The texts are the very strings
// the items keep: read before the items are built, they let the parsed reply
// go first, so that the reply, its document and the whole table are never
// alive at once.
struct TrackerList {
    int rcode = 0;
    QString balance; // as sent, even beside a failure: the window shows it only with the rows
    std::vector<TrackerValues> rows;
    std::vector<ActivationValues> activations; // every row's, in row order
};

// The text of a tracker row's cell in `column`.
const QString& cellText(const TrackerValues& row, Column column);

// Reads a tracker list reply's object. A reply that carries its "trackers"
// array is the list whatever its "rcode" (acceptCarriedResult() on
// `result`, the exchange as judged); a failed exchange (a cut body among
// them) gives no rows, whatever of it parsed.
TrackerList readTrackerList(const QJsonObject& reply, ExchangeResult* result);

} // namespace ventorix
