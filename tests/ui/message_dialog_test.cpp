// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "scripted_dialogs.h"
#include "tarnwick/ui/dialogs.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// Uses CRLF pairs, which the box must show as plain line feeds.
const QString NotNtfs =
    QStringLiteral("The selected partition/folder is not formatted as NTFS.\r\n\r\n"
                   "Only NTFS formatted drives contain Alternate Data Streams");
// Uses a lone carriage return, which the box must also turn into a line feed.
const QString DeleteQuestion = QStringLiteral(
    "This operation will delete the ADS from the selected items!\rProceed with operation?");

// Filled in by the modal callback while the box is still open, so the tests can check it after
// ShowMessageDialog returns.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    QPoint centre;
};

// How the scripted user dismisses the box: Enter fires the default button, Escape the escape
// button, ClickNo presses the button labelled "&No".
enum class Answer { Enter, Escape, ClickNo };

class MessageDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Off the screen's centre, so that centring on it would show.
        mainWindow.setGeometry(30, 40, 420, 320);
        mainWindow.show();
    }

    // The whenModal callback is armed before ShowMessageDialog is called, so it is in place when
    // the box opens; it records what the box shows and then answers it, which lets the call return
    // with the box's result.
    ModalResult show(const QString& text, MessageKind kind, MessageButtons buttons, Answer answer,
                     SeenBox& seen) {
        uitest::whenModal([&seen, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Any other modal window is closed unread, leaving seen at its defaults so the
            // expectations fail instead of the test hanging.
            if (box == nullptr) {
                modal->close();
                return;
            }
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                seen.buttons << b->text();
            // Sorting makes the list independent of the box's layout order, so a Yes/No box always
            // compares as "&No", "&Yes".
            seen.buttons.sort();
            seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            seen.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
            // Taken while the box is shown, so it reflects where it was actually placed.
            seen.centre = box->frameGeometry().center();
            // Every button labelled "&No" is clicked; a box without one gets no click.
            if (answer == Answer::ClickNo) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == QLatin1String("&No"))
                        b->click();
                return;
            }
            QKeyEvent key(QEvent::KeyPress,
                          answer == Answer::Enter ? Qt::Key_Return : Qt::Key_Escape,
                          Qt::NoModifier);
            QApplication::sendEvent(box, &key);
        });
        return ShowMessageDialog(text, kind, buttons);
    }

    // Declared before mainWindow, so the application exists before the window is built, since
    // members initialise in declaration order.
    QApplication& app = uitest::application();
    QMainWindow mainWindow;
};

TEST_F(MessageDialogTest, ButtonsTitlesIconsAndAnswers) {
    struct Case {
        const char* name;
        QString text;
        MessageKind kind;
        MessageButtons buttons;
        Answer answer;
        ModalResult expected;
    };
    // An OK box must return Ok for both Enter and Escape, because OK is both its default and its
    // escape button; a Yes/No box maps Enter to Yes and Escape or a click to No.
    const Case cases[] = {
        {"OK answers Enter", NotNtfs, MessageKind::Warning, MessageButtons::Ok, Answer::Enter,
         ModalResult::Ok},
        {"OK answers Esc", NotNtfs, MessageKind::Warning, MessageButtons::Ok, Answer::Escape,
         ModalResult::Ok},
        {"Yes is the default", DeleteQuestion, MessageKind::Confirmation, MessageButtons::YesNo,
         Answer::Enter, ModalResult::Yes},
        {"Esc answers No", DeleteQuestion, MessageKind::Confirmation, MessageButtons::YesNo,
         Answer::Escape, ModalResult::No},
        {"No clicked", DeleteQuestion, MessageKind::Confirmation, MessageButtons::YesNo,
         Answer::ClickNo, ModalResult::No},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case name, since all cases share one test.
        SCOPED_TRACE(c.name);
        SeenBox seen;
        EXPECT_EQ(show(c.text, c.kind, c.buttons, c.answer, seen), c.expected);
        // The kind decides the title, icon and buttons expected.
        if (c.kind == MessageKind::Warning) {
            EXPECT_EQ(seen.title, QStringLiteral("Warning"));
            EXPECT_EQ(seen.icon, QMessageBox::Warning);
            EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
            EXPECT_EQ(seen.defaultButton, QStringLiteral("OK"));
            EXPECT_EQ(seen.escapeButton, QStringLiteral("OK"));
        } else {
            EXPECT_EQ(seen.title, QStringLiteral("Confirm"));
            EXPECT_EQ(seen.icon, QMessageBox::Question);
            EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
            EXPECT_EQ(seen.defaultButton, QStringLiteral("&Yes"));
            EXPECT_EQ(seen.escapeButton, QStringLiteral("&No"));
        }
        // The box must be centred on the main window, not on the screen, within 2 pixels; for
        // example, a box centre of (241, 201) against a window centre of (240, 200) gives 1 + 1 =
        // 2 and passes.
        const QPoint offset = seen.centre - mainWindow.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 2) << seen.centre.x() << "," << seen.centre.y();
    }
}

