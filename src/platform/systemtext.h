#pragma once

#include <QString>

// System texts reach the user without their trailing blanks, control characters and
// full stops (every code unit up to U+0020, and "."), since messages add their own.
QString trimSystemText(QString text);

// The system's text for an errno value, trimmed.
QString errnoText(int error);
