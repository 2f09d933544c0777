#include "soundserver.h"

#include "aftertest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The output of pactl with `arguments`; none when it fails.
std::optional<QByteArray> pactl(const QStringList& arguments)
{
    QProcess pactl;
    pactl.setStandardErrorFile(QProcess::nullDevice());
    pactl.start(u"pactl"_s, arguments);
    if (!pactl.waitForFinished() || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0)
        return std::nullopt;
    return pactl.readAllStandardOutput();
}

bool onPipeWire()
{
    return pactl({u"info"_s}).value_or(QByteArray()).contains("on PipeWire");
}

// Whether the test run's server, the one PULSE_SERVER names, is PipeWire's. Without one,
// no server of the machine's own is asked.
bool runOnPipeWire()
{
    return qEnvironmentVariableIsSet("PULSE_SERVER") && onPipeWire();
}

// Polls `ready` for up to 10 seconds while `server` runs.
bool waitUntil(const QProcess& server, const std::function<bool()>& ready)
{
    for (int i = 0; i < 100 && server.state() == QProcess::Running; ++i) {
        if (ready())
            return true;
        QThread::msleep(100);
    }
    return false;
}

// The arguments of the null sink that the test run's server has (tests/null-sink).
QStringList nullSink()
{
    return QString::fromUtf8(VELMORA_NULL_SINK).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

SoundServer::SoundServer()
    : m_pipeWire(runOnPipeWire())
    , m_dir(testFolder() + u"/server"_s)
    , m_previousServer(qgetenv("PULSE_SERVER"))
{
    QDir(m_dir.path()).mkpath(u"home"_s);
    QDir(m_dir.path()).mkpath(u"run"_s);
    QFile::setPermissions(m_dir.filePath(u"run"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = m_dir.filePath(m_pipeWire ? u"run/pulse/native"_s : u"native"_s);
    qputenv("PULSE_SERVER", "unix:" + socket.toLocal8Bit());
}

SoundServer::~SoundServer()
{
    resume();
    // The PulseAudio service first, then what it stands on.
    for (QProcess* process : {&m_server, &m_wireplumber, &m_pipewire, &m_bus}) {
        process->terminate();
        process->waitForFinished();
    }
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
    if (!(m_pipeWire ? startPipeWire() && startPulseService() : startPulseAudio()))
        return false;
    m_pid = pid_t(m_server.processId());
    return true;
}

bool SoundServer::startPulseAudio()
{
    return run(m_server, u"pulseaudio"_s,
               {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                u"--load=module-native-protocol-unix auth-anonymous=1 socket=%1"_s.arg(
                    m_dir.filePath(u"native"_s)),
                u"--load=module-null-sink norewinds=1 "_s + nullSink().join(u' ')},
               u"log"_s) &&
           waitUntil(m_server, [] { return pactl({u"info"_s}).has_value(); });
}

// The session bus, PipeWire and WirePlumber, once, as tests/services.sh starts them.
bool SoundServer::startPipeWire()
{
    if (m_wireplumber.state() == QProcess::Running)
        return true;
    const QString bus = m_dir.filePath(u"bus"_s);
    const QString pipewire = m_dir.filePath(u"run/pipewire-0"_s);
    return run(m_bus, u"dbus-daemon"_s,
               {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--address=unix:path="_s + bus},
               u"bus.log"_s) &&
           waitUntil(m_bus, [&] { return QFileInfo::exists(bus); }) &&
           run(m_pipewire, u"pipewire"_s, {}, u"pipewire.log"_s) &&
           waitUntil(m_pipewire, [&] { return QFileInfo::exists(pipewire); }) &&
           run(m_wireplumber, u"wireplumber"_s, {}, u"wireplumber.log"_s);
}

// PipeWire's PulseAudio service and its null sink, made the default: the sink is the
// service's own and goes with it.
bool SoundServer::startPulseService()
{
    return run(m_server, u"pipewire-pulse"_s, {}, u"pipewire-pulse.log"_s) &&
           waitUntil(m_server, onPipeWire) &&
           // Answering, the service may still refuse the sink for a moment.
           waitUntil(m_server,
                     [] {
                         return pactl(QStringList{u"load-module"_s, u"module-null-sink"_s} +
                                      nullSink())
                             .has_value();
                     }) &&
           // The sink loaded, the service may refuse it as the default for a moment too.
           waitUntil(m_server,
                     [] {
                         return pactl({u"set-default-sink"_s, u"velmora_null"_s}).has_value();
                     }) &&
           // WirePlumber makes the choice the default.
           waitUntil(m_wireplumber, [] {
               return pactl({u"get-default-sink"_s}).value_or(QByteArray()).trimmed() ==
                      "velmora_null";
           });
}

// Starts a server with the test's own HOME and runtime folder and, for PipeWire, its
// configuration and session bus, and none of the machine's displays.
bool SoundServer::run(QProcess& process, const QString& program, const QStringList& arguments,
                      const QString& log)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_dir.filePath(u"home"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.filePath(u"run"_s));
    if (m_pipeWire) {
        for (const QString& name :
             {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"XDG_DATA_HOME"_s, u"XDG_STATE_HOME"_s,
              u"PIPEWIRE_RUNTIME_DIR"_s, u"PIPEWIRE_REMOTE"_s, u"PULSE_RUNTIME_PATH"_s})
            environment.remove(name);
        environment.insert(u"XDG_CONFIG_HOME"_s, QFile::decodeName(VELMORA_PIPEWIRE_CONFIG));
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s,
                           u"unix:path="_s + m_dir.filePath(u"bus"_s));
    }
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(m_dir.filePath(log), QIODevice::Append);
    endWithTest(process);
    process.start(program, arguments);
    return process.waitForStarted();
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
