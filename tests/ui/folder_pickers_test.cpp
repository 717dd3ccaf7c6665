// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "attached_volume.h"
#include "tarnwick/ui/dialogs.h"
#include "volume_folder_dialog.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// Gives each dialog a shown main window at a fixed place to open over.
class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainWindow.setGeometry(30, 40, 420, 320);
        mainWindow.show();
    }

    // Declared before mainWindow, so the application exists before the window is constructed.
    QApplication& app = uitest::application();
    QMainWindow mainWindow;
};

TEST_F(FolderPickerTest, BrowseForFolderGivesTheChosenFolderOrNothing) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    struct Case {
        const char* name;
        QString choose; // empty: cancel
        QString expected;
    };
    // Cancelling gives an empty string; a chosen folder comes back in native separators, and the
    // root keeps its separator.
    const Case cases[] = {
        {"cancelled", QString(), QString()},
        {"a folder, without a trailing separator", temp.path(),
         QDir::toNativeSeparators(temp.path())},
        {"the root keeps its separator", QDir::rootPath(),
         QDir::toNativeSeparators(QDir::rootPath())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString title;
        // Any other modal window is closed; the file dialog's title is recorded before it is
        // answered.
        uitest::whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) {
                modal->close();
                return;
            }
            title = dialog->windowTitle();
            if (c.choose.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(c.choose);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        });
        EXPECT_EQ(BrowseForFolder(&mainWindow, QStringLiteral("Select Destination Folder")),
                  c.expected);
        EXPECT_EQ(title, QStringLiteral("Select Destination Folder"));
    }
}

// Texts of the direct children, in the tree's own order.
QStringList childTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// Reads the enabled state of the Ok button in the dialog's button box.
bool okEnabled(const TVolumeFolderDialog* dialog) {
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
}

class SelectFolderTest : public FolderPickerTest {
protected:
    // Runs SelectFolder with `step` acting on its dialog.
    QString select(const QString& start, std::function<void(TVolumeFolderDialog*)> step) {
        // step is captured by value, so the handler keeps its own copy of it.
        uitest::whenModal([step](QWidget* modal) {
            auto* dialog = qobject_cast<TVolumeFolderDialog*>(modal);
            if (dialog == nullptr) {
                ADD_FAILURE() << "not the volume folder picker";
                modal->close();
                return;
            }
            step(dialog);
            // Rejecting a dialog that is still open lets SelectFolder return even when the step
            // ended early.
            if (dialog->isVisible()) // a failed assertion left the step early
                dialog->reject();
        });
        // The first argument is passed empty; start is the folder the picker opens at.
        return SelectFolder(QString(), start);
    }

    // Two folders under Users, one file beside them, and a nested Windows folder.
    fixtures::AttachedVolume volume{R"(
        dir Users/bob
        dir Users/Alice
        file Users/notes.txt "not a folder"
        dir Windows/System32
    )"};
    // The drive root, such as "E:\" for letter E.
    QString root = QString(QChar(volume.letter())) + QStringLiteral(":\\");
};

TEST_F(SelectFolderTest, OpensAtTheStartingFolderAndListsOnlyFolders) {
    const QString chosen =
        select(root.toLower() + QStringLiteral("users/"), [&](TVolumeFolderDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Directory"));
            // The edit shows the start text as it was given, in lower case with a forward slash.
            EXPECT_EQ(dialog->folderEdit()->text(), root.toLower() + QStringLiteral("users/"));
            QTreeWidget* tree = dialog->folderTree();
            ASSERT_EQ(tree->topLevelItemCount(), 1);
            // The letter with its source, not a bare root.
            EXPECT_EQ(tree->topLevelItem(0)->text(0),
                      root.left(2) + QStringLiteral(" (") +
                          QString::fromStdString(volume.image().string()) + u')');
            QTreeWidgetItem* users = tree->currentItem();
            ASSERT_NE(users, nullptr);
            EXPECT_EQ(users->text(0), QStringLiteral("Users"));
            // notes.txt is a file, so Users lists only its two folders.
            EXPECT_EQ(childTexts(users),
                      (QStringList{QStringLiteral("Alice"), QStringLiteral("bob")}));
            EXPECT_TRUE(okEnabled(dialog));

            tree->setCurrentItem(users->child(1));
            // Choosing a tree item writes its path with the letter's own case and backslashes.
            EXPECT_EQ(dialog->folderEdit()->text(), root + QStringLiteral("Users\\bob"));
            dialog->accept();
        });
    EXPECT_EQ(chosen, root + QStringLiteral("Users\\bob"));
}

// An empty start leaves the drive collapsed with Ok disabled. A missing path or a file keeps Ok
// disabled; an existing folder enables it even with a trailing separator, which the result drops.
TEST_F(SelectFolderTest, ConfirmsOnlyAnExistingFolder) {
    const QString chosen = select(QString(), [&](TVolumeFolderDialog* dialog) {
        QTreeWidget* tree = dialog->folderTree();
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_FALSE(tree->topLevelItem(0)->isExpanded()) << "an empty start shows the drives";
        EXPECT_FALSE(okEnabled(dialog));

        dialog->folderEdit()->setText(root + QStringLiteral("Nowhere"));
        EXPECT_FALSE(okEnabled(dialog));
        dialog->folderEdit()->setText(root + QStringLiteral("Users\\notes.txt"));
        EXPECT_FALSE(okEnabled(dialog));
        dialog->folderEdit()->setText(root + QStringLiteral("Windows\\System32\\"));
        EXPECT_TRUE(okEnabled(dialog));
        dialog->accept();
    });
    EXPECT_EQ(chosen, root + QStringLiteral("Windows\\System32"));

    // Starting at Windows selects that item; rejecting gives an empty string.
    const QString cancelled =
        select(root + QStringLiteral("Windows"), [](TVolumeFolderDialog* dialog) {
            EXPECT_EQ(dialog->folderTree()->currentItem()->text(0), QStringLiteral("Windows"));
            dialog->reject();
        });
    EXPECT_EQ(cancelled, QString());
}

TEST(VolumeFolderDialog, CanonicalFolder) {
    // A bare drive gains its separator, spaces are trimmed, slashes become backslashes, and
    // trailing separators are dropped except the root's; letter case is kept and an empty text
    // stays empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("d:"), QStringLiteral("d:\\")},
        {QStringLiteral("D:\\"), QStringLiteral("D:\\")},
        {QStringLiteral(" D:/Users/a/ "), QStringLiteral("D:\\Users\\a")},
        {QStringLiteral("D:\\Users\\\\"), QStringLiteral("D:\\Users")},
        {QString(), QString()},
    };
    for (const auto& [text, canonical] : cases)
        EXPECT_EQ(TVolumeFolderDialog::canonicalFolder(text), canonical) << text.toStdString();
}

} // namespace
} // namespace tarnwick
