// ARB program file text through the loader's cut to its program and through both fragment-program
// rewrites, at the buffer sizes the loader gives them, exactly the result's size and one byte less.
// Every buffer is a heap block of exactly its capacity, so a write past it is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "renderer/classic/programs/ARBProgramRewrite.h"

namespace {

typedef int ( *arbRewriteFn_t )( const char *, char *, size_t );

void Require( bool ok ) {
	if ( !ok ) {
		__builtin_trap();
	}
}

// Success leaves a terminated text within capacity starting with `header`; anything else the
// empty string. Returns the text on success.
std::string CheckOutput( int code, const char *buffer, size_t capacity, const char *header ) {
	Require( code >= 0 && code <= 4 );
	Require( capacity > 0 && memchr( buffer, '\0', capacity ) != nullptr );
	if ( code != 0 ) {
		Require( buffer[0] == '\0' );
		return std::string();
	}
	Require( strncmp( buffer, header, strlen( header ) ) == 0 );
	return std::string( buffer );
}

std::string Rewrite( arbRewriteFn_t rewrite, const char *source, size_t capacity, int &code ) {
	std::unique_ptr<char[]> buffer( new char[capacity] );
	code = rewrite( source, buffer.get(), capacity );
	return CheckOutput( code, buffer.get(), capacity, "!!ARBfp" );
}

// The answer at `capacity`, then at exactly the result's size and one byte less; a second pass
// over a rewritten text refuses it.
int CheckRewrite( arbRewriteFn_t rewrite, const char *source, size_t capacity, std::string &text ) {
	int code = 0;
	text = Rewrite( rewrite, source, capacity, code );
	if ( code == 0 ) {
		int again = 0;
		Require( Rewrite( rewrite, source, text.size() + 1, again ) == text && again == 0 );
		Require( Rewrite( rewrite, source, text.size(), again ).empty() && again == ARB_REWRITE_BUFFER_TOO_SMALL );
		Rewrite( rewrite, text.c_str(), text.size() + 2048, again );
		Require( again == ARB_REWRITE_UNSUPPORTED );
	}
	return code;
}

size_t TableFloorCapacity( const char *source ) {
	size_t occurrences = 0;
	for ( const char *at = strstr( source, "result.color" ); at != nullptr; at = strstr( at + 12, "result.color" ) ) {
		occurrences++;
	}
	return 96 * ( occurrences + 1 ) + strlen( source ) + 1;
}

void RewriteBoth( const char *source ) {
	const size_t length = strlen( source );
	std::string text;

	// The loader's own capacity always holds the zero floor's result.
	const int floor = CheckRewrite( vlqarbfloor::RewriteWithZeroFloor, source, vlqarbfloor::RequiredCapacity( source ), text );
	Require( floor != ARB_REWRITE_BUFFER_TOO_SMALL );
	Require( floor != 0 || text.find( vlqarbfloor::TEMP_NAME ) != std::string::npos );
	const size_t table = TableFloorCapacity( source );
	std::string other;
	CheckRewrite( vlqarbfloor::RewriteWithZeroFloor, source, table, other );
	CheckRewrite( vlqarbfloor::RewriteWithZeroFloor, source, table - 1, other );

	// So does the haze rewrite's: the block is at most 730 bytes, with a 63-character coordinate.
	const int haze = CheckRewrite( vlqarbhaze::RewriteWithDepthReject, source, vlqarbhaze::RequiredCapacity( length ), text );
	Require( haze != ARB_REWRITE_BUFFER_TOO_SMALL );
	if ( haze == 0 ) {
		// The source with one block inserted at a statement's start: everything else unchanged.
		Require( text.size() > length );
		const size_t added = text.size() - length;
		size_t at = 0;
		while ( at < length && text[at] == source[at] ) {
			at++;
		}
		while ( at > 0 && text.compare( at, 5, "TEMP " ) != 0 ) {
			at--;	// the block may start with what the source has there too
		}
		Require( text.compare( at, strlen( "TEMP vlqHazeScreen" ), "TEMP vlqHazeScreen" ) == 0 );
		Require( text.compare( at + added, std::string::npos, source + at ) == 0 );
		Require( text.compare( 0, at, source, at ) == 0 );
	}
	CheckRewrite( vlqarbhaze::RewriteWithDepthReject, source, length + 1023, other );
}

void Cut( const std::string &input, const char *header ) {
	const size_t length = strlen( input.c_str() );
	std::unique_ptr<char[]> buffer( new char[length + 1] );
	size_t programLength = 0;
	const int code = vlqarbtext::CutProgram( input.c_str(), header, buffer.get(), length + 1, &programLength );
	const std::string program = CheckOutput( code, buffer.get(), length + 1, header );
	if ( code == 0 ) {
		Require( programLength == program.size() && program.size() >= strlen( header ) + 3 );
		Require( program.compare( program.size() - 3, 3, "END" ) == 0 );
		Require( input.find( program ) != std::string::npos );
		// In place, into a copy of the text.
		std::unique_ptr<char[]> copy( new char[length + 1] );
		memcpy( copy.get(), input.c_str(), length + 1 );
		Require( vlqarbtext::CutProgram( copy.get(), header, copy.get(), length + 1, nullptr ) == 0 );
		Require( program == copy.get() );
		std::unique_ptr<char[]> tight( new char[program.size()] );
		Require( vlqarbtext::CutProgram( input.c_str(), header, tight.get(), program.size(), nullptr ) == vlqarbtext::CUT_BUFFER_TOO_SMALL );
		Require( tight[0] == '\0' );
		if ( header[6] == 'f' ) {
			RewriteBoth( program.c_str() );	// what the loader hands the rewrites
		}
	}
}

}	// namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
	// File text: the loader reads it as a NUL-terminated string.
	const std::string input( reinterpret_cast<const char *>( data ), size );
	RewriteBoth( input.c_str() );
	Cut( input, "!!ARBfp" );
	Cut( input, "!!ARBvp" );
	return 0;
}
