// SPDX-License-Identifier: GPL-3.0-or-later
// The results list: the selected row and the ticked rows, the tick actions,
// the context menu's view rule, the hint, and the File column's width.

#include <algorithm>

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

#include "form_controls.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/results_model.h"

namespace tarnwick {

namespace {

// The two fixed columns (200 + 100) and the list's borders.
constexpr int FixedColumnsAndBorders = 304;

} // namespace

void TfrmTarnwick::showPendingRows() {
    results_->showPending();
}

int TfrmTarnwick::selectedRow() const {
    const QModelIndexList rows = lvMain->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

int TfrmTarnwick::CheckedCount() {
    showPendingRows();
    return results_->checkedCount();
}

void TfrmTarnwick::SelectAction(int tag) {
    showPendingRows();
    switch (tag) {
    case 3:
        results_->invertChecked();
        break;
    case 2:
        results_->setAllChecked(false);
        break;
    default:
        results_->setAllChecked(true);
        break;
    }
}

void TfrmTarnwick::pmFilesPopup() {
    showPendingRows();
    const int row = selectedRow();
    miView->setEnabled(row >= 0 && results_->sizeText(row) != QLatin1String("0"));
}

void TfrmTarnwick::lvMainClick() {
    const int row = selectedRow();
    if (row >= 0) {
        hint_ = QString::fromStdU16String(results_->row(row).file);
        lvMain->viewport()->setToolTip(PlainToolTip(hint_));
    }
}

QString TfrmTarnwick::lvMainHint() const {
    return hint_;
}

void TfrmTarnwick::lvMainDblClick() {
    miViewClick();
}

void TfrmTarnwick::miViewClick() {
    showPendingRows();
    pnlViewADSContents->miViewClick();
}

void TfrmTarnwick::FixWidth() {
    FitFileColumn();
}

void TfrmTarnwick::FitFileColumn() {
    int width = lvMain->width() - FixedColumnsAndBorders;
    const QScrollBar* bar = lvMain->verticalScrollBar();
    if (bar->isVisibleTo(lvMain))
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
    // A list narrower than the fixed columns leaves the File column empty.
    lvMain->header()->resizeSection(0, std::max(width, 0));
}

} // namespace tarnwick
