// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "tarnwick/ui/dialog_responder.h"
#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

namespace {

// A message box label breaks lines only at "\n"; callers write "\r\n" and a
// lone "\r" too.
QString lineBreaksForLabel(QString text) {
    // "\r\n" is replaced first; otherwise each of its "\r" would become a second break. For
    // example "a\r\nb" gives "a\nb", not "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// Takes the first visible main window among the top-level widgets, else the active window, which
// may be null and then leaves the box without a parent.
QWidget* dialogOwnerWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
            return w;
    }
    return QApplication::activeWindow();
}

ModalResult ShowMessageDialog(const QString& text, MessageKind kind, MessageButtons buttons,
                              DialogPosition /*position*/) {
    // When a responder is registered, it answers instead and no box is shown.
    if (DialogResponder* responder = dialogResponder())
        return responder->messageDialog(text, kind, buttons);

    // With the main window as parent, QDialog centres the box over it.
    QMessageBox box(dialogOwnerWindow());
    if (kind == MessageKind::Warning) {
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Warning"));
    } else {
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(QStringLiteral("Confirm"));
    }
    // Plain text, so the message appears as written and is never read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(lineBreaksForLabel(text));

    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    if (buttons == MessageButtons::Ok) {
        ok = box.addButton(QMessageBox::Ok);
        ok->setText(QStringLiteral("OK"));
        box.setDefaultButton(ok);
        // OK is also the Esc answer, so Esc yields Ok rather than Cancel.
        box.setEscapeButton(ok);
    } else {
        yes = box.addButton(QMessageBox::Yes);
        yes->setText(QStringLiteral("&Yes"));
        no = box.addButton(QMessageBox::No);
        no->setText(QStringLiteral("&No"));
        box.setDefaultButton(yes);
        // Enter answers Yes and Esc answers No.
        box.setEscapeButton(no);
    }

    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    // No clicked button maps to Cancel, as does any button not added above.
    if (clicked == nullptr)
        return ModalResult::Cancel;
    if (clicked == ok)
        return ModalResult::Ok;
    if (clicked == yes)
        return ModalResult::Yes;
    if (clicked == no)
        return ModalResult::No;
    return ModalResult::Cancel;
}

} // namespace tarnwick
