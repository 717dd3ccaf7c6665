// SPDX-License-Identifier: GPL-3.0-or-later
// Which handler each control and menu item runs, the close query, and the
// help link and information pop-up.

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include "form_controls.h"
#include "keyboard_access.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/help_link.h"
#include "tarnwick/ui/info_popup.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/png_image_button.h"

namespace tarnwick {

// Connects each button, list signal, menu action and caption control of the main window to its
// handler, and decides how the window answers keys, resizes and a close request. The commands that
// read the list rows (remove, both saves, both logs) call showPendingRows first, so rows still
// waiting to be shown join before the command runs. Key presses on the list reach listKey through
// eventFilter, which maps Enter, Delete and Esc onto the handlers the mouse reaches. Resizes of
// the list, and its scroll bar being shown or hidden, call FixWidth. closeEvent asks
// FormCloseQuery, which prompts only while something runs and stops that activity before the
// window closes.
void TfrmTarnwick::connectHandlers() {
    // Both helpers pass this as the context object, so Qt drops each connection when the window is
    // destroyed.
    auto onClick = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, handler);
    };
    auto onTrigger = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, handler);
    };

    onClick(btnScan, [this] { btnScanClick(); });
    onClick(btnCancel, [this] { btnCancelClick(); });
    onClick(btnBrowse, [this] { btnBrowseClick(); });
    onClick(btnAttach, [this] { btnAttachClick(); });
    // textChanged fires on every change of the text, including text set from code, not only on
    // typing.
    connect(edtPath, &QLineEdit::textChanged, this, [this] { edtPathChange(); });

    // The commands read the rows, so rows still waiting to be shown join first.
    auto remove = [this] {
        showPendingRows();
        miDeleteClick(host_);
    };
    // The Remove button and the Delete menu item share this one lambda, so both show pending rows
    // before deleting.
    onClick(btnRemoveADS, remove);
    onClick(btnViewStreamContents, [this] { miViewClick(); });

    connect(lvMain, &QTreeView::clicked, this, [this] { lvMainClick(); });
    connect(lvMain, &QTreeView::doubleClicked, this, [this] { lvMainDblClick(); });
    // The requested point arrives in the list viewport's coordinates and is mapped to the screen
    // for popup().
    connect(lvMain, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmFiles->popup(lvMain->viewport()->mapToGlobal(at)); });
    // The filter on the list sees its key presses and resizes; the one on its scroll bar sees the
    // bar shown or hidden.
    lvMain->installEventFilter(this);
    lvMain->verticalScrollBar()->installEventFilter(this);

    // pmFilesPopup runs just before the menu opens, whether by right-click or any other way.
    connect(pmFiles, &QMenu::aboutToShow, this, [this] { pmFilesPopup(); });
    onTrigger(miScan, [this] { miScanClick(); });
    onTrigger(miView, [this] { miViewClick(); });
    // The three tick actions share SelectAction and are told apart by the int each one holds in
    // its data.
    for (QAction* tick : {miAll, miNone, miInvert})
        onTrigger(tick, [this, tick] { SelectAction(tick->data().toInt()); });
    onTrigger(miSaveSelectedToDisk, [this] {
        showPendingRows();
        miSaveSelectedToDiskClick(host_);
    });
    onTrigger(miSaveCheckedToDisk, [this] {
        showPendingRows();
        miSaveCheckedToDiskClick(host_);
    });
    onTrigger(miDelete, remove);
    // Both log actions go to DoSaveLog, each passing the int held in its own action's data.
    for (QAction* log : {miMD5Hash, miScanLog}) {
        onTrigger(log, [this, log] {
            showPendingRows();
            DoSaveLog(host_, log->data().toInt());
        });
    }

    // The cast assumes lblWhatAreADS is a TClickLabel; the label and the image below open the same
    // pop-up.
    connect(static_cast<TClickLabel*>(lblWhatAreADS), &TClickLabel::clicked, this,
            [this] { lblWhatAreADSClick(); });
    connect(static_cast<TClickLabel*>(imgWhatAreADS), &TClickLabel::clicked, this,
            [this] { lblWhatAreADSClick(); });
    connect(PNGImageButton1, &TPNGImageButton::clicked, this, [this] { PNGImageButton1Click(); });
    // The same handlers are reachable from the keyboard through makeKeyboardClickable.
    makeKeyboardClickable(lblWhatAreADS, [this] { lblWhatAreADSClick(); });
    makeKeyboardClickable(PNGImageButton1, [this] { PNGImageButton1Click(); });
}

// Keys on the list do what the mouse does: Enter views the selected row as
// a double-click does, Delete asks to remove the ticked streams where the
// command is open now, Esc leaves the viewer.
bool TfrmTarnwick::listKey(QKeyEvent* key) {
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With the viewer open or no row selected, the key is not handled and goes on to the list.
        if (pnlViewADSContents->isVisible() || selectedRow() < 0)
            return false;
        miViewClick();
        return true;
    case Qt::Key_Delete:
        // Following miDelete's enabled state means Delete works exactly when the menu allows it;
        // trigger() runs the shared remove lambda.
        if (pnlViewADSContents->isVisible() || !miDelete->isEnabled())
            return false;
        miDelete->trigger();
        return true;
    case Qt::Key_Escape:
        // Esc is left to the list unless the viewer is showing.
        if (!pnlViewADSContents->isVisible())
            return false;
        pnlViewADSContents->btnBackClick();
        return true;
    default:
        return false;
    }
}

bool TfrmTarnwick::eventFilter(QObject* watched, QEvent* event) {
    // A key that listKey handled is filtered out; any other key goes on to the list.
    if (watched == lvMain && event->type() == QEvent::KeyPress &&
        listKey(static_cast<QKeyEvent*>(event)))
        return true;
    const bool listResized = watched == lvMain && event->type() == QEvent::Resize;
    // A scroll bar that comes or goes changes the room the columns have.
    const bool barToggled = watched == lvMain->verticalScrollBar() &&
                            (event->type() == QEvent::Show || event->type() == QEvent::Hide);
    if (listResized || barToggled)
        FixWidth();
    // Resizes and every other event still go on, so the list and its bar behave as usual.
    return QMainWindow::eventFilter(watched, event);
}

bool TfrmTarnwick::FormCloseQuery() {
    // Nothing running: the window closes without asking.
    if (activity_ == Activity::Idle)
        return true;
    const ModalResult answer = ShowMessageDialog(QStringLiteral("Close the application?"),
                                                 MessageKind::Confirmation, MessageButtons::YesNo);
    if (answer != ModalResult::Yes)
        return false;
    // It may have ended while the question was open.
    if (activity_ == Activity::Scanning)
        miScan->trigger();
    else if (activity_ == Activity::Command)
        btnCancelClick();
    // The window closes once the running scan or command has been told to stop.
    return true;
}

void TfrmTarnwick::closeEvent(QCloseEvent* event) {
    // accept lets the window close; ignore keeps it open.
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TfrmTarnwick::lblWhatAreADSClick() {
    // Each click replaces the pointer kept in infoPopUp_ with the pop-up just shown.
    infoPopUp_ = ShowADSInfoPopUp(this, gbScan, lvMain);
}

void TfrmTarnwick::PNGImageButton1Click() {
    OpenHelpPage();
}

} // namespace tarnwick
