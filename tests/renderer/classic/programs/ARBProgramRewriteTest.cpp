// The two fragment-program rewrites against the independent transcription in
// tests/fixtures/classic/arb_rewrite.py, on a table of edge cases and on generated programs, with
// every buffer size that matters; and the loader's cut of a file's text to its program.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "renderer/classic/programs/ARBProgramRewrite.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The shape both rewrites share (source, output, capacity), which lets the same helpers drive
// either one.
typedef int ( *arbRewriteFn_t )( const char *, char *, size_t );

// One answer of the Python transcription. Code 0 means the text is a rewritten program; in the
// case table below the other codes go with an empty text.
struct arbOracleResult_t {
	int code;
	std::string text;
};

// Runs arb_rewrite.py over `programs`: per program, the zero floor's then the haze rewrite's answer.
std::vector<arbOracleResult_t> RunRewriteOracle( const ScopedTempDir &dir, const std::string &programsPath, size_t count ) {
	const std::string expected = dir.Path() + "/expected.bin";
	const std::string script = std::string( VELMOR_FIXTURES_DIR ) + "/classic/arb_rewrite.py";
	const CommandResult run = RunCommand( "/usr/bin/python3 " + ShellQuote( script ) + " " + ShellQuote( programsPath ) + " " +
										  ShellQuote( expected ) );
	// An EXPECT, because a gtest ASSERT cannot be used in a function that returns a value. After a
	// failed run the function goes on, and the callers' ASSERT on the result count stops the test
	// before it indexes missing answers.
	EXPECT_EQ( run.status, 0 );
	const std::string bytes = ReadFileBytes( expected );
	std::vector<arbOracleResult_t> results;
	size_t at = 0;
	// Each answer is a decimal code, a NUL, the text and another NUL. The bytes 0, NUL, abc, NUL
	// give code 0 with "abc"; two NULs in a row after the code give an empty text.
	while ( at < bytes.size() ) {
		const size_t codeEnd = bytes.find( '\0', at );
		// A missing first NUL is handled apart, because npos + 1 wraps to 0 and the second search
		// would start again at the beginning of the file.
		const size_t textEnd = codeEnd == std::string::npos ? std::string::npos : bytes.find( '\0', codeEnd + 1 );
		if ( textEnd == std::string::npos ) {
			ADD_FAILURE() << "truncated oracle output";
			break;
		}
		results.push_back( { std::stoi( bytes.substr( at, codeEnd - at ) ), bytes.substr( codeEnd + 1, textEnd - codeEnd - 1 ) } );
		at = textEnd + 1;
	}
	// Two answers per program: entry 2 * i is the zero floor's for program i, and entry 2 * i + 1
	// the haze rewrite's.
	EXPECT_EQ( results.size(), 2 * count );
	return results;
}

// One call with `capacity` bytes followed by guard bytes that must stay untouched.
int RewriteInto( arbRewriteFn_t rewrite, const std::string &source, size_t capacity, std::string &text, bool &guardHeld ) {
	const size_t guard = 16;
	// With a capacity of 10 the buffer has 26 bytes, and bytes 10 to 25 are the guard. The fill
	// also means that a NUL found later was written by the rewrite and was not there from the
	// start.
	std::vector<char> buffer( capacity + guard, 'Z' );
	const int code = rewrite( source.c_str(), buffer.data(), capacity );
	guardHeld = true;
	for ( size_t i = capacity; i < buffer.size(); i++ ) {
		guardHeld = guardHeld && buffer[i] == 'Z';
	}
	// The NUL is searched for inside the capacity only, so the string is never built by reading
	// beyond it. A result without a terminator becomes a marker text that matches no expected
	// program, and a capacity of 0 gives the marker without a search.
	text = capacity > 0 && memchr( buffer.data(), '\0', capacity ) != nullptr ? std::string( buffer.data() ) : std::string( "<unterminated>" );
	return code;
}

// The buffer the program table hands the zero floor: 96 per plain "result.color" and one more.
size_t TableFloorCapacity( const std::string &source ) {
	size_t occurrences = 0;
	for ( size_t at = source.find( "result.color" ); at != std::string::npos; at = source.find( "result.color", at + 12 ) ) {
		occurrences++;
	}
	// The search steps by 12, the length of "result.color". A 100-character source with two
	// occurrences gets 96 * 3 + 100 + 1 = 389 bytes.
	return 96 * ( occurrences + 1 ) + source.size() + 1;
}

