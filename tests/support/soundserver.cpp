#include "soundserver.h"

#include <QDir>
#include <QThread>
#include <csignal>

using namespace Qt::StringLiterals;

SoundServer::SoundServer()
    : m_previousServer(qgetenv("PULSE_SERVER"))
{
    QDir(m_dir.path()).mkpath(u"home"_s);
    QDir(m_dir.path()).mkpath(u"run"_s);
    QFile::setPermissions(m_dir.filePath(u"run"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PULSE_SERVER", "unix:" + m_dir.filePath(u"native"_s).toLocal8Bit());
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
    environment.insert(u"HOME"_s, m_dir.filePath(u"home"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.filePath(u"run"_s));
    m_server.setProcessEnvironment(environment);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.setStandardErrorFile(m_dir.filePath(u"log"_s), QIODevice::Append);
    m_server.start(u"pulseaudio"_s,
                   {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s,
                    u"--use-pid-file=no"_s,
                    u"--load=module-native-protocol-unix auth-anonymous=1 socket=%1"_s.arg(
                        m_dir.filePath(u"native"_s)),
                    u"--load=module-null-sink sink_name=velmora_null norewinds=1"_s});
    if (!m_server.waitForStarted())
        return false;
    m_pid = pid_t(m_server.processId());
    for (int i = 0; i < 100 && m_server.state() == QProcess::Running; ++i) {
        QProcess pactl;
        pactl.setStandardOutputFile(QProcess::nullDevice());
        pactl.setStandardErrorFile(QProcess::nullDevice());
        pactl.start(u"pactl"_s, {u"info"_s});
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
