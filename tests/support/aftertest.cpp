#include "aftertest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern char** environ;

void endWithTest(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test ended before the mark was set.
        if (::getppid() != parent)
            ::_exit(1);
    });
}

namespace {

// A shell in a session of its own waits for the end of a pipe whose writing end only this
// process holds, which the system closes however the process ends, and then removes the
// folder.
void removeWhenThisProcessEnds(const QString& folder)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        qFatal("No pipe for the test folder's removal");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    QByteArray path = QFile::encodeName(folder);
    char sh[] = "sh", dashC[] = "-c", script[] = "read -r _; rm -rf -- \"$1\"";
    char* arguments[] = {sh, dashC, script, sh, path.data(), nullptr};
    pid_t pid;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (failed)
        qFatal("The test folder's removal could not be started");
}

} // namespace

QString testFolder()
{
    static const QString folder = [] {
        QTemporaryDir made(QDir::tempPath() + u"/velmora-test"_s);
        made.setAutoRemove(false);
        if (!made.isValid())
            qFatal("No test folder in the temporary folder");
        removeWhenThisProcessEnds(made.path());
        return made.path();
    }();
    return folder;
}
