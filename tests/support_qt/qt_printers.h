// How the tests print Qt values in a failed check: a QString as its text in
// quotes, not as a dump of its characters' bytes, and a QSize as "WxH". Every test file that
// compares Qt texts includes this (qt_test_support.h does), so that one
// printer serves the whole program.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include <QSize>
#include <QString>

inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"';
  for (const char c : text.toStdString()) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out << '\\' << c;
    } else if (c == '\n') {
      *out << "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      *out << escaped;
    } else {
      *out << c;
    }
  }
  *out << '"';
}

inline void PrintTo(const QSize &size, std::ostream *out) { *out << size.width() << "x" << size.height(); }
