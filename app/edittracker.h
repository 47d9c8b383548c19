// The small dialog in which a tracker's name is edited.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class EditTracker;
}

class EditTracker : public QDialog {
    Q_OBJECT

public:
    explicit EditTracker(QWidget* parent = nullptr);
    ~EditTracker() override;

    void setName(QString name);
    QString getName();

private:
    Ui::EditTracker* ui;
};