// Ours against the oracle's unbounded answer at the loader's capacity, the table's, exactly the
// result's size and one byte less. Returns false after the first difference, to keep logs short.
bool MatchesOracle( const char *what, arbRewriteFn_t rewrite, const std::string &source, size_t loaderCapacity,
					size_t tableCapacity, const arbOracleResult_t &oracle, const std::string &label ) {
	std::string text;
	bool guard = false;
	int code = RewriteInto( rewrite, source, loaderCapacity, text, guard );
	EXPECT_TRUE( guard ) << what << " wrote past its buffer: " << label;
	EXPECT_EQ( code, oracle.code ) << what << ": " << label;
	EXPECT_EQ( text, oracle.text ) << what << ": " << label;
	// A difference at the roomiest size would show up again at the other sizes, so the smaller
	// buffers are tried only after full agreement.
	if ( code != oracle.code || text != oracle.text || !guard ) {
		return false;
	}
	// An answer other than 0 carries no program, so it is expected unchanged whatever the size. A
	// rewritten program needs its length and the NUL: 400 characters fit in 401 bytes, not in 400,
	// and at the table's size the second case must give the too-small code and an empty text.
	const bool fits = oracle.code != 0 || oracle.text.size() + 1 <= tableCapacity;
	code = RewriteInto( rewrite, source, tableCapacity, text, guard );
	EXPECT_EQ( code, fits ? oracle.code : ARB_REWRITE_BUFFER_TOO_SMALL ) << what << " at the table's size: " << label;
	EXPECT_EQ( text, fits ? oracle.text : std::string() ) << what << " at the table's size: " << label;
	if ( oracle.code == 0 ) {
		code = RewriteInto( rewrite, source, oracle.text.size() + 1, text, guard );
		EXPECT_EQ( code, 0 ) << what << " at exactly its size: " << label;
		EXPECT_EQ( text, oracle.text ) << what << " at exactly its size: " << label;
		// Here the characters alone would fit but the NUL would not. The rewrite must then leave
		// an empty string and not a program cut short, which a caller could mistake for a whole
		// one.
		code = RewriteInto( rewrite, source, oracle.text.size(), text, guard );
		EXPECT_EQ( code, ARB_REWRITE_BUFFER_TOO_SMALL ) << what << " one byte short: " << label;
		EXPECT_EQ( text, "" ) << what << " one byte short: " << label;
		EXPECT_TRUE( guard ) << what << " wrote past its buffer one byte short: " << label;
	}
	// HasFailure covers the whole running test, so a failure recorded before this call also gives
	// false, even when this program matched.
	return !testing::Test::HasFailure();
}

bool BothMatchOracle( const std::string &source, const arbOracleResult_t &floor, const arbOracleResult_t &haze,
					  const std::string &label ) {
	// The floor's capacity is worked out from the source text, as it grows with the number of
	// colour writes, while the haze rewrite's depends on the length alone. The && skips the haze
	// comparison once the floor's has returned false, so after a first failure in a test only the
	// floor is still compared.
	return MatchesOracle( "zero floor", vlqarbfloor::RewriteWithZeroFloor, source, vlqarbfloor::RequiredCapacity( source.c_str() ),
						  TableFloorCapacity( source ), floor, label ) &&
		   MatchesOracle( "depth reject", vlqarbhaze::RewriteWithDepthReject, source,
						  vlqarbhaze::RequiredCapacity( source.size() ), source.size() + 1024, haze, label );
}

// The pattern of each floored write: the temporary is declared just before the first write, the
// original instruction writes to it, and MAX with 0.0 carries the value on to the real output, so
// a negative colour comes out as 0.
const char floorOneMove[] =
	"!!ARBfp1.0\n"
	"TEMP vlqColorBeforeZeroFloor;\n"
	"MOV vlqColorBeforeZeroFloor, fragment.color;\n"
	"MAX result.color, vlqColorBeforeZeroFloor, 0.0;\n"
	"END\n";

