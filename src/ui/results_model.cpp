// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/results_model.h"

#include "tarnwick/engine/ads.h"

namespace tarnwick {

// Holds the search results as a three-column table (file, stream name, size), with a check box in
// column 0 and alternating row stripes. Rows arrive either one at a time through append or in
// batches through appendLater. appendLater queues rows in pending_ and lets a single-shot timer
// insert them all with one beginInsertRows call. checkedCount_ is kept in step with every change
// to a row's checked flag. Tooltip, icon and colour come first from triage_, whose worker answers
// later and then triggers a repaint of every row.
const QColor ResultsModel::Cream(255, 251, 240);
const QColor ResultsModel::MoneyGreen(192, 220, 192);

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {
    batchTimer_.setSingleShot(true);
    batchTimer_.setInterval(BatchInterval);
    connect(&batchTimer_, &QTimer::timeout, this, [this] { showPending(); });
    // Kinds come in from the triage's worker; the view repaints what it shows.
    triage_.notifyTo(this, [this] {
        // Skipped on an empty table, where index(rowCount() - 1, ...) would not name a cell.
        if (!rows_.empty()) {
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                             {Qt::ToolTipRole, Qt::DecorationRole, Qt::ForegroundRole});
        }
    });
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ResultRow& r = rows_[std::size_t(index.row())];
    // Triage answers first for any role it handles. An invalid QVariant falls through to the plain
    // values below.
    if (const QVariant kind = triage_.data(r, index.column(), role); kind.isValid()) {
        return kind;
    }
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return QString::fromStdU16String(r.file);
        case 1:
            return QString::fromStdU16String(r.stream);
        default:
            // Column 2, and any column beyond it, shows the size in bytes as a plain number.
            return QString::number(r.size);
        }
    case Qt::CheckStateRole:
        if (index.column() == 0) {
            return r.checked ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case Qt::BackgroundRole:
        // Even rows are cream and odd rows green.
        return index.row() % 2 == 0 ? Cream : MoneyGreen;
    case Qt::ForegroundRole:
        return QColor(Qt::black); // readable on both stripes in any theme
    default:
        return {};
    }
}

bool ResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) {
        return false;
    }
    // Any value other than Qt::Checked unchecks the row. setChecked ignores an unchanged state, so
    // checkedCount_ is not counted twice.
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    // Every cell is enabled and selectable. Only column 0 can be checked.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const char* const captions[] = {"File", "ADS Name", "ADS Size (Bytes)"};
    // Out-of-range sections get an empty QVariant, so the view uses its default caption.
    return section >= 0 && section < 3 ? QString::fromLatin1(captions[section]) : QVariant();
}

void ResultsModel::clear() {
    // Stopping the timer and dropping queued rows first means a late timeout cannot insert rows
    // from the old run after the reset.
    batchTimer_.stop();
    pending_.clear();
    pending_.shrink_to_fit();
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    checkedCount_ = 0;
    // Clearing triage inside the reset drops cached kinds and makes its worker discard answers to
    // questions asked earlier.
    triage_.clear();
    endResetModel();
}

void ResultsModel::append(ResultRow row) {
    const int at = int(rows_.size());
    // Each call announces one row. appendLater avoids one insert notification per row when many
    // rows arrive.
    beginInsertRows({}, at, at);
    if (row.checked) {
        ++checkedCount_;
    }
    rows_.push_back(std::move(row));
    endInsertRows();
}

void ResultsModel::appendLater(ResultRow row) {
    pending_.push_back(std::move(row));
    // Only the first row of a batch starts the timer, so further rows do not postpone the flush: a
    // batch shows at most BatchInterval after its first row.
    if (!batchTimer_.isActive()) {
        batchTimer_.start();
    }
}

void ResultsModel::showPending() {
    batchTimer_.stop();
    if (pending_.empty()) {
        return;
    }
    const int first = int(rows_.size());
    // Example: with 10 rows and 3 pending, rows 10 to 12 are announced in one insert.
    beginInsertRows({}, first, first + int(pending_.size()) - 1);
    for (ResultRow& r : pending_) {
        if (r.checked) {
            ++checkedCount_;
        }
        rows_.push_back(std::move(r));
    }
    pending_.clear();
    endInsertRows();
}

void ResultsModel::removeRowAt(int row) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    beginRemoveRows({}, row, row);
    if (rows_[std::size_t(row)].checked) {
        --checkedCount_;
    }
    // erase shifts every later row up by one.
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    if (row < rowCount()) {
        // Stripes follow position: every later row changes colour.
        emit dataChanged(index(row, 0), index(rowCount() - 1, 2), {Qt::BackgroundRole});
    }
}

std::u16string ResultsModel::ownerPath(int row) const {
    // Expects a valid row index, as sizeText and setChecked also do.
    return TFileADS::StreamOwnerPath(rows_[std::size_t(row)].file);
}

QString ResultsModel::sizeText(int row) const {
    return QString::number(rows_[std::size_t(row)].size);
}

void ResultsModel::setChecked(int row, bool checked) {
    ResultRow& r = rows_[std::size_t(row)];
    if (r.checked == checked) {
        return;
    }
    r.checked = checked;
    checkedCount_ += checked ? 1 : -1;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void ResultsModel::setAllChecked(bool checked) {
    for (auto& r : rows_) {
        r.checked = checked;
    }
    // The count is set outright rather than summed, because every row now has the same state.
    checkedCount_ = checked ? int(rows_.size()) : 0;
    if (!rows_.empty()) {
        // Only column 0 carries check state, so only that column is repainted.
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    }
}

void ResultsModel::invertChecked() {
    for (auto& r : rows_) {
        r.checked = !r.checked;
    }
    // Inverting swaps the counts, e.g. 3 checked of 10 becomes 7.
    checkedCount_ = int(rows_.size()) - checkedCount_;
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    }
}

} // namespace tarnwick
