// SPDX-License-Identifier: GPL-3.0-or-later
// The program of the sample executables; only their headers and resources matter.
int main() {
    return 0;
}
