// Keeps an item view out of a model's per-cell change signal for a while.
#pragma once

class QAbstractItemModel;
class QAbstractItemView;

namespace ventorix {

// While it lives, `view` no longer hears `model`'s dataChanged signal; when
// it ends, the view hears it again and repaints what it shows once.
//
// A tree view without uniform row heights answers each single-cell change by
// finding where that row is, adding up the heights of the rows above it: for
// a change far from the rows shown, or for every row of a large table, that
// costs time in proportion to the distance. Changes that only repaint what
// is shown need none of it.
//
// The view's own connection is reached by its signature, which is how Qt
// connects a view to its model; a test guards that it still is. With an
// assistive technology listening nothing is detached: the view reports each
// change to it.
class DetachedView {
public:
    DetachedView(QAbstractItemModel* model, QAbstractItemView* view);
    ~DetachedView();
    DetachedView(const DetachedView&) = delete;
    DetachedView& operator=(const DetachedView&) = delete;

    bool detached() const { return isDetached; }

private:
    QAbstractItemModel* model;
    QAbstractItemView* view;
    bool isDetached = false;
};

} // namespace ventorix
