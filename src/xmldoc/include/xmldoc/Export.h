#pragma once

// Marks what libbasicxml.so exports: the library is built with hidden visibility, so only the
// declarations carrying this macro (and, for classes, their type information, which a catch in
// another module needs) are visible to programs. On ELF the same attribute serves the library and
// its users, so the header is the same for static and shared builds.
#if defined(__GNUC__) || defined(__clang__)
#define BASICXML_EXPORT __attribute__((visibility("default")))
#else
#define BASICXML_EXPORT
#endif
