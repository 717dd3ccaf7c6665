// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A results list and the host the stream commands work through, without the
// main window: statuses, the selected row and column refits are recorded.

#include <QFile>
#include <QStringList>
#include <QWidget>
#include <string>

#include "tarnwick/ui/results_model.h"
#include "tarnwick/ui/stream_commands.h"
#include "widget_test_support.h"

namespace tarnwick::uitest {

struct HostUnderTest {
    HostUnderTest() {
        application();
        host.window = &window;
        host.model = &model;
        host.setStatus = [this](const QString& text) { statuses << text; };
        host.selectedRow = [this] { return selected; };
        host.fixWidth = [this] { ++refits; };
    }

    void add(const std::u16string& file, const std::u16string& stream, std::int64_t size,
             bool checked = false) {
        model.append({file, stream, size, checked});
    }
    QString status() const { return statuses.isEmpty() ? QString() : statuses.back(); }

    QWidget window;
    ResultsModel model;
    QStringList statuses;
    int selected = -1;
    int refits = 0;
    CommandHost host;
};

// A volume path on drive letter: "C:" + rest ("\\a.txt").
inline std::u16string onDrive(char16_t letter, std::u16string_view rest) {
    return std::u16string(1, letter) + u":" + std::u16string(rest);
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace tarnwick::uitest
