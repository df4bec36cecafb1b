#pragma once

#include <cstddef>

/*
	Pure text passes over ARB program texts, run when a program is loaded: the cut of a file's text
	to its program (header up to the first "END"), the colour zero floor and the heat-haze depth
	reject. None of them allocates or keeps state, so any thread may run them. They read
	NUL-terminated text and write a NUL-terminated text into the caller's buffer; on any result but
	success that buffer holds the empty string. The driver stays the judge of the program itself.
*/

// Result codes shared by both rewrites.
static const int ARB_REWRITE_OK = 0;
static const int ARB_REWRITE_NOTHING_TO_DO = 1;	// no colour write / no current-render read
static const int ARB_REWRITE_UNSUPPORTED = 2;
static const int ARB_REWRITE_BUFFER_TOO_SMALL = 3;	// buffer missing, empty or too short

namespace vlqarbfloor {

// Temporary every colour write goes through before it is clamped at zero.
inline constexpr const char TEMP_NAME[] = "vlqColorBeforeZeroFloor";

// Bytes reserved per colour write (and once for the declaration) by the loader's buffer.
inline constexpr size_t BYTES_PER_COLOR_WRITE = 96;

// Routes every write of result.color through TEMP_NAME and floors it with a MAX at zero.
int RewriteWithZeroFloor( const char *source, char *output, size_t outputCapacity );

// Buffer size the loader gives the rewrite for `source`: 96 per colour write plus one, the text
// and its NUL. Writes are counted as the rewrite finds them (blanks and comments inside a
// destination do not hide one) and never fewer than the plain occurrences of "result.color".
size_t RequiredCapacity( const char *source );

namespace detail {
inline constexpr const char RESULT_COLOR[] = "result.color";
// One to four components in strictly increasing order from "xyzw" or from "rgba", never mixed.
bool IsWriteMask( const char *mask, size_t length );
}	// namespace detail

}	// namespace vlqarbfloor

namespace vlqarbhaze {

// Prefix of every name the reject block declares.
inline constexpr const char NAME_PREFIX[] = "vlqHaze";

// Bytes the loader adds to the text's length for the reject block.
inline constexpr size_t EXTRA_CAPACITY = 1024;

// Puts the scene-depth reject before the last qualifying "TEX result.color, reg, texture[0], 2D;".
int RewriteWithDepthReject( const char *source, char *output, size_t outputCapacity );

// Buffer size the loader gives the rewrite for a text of `sourceLength` characters.
inline size_t RequiredCapacity( size_t sourceLength ) { return sourceLength + EXTRA_CAPACITY; }

namespace detail {

// Appends that never overrun: a text that does not fit with its NUL sets `overflow`, writes nothing,
// and every later append does nothing. The buffer stays NUL-terminated after each append.
struct Writer {
	char *	buffer;
	size_t	capacity;
	size_t	length;
	bool	overflow;

			Writer( char *buffer_, size_t capacity_ );
	void	Append( const char *text );
	void	Append( const char *text, size_t count );
};

// Appends the twelve lines of the reject block for the coordinate register `coordinate`.
void AppendRejectBlock( Writer &writer, const char *coordinate );

}	// namespace detail

}	// namespace vlqarbhaze

namespace vlqarbtext {

// Result codes of CutProgram.
static const int CUT_OK = 0;
static const int CUT_NO_HEADER = 1;	// the header (for example "!!ARBfp") does not occur
static const int CUT_NO_END = 2;	// no "END" after the header
static const int CUT_BUFFER_TOO_SMALL = 3;	// output missing or shorter than the program and its NUL
static const int CUT_BAD_ARGUMENT = 4;	// source or header missing, or the header empty

// Copies the program out of `source`: from the first occurrence of `header` to right after the
// first "END" that follows it (an "END" inside a comment counts; so does one inside a longer
// word). Text before and after is dropped. `output` may be `source` itself. On success
// *programLength (when given) is the program's length without its NUL.
int CutProgram( const char *source, const char *header, char *output, size_t outputCapacity,
				size_t *programLength = nullptr );

}	// namespace vlqarbtext
