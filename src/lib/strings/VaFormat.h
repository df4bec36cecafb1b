#pragma once

#include <cstdarg>

#include "lib/strings/Str.h"

// Declares char text[size] and formats the calling variadic function's arguments after fmt into
// it, cut to fit: the printf-style entry points that hand one finished line on.
#define KA_VA_FORMAT(text, size, fmt)                              \
	char text[size];                                               \
	do {                                                           \
		va_list args_;                                             \
		va_start(args_, fmt);                                      \
		kaStr::vsnPrintf(text, sizeof(text), fmt, args_);          \
		va_end(args_);                                             \
	} while (0)
