#pragma once

#include <QProcess>
#include <QString>

// What the test support starts goes when the test process ends, however it ends: a test
// that crashes, aborts under a sanitizer or is killed at its timeout leaves no server,
// recorder or file behind.

// Has `process`, when it starts, killed as soon as the thread that starts it ends (so start
// it from the test's main thread). Call before start().
void endWithTest(QProcess& process);

// A folder of this process's own in the temporary folder, for the files of the servers
// and recorders; made on first use and removed when the process ends.
QString testFolder();
