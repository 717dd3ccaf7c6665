// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rows of the results list: one alternate stream per row, with the file or
// folder that carries it (no trailing backslash, a root as "C:"), the stream's
// name, its size and a tick. Appending a row costs constant time, so a scan
// that reports hundreds of thousands of streams keeps the window responsive.
//
// A scan hands its rows over with appendLater: they are shown in batches, a
// few times a second, because a view lays out all its rows again after every
// insertion, and one insertion per row would make a long scan quadratic.
// Rows waiting to be shown are not yet rows of the model; whoever reads the
// rows while a scan runs calls showPending first.
//
// Columns: 0 File (carries the check box), 1 ADS Name, 2 ADS Size (Bytes).
// Rows are striped by position, cream and money green. The tool tip and the
// ADS Name cell's icon and colour come from RowTriage.

#include <QAbstractTableModel>
#include <QColor>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/ui/row_triage.h"

namespace tarnwick {

struct ResultRow {
    std::u16string file;
    std::u16string stream;
    std::int64_t size = 0;
    bool checked = false;
    // The file's reference as the scan listed it (0: unknown): a delete
    // refuses when the path has come to name another file since.
    std::uint64_t fileReference = 0;
    // Why the stream is never deleted (it holds what its file or the
    // volume needs); empty for an ordinary stream.
    QString protectedReason;
};

class ResultsModel final : public QAbstractTableModel {
public:
    static const QColor Cream;      // (255, 251, 240), even positions
    static const QColor MoneyGreen; // (192, 220, 192), odd positions

    explicit ResultsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Empties the list in one update, rows waiting to be shown included.
    void clear();
    void append(ResultRow row);
    // Queues a row; it is shown at the latest BatchInterval later.
    void appendLater(ResultRow row);
    // Shows every queued row now, in one insertion.
    void showPending();
    static constexpr int BatchInterval = 100; // milliseconds
    // Removes one row; the stripes of the rows after it are dealt anew.
    void removeRowAt(int row);

    const ResultRow& row(int row) const { return rows_[std::size_t(row)]; }
    const std::vector<ResultRow>& rows() const { return rows_; }

    // The row's path as a stream's owner: "C:" becomes "C:\".
    std::u16string ownerPath(int row) const;
    // The size as the list shows it: decimal digits.
    QString sizeText(int row) const;

    int checkedCount() const { return checkedCount_; }
    bool isChecked(int row) const { return rows_[std::size_t(row)].checked; }
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    void invertChecked();

    // The kind of each row's stream (tool tip, the mark of executable content).
    const RowTriage& triage() const { return triage_; }

private:
    RowTriage triage_;
    std::vector<ResultRow> rows_;
    std::vector<ResultRow> pending_;
    QTimer batchTimer_;
    int checkedCount_ = 0;
};

} // namespace tarnwick
