#pragma once

#include "automation.h"

// Registers the voice class that speaks through the espeak-ng engine under the ProgID
// "SAPI.SpVoice", for as long as the returned registration lives.
std::unique_ptr<ClassRegistration> registerEspeakVoice();
