#pragma once

#include <cstdint>

#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/text/Token.h"

class kaFile;

// Lexer flags (the flags word of kaLexer, also carried by Lexer and kaParser).
const int LEXER_NO_ERRORS = 0x0001;                 // Error only records the error
const int LEXER_NO_WARNINGS = 0x0002;               // Warning reports nothing
const int LEXER_NO_FATAL_ERRORS = 0x0004;           // Error reports as a warning
const int LEXER_NO_STRING_CONCAT = 0x0008;          // adjacent strings are not joined
const int LEXER_NO_STRING_ESCAPES = 0x0010;         // a backslash in a string is an ordinary byte
const int LEXER_NO_DOLLAR_DIRECTIVES = 0x0020;      // preprocessing parser: "$" starts no directive
const int LEXER_NO_ANGLE_INCLUDES = 0x0040;         // preprocessing parser: #include <...> is ignored
const int LEXER_PATH_NAMES = 0x0080;                // names may hold / \ : . and start with . / or backslash
const int LEXER_NUMBER_NAMES = 0x0100;              // a number run into name characters becomes one name
const int LEXER_IP_ADDRESSES = 0x0200;              // a.b.c.d[:port]
const int LEXER_FLOAT_EXCEPTIONS = 0x0400;          // 1.#INF and friends draw no error
const int LEXER_MULTI_CHAR_LITERALS = 0x0800;       // literals of other than one byte draw no warning
const int LEXER_BACKSLASH_STRING_CONCAT = 0x1000;   // with NO_STRING_CONCAT: "a" \ "b" still joins
const int LEXER_ONLY_STRINGS = 0x2000;              // every token is a quoted string, a literal or a name
const int LEXER_READ_BINARY = 0x20000000;           // Lexer: read the compiled form
const int LEXER_WRITE_BINARY_SWAPPED = 0x40000000;  // with WRITE_BINARY: values most significant byte first
const int LEXER_WRITE_BINARY = static_cast<int>(0x80000000u);  // mirror every token read from a file

// One entry of a punctuation list; a list ends with an entry whose text is null.
struct punctuation_s {
	const char *p;      // zero-terminated text
	int n;              // id
};

// Ids of the default punctuation list.
const int P_RSHIFT_ASSIGN = 1;      // >>=
const int P_LSHIFT_ASSIGN = 2;      // <<=
const int P_PARMS = 3;              // ...
const int P_PRECOMPMERGE = 4;       // ##
const int P_LOGIC_AND = 5;          // &&
const int P_LOGIC_OR = 6;           // ||
const int P_LOGIC_GEQ = 7;          // >=
const int P_LOGIC_LEQ = 8;          // <=
const int P_LOGIC_EQ = 9;           // ==
const int P_LOGIC_UNEQ = 10;        // !=
const int P_MUL_ASSIGN = 11;        // *=
const int P_DIV_ASSIGN = 12;        // /=
const int P_MOD_ASSIGN = 13;        // %=
const int P_ADD_ASSIGN = 14;        // +=
const int P_SUB_ASSIGN = 15;        // -=
const int P_INC = 16;               // ++
const int P_DEC = 17;               // --
const int P_BIN_AND_ASSIGN = 18;    // &=
const int P_BIN_OR_ASSIGN = 19;     // |=
const int P_BIN_XOR_ASSIGN = 20;    // ^=
const int P_RSHIFT = 21;            // >>
const int P_LSHIFT = 22;            // <<
const int P_POINTERREF = 23;        // ->
const int P_CPP1 = 24;              // ::
const int P_CPP2 = 25;              // .*
const int P_MUL = 26;               // *
const int P_DIV = 27;               // /
const int P_MOD = 28;               // %
const int P_ADD = 29;               // +
const int P_SUB = 30;               // -
const int P_ASSIGN = 31;            // =
const int P_BIN_AND = 32;           // &
const int P_BIN_OR = 33;            // |
const int P_BIN_XOR = 34;           // ^
const int P_BIN_NOT = 35;           // ~
const int P_LOGIC_NOT = 36;         // !
const int P_LOGIC_GREATER = 37;     // >
const int P_LOGIC_LESS = 38;        // <
const int P_REF = 39;               // .
const int P_COMMA = 40;             // ,
const int P_SEMICOLON = 41;         // ;
const int P_COLON = 42;             // :
const int P_QUESTIONMARK = 43;      // ?
const int P_PARENTHESESOPEN = 44;   // (
const int P_PARENTHESESCLOSE = 45;  // )
const int P_BRACEOPEN = 46;         // {
const int P_BRACECLOSE = 47;        // }
const int P_SQBRACKETOPEN = 48;     // [
const int P_SQBRACKETCLOSE = 49;    // ]
const int P_BACKSLASH = 50;         // the backslash
const int P_PRECOMP = 51;           // #
const int P_DOLLAR = 52;            // $
const int P_INVERTED_PLING = 53;    // byte 0xA1
const int P_INVERTED_QUERY = 54;    // byte 0xBF (a letter, so never read as punctuation)

