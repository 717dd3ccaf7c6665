// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands on the list share: the ticked rows, the guard against an
// empty choice, the text of an escaped error, and the run scope.

#include "command_support.h"

#include <algorithm>

#include "tarnwick/engine/error_text.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

// Copies every row whose checked flag is set, in list order; the reserve is sized from the model's
// own checkedCount.
std::vector<ResultRow> TickedRows(const ResultsModel& model) {
    std::vector<ResultRow> rows;
    rows.reserve(std::size_t(model.checkedCount()));
    for (const ResultRow& row : model.rows()) {
        if (row.checked) {
            rows.push_back(row);
        }
    }
    return rows;
}

std::uint64_t StreamBytes(const std::vector<ResultRow>& rows) {
    std::uint64_t total = 0;
    for (const ResultRow& row : rows) {
        // Negative sizes count as zero, so sizes 10 and -1 add up to 10.
        total += std::uint64_t(std::max<std::int64_t>(row.size, 0));
    }
    return total;
}

bool AnyTicked(CommandHost& host) {
    if (host.model->checkedCount() > 0) {
        return true;
    }
    // The hint is shown only when the list has rows; on an empty list the command just returns
    // false with no status.
    if (host.model->rowCount() > 0) {
        host.setStatus(SelectHint());
    }
    return false;
}

QString SelectHint() {
    return QStringLiteral("Please select at least one item before proceeding");
}

QString ErrorText(const std::exception_ptr& error, const QString& unknown) {
    return QString::fromStdString(exceptionText(error, unknown.toStdString()));
}

bool mayStart(const CommandHost& host) {
    // A host with no canStart callback always lets a command start.
    return !host.canStart || host.canStart();
}

// beginRun and endRun are both optional; pairing them in constructor and destructor ends the run
// for the host on an early return or when an exception passes through.
CommandRunScope::CommandRunScope(CommandHost& host, CommandProgress& progress) : host_(host) {
    if (host_.beginRun) {
        host_.beginRun(progress);
    }
}

CommandRunScope::~CommandRunScope() {
    if (host_.endRun) {
        host_.endRun();
    }
}

} // namespace tarnwick
