#include "renderer/classic/programs/ARBProgramRewrite.h"

#include <cstring>

namespace vlqarbfloor {

int RewriteWithZeroFloor( const char *source, char *output, size_t outputCapacity ) {
	(void)source;
	if ( output == nullptr || outputCapacity == 0 ) {
		return ARB_REWRITE_BUFFER_TOO_SMALL;
	}
	output[0] = '\0';
	return ARB_REWRITE_UNSUPPORTED;
}

size_t RequiredCapacity( const char *source ) {
	size_t length = source != nullptr ? strlen( source ) : 0;
	return BYTES_PER_COLOR_WRITE + length + 1;
}

namespace detail {
bool IsWriteMask( const char *, size_t ) { return false; }
}	// namespace detail

}	// namespace vlqarbfloor

namespace vlqarbtext {

int CutProgram( const char *, const char *, char *output, size_t outputCapacity, size_t * ) {
	if ( output != nullptr && outputCapacity > 0 ) {
		output[0] = '\0';
	}
	return CUT_BAD_ARGUMENT;
}

}	// namespace vlqarbtext
