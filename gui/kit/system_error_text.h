// Short Chinese texts for the system error numbers the program meets, so
// that a Chinese message never carries an English system text.
#pragma once

#include <QString>

// The text of `errorNumber` (an errno value); an unknown number gives the
// system's own text after a general one.
QString systemErrorText(int errorNumber);
