// The tracker table's view: a tree view that can leave the model's changes
// of cells unheard for a while.
#pragma once

#include <QTreeView>

namespace ventorix {

class TrackerView : public QTreeView {
    Q_OBJECT

public:
    using QTreeView::QTreeView;

    // While it lives, the view does not hear the model's dataChanged signal;
    // when it ends, it repaints what it shows once.
    //
    // A tree view without uniform row heights answers each single-cell change
    // by finding where that row is, adding up the heights of the rows above
    // it, and a change of many rows by doing the same for each row above the
    // shown ones: for a change far from the rows shown, or for every row of a
    // large table, that costs time in proportion to the distance. Changes
    // that only need what is shown repainted need none of it. The view's own
    // handler is passed over, however Qt connects it to the model.
    //
    // With an assistive technology listening, every change is heard: the
    // view reports each one to it.
    class Quiet {
    public:
        explicit Quiet(TrackerView* view);
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

        bool isQuiet() const { return quiet; }

    private:
        TrackerView* view;
        bool quiet = false;
    };

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
        const QVector<int>& roles = QVector<int>()) override;

private:
    int quietLevel = 0;
};

} // namespace ventorix