// Two writes share one declaration, placed after the program's own TEMP line. Each write keeps its
// mask on both the temporary and the MAX, so the second does not disturb the components of the
// first, and the saturating suffix stays on the original instruction. The trailing comment ends up
// behind the MAX.
const char floorTwoWrites[] =
	"!!ARBfp1.0\n"
	"TEMP r0;\n"
	"TEMP vlqColorBeforeZeroFloor;\n"
	"MUL_SAT vlqColorBeforeZeroFloor.xyz, r0, fragment.color;\n"
	"MAX result.color.xyz, vlqColorBeforeZeroFloor, 0.0;\n"
	"MOV vlqColorBeforeZeroFloor.w, r0;\n"
	"MAX result.color.w, vlqColorBeforeZeroFloor, 0.0; # alpha\n"
	"END\n";

const char hazeTwoReads[] =
	"!!ARBfp1.0\n"
	"TEMP a, b;\n"
	"TEX result.color, a, texture[0], 2D;\n"
	"ADD b, a, 0.5;\n"
	"TEMP vlqHazeScreen, vlqHazeBase, vlqHazeDepth;\n"
	"MOV vlqHazeScreen, 0.0;\n"
	"RCP vlqHazeScreen.x, program.env[0].x;\n"
	"RCP vlqHazeScreen.y, program.env[0].y;\n"
	"MUL vlqHazeScreen.xy, vlqHazeScreen, b;\n"
	"MUL vlqHazeScreen.xy, vlqHazeScreen, program.local[7];\n"
	"TEX vlqHazeDepth, vlqHazeScreen, texture[7], 2D;\n"
	"MUL vlqHazeBase, fragment.position, program.env[1];\n"
	"MUL vlqHazeBase, vlqHazeBase, program.env[0];\n"
	"ADD vlqHazeDepth.x, vlqHazeDepth.x, -fragment.position.z;\n"
	"ADD vlqHazeDepth.x, vlqHazeDepth.x, program.local[7].z;\n"
	"CMP b, vlqHazeDepth.x, vlqHazeBase, b;\n"
	"TEX result.color.xyz, b, texture[ 0 ], 2D;\n"
	"END\n";

// One source with the answers written by hand for both rewrites. An empty expected text is still
// compared and demands empty output; only a null pointer leaves the text to the oracle.
struct arbRewriteCase_t {
	const char *name;
	const char *source;
	int floorResult;
	int hazeResult;
	const char *floorText;	// null: the oracle's word only
	const char *hazeText;
};

