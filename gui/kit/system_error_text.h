// Short Chinese texts for the system error numbers the program meets, so
// that a Chinese message never carries an English system text.
#pragma once

#include <QString>

#include "platform/win_device.h"

// The text of `errorNumber` (an errno value); an unknown number gives the
// system's own text after a general one.
QString systemErrorText(int errorNumber);

// Why the system refused a disk operation, by the error code the device
// layer left (GetLastError); each cause in its own words, an unknown code
// by its number.
QString deviceErrorText(DWORD error);
