/*
 * Passes a tracker's name into and out of a line edit; the form lives as long as the dialog.
 */
#include "edittracker.h"
#include "ui_edittracker.h"

EditTracker::EditTracker(QWidget* parent) : QDialog(parent), ui(new Ui::EditTracker)
{
    ui->setupUi(this);
}

EditTracker::~EditTracker()
{
    delete ui;
}

void EditTracker::setName(QString name)
{
    ui->trackerNameLineEdit->setText(name);
}

QString EditTracker::getName()
{
    return ui->trackerNameLineEdit->text();
}
