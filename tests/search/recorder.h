// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hooks every event of a finder and writes one line per event, so a test can
// compare a whole run with the sequence it expects.

#include <QCoreApplication>
#include <QThread>
#include <string>
#include <vector>

#include "tarnwick/platform/text.h"
#include "tarnwick/search/find_file.h"
#include "tarnwick/search/search_thread.h"

namespace tarnwick::testing {

// Build it after the finder and before setting onAdd, onChDir or onEnter. Each handler captures
// this, and OnProgress also captures the finder by reference, so both must outlive the run. A
// second Recorder on the same finder replaces these handlers, and a test that assigns a finder
// event after construction replaces the Recorder's line for it.
struct Recorder {
    std::vector<std::string> log;
    // Set by line() when an event runs off the application object's thread, and by the end handler
    // when it runs on it.
    bool wrongThread = false; // an event ran in a thread it must not run in
    // Called after the add line with the folder and file name joined into one path, and with the
    // same cancel flag the finder passed in.
    std::function<void(const platform::Path&, bool&)> onAdd;   // extra behaviour
    std::function<void(const platform::Path&, bool&)> onChDir; // extra behaviour
    std::function<void(const platform::Path&, bool&)> onEnter; // extra behaviour

    // With enterFolders false, OnEnterFolder is left as it was, so walk logs carry enter lines
    // only when a test asks for them.
    explicit Recorder(TFindFile& finder, bool enterFolders = false) {
        const auto u8 = [](const platform::Path& p) { return platform::toUtf8(p); };
        finder.BeforeExecute = [this](QObject*) { line("before"); };
        finder.AfterExecute = [this](QObject*) { line("after"); };
        finder.OnNewFolderSearch = [=, this](const platform::Path& f) { line("new " + u8(f)); };
        finder.OnChDir = [=, this](const platform::Path& name, bool& cancel) {
            line("chdir " + u8(name));
            if (onChDir) {
                onChDir(name, cancel);
            }
        };
        finder.OnAddFile = [=, this](const platform::Path& path, const platform::FindData& d,
                                     bool& cancel) {
            // The " cancel" suffix shows a flag that is already set when the event arrives, before
            // onAdd can touch it, which is how walk tests see a cancel left over from an earlier
            // event.
            line("add " + u8(path) + u8(d.fileName()) + (cancel ? " cancel" : ""));
            if (onAdd) {
                onAdd(path + d.fileName(), cancel);
            }
        };
        finder.OnScanFile = [=, this](const platform::Path& name, bool&) {
            line("scan " + u8(name));
        };
        finder.OnProgress = [&finder, this](QObject* sender) {
            if (sender != finder.SearchThread()) {
                line("progress from the wrong sender");
            }
            line("progress " + std::to_string(finder.Progress) + "/" +
                 std::to_string(finder.ProgressMax));
        };
        // This event is expected in the worker thread, so it pushes directly and flags the
        // opposite case from line().
        finder.OnExecuteInEndOfThread = [this](QObject*) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                wrongThread = true;
            }
            log.push_back("end");
        };
        if (enterFolders) {
            finder.OnEnterFolder = [=, this](const platform::Path& name, bool& cancel) {
                line("enter " + u8(name));
                if (onEnter) {
                    onEnter(name, cancel);
                }
            };
        }
    }

    // Lines of one kind ("add", "chdir", ...), without the kind.
    std::vector<std::string> only(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& l : log) {
            // rfind from position 0 matches only a prefix, and the trailing space keeps
            // only("add") from matching "after"; "add C:\\a.txt" yields "C:\\a.txt".
            if (l.rfind(kind + " ", 0) == 0) {
                out.push_back(l.substr(kind.size() + 1));
            }
        }
        return out;
    }

private:
    void line(std::string text) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            wrongThread = true;
        }
        log.push_back(std::move(text));
    }
};

} // namespace tarnwick::testing