// Both "\r\n" and a lone "\r" must come out as "\n" in the box's text.
TEST_F(MessageDialogTest, CarriageReturnsBreakTheLine) {
    struct Case {
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {NotNtfs, QStringLiteral("The selected partition/folder is not formatted as NTFS.\n\n"
                                 "Only NTFS formatted drives contain Alternate Data Streams")},
        {DeleteQuestion, QStringLiteral("This operation will delete the ADS from the selected "
                                        "items!\nProceed with operation?")},
    };
    for (const Case& c : cases) {
        SeenBox seen;
        // The kind and answer don't matter here; Escape just closes the box so the call returns.
        show(c.text, MessageKind::Confirmation, MessageButtons::YesNo, Answer::Escape, seen);
        EXPECT_EQ(seen.text, c.shown);
    }
}

TEST_F(MessageDialogTest, AResponderAnswersInsteadOfTheBoxAndKeepsTheExactTexts) {
    // Responders nest: the inner one takes over for its scope, and the outer one must be current
    // again afterwards.
    ScriptedDialogResponder outer;
    {
        ScriptedDialogResponder responder;
        // Only the first message gets this scripted Yes; the later message calls fall back to
        // unscripted answers.
        responder.answerMessage(ModalResult::Yes);
        responder.answerFolder(QStringLiteral("/tmp/out"));
        EXPECT_EQ(
            ShowMessageDialog(DeleteQuestion, MessageKind::Confirmation, MessageButtons::YesNo),
            ModalResult::Yes);
        // Unscripted answers are those of a user who backs out.
        EXPECT_EQ(ShowMessageDialog(QStringLiteral("Close the application?"),
                                    MessageKind::Confirmation, MessageButtons::YesNo),
                  ModalResult::No);
        EXPECT_EQ(ShowMessageDialog(NotNtfs, MessageKind::Warning, MessageButtons::Ok),
                  ModalResult::Ok);
        EXPECT_EQ(BrowseForFolder(&mainWindow, QStringLiteral("Select Destination Folder")),
                  QStringLiteral("/tmp/out"));
        // An unscripted folder choice yields an empty string, like a cancelled picker.
        EXPECT_EQ(SelectFolder(QString(), QStringLiteral("C:\\Users")), QString());

        // Every call is logged in order, scripted or not, with its text, kind, buttons, type and
        // start folder.
        const std::vector<DialogRequest>& asked = responder.requests();
        ASSERT_EQ(asked.size(), 5u);
        EXPECT_EQ(asked[0].text, DeleteQuestion);
        EXPECT_EQ(asked[0].kind, MessageKind::Confirmation);
        EXPECT_EQ(asked[1].text, QStringLiteral("Close the application?"));
        EXPECT_EQ(asked[2].text, NotNtfs);
        EXPECT_EQ(asked[2].buttons, MessageButtons::Ok);
        EXPECT_EQ(asked[3].type, DialogRequest::Type::BrowseForFolder);
        EXPECT_EQ(asked[3].text, QStringLiteral("Select Destination Folder"));
        EXPECT_EQ(asked[4].type, DialogRequest::Type::SelectFolder);
        EXPECT_EQ(asked[4].text, QString());
        EXPECT_EQ(asked[4].startFolder, QStringLiteral("C:\\Users"));
    }
    // The outer responder saw none of the five inner calls, so it holds only the one request made
    // after the inner responder ended.
    EXPECT_EQ(dialogResponder(), &outer);
    ShowMessageDialog(NotNtfs, MessageKind::Warning, MessageButtons::Ok);
    EXPECT_EQ(outer.requests().size(), 1u);
}

} // namespace
} // namespace tarnwick
