#include "trackerrows.h"

namespace ventorix {

namespace {

void readTracker(const QJsonObject& tracker, TrackerList* list)
{
    TrackerValues row;
    row.deviceSn = readText(tracker, QLatin1String("deviceSn"));
    row.name = readText(tracker, QLatin1String("TrackerName"));
    row.compeId = readText(tracker, QLatin1String("compe_id"));
    const QJsonValue stateValue = tracker.value(QLatin1String("state"));
    row.firmware = firmwareText(readText(tracker, QLatin1String("v")));
    row.imsi = readText(tracker, QLatin1String("imsi"));
    row.orange = readText(tracker, QLatin1String("p")) == QLatin1String("E");
    row.disabled = stateValue.isNull();
    row.active = readText(stateValue) == QLatin1String("A");
    row.otherGroups = otherGroupsText(readArray(tracker.value(QLatin1String("groups"))));

    const QJsonArray activations = readArray(tracker.value(QLatin1String("activations")));
    for (const QJsonValue& element : activations) {
        const QJsonObject activation = element.toObject();
        ActivationValues values;
        values.text = readText(activation, QLatin1String("startTime")) + QStringLiteral(" -> ")
            + readText(activation, QLatin1String("endTime"));
        values.done = decimalOrZero(readText(activation, QLatin1String("done")));
        values.id = decimalOrZero(readText(activation, QLatin1String("id")));
        list->activations.push_back(std::move(values));
    }
    row.activations = activations.size();
    list->rows.push_back(std::move(row));
}

} // namespace

QString columnLabel(Column column)
{
    switch (column) {
    case SerialColumn:
        return QStringLiteral("Serial Number");
    case NameColumn:
        return QStringLiteral("Tracker Name");
    case CompeIdColumn:
        return QStringLiteral("CompeId");
    case FirmwareColumn:
        return QStringLiteral("Firmware");
    case ImsiColumn:
        return QStringLiteral("Imsi");
    case ColumnCount:
        break;
    }
    return QString();
}

QStringList columnLabels()
{
    QStringList labels;
    for (int column = 0; column < ColumnCount; ++column)
        labels.append(columnLabel(Column(column)));
    return labels;
}

const QString& cellText(const TrackerValues& row, Column column)
{
    switch (column) {
    case SerialColumn:
        return row.deviceSn;
    case NameColumn:
        return row.name;
    case CompeIdColumn:
        return row.compeId;
    case FirmwareColumn:
        return row.firmware;
    case ImsiColumn:
        return row.imsi;
    case ColumnCount:
        break;
    }
    static const QString none;
    return none;
}

TrackerList readTrackerList(const QJsonObject& reply, ExchangeResult* result)
{
    const QJsonValue trackers = reply.value(QLatin1String("trackers"));
    acceptCarriedResult(result, trackers.isArray());
    TrackerList list;
    list.rcode = readInt(reply.value(QLatin1String("rcode")));
    list.balance = readText(reply.value(QLatin1String("balance")));
    if (result->failed)
        return list;
    const QJsonArray rows = readArray(trackers);
    list.rows.reserve(size_t(rows.size()));
    for (const QJsonValue& tracker : rows)
        readTracker(tracker.toObject(), &list);
    return list;
}

} // namespace ventorix
