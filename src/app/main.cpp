// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/startup.h"

int main(int argc, char** argv) {
    // Hands argc and argv over untouched; runTarnwick's return becomes the process exit status.
    return tarnwick::runTarnwick(argc, argv);
}
