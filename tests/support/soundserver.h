#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <sys/types.h>

// A PulseAudio server of a test's own, with the null sink "velmora_null" as the test run's
// server has, reached through PULSE_SERVER for as long as the object lives. The test may
// kill, stop and resume it, and start it again on the same socket, while the run's shared
// server goes on serving the other tests.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server unless it runs, and waits until it takes clients.
    bool start();
    // These only send the signal, so another thread may call them while the test speaks.
    void kill();
    void stall() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }

private:
    void signal(int number);

    QTemporaryDir m_dir;
    QProcess m_server;
    std::atomic<pid_t> m_pid = 0;
    std::atomic<bool> m_killed = false;
    QByteArray m_previousServer;
};