// Code 1 goes with programs that hold no write or read of the handled form: none at all, one only
// in a comment, one in upper case, or one without its semicolon. Code 2 goes with sources the
// rewrite refuses, such as a wrong header, a name already in use even in a comment, or, for the
// floor, a bad mask or an OUTPUT bound to the colour, through which a write could reach the colour
// without naming it. The haze rewrite answers 1 to reads it does not handle, such as a swizzled
// coordinate or TXP.
const arbRewriteCase_t arbRewriteCases[] = {
	{ "one colour move", "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n", 0, 1, floorOneMove, "" },
	{ "two colour writes, a saturating one", "!!ARBfp1.0\nTEMP r0;\nMUL_SAT result.color.xyz, r0, fragment.color;\nMOV result.color.w, r0; # alpha\nEND\n",
	  0, 1, floorTwoWrites, "" },
	{ "OUTPUT bound to the colour", "!!ARBfp1.0\nOUTPUT o = result.color;\nMOV result.color, fragment.color;\nEND\n", 2, 1, "", "" },
	{ "OUTPUT of the colour after the write", "!!ARBfp1.0\nMOV result.color, fragment.color;\nOUTPUT o = result.color.primary;\nEND\n", 2, 1, "", "" },
	{ "OUTPUT naming the colour in a comment only", "!!ARBfp1.0\nOUTPUT d = result.depth; # not result.color\nMOV result.color, fragment.color;\nEND\n",
	  0, 1, nullptr, "" },
	{ "OUTPUT of the depth", "!!ARBfp1.0\nOUTPUT d = result.depth;\nMOV result.color, fragment.color;\nEND\n", 0, 1,
	  "!!ARBfp1.0\nOUTPUT d = result.depth;\nTEMP vlqColorBeforeZeroFloor;\nMOV vlqColorBeforeZeroFloor, fragment.color;\n"
	  "MAX result.color, vlqColorBeforeZeroFloor, 0.0;\nEND\n", "" },
	{ "indexed colour", "!!ARBfp1.0\nMOV result.color[0], fragment.color;\nEND\n", 2, 1, "", "" },
	{ "a dot and no mask", "!!ARBfp1.0\nMOV result.color., fragment.color;\nEND\n", 2, 1, "", "" },
	{ "mask out of order", "!!ARBfp1.0\nMOV result.color.wx, fragment.color;\nEND\n", 2, 1, "", "" },
	{ "mixed component sets", "!!ARBfp1.0\nMOV result.color.xg, fragment.color;\nEND\n", 2, 1, "", "" },
	{ "repeated component", "!!ARBfp1.0\nMOV result.color.xx, fragment.color;\nEND\n", 2, 1, "", "" },
	{ "another member", "!!ARBfp1.0\nMOV result.colorful, fragment.color;\nEND\n", 2, 1, "", "" },
	{ "colour mask rgb", "!!ARBfp1.0\nMOV result.color.rgb, fragment.color;\nEND\n", 0, 1,
	  "!!ARBfp1.0\nTEMP vlqColorBeforeZeroFloor;\nMOV vlqColorBeforeZeroFloor.rgb, fragment.color;\n"
	  "MAX result.color.rgb, vlqColorBeforeZeroFloor, 0.0;\nEND\n", "" },
	{ "comment between destination and comma", "!!ARBfp1.0\nMOV result.color # the colour, finally\n, fragment.color;\nEND\n", 0, 1,
	  "!!ARBfp1.0\nTEMP vlqColorBeforeZeroFloor;\nMOV vlqColorBeforeZeroFloor, fragment.color;\n"
	  "MAX result.color, vlqColorBeforeZeroFloor, 0.0;\nEND\n", "" },
	{ "blanks inside the destination", "!!ARBfp1.0\nMOV result . color\t.xyz , fragment.color;\nEND\n", 0, 1,
	  "!!ARBfp1.0\nTEMP vlqColorBeforeZeroFloor;\nMOV vlqColorBeforeZeroFloor.xyz, fragment.color;\n"
	  "MAX result.color.xyz, vlqColorBeforeZeroFloor, 0.0;\nEND\n", "" },
	{ "the only write lacks its semicolon", "!!ARBfp1.0\nTEMP r0;\nMOV result.color, fragment.color\nEND\n", 1, 1, "", "" },
	{ "upper-case colour", "!!ARBfp1.0\nMOV RESULT.COLOR, fragment.color;\nEND\n", 1, 1, "", "" },
	{ "statements in comments", "!!ARBfp1.0\n# MOV result.color, x; TEX result.color, a, texture[0], 2D;\nMOV r0, fragment.color;\nEND\n", 1, 1, "", "" },
	{ "destination too long", "!!ARBfp1.0\nMOV result.color.xyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzwxyzw, r0;\nEND\n", 2, 1, "", "" },
	{ "floor's name in a comment", "!!ARBfp1.0\n# vlqColorBeforeZeroFloor\nMOV result.color, fragment.color;\nEND\n", 2, 1, "", "" },
	{ "not a fragment program", "!!ARBvp1.0\nMOV result.color, vertex.color;\nEND\n", 2, 2, "", "" },
	{ "header only", "!!ARBfp1.0", 1, 1, "", "" },
	{ "empty text", "", 2, 2, "", "" },
	{ "current-render read", "!!ARBfp1.0\nTEMP a;\nTEX result.color, a, texture[0], 2D;\nEND\n", 0, 0, nullptr,
	  "!!ARBfp1.0\nTEMP a;\n"
	  "TEMP vlqHazeScreen, vlqHazeBase, vlqHazeDepth;\n"
	  "MOV vlqHazeScreen, 0.0;\n"
	  "RCP vlqHazeScreen.x, program.env[0].x;\n"
	  "RCP vlqHazeScreen.y, program.env[0].y;\n"
	  "MUL vlqHazeScreen.xy, vlqHazeScreen, a;\n"
	  "MUL vlqHazeScreen.xy, vlqHazeScreen, program.local[7];\n"
	  "TEX vlqHazeDepth, vlqHazeScreen, texture[7], 2D;\n"
	  "MUL vlqHazeBase, fragment.position, program.env[1];\n"
	  "MUL vlqHazeBase, vlqHazeBase, program.env[0];\n"
	  "ADD vlqHazeDepth.x, vlqHazeDepth.x, -fragment.position.z;\n"
	  "ADD vlqHazeDepth.x, vlqHazeDepth.x, program.local[7].z;\n"
	  "CMP a, vlqHazeDepth.x, vlqHazeBase, a;\n"
	  "TEX result.color, a, texture[0], 2D;\nEND\n" },
	{ "two current-render reads", "!!ARBfp1.0\nTEMP a, b;\nTEX result.color, a, texture[0], 2D;\nADD b, a, 0.5;\n"
	  "TEX result.color.xyz, b, texture[ 0 ], 2D;\nEND\n", 0, 0, nullptr, hazeTwoReads },
	{ "read by a texture coordinate", "!!ARBfp1.0\nTEX result.color, fragment.texcoord[0], texture[0], 2D;\nEND\n", 0, 1, nullptr, "" },
	{ "read by a swizzle", "!!ARBfp1.0\nTEMP a;\nTEX result.color, a.xy, texture[0], 2D;\nEND\n", 0, 1, nullptr, "" },
	{ "projective read", "!!ARBfp1.0\nTEMP a;\nTXP result.color, a, texture[0], 2D;\nEND\n", 0, 1, nullptr, "" },
	{ "read of another unit", "!!ARBfp1.0\nTEMP a;\nTEX result.color, a, texture[1], 2D;\nEND\n", 0, 1, nullptr, "" },
	{ "read into a temporary", "!!ARBfp1.0\nTEMP a;\nTEX a, a, texture[0], 2D;\nMOV result.color, a;\nEND\n", 0, 1, nullptr, "" },
	{ "register starting with a digit", "!!ARBfp1.0\nTEX result.color, 1a, texture[0], 2D;\nEND\n", 0, 1, nullptr, "" },
	{ "read without its semicolon", "!!ARBfp1.0\nTEMP a;\nTEX result.color, a, texture[0], 2D\nEND\n", 1, 1, "", "" },
	{ "a fifth operand", "!!ARBfp1.0\nTEMP a;\nTEX result.color, a, texture[0], 2D, x;\nEND\n", 0, 1, nullptr, "" },
	{ "haze's prefix in a comment", "!!ARBfp1.0\nTEMP a; # vlqHazeish\nTEX result.color, a, texture[0], 2D;\nEND\n", 0, 2, nullptr, "" },
	{ "header with a comment", "!!ARBfp1.0#a; b\nTEMP a;\nTEX result.color, a, texture[0], 2D;\nEND\n", 0, 0, nullptr, nullptr },
	{ "comma and semicolon in the read's comments", "!!ARBfp1.0\nTEMP a;\nTEX #x;y,\n result.color, a #,\n, texture[0], 2D;\nEND\n", 0, 0, nullptr, nullptr },
};

