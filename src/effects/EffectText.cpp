/*
 * Shortens words for warnings, reads finite numbers and rounds bounds up for the effect text
 * readers.
 */
#include "effects/EffectText.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/text/Parser.h"

namespace {

const int MAX_QUOTED_WORD = 256;

} // namespace

kaStr VUZ_QuotedWord(const char *word) {
	kaStr quoted;
	const int length = static_cast<int>(std::strlen(word));
	if (length <= MAX_QUOTED_WORD) {
		quoted = word;
		return quoted;
	}
	quoted.Append(word, MAX_QUOTED_WORD);
	quoted += "...";
	return quoted;
}

bool VUZ_ParseFiniteNumbers(kaParser *parser, const char *keyword, int count, float *values) {
	// Holds two numbers, so count must be 1 or 2. All are checked before the first is copied, so a
	// bad second value leaves both of the caller's unchanged.
	float read[2] = {0.0f, 0.0f};
	if (count > 1) {
		parser->Parse1DMatrix(count, read, true);
	} else {
		read[0] = parser->ParseFloat();
	}
	for (int i = 0; i < count; i++) {
		if (!std::isfinite(read[i])) {
			common->Warning("^4VUZ:^1 Non-finite value for parameter '%s' (file: %s, line: %d)", keyword,
			                parser->GetCurrentFileName(), parser->GetCurrentLine());
			return false;
		}
	}
	for (int i = 0; i < count; i++) {
		values[i] = read[i];
	}
	return true;
}

float VUZ_RoundUpBound(float bound) {
	// Written negated so that NaN, like large values, comes back unchanged; 12.25 becomes 13.
	if (!(std::fabs(bound) < 8388608.0f)) {
		return bound;
	}
	return std::ceil(bound);
}
