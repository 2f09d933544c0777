#include "soundserver.h"

#include <QDir>
#include <QThread>
#include <csignal>

SoundServer::SoundServer()
    : m_previousServer(qgetenv("PULSE_SERVER"))
{
    QDir(m_dir.path()).mkpath(u"home"_qs);
    QDir(m_dir.path()).mkpath(u"run"_qs);
    QFile::setPermissions(m_dir.filePath(u"run"_qs),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PULSE_SERVER", "unix:" + m_dir.filePath(u"native"_qs).toLocal8Bit());
}

SoundServer::~SoundServer()
{
    resume();
    m_server.terminate();
    m_server.waitForFinished();
    if (m_previousServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_previousServer);
}

bool SoundServer::start()
{
    resume();
    if (m_killed.exchange(false))
        m_server.waitForFinished();
    if (m_server.state() == QProcess::Running)
        return true;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_qs, m_dir.filePath(u"home"_qs));
    environment.insert(u"XDG_RUNTIME_DIR"_qs, m_dir.filePath(u"run"_qs));
    m_server.setProcessEnvironment(environment);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.setStandardErrorFile(m_dir.filePath(u"log"_qs), QIODevice::Append);
    m_server.start(u"pulseaudio"_qs,
                   {u"-n"_qs, u"--daemonize=no"_qs, u"--exit-idle-time=-1"_qs,
                    u"--use-pid-file=no"_qs,
                    u"--load=module-native-protocol-unix auth-anonymous=1 socket=%1"_qs.arg(
                        m_dir.filePath(u"native"_qs)),
                    u"--load=module-null-sink sink_name=velmora_null norewinds=1"_qs});
    if (!m_server.waitForStarted())
        return false;
    m_pid = pid_t(m_server.processId());
    for (int i = 0; i < 100 && m_server.state() == QProcess::Running; ++i) {
        QProcess pactl;
        pactl.setStandardOutputFile(QProcess::nullDevice());
        pactl.setStandardErrorFile(QProcess::nullDevice());
        pactl.start(u"pactl"_qs, {u"info"_qs});
        if (pactl.waitForFinished() && pactl.exitCode() == 0)
            return true;
        QThread::msleep(100);
    }
    return false;
}

void SoundServer::kill()
{
    m_killed = true;
    signal(SIGKILL);
}

void SoundServer::signal(int number)
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}
