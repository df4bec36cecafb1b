#include "renderer/classic/programs/ARBProgramRewrite.h"

#include <cstring>

#include "renderer/classic/programs/ARBProgramLexer.h"

/*
	The heat-haze programs refract the current render (texture unit 0) by a perturbed coordinate. A
	pixel of something in front of the haze surface (the view weapon) would be pulled into the haze,
	so before that read the coordinate falls back to the unrefracted one wherever the scene depth on
	unit 7 is nearer than the haze fragment.
*/

namespace vlqarbhaze {

namespace detail {

Writer::Writer( char *buffer_, size_t capacity_ )
	: buffer( buffer_ ), capacity( capacity_ ), length( 0 ), overflow( buffer_ == nullptr || capacity_ == 0 ) {
	if ( !overflow ) {
		buffer[0] = '\0';
	}
}

void Writer::Append( const char *text ) {
	Append( text, text != nullptr ? strlen( text ) : 0 );
}

void Writer::Append( const char *text, size_t count ) {
	if ( overflow ) {
		return;
	}
	// length < capacity holds after every append, so this cannot wrap.
	if ( count >= capacity - length ) {
		overflow = true;
		return;
	}
	if ( count > 0 ) {
		memcpy( buffer + length, text, count );
	}
	length += count;
	buffer[length] = '\0';
}

void AppendRejectBlock( Writer &writer, const char *coordinate ) {
	writer.Append( "TEMP vlqHazeScreen, vlqHazeBase, vlqHazeDepth;\n" );
	writer.Append( "MOV vlqHazeScreen, 0.0;\n" );
	writer.Append( "RCP vlqHazeScreen.x, program.env[0].x;\n" );
	writer.Append( "RCP vlqHazeScreen.y, program.env[0].y;\n" );
	writer.Append( "MUL vlqHazeScreen.xy, vlqHazeScreen, " );
	writer.Append( coordinate );
	writer.Append( ";\n" );
	writer.Append( "MUL vlqHazeScreen.xy, vlqHazeScreen, program.local[7];\n" );
	writer.Append( "TEX vlqHazeDepth, vlqHazeScreen, texture[7], 2D;\n" );
	writer.Append( "MUL vlqHazeBase, fragment.position, program.env[1];\n" );
	writer.Append( "MUL vlqHazeBase, vlqHazeBase, program.env[0];\n" );
	writer.Append( "ADD vlqHazeDepth.x, vlqHazeDepth.x, -fragment.position.z;\n" );
	writer.Append( "ADD vlqHazeDepth.x, vlqHazeDepth.x, program.local[7].z;\n" );
	writer.Append( "CMP " );
	writer.Append( coordinate );
	writer.Append( ", vlqHazeDepth.x, vlqHazeBase, " );
	writer.Append( coordinate );
	writer.Append( ";\n" );
}

}	// namespace detail

namespace {

// A plain register: identifier characters only, not starting with a digit.
bool HazeIsRegisterName( const vlqarblex::compactOperand_t &operand ) {
	if ( operand.tooLong || operand.length == 0 || ( operand.text[0] >= '0' && operand.text[0] <= '9' ) ) {
		return false;
	}
	for ( size_t i = 0; i < operand.length; i++ ) {
		if ( !vlqarblex::IsIdentifierChar( operand.text[i] ) ) {
			return false;
		}
	}
	return true;
}

// "TEX result.color[mask], register, texture[0], 2D" between opEnd and the statement's ";".
bool HazeIsCurrentRenderRead( const char *opEnd, const char *semicolon, vlqarblex::compactOperand_t &coordinate ) {
	vlqarblex::compactOperand_t operands[4];
	int count = 0;
	for ( const char *p = opEnd;; ) {
		const char *comma = vlqarblex::FindSeparator( p, semicolon, ',' );
		if ( count == 4 ) {
			return false;	// a fifth operand
		}
		vlqarblex::CompactOperand( p, comma, operands[count++] );
		if ( comma == semicolon ) {
			break;
		}
		p = comma + 1;
	}
	if ( count != 4 ) {
		return false;
	}
	for ( const vlqarblex::compactOperand_t &operand : operands ) {
		if ( operand.tooLong ) {
			return false;
		}
	}
	const size_t colorLength = sizeof( "result.color" ) - 1;
	if ( !operands[0].BeginsWith( "result.color", colorLength ) || !HazeIsRegisterName( operands[1] ) ||
		 !operands[2].Is( "texture[0]" ) || !operands[3].Is( "2D" ) ) {
		return false;
	}
	coordinate = operands[1];
	return true;
}

}	// namespace

int RewriteWithDepthReject( const char *source, char *output, size_t outputCapacity ) {
	if ( output == nullptr || outputCapacity == 0 ) {
		return ARB_REWRITE_BUFFER_TOO_SMALL;
	}
	output[0] = '\0';
	if ( source == nullptr || strncmp( source, "!!ARBfp", 7 ) != 0 || strstr( source, NAME_PREFIX ) != nullptr ) {
		return ARB_REWRITE_UNSUPPORTED;
	}

	// No statement, or none that reads the current render: nothing to do.
	const char *const textEnd = source + strlen( source );
	const char *insertAt = nullptr;
	vlqarblex::compactOperand_t coordinate;
	bool firstStatement = true;
	for ( const char *p = source;; ) {
		const char *semicolon = vlqarblex::FindStatementEnd( p, textEnd );
		if ( semicolon == nullptr ) {
			break;	// the text after the last ";" is never examined
		}
		const char *op = p;
		if ( firstStatement ) {
			// The header token; a "#" in it starts a comment as anywhere else.
			while ( op < semicolon && !vlqarblex::IsBlank( *op ) ) {
				if ( *op == '#' ) {
					op = vlqarblex::SkipComment( op, semicolon );
					break;
				}
				op++;
			}
			firstStatement = false;
		}
		op = vlqarblex::SkipBlanksAndComments( op, semicolon );
		const char *opEnd = op;
		while ( opEnd < semicolon && vlqarblex::IsIdentifierChar( *opEnd ) ) {
			opEnd++;
		}
		vlqarblex::compactOperand_t candidate;
		if ( opEnd - op == 3 && memcmp( op, "TEX", 3 ) == 0 && HazeIsCurrentRenderRead( opEnd, semicolon, candidate ) ) {
			insertAt = op;	// the last read wins
			coordinate = candidate;
		}
		p = semicolon + 1;
	}
	if ( insertAt == nullptr ) {
		return ARB_REWRITE_NOTHING_TO_DO;
	}

	detail::Writer writer( output, outputCapacity );
	writer.Append( source, static_cast<size_t>( insertAt - source ) );
	detail::AppendRejectBlock( writer, coordinate.text );
	writer.Append( insertAt, static_cast<size_t>( textEnd - insertAt ) );
	if ( writer.overflow ) {
		output[0] = '\0';
		return ARB_REWRITE_BUFFER_TOO_SMALL;
	}
	return ARB_REWRITE_OK;
}

}	// namespace vlqarbhaze
