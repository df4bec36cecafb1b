#include "renderer/classic/programs/ARBProgramRewrite.h"

#include <cstring>

#include "renderer/classic/programs/ARBProgramLexer.h"

/*
	Lighting terms go negative for a light behind a surface. On a fixed-point target the blend clamps
	them, on a floating-point scene target they would subtract light, so every write of the colour
	output goes to a temporary that a MAX then floors at zero.
*/

namespace vlqarbfloor {

namespace detail {

bool IsWriteMask( const char *mask, size_t length ) {
	if ( mask == nullptr || length == 0 || length > 4 ) {
		return false;
	}
	static const char *const componentSets[] = { "xyzw", "rgba" };
	for ( const char *set : componentSets ) {
		int previous = -1;
		size_t i = 0;
		for ( ; i < length; i++ ) {
			const char *at = strchr( set, mask[i] );
			if ( mask[i] == '\0' || at == nullptr || at - set <= previous ) {
				break;
			}
			previous = static_cast<int>( at - set );
		}
		if ( i == length ) {
			return true;
		}
	}
	return false;
}

}	// namespace detail

namespace {

const size_t floorColorLength = sizeof( detail::RESULT_COLOR ) - 1;

// The one pass of the rewrite. Returns 2 for a program it cannot rewrite, else 0 with the number of
// colour writes in `writes`; the writer's overflow says whether the output fitted. A writer without
// a buffer only counts.
int FloorPass( const char *source, vlqarbhaze::detail::Writer &writer, int &writes ) {
	writes = 0;
	const char *const textEnd = source + strlen( source );
	const char *p = source;
	while ( p < textEnd && !vlqarblex::IsBlank( *p ) ) {
		p++;	// the header token
	}
	writer.Append( source, static_cast<size_t>( p - source ) );
	// Lexing goes on where the header token left it: inside a comment when the token holds a "#".
	const bool headerComment = memchr( source, '#', static_cast<size_t>( p - source ) ) != nullptr;
	const char *scan = headerComment ? vlqarblex::SkipComment( p, textEnd ) : p;

	for ( ;; ) {
		const char *semicolon = vlqarblex::FindStatementEnd( scan, textEnd );
		if ( semicolon == nullptr ) {
			break;
		}
		const char *op = vlqarblex::SkipBlanksAndComments( scan, semicolon );
		const char *opEnd = op;
		while ( opEnd < semicolon && vlqarblex::IsIdentifierChar( *opEnd ) ) {
			opEnd++;
		}
		const char *next = semicolon + 1;

		if ( opEnd - op == 6 && memcmp( op, "OUTPUT", 6 ) == 0 ) {
			// A name bound to the colour output would be written behind the floor's back.
			for ( const char *q = opEnd; q < semicolon; ) {
				if ( *q == '#' ) {
					q = vlqarblex::SkipComment( q, semicolon );
				} else if ( static_cast<size_t>( semicolon - q ) >= floorColorLength &&
							memcmp( q, detail::RESULT_COLOR, floorColorLength ) == 0 ) {
					return ARB_REWRITE_UNSUPPORTED;
				} else {
					q++;
				}
			}
			writer.Append( p, static_cast<size_t>( next - p ) );
			p = scan = next;
			continue;
		}

		const char *destination = vlqarblex::SkipBlanksAndComments( opEnd, semicolon );
		const char *destinationEnd = vlqarblex::FindSeparator( destination, semicolon, ',' );
		vlqarblex::compactOperand_t compact;
		vlqarblex::CompactOperand( destination, destinationEnd, compact );
		if ( !compact.BeginsWith( detail::RESULT_COLOR, floorColorLength ) ) {
			writer.Append( p, static_cast<size_t>( next - p ) );
			p = scan = next;
			continue;
		}
		if ( compact.tooLong ) {
			return ARB_REWRITE_UNSUPPORTED;
		}
		const char *mask = compact.text + floorColorLength;
		size_t maskLength = compact.length - floorColorLength;
		if ( maskLength > 0 ) {
			// An index, another member or a bad mask: not a plain colour write.
			if ( mask[0] != '.' || !detail::IsWriteMask( mask + 1, maskLength - 1 ) ) {
				return ARB_REWRITE_UNSUPPORTED;
			}
			mask++;
			maskLength--;
		}

		writer.Append( p, static_cast<size_t>( op - p ) );
		if ( writes == 0 ) {
			writer.Append( "TEMP " );
			writer.Append( TEMP_NAME );
			writer.Append( ";\n" );
		}
		writer.Append( op, static_cast<size_t>( destination - op ) );
		writer.Append( TEMP_NAME );
		if ( maskLength > 0 ) {
			writer.Append( "." );
			writer.Append( mask, maskLength );
		}
		writer.Append( destinationEnd, static_cast<size_t>( semicolon - destinationEnd ) );
		writer.Append( ";\nMAX " );
		writer.Append( detail::RESULT_COLOR );
		if ( maskLength > 0 ) {
			writer.Append( "." );
			writer.Append( mask, maskLength );
		}
		writer.Append( ", " );
		writer.Append( TEMP_NAME );
		writer.Append( ", 0.0;" );
		writes++;
		p = scan = next;
	}
	writer.Append( p, static_cast<size_t>( textEnd - p ) );
	return ARB_REWRITE_OK;
}

}	// namespace

int RewriteWithZeroFloor( const char *source, char *output, size_t outputCapacity ) {
	if ( output == nullptr || outputCapacity == 0 ) {
		return ARB_REWRITE_BUFFER_TOO_SMALL;
	}
	output[0] = '\0';
	if ( source == nullptr || strncmp( source, "!!ARBfp", 7 ) != 0 || strstr( source, TEMP_NAME ) != nullptr ) {
		return ARB_REWRITE_UNSUPPORTED;
	}
	vlqarbhaze::detail::Writer writer( output, outputCapacity );
	int writes = 0;
	int result = FloorPass( source, writer, writes );
	if ( result == ARB_REWRITE_OK ) {
		if ( writes == 0 ) {
			result = ARB_REWRITE_NOTHING_TO_DO;
		} else if ( writer.overflow ) {
			result = ARB_REWRITE_BUFFER_TOO_SMALL;
		}
	}
	if ( result != ARB_REWRITE_OK ) {
		output[0] = '\0';
	}
	return result;
}

size_t RequiredCapacity( const char *source ) {
	if ( source == nullptr ) {
		return 1;
	}
	const size_t length = strlen( source );
	size_t occurrences = 0;
	for ( const char *at = strstr( source, detail::RESULT_COLOR ); at != nullptr;
		  at = strstr( at + floorColorLength, detail::RESULT_COLOR ) ) {
		occurrences++;
	}
	// "result .color" is a write too, and the plain count misses it; a commented occurrence only
	// adds room.
	vlqarbhaze::detail::Writer counter( nullptr, 0 );
	int writes = 0;
	FloorPass( source, counter, writes );
	const size_t counted = static_cast<size_t>( writes ) > occurrences ? static_cast<size_t>( writes ) : occurrences;
	return BYTES_PER_COLOR_WRITE * ( counted + 1 ) + length + 1;
}

}	// namespace vlqarbfloor