// The default punctuation list (54 entries and the null end).
extern const punctuation_s default_punctuations[];

/*
==============================================================
	kaLexer: turns a zero-terminated text (a loaded file or a borrowed memory
	buffer) into tokens. Reports problems through Error/Warning, which the
	flags make silent, a warning or an engine error.
==============================================================
*/
class kaLexer {
	friend class Lexer;
	friend class kaParser;

public:
	kaLexer();
	explicit kaLexer(int flags);
	kaLexer(const char *filename, int flags = 0, bool OSPath = false);
	kaLexer(const char *ptr, int length, const char *name, int flags = 0);
	~kaLexer();
	kaLexer(const kaLexer &) = delete;
	kaLexer &operator=(const kaLexer &) = delete;

	// Sources. LoadFile goes through the file system (with the base folder in front) unless OSPath.
	bool LoadFile(const char *filename, bool OSPath = false);
	// Borrows ptr; reading never goes past ptr + length, terminated or not.
	bool LoadMemory(const char *ptr, int length, const char *name, int startLine = 1);
	void FreeSource();
	bool IsLoaded() const { return loaded != 0; }
	void Reset();
	static void SetBaseFolder(const char *path);

	// Reading.
	bool ReadToken(kaToken *token);
	void UnreadToken(const kaToken *token);
	bool ReadTokenOnLine(kaToken *token);
	bool ExpectTokenString(const char *string);
	// True when the next token is surely a name or a brace, found without reading it: plain text,
	// blanks, then a letter, '_', '{' or '}', which always read as that. False when it may be
	// anything else (or the text is not plain enough to tell). Nothing changes either way.
	bool NextTokenIsNameOrBrace() const;
	bool ExpectTokenType(int type, int subtype, kaToken *token);
	bool ExpectAnyToken(kaToken *token);
	bool CheckTokenString(const char *string);
	bool CheckTokenType(int type, int subtype, kaToken *token);
	bool PeekTokenString(const char *string);
	bool SkipUntilString(const char *string);
	bool SkipRestOfLine();
	bool SkipBracedSection(bool parseFirstBrace = true);
	const char *ReadRestOfLine(kaStr &out);
	const char *ParseRestOfLine(kaStr &out);
	const char *ParseBracedSection(kaStr &out);
	// tabs < 0: the source text as it is; otherwise re-indented with tabs.
	const char *ParseBracedSectionExact(kaStr &out, int tabs = -1);

	// Typed reading.
	int ParseInt();
	bool ParseBool();
	// With errorFlag null problems are errors; otherwise warnings that set *errorFlag.
	float ParseFloat(bool *errorFlag = nullptr);
	bool Parse1DMatrix(int x, float *m);
	bool Parse2DMatrix(int y, int x, float *m);
	bool Parse3DMatrix(int z, int y, int x, float *m);
	// The number of values read, 0 on failure.
	int Parse1DMatrixOpenEnded(int maxCount, float *m);
	// 32-bit values, ParseFloat where the element's subtype has NUMBER_FLOAT, else ParseInt.
	void ParseNumericStructArray(int numStructElements, const int tokenSubTypeStructElements[], int arrayLength,
	                             void *arrayStructs);

