/*
 * Cuts one ARB program out of a larger text with two forward searches, then copies it to the start
 * of the caller's buffer and terminates it there.
 */
#include "renderer/classic/programs/ARBProgramRewrite.h"

#include <cstring>

namespace vlqarbtext {

int CutProgram( const char *source, const char *header, char *output, size_t outputCapacity, size_t *programLength ) {
	if ( programLength != nullptr ) {
		*programLength = 0;
	}
	if ( output == nullptr || outputCapacity == 0 ) {
		return CUT_BUFFER_TOO_SMALL;
	}
	int result = CUT_OK;
	const char *start = nullptr;
	const char *end = nullptr;
	if ( source == nullptr || header == nullptr || header[0] == '\0' ) {
		result = CUT_BAD_ARGUMENT;
	} else if ( ( start = strstr( source, header ) ) == nullptr ) {
		result = CUT_NO_HEADER;
	} else if ( ( end = strstr( start + strlen( header ), "END" ) ) == nullptr ) {
		result = CUT_NO_END;
	} else {
		end += 3;
		// The comparison keeps a byte for the NUL: a 20-character program needs a capacity of 21.
		if ( static_cast<size_t>( end - start ) >= outputCapacity ) {
			result = CUT_BUFFER_TOO_SMALL;
		}
	}
	if ( result != CUT_OK ) {
		output[0] = '\0';	// only now: the output may be the source
		return result;
	}
	const size_t length = static_cast<size_t>( end - start );
	// memmove, because the two ranges overlap when a text is cut in place.
	memmove( output, start, length );
	output[length] = '\0';
	if ( programLength != nullptr ) {
		*programLength = length;
	}
	return CUT_OK;
}

}	// namespace vlqarbtext

