#pragma once

#include <cstddef>
#include <cstring>

/*
	The lexical rules both ARB fragment-program rewrites scan by: "#" starts a comment that runs to
	the end of its line, blanks are the six C white-space characters, ";" ends a statement and ","
	splits operands, neither counting inside a comment. Every function here takes the statement's
	end as a bound: a comment that starts before a separator always ends before it, because the
	separator was found by skipping comments.
*/

namespace vlqarblex {

// Operands are compared in scratch buffers of this size: at most 63 characters and a NUL.
inline constexpr size_t OPERAND_SCRATCH = 64;

inline bool IsBlank( char c ) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsIdentifierChar( char c ) {
	return ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || ( c >= '0' && c <= '9' ) || c == '_';
}

// Past the comment starting at p ("#"), to its line feed or the text's end, never past `end`.
inline const char *SkipComment( const char *p, const char *end ) {
	while ( p < end && *p != '\n' && *p != '\0' ) {
		p++;
	}
	return p;
}

// Past blanks and comments, never past `end`.
inline const char *SkipBlanksAndComments( const char *p, const char *end ) {
	while ( p < end ) {
		if ( IsBlank( *p ) ) {
			p++;
		} else if ( *p == '#' ) {
			p = SkipComment( p, end );
		} else {
			break;
		}
	}
	return p;
}

// The first `separator` at or after p outside comments and before `end`; `end` when there is none.
// `end` is the text's end or a statement's ";", so the search for the next "#", separator or ";"
// never runs past it.
inline const char *FindSeparator( const char *p, const char *end, char separator ) {
	const char stops[4] = { '#', separator, ';', '\0' };
	while ( p < end ) {
		p += strcspn( p, stops );
		if ( p >= end || *p == '\0' ) {
			return end;
		}
		if ( *p == separator ) {
			return p;
		}
		if ( *p == '#' ) {
			p = SkipComment( p, end );
		} else {
			p++;	// a ";" while looking for ",": only the bound itself can be one
		}
	}
	return end;
}

// The ";" ending the statement that starts at p, or null when the text (ending at textEnd) ends first.
inline const char *FindStatementEnd( const char *p, const char *textEnd ) {
	const char *semicolon = FindSeparator( p, textEnd, ';' );
	return semicolon < textEnd ? semicolon : nullptr;
}

// [begin, end) without blanks and comments. Keeps at most 63 characters; tooLong says there were more.
struct compactOperand_t {
	char	text[OPERAND_SCRATCH];
	size_t	length;
	bool	tooLong;

	bool	Is( const char *s ) const { return !tooLong && strcmp( text, s ) == 0; }
	bool	BeginsWith( const char *s, size_t n ) const { return length >= n && memcmp( text, s, n ) == 0; }
};

inline void CompactOperand( const char *begin, const char *end, compactOperand_t &out ) {
	out.length = 0;
	out.tooLong = false;
	for ( const char *p = begin; p < end; ) {
		if ( *p == '#' ) {
			p = SkipComment( p, end );
			continue;
		}
		if ( !IsBlank( *p ) ) {
			if ( out.length < OPERAND_SCRATCH - 1 ) {
				out.text[out.length++] = *p;
			} else {
				out.tooLong = true;
			}
		}
		p++;
	}
	out.text[out.length] = '\0';
}

}	// namespace vlqarblex