TEST( ARBProgramRewrite, TheEdgeCasesMatchTheOracleAndTheirExpectedAnswers ) {
	ScopedTempDir dir( "arb-rewrite" );
	std::string programs;
	for ( const arbRewriteCase_t &c : arbRewriteCases ) {
		// The extra byte is the NUL that separates the programs. The empty-text case thus still
		// takes one byte, and the answers stay in step with the table.
		programs.append( c.source, strlen( c.source ) + 1 );
	}
	const std::string programsPath = dir.Write( "edge.bin", programs );
	const std::vector<arbOracleResult_t> oracle = RunRewriteOracle( dir, programsPath, std::size( arbRewriteCases ) );
	// Must stop the test on a mismatch, since the loop reads two entries per case without a
	// further bounds check.
	ASSERT_EQ( oracle.size(), 2 * std::size( arbRewriteCases ) );
	for ( size_t i = 0; i < std::size( arbRewriteCases ); i++ ) {
		const arbRewriteCase_t &c = arbRewriteCases[i];
		// The table's own answers first: the oracle could share a misreading with ours.
		EXPECT_EQ( oracle[2 * i].code, c.floorResult ) << c.name;
		EXPECT_EQ( oracle[2 * i + 1].code, c.hazeResult ) << c.name;
		if ( c.floorText != nullptr ) {
			EXPECT_EQ( oracle[2 * i].text, c.floorText ) << c.name;
		}
		if ( c.hazeText != nullptr ) {
			EXPECT_EQ( oracle[2 * i + 1].text, c.hazeText ) << c.name;
		}
		// The result is ignored so that a failing case does not keep the later ones from running.
		BothMatchOracle( c.source, oracle[2 * i], oracle[2 * i + 1], c.name );
	}
}

