// The "Activity" panel: the record of the logged-in account's actions,
// newest first, one line per entry, docked below the table.
#pragma once

#include <QAbstractTableModel>
#include <QDockWidget>

#include <functional>

class QPushButton;
class QTreeView;

namespace ventorix {

class ActivityRecord;

// The record's entries as rows, newest first; plain text only.
class ActivityModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, WhatColumn, TrackersColumn, OutcomeColumn, BalanceColumn, Columns };
    // Serials named in a tooltip; the CSV has them all.
    static constexpr int tooltipSerials = 40;

    explicit ActivityModel(ActivityRecord* record, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int entryIndex(int row) const;
    QString toolTip(int entry) const;

    ActivityRecord* record;
};

class ActivityPanel : public QDockWidget {
    Q_OBJECT

public:
    explicit ActivityPanel(ActivityRecord* record, QWidget* parent = nullptr);

    // Where "Save as CSV…" writes: asks with a file dialog unless replaced.
    using FileChooser = std::function<QString(QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { chooseFile = std::move(chooser); }

signals:
    // The CSV could not be written: why, for the user.
    void saveFailed(const QString& text);

private slots:
    void saveAsCsv();

private:
    ActivityRecord* record;
    ActivityModel* model;
    QTreeView* view;
    QPushButton* saveButton;
    FileChooser chooseFile;
};

} // namespace ventorix
