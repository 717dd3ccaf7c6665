// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the program's logo as a PNG for the desktop entry:
//   tarnwick-icon <file.png> [size]
#include <cstdio>
#include <cstdlib>

#include <QString>

#include "tarnwick/ui/artwork.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <file.png> [size]\n", argv[0]);
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 256;
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "size must be 16 to 1024\n");
        return 2;
    }
    if (!tarnwick::programLogo(size).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
