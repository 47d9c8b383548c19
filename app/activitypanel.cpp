/*
 * Shows the entries of an ActivityRecord as a table in a dock and writes them to a CSV file on
 * request. The model holds no copy of the data: each cell is read from the record's list when the
 * view asks for it, and three signals of the record tell the view when to ask again. The record
 * appends at its end while the table has the newest entry on top, so rows and entry indexes run in
 * opposite directions and are converted on each access. A failed save leaves as a signal, for the
 * window to show.
 */
#include "activitypanel.h"

#include "activityrecord.h"
#include "servicedata.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace ventorix {

// The record is borrowed and read on every call, so it has to stay alive as long as a view uses
// this model.
ActivityModel::ActivityModel(ActivityRecord* activity, QObject* parent)
    : QAbstractTableModel(parent), record(activity)
{
    connect(record, &ActivityRecord::reset, this, [this]() {
        beginResetModel();
        endResetModel();
    });
    // An insertion rather than a reset lets the view keep its selection and scroll position. Older
    // entries each move down one row, because rows are counted back from the end of the list.
    connect(record, &ActivityRecord::entryAdded, this, [this](int) {
        // The newest is the first row.
        beginInsertRows(QModelIndex(), 0, 0);
        endInsertRows();
    });
    connect(record, &ActivityRecord::entryChanged, this, [this](int entry) {
        const int row = int(record->entries().size()) - 1 - entry;
        // The whole row is announced, since a change of outcome may come with a new balance.
        emit dataChanged(index(row, 0), index(row, Columns - 1));
    });
}

int ActivityModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(record->entries().size());
}

int ActivityModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(Columns);
}

int ActivityModel::entryIndex(int row) const
{
    // The formula is its own inverse: of 5 entries, row 0 is entry 4 and row 4 is entry 0.
    return int(record->entries().size()) - 1 - row;
}

QString ActivityModel::toolTip(int entry) const
{
    const ActivityEntry& e = record->entries().at(entry);
    QStringList lines;
    lines.append(tr("%1, account %2, group %3")
                     .arg(e.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         shownText(e.account), shownText(e.group)));
    // Shared by both serial lists of the tooltip. With 45 serials it names 40 and adds "and 5
    // more".
    const auto named = [](const QStringList& serials) {
        QStringList shown;
        for (int i = 0; i < serials.size() && i < tooltipSerials; ++i)
            shown.append(shownText(serials.at(i)));
        QString text = shown.join(QStringLiteral(", "));
        if (serials.size() > tooltipSerials)
            text += QLatin1Char(' ')
                + tr("and %1 more (Save as CSV\u2026 lists them all)")
                      .arg(serials.size() - tooltipSerials);
        return text;
    };
    lines.append(tr("Trackers: %1").arg(named(e.serials)));
    if (!e.unseen.isEmpty())
        lines.append(tr("Not seen in the table: %1").arg(named(e.unseen)));
    if (!e.why.isEmpty())
        lines.append(tr("Reason: %1").arg(e.why));
    return plainToolTip(lines.join(QLatin1Char('\n')));
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const
{
    // Guards the at() below, which must not be given an index outside the list. An unknown column
    // is left to the switch.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const int entry = entryIndex(index.row());
    const ActivityEntry& e = record->entries().at(entry);
    if (role == Qt::ToolTipRole)
        return toolTip(entry);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case TimeColumn:
        return e.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case WhatColumn:
        return activityWhatText(e);
    case TrackersColumn:
        return activityTrackersText(e);
    case OutcomeColumn:
        return activityOutcomeText(e);
    case BalanceColumn:
        // The balance afterwards is empty until a tracker list has settled the entry; until then
        // the first balance stands alone.
        return e.balanceAfter.isEmpty() ? e.balanceBefore
                                        : tr("%1 \u2192 %2").arg(e.balanceBefore, e.balanceAfter);
    default:
        return QVariant();
    }
}

QVariant ActivityModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case TimeColumn:
        return tr("Time");
    case WhatColumn:
        return tr("Action");
    case TrackersColumn:
        return tr("Trackers");
    case OutcomeColumn:
        return tr("Outcome");
    case BalanceColumn:
        return tr("Balance");
    default:
        return QVariant();
    }
}

ActivityPanel::ActivityPanel(ActivityRecord* activity, QWidget* parent)
    : QDockWidget(tr("Activity"), parent), record(activity)
{
    // saveState() and restoreState() recognise a dock by its object name: with another name the
    // saved size and place no longer apply.
    setObjectName(QStringLiteral("activityDock"));
    setAccessibleName(tr("Activity"));
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(2, 2, 2, 2);
    model = new ActivityModel(record, this);
    view = new QTreeView(content);
    view->setObjectName(QStringLiteral("activityView"));
    view->setAccessibleName(tr("Activity record"));
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setModel(model);
    // Switched off so that the spare width goes to the two stretched text columns and not to the
    // balance.
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(ActivityModel::WhatColumn, QHeaderView::Stretch);
    view->header()->setSectionResizeMode(ActivityModel::OutcomeColumn, QHeaderView::Stretch);
    // The whole time, measured once rather than over every entry's cell.
    view->setColumnWidth(ActivityModel::TimeColumn,
        view->fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88 88:88:88"))
            + 4 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 8);
    layout->addWidget(view);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    saveButton = new QPushButton(tr("Save as CSV\u2026"), content);
    saveButton->setObjectName(QStringLiteral("saveActivityCsv"));
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);
    setWidget(content);
    connect(saveButton, &QPushButton::clicked, this, &ActivityPanel::saveAsCsv);

    // Held in a member so that setFileChooser() can supply a path without a dialog.
    chooseFile = [](QWidget* parentWidget) {
        return QFileDialog::getSaveFileName(parentWidget, tr("Save the activity as CSV"),
            QDir::home().filePath(QStringLiteral("activity.csv")), tr("CSV files (*.csv)"));
    };
}

void ActivityPanel::saveAsCsv()
{
    const QString path = chooseFile(window());
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. QSaveFile replaces the target only in
    // commit(), so a failed save leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(activityCsv(record->entries())) < 0
        || !file.commit())
        emit saveFailed(tr("The activity could not be saved as %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace ventorix