TEST( ARBProgramRewrite, GeneratedProgramsMatchTheOracleByteForByte ) {
	ScopedTempDir dir( "arb-rewrite" );
	const size_t count = 20000;
	const std::string programsPath = dir.Path() + "/generated.bin";
	const std::string generator = std::string( VELMOR_FIXTURES_DIR ) + "/classic/arb_programs.py";
	// An ASSERT, because without the generated file there is nothing to compare.
	ASSERT_EQ( RunCommand( "/usr/bin/python3 " + ShellQuote( generator ) + " " + std::to_string( count ) + " 148 " +
						   ShellQuote( programsPath ) ).status, 0 );
	const std::string bytes = ReadFileBytes( programsPath );
	const std::vector<arbOracleResult_t> oracle = RunRewriteOracle( dir, programsPath, count );
	ASSERT_EQ( oracle.size(), 2 * count );
	// The first index is the rewrite, 0 for the floor and 1 for the haze; the second is the answer
	// code.
	int answered[2][4] = {};
	size_t at = 0;
	for ( size_t i = 0; i < count; i++ ) {
		const size_t end = bytes.find( '\0', at );
		// Each program must end in a NUL. Without this check a short file would set the next start
		// to npos + 1, which is 0, and read the first program again under a wrong index.
		ASSERT_NE( end, std::string::npos );
		const std::string source = bytes.substr( at, end - at );
		at = end + 1;
		// The label carries the full source, so a failing program can be read from the log and
		// turned into a table case. The test ends at the first difference.
		if ( !BothMatchOracle( source, oracle[2 * i], oracle[2 * i + 1], "generated program " + std::to_string( i ) + ":\n" + source ) ) {
			return;
		}
		// The mask keeps any code within the four slots; 0, 1 and 2 map to themselves.
		answered[0][oracle[2 * i].code & 3]++;
		answered[1][oracle[2 * i + 1].code & 3]++;
	}
	// The generator must reach every answer each rewrite can give, or the comparison proves little.
	for ( int rewrite = 0; rewrite < 2; rewrite++ ) {
		for ( int code = 0; code < 3; code++ ) {
			// Each of the six counts must reach at least 51 of the 20000 programs. A change to the
			// generator that starves one answer fails here even when all the texts match.
			EXPECT_GT( answered[rewrite][code], 50 ) << "rewrite " << rewrite << " answer " << code;
		}
	}
}

// Writes split by blanks do not show in a plain count of "result.color": the loader's capacity
// counts them as the rewrite does, where the plain count runs out of room.
TEST( ARBProgramRewrite, TheLoaderCapacityCountsWritesAsTheRewriteFindsThem ) {
	// The blank before .color hides all three writes from the plain count, so the table's capacity
	// is 96 + 126 + 1 = 223 bytes. Following the pattern of the table above, the rewritten text
	// has 336 characters: 11 for the header, 30 for the TEMP line, 97 for each write with its MAX,
	// and 4 for END.
	const std::string source = "!!ARBfp1.0\nMOV result .color.x, fragment.color;\nMOV result .color.y, fragment.color;\n"
							   "MOV result .color.z, fragment.color;\nEND\n";
	std::string text;
	bool guard = false;
	EXPECT_EQ( RewriteInto( vlqarbfloor::RewriteWithZeroFloor, source, TableFloorCapacity( source ), text, guard ), ARB_REWRITE_BUFFER_TOO_SMALL );
	EXPECT_EQ( RewriteInto( vlqarbfloor::RewriteWithZeroFloor, source, vlqarbfloor::RequiredCapacity( source.c_str() ), text, guard ), ARB_REWRITE_OK );
	// Looks for the third write, to show that the rewrite got to the last one and that the blank
	// inside the destination is gone.
	EXPECT_NE( text.find( "MAX result.color.z, vlqColorBeforeZeroFloor, 0.0;" ), std::string::npos ) << text;
	// A commented occurrence only adds room.
	EXPECT_GE( vlqarbfloor::RequiredCapacity( "!!ARBfp1.0\n# result.color\nEND" ), TableFloorCapacity( "!!ARBfp1.0\n# result.color\nEND" ) );
}

