#pragma once

#include "automation.h"

// Registers the voice class that speaks through the espeak-ng engine under the ProgID
// "SAPI.SpVoice", for as long as the returned registration lives.
std::unique_ptr<ClassRegistration> registerEspeakVoice();

// Sets the engine up (its data and the voice) on a thread of its own, so that the first
// voice created finds it ready; that creation waits for the thread to end. Called first
// thing in main(), before anything else runs: it takes the locale of the environment as
// the program's, and until the thread has ended this thread reads its locale from a copy
// of it, since the engine switches the process's character classes while it starts.
void startEspeakEngineAhead();
