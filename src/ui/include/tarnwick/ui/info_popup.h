// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TADSInfoPopUp: the borderless panel that says what alternate data streams
// are. It lives only while shown: each click makes a new one, and it closes
// and deletes itself as soon as it loses activation.
//
// Wiring in the main window (the click of lblWhatAreADS and of imgWhatAreADS
// both go to lblWhatAreADSClick):
//
//     void TfrmTarnwick::lblWhatAreADSClick() {
//         infoPopUp_ = ShowADSInfoPopUp(this, gbScan, lvMain); // QPointer<TADSInfoPopUp>
//     }

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

namespace tarnwick {

class TADSInfoPopUp : public QWidget {
    Q_OBJECT
public:
    // A top-level window owned by owner, so it goes when the owner goes.
    explicit TADSInfoPopUp(QWidget* owner);

    static constexpr int ShapeWidth = 505;
    static constexpr int ShapeHeight = 121;

    QWidget* Shape1 = nullptr;
    QPlainTextEdit* MemoADSInfo = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    // Pixels the memo's text takes at the memo's width.
    int textHeight() const;
    void FormDeactivate();
};

// The three lines of the pop-up's memo, the second one empty.
QStringList adsInfoLines();

// Where the pop-up's top-left corner goes: centred horizontally over the
// window's frame, and vertically around the middle of the results group.
// groupTop is the group's offset within the window's client area, listTop
// the list's offset within the group. Not clamped to the screen: a pop-up
// that reaches past an edge still closes on the next click elsewhere.
QPoint adsInfoPopUpPosition(const QRect& windowFrame, int groupTop, int listTop, int groupHeight,
                            QSize popUpSize);

// Creates, places and shows a new pop-up over window and activates it. The
// group and list give the vertical position (see above). Returns the pop-up,
// which deletes itself when it closes: hold it in a QPointer.
TADSInfoPopUp* ShowADSInfoPopUp(QWidget* window, const QWidget* group, const QWidget* list);

} // namespace tarnwick
