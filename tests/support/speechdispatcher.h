#pragma once

#include "platform/automation.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A speech-dispatcher of the test's own, speaking to the sound server PULSE_SERVER names,
// with its own configuration folder, socket and logs. While it lives, the program finds
// that configuration as the user's own (XDG_CONFIG_HOME) and the server through
// SPEECHD_ADDRESS, so it must be made before the program first speaks.
class SpeechDispatcher {
public:
    // `config` is the text of speechd.conf, `modules` the output modules the server has.
    SpeechDispatcher(const QString& config, const QStringList& modules);
    ~SpeechDispatcher();
    SpeechDispatcher(const SpeechDispatcher&) = delete;
    SpeechDispatcher& operator=(const SpeechDispatcher&) = delete;

    // Whether speech-dispatcher and the modules are installed.
    static bool available(const QStringList& modules);
    // Starts the server and waits until it takes clients.
    bool start();
    // Kills the server, or the process of its output module `module`. Only signals, so
    // another thread may call them while the test speaks, as it may the two below.
    void kill();
    void killModule(const QString& module);
    // Stops the server (SIGSTOP): it keeps its socket and answers nothing. It goes on when
    // this object ends, so that it can be ended.
    void stop();
    // Stops the process of output module `module` in the same way: it makes nothing more.
    void stopModule(const QString& module);

private:
    pid_t modulePid(const QString& module) const;

    QTemporaryDir m_dir;
    QProcess m_server;
    qint64 m_pid = 0;
    pid_t m_stoppedModule = 0;
};

// The program's voices as main() registers them: the one chosen in speech-dispatcher in
// front of the embedded engine's.
struct ChosenVoices {
    ChosenVoices();
    ~ChosenVoices();
    ChosenVoices(const ChosenVoices&) = delete;
    ChosenVoices& operator=(const ChosenVoices&) = delete;

    std::unique_ptr<ClassRegistration> engine;
    std::unique_ptr<ClassRegistration> chosen;
};
