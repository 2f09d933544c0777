#include "speechdispatcher.h"

#include "aftertest.h"
#include "platform/espeakvoice.h"
#include "platform/speechdvoice.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString moduleFolder = u"/usr/lib/speech-dispatcher-modules"_s;

} // namespace

SpeechDispatcher::SpeechDispatcher(const QString& config, const QStringList& modules)
    : m_dir(testFolder() + u"/speechd-XXXXXX"_s)
{
    const QString folder = m_dir.filePath(u"config/speech-dispatcher"_s);
    QDir().mkpath(folder + u"/modules"_s);
    QFile conf(folder + u"/speechd.conf"_s);
    conf.open(QIODevice::WriteOnly);
    for (const QString& module : modules) {
        conf.write(u"AddModule \"%1\" \"sd_%1\" \"%1.conf\"\n"_s.arg(module).toUtf8());
        QFile(folder + u"/modules/%1.conf"_s.arg(module)).open(QIODevice::WriteOnly);
    }
    conf.write("AudioOutputMethod \"pulse\"\n" + config.toUtf8() + '\n');
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toLocal8Bit());
    qputenv("SPEECHD_ADDRESS", "unix_socket:" + m_dir.filePath(u"speechd.sock"_s).toLocal8Bit());
}

SpeechDispatcher::~SpeechDispatcher()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGCONT);
    if (m_stoppedModule > 0)
        ::kill(m_stoppedModule, SIGCONT);
    m_server.terminate();
    m_server.waitForFinished();
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("SPEECHD_ADDRESS");
}

bool SpeechDispatcher::available(const QStringList& modules)
{
    if (QStandardPaths::findExecutable(u"speech-dispatcher"_s).isEmpty())
        return false;
    for (const QString& module : modules) {
        if (!QFile::exists(moduleFolder + u"/sd_"_s + module))
            return false;
    }
    return true;
}

bool SpeechDispatcher::start()
{
    const QString socket = m_dir.filePath(u"speechd.sock"_s);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_dir.filePath(u"server.log"_s));
    endWithTest(m_server);
    // The tests' PipeWire runs fixed cycles of 186 ms, as no desktop does, and PipeWire
    // 1.4's PulseAudio service holds back the end of a stream that is shorter than a
    // cycle until more comes: up to 186 ms of each line would never be heard. The
    // server's streams ask for the short cycles that a desktop's PipeWire runs while they
    // play; PulseAudio takes these as mere properties.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PULSE_PROP"_s, u"node.force-quantum=256 node.lock-quantum=true"_s);
    m_server.setProcessEnvironment(environment);
    m_server.start(u"speech-dispatcher"_s,
                   {u"--run-single"_s, u"--timeout"_s, u"0"_s, u"--communication-method"_s,
                    u"unix_socket"_s, u"--socket-path"_s, socket, u"--config-dir"_s,
                    m_dir.filePath(u"config/speech-dispatcher"_s), u"--module-dir"_s, moduleFolder,
                    u"--log-dir"_s, m_dir.path(), u"--pid-file"_s, m_dir.filePath(u"pid"_s)});
    if (!m_server.waitForStarted())
        return false;
    m_pid = m_server.processId();
    // The socket comes once the server has read its configuration: under a loaded
    // machine's two test suites at once that has taken more than ten seconds.
    for (int i = 0; i < 600 && m_server.state() == QProcess::Running; ++i) {
        if (QFile::exists(socket))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void SpeechDispatcher::kill()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGKILL);
}

void SpeechDispatcher::stop()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGSTOP);
}

void SpeechDispatcher::killModule(const QString& module)
{
    if (const pid_t pid = modulePid(module))
        ::kill(pid, SIGKILL);
}

void SpeechDispatcher::stopModule(const QString& module)
{
    m_stoppedModule = modulePid(module);
    if (m_stoppedModule > 0)
        ::kill(m_stoppedModule, SIGSTOP);
}

pid_t SpeechDispatcher::modulePid(const QString& module) const
{
    return childProcess(pid_t(m_pid), "sd_" + module.toUtf8());
}

ChosenVoices::ChosenVoices()
    : engine(registerEspeakVoice())
    , chosen(registerChosenVoice(engine->clsid()))
{
}

ChosenVoices::~ChosenVoices() = default;
