// Groups: the group list request and the combo box it refills.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"
#include "statusnotes.h"

#include <QDebug>
#include <QIcon>
#include <QNetworkReply>

using namespace ventorix;

void MainWindow::requestGroups()
{
    sendRequest(Request::Groups, {}, SLOT(onGetGroupsResult()), Qt::AutoConnection, {});
}

void MainWindow::onButtonRefresh(bool)
{
    requestGroups();
}

void MainWindow::onNewGroup(bool)
{
    // The service offers no way to create a group; the button stays inert.
}

void MainWindow::onGetGroupsResult()
{
    ServiceAnswer answer;
    if (!takeAnswer(sender(), Request::Groups, &answer))
        return;
    const QJsonObject& object = answer.object;
    ExchangeResult& result = answer.result;
    // A reply that carries its list is the list, whatever its "rcode".
    const QJsonValue list = object.value(QLatin1String("groups"));
    acceptCarriedResult(&result, list.isArray());
    const int rcode = readInt(object.value(QLatin1String("rcode")));

    // Clearing makes the index -1, which the group change ignores; the first
    // insert makes entry 0 current and loads its trackers.
    ui->groupComboBox->clear();
    noteListResult(StatusNotes::Groups, rcode, result,
        tr("The group list could not be loaded: %1").arg(result.reason));

    // A failed exchange (a cut body among them) lists nothing, whatever of it parsed.
    const QJsonArray groups = result.failed ? QJsonArray() : readArray(list);
    for (const QJsonValue& element : groups) {
        const QJsonObject group = element.toObject();
        const QJsonValue id = group.value(QLatin1String("id"));
        // Each part on one line, as the combo box draws its entries.
        const QString text = shownText(readText(id), shownGroupLength, 1) + QStringLiteral(" - ")
            + shownText(readText(group.value(QLatin1String("group_name"))), shownGroupLength, 1);
        ui->groupComboBox->insertItem(ui->groupComboBox->count(), QIcon(), text, groupIdData(id));
        qInfo() << id;
    }
    answer.reply->deleteLater();
    chooseAwaitedGroup();
}

void MainWindow::chooseAwaitedGroup()
{
    if (groupListAwaited.isEmpty())
        return;
    const QString group = groupListAwaited;
    groupListAwaited.clear();
    int index = -1;
    for (int i = 0; i < ui->groupComboBox->count() && index < 0; ++i) {
        if (groupIdText(ui->groupComboBox->itemData(i)) == group)
            index = i;
    }
    if (index < 0) {
        // The list failed (its note says so) or no longer holds the group.
        if (ui->groupComboBox->count() > 0)
            ui->statusBar->showMessage(
                tr("The group of the last action is no longer listed: the table cannot show "
                   "whether it was carried out"),
                10000);
        emit writeReloadFinished(group, false, true);
        return;
    }
    // The first entry is loaded as the list fills the combo box; another
    // is chosen here, and its list supersedes the first one's.
    trackerReloadsAwaited.insert(group, true);
    if (ui->groupComboBox->currentIndex() != index)
        ui->groupComboBox->setCurrentIndex(index);
}
