#pragma once

#include "automation.h"

// Registers the voice class that speaks through the espeak-ng engine under the ProgID
// "SAPI.SpVoice", for as long as the returned registration lives.
std::unique_ptr<ClassRegistration> registerEspeakVoice();

// Sets the engine up (its data and the voice) on a thread of its own, so that the first
// voice created finds it ready; that creation waits for the thread to end. Called first
// thing in main(), for the engine to start while the windows are built.
void startEspeakEngineAhead();
