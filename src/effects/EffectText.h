#pragma once

#include "lib/strings/Str.h"

// What the effect text readers share: where a warning points, words as a warning quotes them, and
// numbers that must be finite.

class kaParser;

// Nested effect declarations are parsed as they are named; a chain deeper than this is cut.
const int MAX_EFFECT_PARSE_DEPTH = 64;

// A word as warnings quote it: long words are cut, so that the file and line after them survive
// the console's line length.
kaStr VUZ_QuotedWord(const char *word);

// Reads count numbers (a pair separated by ","). A value that is not finite would make durations
// and bounds infinite, and the render world would then never cull or free the effect: it is
// warned about, with the keyword, file and line, and false leaves the caller's value as it was.
bool VUZ_ParseFiniteNumbers(kaParser *parser, const char *keyword, int count, float *values);

// A bounding radius rounded up to a whole number; from 2^23 on every float is whole already.
float VUZ_RoundUpBound(float bound);
