#include "tarnwick/ui/finder_boxes.h"

#include <QMessageBox>

#include "tarnwick/search/finder_dialogs.h"
#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

void InstallFinderBoxes() {
    setFinderMessageBox([](const std::u16string& text, const std::u16string& caption) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(caption),
                        QString::fromStdU16String(text), QMessageBox::Ok, dialogOwnerWindow());
        box.exec();
    });
    setFinderExceptionDisplay([](std::exception_ptr exception) {
        QString text = QStringLiteral("An unexpected error occurred");
        try {
            if (exception) {
                std::rethrow_exception(exception);
            }
        } catch (const std::exception& error) {
            text = QString::fromUtf8(error.what());
        } catch (...) {
        }
        ShowMessageDialog(text, MessageKind::Warning, MessageButtons::Ok);
    });
}

} // namespace tarnwick
