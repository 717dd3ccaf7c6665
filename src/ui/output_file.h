// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Output files that the user places (saved streams, scan logs, reports)
// inside a chosen folder, written so that nothing ever goes through a link
// or lands elsewhere: the folder is held by a handle for the whole run and
// every file is made relative to it; the bytes go to a new temporary file,
// created exclusively and never through a link, which takes the output name
// only when everything was written and flushed to the disk. On any failure,
// and when dropped before commit, the name keeps what it held and the
// temporary file is gone.

#include <QString>
#include <cstddef>
#include <memory>

namespace tarnwick {

// The folder of one run, opened on first use and held until the last file
// of the run is done: renaming it or putting a link in its place meanwhile
// sends nothing elsewhere.
class OutputFolder {
public:
    explicit OutputFolder(const QString& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // False with errorString() when the folder cannot be opened.
    bool open();
    QString errorString() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class OutputFile {
public:
    enum class Mode {
        // A plain file that held the name when the file was opened is
        // replaced (a save overwrites its earlier output); one that
        // appeared since is left alone and the file fails.
        ReplacePlainFile,
        // Nothing at the name is ever replaced: commit fails with
        // nameTaken() and the caller picks another name.
        NewOnly,
    };

    // name: one plain file name (no separators) inside folder.
    OutputFile(const QString& folder, const QString& name, Mode mode = Mode::ReplacePlainFile);
    OutputFile(std::shared_ptr<OutputFolder> folder, const QString& name,
               Mode mode = Mode::ReplacePlainFile);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file. False with errorString() when it cannot.
    bool open();
    bool isOpen() const;
    bool write(const void* data, std::size_t size);
    // Flushes the file to the disk and gives it its name, then flushes the
    // folder: true only once both are on the disk.
    bool commit();
    // After a failed commit in NewOnly mode: something holds the name.
    bool nameTaken() const;
    // Why the last step failed, in words for the status bar.
    QString errorString() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnwick
