// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
    // The finder runs its walk in a worker that reports to this thread's
    // event loop, so the scan verb needs an application object.
    QCoreApplication app(argc, argv);
    std::ios::sync_with_stdio(false);
    return tarnwick::cli::run(argc, argv, std::cout, std::cerr);
}
