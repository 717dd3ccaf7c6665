// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume_folder_dialog.h"

#include "tarnwick/ui/drive_description.h"

#include <algorithm>
#include <vector>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

namespace {

// Custom item data roles on column 0. PathRole holds each item's full volume path, which the label
// need not show, since drive rows are labelled by DriveDescription instead of their root.
constexpr int PathRole = Qt::UserRole;
// Set once an item's subfolders have been listed, so that collapsing and reopening a folder does
// not list it a second time.
constexpr int FilledRole = Qt::UserRole + 1;

// Passes text between Qt and the platform layer as UTF-16, so names go both ways unchanged.
platform::Path toPath(const QString& text) {
    return text.toStdU16String();
}
QString fromPath(const platform::Path& path) {
    return QString::fromStdU16String(path);
}

// Adds a backslash only when the parent lacks one. A root "D:\" plus "Docs" gives "D:\Docs", not
// "D:\\Docs", and "D:\Docs" plus "a" gives "D:\Docs\a".
QString joinFolder(const QString& parent, const QString& name) {
    return parent.endsWith(QLatin1Char('\\')) ? parent + name : parent + QLatin1Char('\\') + name;
}

// Calls the platform twice: first with a zero size to learn the length it needs, then with a
// buffer one unit larger. The answer is a run of NUL-ended roots, which the split on NUL turns
// into a list such as "C:\", "D:\".
QStringList driveRoots() {
    platform::Platform& p = platform::currentPlatform();
    const platform::DWORD needed = p.getLogicalDriveStrings(0, nullptr);
    if (needed == 0)
        return {};
    std::u16string buffer(needed + 1, u'\0');
    const platform::DWORD length =
        p.getLogicalDriveStrings(platform::DWORD(buffer.size()), buffer.data());
    // Zero means the call failed, and a length not below the buffer size means the list did not
    // fit. Either way no roots are returned and the tree stays empty.
    if (length == 0 || length >= buffer.size())
        return {};
    // Cuts the unused tail; the split then drops the empty piece left after the last NUL.
    buffer.resize(length);
    QStringList roots;
    for (const QString& root : fromPath(buffer).split(QChar(0), Qt::SkipEmptyParts))
        roots << root;
    return roots;
}

// Lists "folder\*.*" with the platform's find-first/find-next calls and keeps directories other
// than "." and "..". The names are sorted without regard to case, so "apps" comes before "Bin". A
// folder that cannot be opened gives an empty list.
QStringList subfolders(const QString& folder) {
    platform::Platform& p = platform::currentPlatform();
    platform::FindData data;
    platform::FindHandle handle =
        p.findFirstFile(toPath(joinFolder(folder, QStringLiteral("*.*"))), data);
    if (handle == platform::InvalidFindHandle)
        return {};
    QStringList names;
    do {
        const QString name = fromPath(data.fileName());
        if (data.isDirectory() && name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    } while (p.findNextFile(handle, data));
    // The handle is closed after the last findNextFile, on the only path that opened one.
    p.findClose(handle);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

// New items always show an expand arrow, because their subfolders are not known yet; fillChildren
// takes the arrow away once a listing turns up empty. The item belongs to whatever tree or parent
// it is added to.
QTreeWidgetItem* newFolderItem(const QString& text, const QString& path) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, PathRole, path);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

} // namespace

// Builds the optional instruction label, the tree, the edit box and the buttons from top to
// bottom. Signals are wired before the tree is filled, so setting startFolder already runs
// updateOkButton through textChanged.
TVolumeFolderDialog::TVolumeFolderDialog(QWidget* parent, const QString& instruction,
                                         const QString& startFolder)
    : QDialog(parent), tree_(new QTreeWidget(this)), edit_(new QLineEdit(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setWindowTitle(QStringLiteral("Select Directory"));
    auto* layout = new QVBoxLayout(this);
    if (!instruction.isEmpty()) {
        auto* label = new QLabel(instruction, this);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    layout->addWidget(tree_);
    layout->addWidget(edit_);
    layout->addWidget(buttons_);
    resize(380, 440);

    // Subfolders are listed lazily, the first time a node is expanded.
    connect(tree_, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { fillChildren(item); });
    // Picking an item writes its path into the edit box, whose textChanged then re-checks OK, so
    // typed and picked folders go through the same check.
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TVolumeFolderDialog::itemSelected);
    connect(edit_, &QLineEdit::textChanged, this, &TVolumeFolderDialog::updateOkButton);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Order matters: reveal searches the drive rows, so they must be added first. reveal also
    // blocks the tree's signals, so the startFolder text set just before survives the selection.
    addDrives();
    edit_->setText(startFolder);
    reveal(startFolder);
    // Called directly as well because textChanged does not fire when startFolder is empty and the
    // box was already empty, which would leave OK in its default state.
    updateOkButton();
}

// Trims spaces, turns '/' into '\', and strips trailing backslashes, but never below three
// characters; a bare "x:" gets its root backslash. Traced: " d:/a/ " becomes "d:\a\" and then
// "d:\a"; "d:\\" stops at "d:\"; "d:" becomes "d:\". Empty text stays empty.
QString TVolumeFolderDialog::canonicalFolder(const QString& text) {
    QString folder = text.trimmed();
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (folder.size() > 3 && folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    if (folder.size() == 2 && folder[1] == QLatin1Char(':'))
        folder += QLatin1Char('\\');
    return folder;
}

// Reads the edit box rather than the tree, so a typed path and a picked one are treated alike.
QString TVolumeFolderDialog::selectedFolder() const {
    return canonicalFolder(edit_->text());
}

// Each root becomes a top-level row labelled by DriveDescription of its first character, the drive
// letter, while PathRole keeps the root itself, such as "D:\". A root shorter than two characters
// is shown as it is.
void TVolumeFolderDialog::addDrives() {
    // A bare "D:\" says nothing about which source it is.
    for (const QString& root : driveRoots())
        tree_->addTopLevelItem(
            newFolderItem(root.size() >= 2 ? DriveDescription(root[0].unicode()) : root, root));
}

// FilledRole is set before listing, so a folder that turns out empty or unreadable is not read
// again. A listing with no subfolders hides the expand arrow.
void TVolumeFolderDialog::fillChildren(QTreeWidgetItem* item) {
    if (item->data(0, FilledRole).toBool())
        return;
    item->setData(0, FilledRole, true);
    const QString folder = item->data(0, PathRole).toString();
    for (const QString& name : subfolders(folder))
        item->addChild(newFolderItem(name, joinFolder(folder, name)));
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Opens the tree down to the deepest existing part of the folder and selects it.
void TVolumeFolderDialog::reveal(const QString& folder) {
    // The walk starts from the first three characters. "D:\Users\Ann" gives the root "D:\" and
    // then the parts "Users" and "Ann". Text shorter than three characters names no root, and
    // nothing is revealed.
    const QString canonical = canonicalFolder(folder);
    if (canonical.size() < 3)
        return;
    const QString root = canonical.left(3);
    QTreeWidgetItem* item = nullptr;
    // Roots are compared without regard to case, so a start folder "d:\" finds the row whose path
    // is "D:\".
    for (int i = 0; i < tree_->topLevelItemCount() && item == nullptr; ++i) {
        QTreeWidgetItem* candidate = tree_->topLevelItem(i);
        if (candidate->data(0, PathRole).toString().compare(root, Qt::CaseInsensitive) == 0)
            item = candidate;
    }
    if (item == nullptr)
        return;
    // Each step lists the current item and moves to the child whose label matches the next part,
    // ignoring case; child labels are plain folder names, so this works below the drive rows. The
    // first part with no matching subfolder ends the walk, leaving item at the deepest folder that
    // exists.
    for (const QString& part : canonical.mid(3).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        fillChildren(item);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
            if (item->child(i)->text(0).compare(part, Qt::CaseInsensitive) == 0)
                next = item->child(i);
        }
        if (next == nullptr)
            break;
        item->setExpanded(true);
        item = next;
    }
    // The deepest match is listed and opened as well, so its own subfolders show straight away.
    fillChildren(item);
    item->setExpanded(true);
    // Selecting writes the item's path into the edit box; keep the caller's text.
    const QSignalBlocker blocker(tree_);
    tree_->setCurrentItem(item);
    // Scrolls so the selected folder is visible even when the tree is taller than the dialog.
    tree_->scrollToItem(item);
}

// Copies the first selected item's path into the edit box; an empty selection leaves the box's
// text alone.
void TVolumeFolderDialog::itemSelected() {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (!selected.isEmpty())
        edit_->setText(selected.first()->data(0, PathRole).toString());
}

// OK is enabled only while the canonical text names an existing directory, so "d:" is checked as
// "d:\". Empty text disables OK without asking the platform.
void TVolumeFolderDialog::updateOkButton() {
    const QString folder = selectedFolder();
    const bool exists =
        !folder.isEmpty() && platform::currentPlatform().directoryExists(toPath(folder));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(exists);
}

} // namespace tarnwick
