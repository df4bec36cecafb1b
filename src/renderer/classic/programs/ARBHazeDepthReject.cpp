#include "renderer/classic/programs/ARBProgramRewrite.h"

namespace vlqarbhaze {

namespace detail {

Writer::Writer( char *buffer_, size_t capacity_ ) : buffer( buffer_ ), capacity( capacity_ ), length( 0 ), overflow( false ) {}
void Writer::Append( const char * ) { overflow = true; }
void Writer::Append( const char *, size_t ) { overflow = true; }
void AppendRejectBlock( Writer &writer, const char * ) { writer.overflow = true; }

}	// namespace detail

int RewriteWithDepthReject( const char *source, char *output, size_t outputCapacity ) {
	(void)source;
	if ( output == nullptr || outputCapacity == 0 ) {
		return ARB_REWRITE_BUFFER_TOO_SMALL;
	}
	output[0] = '\0';
	return ARB_REWRITE_UNSUPPORTED;
}

}	// namespace vlqarbhaze
