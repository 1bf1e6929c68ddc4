#pragma once

// Failure messages that show Qt text as text: without these, GoogleTest prints a QString as the
// bytes of its UTF-16 code units. Every test program gets this header ahead of its own sources
// (the velmio_test_printers target forces it in); in a program without Qt it declares nothing.

#if __has_include(<QString>)
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
#endif
