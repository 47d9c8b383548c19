#include "edittracker.h"
#include "ui_edittracker.h"

#include <limits>

EditTracker::EditTracker(QWidget* parent) : QDialog(parent), ui(new Ui::EditTracker)
{
    ui->setupUi(this);
    // A name of any length is held whole: QLineEdit would cut it at 32,767
    // characters, and the cut name would be saved as if it were the name.
    ui->trackerNameLineEdit->setMaxLength(std::numeric_limits<int>::max());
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
