#pragma once

#include <QApplication>

// The QApplication of a target that makes widgets, on the offscreen platform; it lives as long
// as the process. Call from LLVMFuzzerInitialize with the program's argv[0].
inline void StartFuzzApplication(char* program) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {program, nullptr};
    new QApplication(qtArgc, qtArgv);
}
