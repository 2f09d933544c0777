#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <sys/types.h>

// A sound server of a test's own, with the null sink "velmora_null" as the test run's
// server has, reached through PULSE_SERVER for as long as the object lives. It is of the
// run's kind: PipeWire's PulseAudio service when the run's server is that, PulseAudio
// otherwise. The test may kill, stop and resume it, and start it again on the same
// socket, while the run's shared server goes on serving the other tests.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server unless it runs, and waits until it takes clients.
    bool start();
    // These only send the signal, so another thread may call them while the test speaks.
    // With PipeWire they go to its PulseAudio service, which the program talks to.
    void kill();
    void stall() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }

private:
    bool startPulseAudio();
    bool startPipeWire();
    bool startPulseService();
    bool run(QProcess& process, const QString& program, const QStringList& arguments,
             const QString& log);
    void signal(int number);

    const bool m_pipeWire;
    QTemporaryDir m_dir;
    // With PipeWire: the session bus, PipeWire and WirePlumber behind its PulseAudio
    // service; they go on running while the service is killed and started again.
    QProcess m_bus;
    QProcess m_pipewire;
    QProcess m_wireplumber;
    QProcess m_server; // pulseaudio or pipewire-pulse
    std::atomic<pid_t> m_pid = 0;
    std::atomic<bool> m_killed = false;
    QByteArray m_previousServer;
};