	// State.
	bool EndOfFile() const;
	int NumLinesCrossed() const { return line - lastLine; }
	bool HadError() const { return hadError; }
	int GetLastWhiteSpace(kaStr &whiteSpace) const;
	int GetLastWhiteSpaceStart() const;
	int GetLastWhiteSpaceEnd() const;
	const char *GetFileName() const { return fileName.c_str(); }
	int GetFileOffset() const { return static_cast<int>(scriptPos - buffer); }
	// Bytes of the loaded text, so a reader can bound counts it reads before sizing arrays.
	int GetFileLength() const { return length; }
	// Bytes not read yet, a pushed-back token's included: every token takes at least one, so a
	// count of elements larger than this is a lie the reader can refuse before sizing anything.
	int64_t GetRemainingLength() const {
		const int64_t rest = scriptPos != nullptr && endPos > scriptPos ? endPos - scriptPos : 0;
		return rest + (tokenAvailable ? unreadTokenBuffer.Length() + 1 : 0);
	}
	// Tokens read from the text so far (a token read again after UnreadToken counts once), which
	// a reader can bound work by where comments and white space must not count.
	int64_t GetTokensRead() const { return tokensRead; }
	// Warnings and errors this lexer has printed, so a reader can tell a failure already explained
	// from one that would pass in silence.
	int GetMessagesPrinted() const { return messagesPrinted; }
	unsigned int GetFileTime() const { return fileTime; }
	int GetLineNum() const { return line; }
	int GetFlags() const { return flags; }
	void SetFlags(int flags) { this->flags = flags; }

	// Punctuation: null installs the default list.
	void SetPunctuations(const punctuation_s *p);
	// 0 when the text is not in the list.
	int GetPunctuationId(const char *p) const;
	const char *GetPunctuationFromId(int id) const;

	void Error(const char *str, ...) KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *str, ...) KA_PRINTF_FORMAT(2, 3);

	// The compiled (pre-tokenised) mirror; these live with the compiled form's reader.
	void WriteBinaryToken(kaToken *token);
	static void WriteBinaryFile(const char *filename, bool OSPath = false);

	static char baseFolder[256];

private:
	void CreatePunctuationTable(const punctuation_s *punctuations);
	// Bytes past endPos read as 0, so an unterminated buffer is never over-read.
	char At(const char *p) const { return p < endPos ? *p : '\0'; }
	bool ReadWhiteSpace();
	bool ReadEscapeCharacter(char *ch);
	bool ReadString(kaToken *token, int quote);
	bool ReadName(kaToken *token);
	void ReadNameCharacters(kaToken *token);
	// Past the name characters from p, as the flags define them (never reading past endPos).
	const char *NameRunEnd(const char *p) const;
	bool ReadNumber(kaToken *token);
	bool ReadPunctuation(kaToken *token);
	// True when the source at p begins with str (never reading past endPos).
	bool SourceHasPrefix(const char *p, const char *str) const;
	void FreePunctuationTables();
	// Shortcuts of the typed readers over plain text (blanks, then a number or a bracket): the
	// same state and result as the general read, without building a token each time. Each one
	// leaves everything untouched when the text is not plain, and the general read goes on.
	bool PlainReading() const;
	const char *SkipPlainWhiteSpace(const char *p, int &lines) const;
	void TakeWhiteSpace(const char *tokenStart, int lines);
	bool ReadPlainNumber(float &value);
	// Back to where the last ReadToken started, so the token (and the white space before it) is
	// read again; unlike UnreadToken this needs no buffer.
	void RewindToken() {
		scriptPos = lastScriptPos;
		line = lastLine;
	}

	int loaded;
	kaStr fileName;
	bool allocated;
	const char *buffer;
	const char *scriptPos;
	const char *endPos;
	const char *lastScriptPos;
	const char *whiteSpaceStart;
	const char *whiteSpaceEnd;
	unsigned int fileTime;
	int length;
	int line;
	int lastLine;
	int64_t tokensRead = 0;
	int messagesPrinted = 0;
	int tokenAvailable;
	int flags;
	const punctuation_s *punctuations;
	int *punctuationTable;
	int *nextPunctuation;
	kaToken unreadTokenBuffer;
	kaLexer *next;
	bool hadError;
	kaFile *binaryOutput;
	// The compiled form is written under a staged name and renamed over its final name only once
	// complete, so a writer killed half way never leaves a cut stream under the final name.
	kaStr binaryStagedName;
	kaStr binaryFinalName;
	// Start of the last token written to binaryOutput: readers that rewind read some tokens twice,
	// and each is recorded once.
	const char *binaryMirrorStart;
};
