#pragma once

#include "automation.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// The speech-dispatcher module the user chose in `config` (the text of a speechd.conf) for
// `language`: its LanguageDefaultModule for that language, else its DefaultModule. Empty
// when it names none, or names the embedded engine's own (espeak-ng, espeak), since that
// voice is already the one the program speaks with.
QString chosenSpeechModule(const QByteArray& config, const QString& language);

// The speechd.conf that speech-dispatcher reads: the user's own when there is one
// ($XDG_CONFIG_HOME, else ~/.config), else the system's.
QString speechDispatcherConfigPath();

// The child of process `parent` that runs the program `name`, or 0 when there is none.
pid_t childProcess(pid_t parent, const QByteArray& name);

// Reads the user's choice and, when a module other than the embedded engine's was chosen,
// connects to speech-dispatcher on a thread of its own (the connection may start the
// server, which takes seconds), so that the greeting finds it ready. Called early in
// main(), as the engine's own start is.
void startSpeechDispatcherAhead();

// Registers under "SAPI.SpVoice", for as long as the returned registration lives, the voice
// that speaks through the module the user chose in speech-dispatcher when that module is
// there, and through the embedded engine's voice, the class `embedded`, in every other
// case and whenever speech-dispatcher fails.
std::unique_ptr<ClassRegistration> registerChosenVoice(const CLSID& embedded);