TEST( ARBProgramRewrite, MissingBuffersAndSourcesGiveTheirCodes ) {
	char out[8] = "xxxxxxx";
	for ( arbRewriteFn_t rewrite : { vlqarbfloor::RewriteWithZeroFloor, vlqarbhaze::RewriteWithDepthReject } ) {
		// The capacity is 64 here, so the null pointer itself has to be noticed, not only a size
		// of zero.
		EXPECT_EQ( rewrite( "!!ARBfp1.0\nMOV result.color, r0;\n", nullptr, 64 ), ARB_REWRITE_BUFFER_TOO_SMALL );
		EXPECT_EQ( rewrite( "!!ARBfp1.0\nMOV result.color, r0;\n", out, 0 ), ARB_REWRITE_BUFFER_TOO_SMALL );
		EXPECT_EQ( out[0], 'x' );	// capacity 0: not one byte is written
		// A missing source counts as unsupported, and since there is a usable buffer it must be
		// left as an empty string.
		EXPECT_EQ( rewrite( nullptr, out, sizeof( out ) ), ARB_REWRITE_UNSUPPORTED );
		EXPECT_EQ( out[0], '\0' );
		// Puts the first byte back, so that the next rewrite's check at capacity 0 does not start
		// from the NUL this one wrote.
		out[0] = 'x';
	}
}

TEST( ARBProgramRewrite, TheWriterStopsAtTheFirstAppendThatDoesNotFit ) {
	char buffer[8];
	vlqarbhaze::detail::Writer writer( buffer, sizeof( buffer ) );
	writer.Append( "abc" );
	writer.Append( "defg" );	// 7 characters and the NUL: exactly full
	EXPECT_FALSE( writer.overflow );
	EXPECT_STREQ( buffer, "abcdefg" );
	// Appending nothing to a full writer needs no more room: 7 characters, 0 more and the NUL are
	// still 8 bytes.
	writer.Append( "" );
	EXPECT_FALSE( writer.overflow );
	// Needs 9 bytes of 8. The flag is set, and the text already there must stay whole and
	// terminated.
	writer.Append( "h" );
	EXPECT_TRUE( writer.overflow );
	EXPECT_STREQ( buffer, "abcdefg" );

	// Reuses the buffer that still holds "abcdefg", so the empty string checked below shows that
	// the old text was cut off at its first byte.
	vlqarbhaze::detail::Writer small( buffer, 4 );
	small.Append( "wxyz" );	// does not fit with its NUL: nothing is written
	EXPECT_TRUE( small.overflow );
	EXPECT_STREQ( buffer, "" );
	small.Append( "a" );	// fits, but the writer has already overflowed
	EXPECT_STREQ( buffer, "" );
}

// Components may be skipped but not repeated or turned round, and the sets xyzw and rgba do not
// mix: "xz" passes, while "wx", "xx" and "rgbw" fail. An empty mask is no mask.
TEST( ARBProgramRewrite, WriteMasksAreIncreasingRunsOfOneComponentSet ) {
	const struct {
		const char *mask;
		bool valid;
	} masks[] = {
		{ "x", true },	  { "xz", true },	{ "xyzw", true }, { "yw", true },	 { "rgb", true },	{ "a", true },	 { "rgba", true },
		{ "", false },	  { "xx", false },	{ "wx", false },  { "xg", false },	 { "xyzwx", false }, { "q", false }, { "ar", false },
		{ "X", false },	  { "rgbw", false },
	};
	for ( const auto &m : masks ) {
		EXPECT_EQ( vlqarbfloor::detail::IsWriteMask( m.mask, strlen( m.mask ) ), m.valid ) << m.mask;
	}
	// The length given is 3, so the embedded NUL is one of the characters to judge. A lookup with
	// strchr would find it as the terminator of the component list and accept it.
	EXPECT_FALSE( vlqarbfloor::detail::IsWriteMask( "x\0y", 3 ) );
}

