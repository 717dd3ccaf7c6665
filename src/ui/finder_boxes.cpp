// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/finder_boxes.h"

#include <QMessageBox>

#include "tarnwick/search/finder_dialogs.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

void InstallFinderBoxes() {
    // Gives the search code a plain message box and a warning dialog for its exceptions.
    setFinderMessageBox([](const std::u16string& text, const std::u16string& caption) {
        // The box belongs to dialogOwnerWindow and is modal through exec.
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(caption),
                        QString::fromStdU16String(text), QMessageBox::Ok, dialogOwnerWindow());
        box.setTextFormat(Qt::PlainText); // the text names a share or a folder
        box.exec();
    });
    setFinderExceptionDisplay([](std::exception_ptr exception) {
        const QString unknown = QStringLiteral("An unexpected error occurred");
        // A null exception shows the generic text; otherwise ErrorText uses that text only when
        // the exception has none of its own.
        ShowMessageDialog(exception ? ErrorText(exception, unknown) : unknown, MessageKind::Warning,
                          MessageButtons::Ok);
    });
}

} // namespace tarnwick
