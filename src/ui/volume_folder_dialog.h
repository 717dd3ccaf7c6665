// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder picker over the attached volumes: the drives from the platform's
// drive strings, each folder's subfolders listed when it is first opened.
// Paths are volume paths ("D:\Users", a root "D:\").

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnwick {

class TVolumeFolderDialog : public QDialog {
    Q_OBJECT
public:
    TVolumeFolderDialog(QWidget* parent, const QString& instruction, const QString& startFolder);

    // The folder in the edit box, in its canonical form.
    QString selectedFolder() const;

    QTreeWidget* folderTree() const { return tree_; }
    QLineEdit* folderEdit() const { return edit_; }

    // "d:/a/" -> "d:\a", "d:" -> "d:\".
    static QString canonicalFolder(const QString& text);

private:
    void addDrives();
    void fillChildren(QTreeWidgetItem* item);
    void reveal(const QString& folder);
    void itemSelected();
    void updateOkButton();

    QTreeWidget* tree_;
    QLineEdit* edit_;
    QDialogButtonBox* buttons_;
};

} // namespace tarnwick