// The search for END starts right behind the matched header text, so an END before the header does
// not count and "!!ARBfpEND" is a complete program. It takes no notice of comments: "# the END of
// it" ends the program there. An empty header is a bad argument, not a match at position 0.
TEST( ARBProgramRewrite, TheCutKeepsTheHeaderToTheFirstEnd ) {
	const struct {
		const char *source;
		const char *header;
		int result;
		const char *program;
	} cuts[] = {
		{ "junk before !!ARBfp1.0\nMOV result.color, r0;\nEND\njunk after END", "!!ARBfp", vlqarbtext::CUT_OK,
		  "!!ARBfp1.0\nMOV result.color, r0;\nEND" },
		{ "!!ARBfp1.0\n# the END of it\nMOV result.color, r0;\nEND\n", "!!ARBfp", vlqarbtext::CUT_OK, "!!ARBfp1.0\n# the END" },
		{ "!!ARBvp1.0\nEND !!ARBfp1.0\nEND", "!!ARBfp", vlqarbtext::CUT_OK, "!!ARBfp1.0\nEND" },
		{ "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND", "!!ARBfp", vlqarbtext::CUT_NO_HEADER, "" },
		{ "!!ARBfp1.0\nMOV result.color, r0;\n", "!!ARBfp", vlqarbtext::CUT_NO_END, "" },
		{ "END !!ARBfp1.0 en", "!!ARBfp", vlqarbtext::CUT_NO_END, "" },
		{ "!!ARBfpEND", "!!ARBfp", vlqarbtext::CUT_OK, "!!ARBfpEND" },
		{ "", "!!ARBfp", vlqarbtext::CUT_NO_HEADER, "" },
		{ "!!ARBfp1.0 END", "", vlqarbtext::CUT_BAD_ARGUMENT, "" },
	};
	for ( const auto &c : cuts ) {
		char out[128];
		// Filled with other characters, and the length set to 99 below, so that a failed cut
		// passes only if it really writes an empty string and a length of 0.
		memset( out, 'x', sizeof( out ) );
		size_t length = 99;
		EXPECT_EQ( vlqarbtext::CutProgram( c.source, c.header, out, sizeof( out ), &length ), c.result ) << c.source;
		EXPECT_STREQ( out, c.program ) << c.source;
		EXPECT_EQ( length, strlen( c.program ) ) << c.source;
	}
	// In place, and the size that fits exactly against one byte less.
	char text[] = "xx!!ARBfp1.0\nEND yy";
	// 14 characters: 14 bytes of capacity fail for want of the NUL, and 15 succeed.
	const size_t programLength = strlen( "!!ARBfp1.0\nEND" );
	char copy[sizeof( text )];
	// The failing call empties the buffer it works in, so it runs on a copy and leaves the text
	// for the call that succeeds.
	memcpy( copy, text, sizeof( text ) );
	EXPECT_EQ( vlqarbtext::CutProgram( copy, "!!ARBfp", copy, programLength, nullptr ), vlqarbtext::CUT_BUFFER_TOO_SMALL );
	EXPECT_STREQ( copy, "" );
	// Source and output are the same array, and the program starts two bytes in, so the move
	// towards the front overlaps itself. The length pointer may be null.
	EXPECT_EQ( vlqarbtext::CutProgram( text, "!!ARBfp", text, programLength + 1, nullptr ), vlqarbtext::CUT_OK );
	EXPECT_STREQ( text, "!!ARBfp1.0\nEND" );
	// A null source is a bad argument even with a usable buffer, while a null output below counts
	// as too small whatever capacity is claimed for it.
	EXPECT_EQ( vlqarbtext::CutProgram( nullptr, "!!ARBfp", text, sizeof( text ), nullptr ), vlqarbtext::CUT_BAD_ARGUMENT );
	EXPECT_EQ( vlqarbtext::CutProgram( "!!ARBfp END", "!!ARBfp", nullptr, 64, nullptr ), vlqarbtext::CUT_BUFFER_TOO_SMALL );
}

}	// namespace

}  // namespace VELMOR_FILE_SCOPE
