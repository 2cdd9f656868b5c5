// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the start-up benchmarks: a minimal C++ program, linked the
// ordinary way (the C++ library as a shared library), that prints one line.
// What a process start costs at least on this machine.

#include <iostream>

int main() {
    std::cout << "floor\n";
    return 0;
}
