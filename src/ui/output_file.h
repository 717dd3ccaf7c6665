#pragma once
// One output file that the user places (a saved stream) inside a chosen
// folder, written so that nothing ever goes through a link: the bytes go to a
// new temporary file in the folder, created exclusively and never through a
// link, and it takes the output name only when everything was written and no
// link or folder holds that name. On any failure, and when dropped before
// commit, the name keeps what it held and the temporary file is gone.

#include <QString>
#include <cstddef>
#include <memory>

namespace tarnwick {

class OutputFile {
public:
    // name: one plain file name (no separators) inside folder.
    OutputFile(const QString& folder, const QString& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file. False with errorString() when it cannot.
    bool open();
    bool isOpen() const;
    bool write(const void* data, std::size_t size);
    // Gives the written file its name, replacing a plain file of that name.
    bool commit();
    // Why the last step failed, in words for the status bar.
    QString errorString() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnwick
