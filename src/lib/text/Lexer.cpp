/*
 * Turns a text, loaded from a file or borrowed from memory, into tokens: names, strings, literals,
 * numbers and punctuation. ReadToken is the centre: it skips white space and comments, picks a
 * scanner by the first byte and the flags, and moves scriptPos past what was taken. The Expect,
 * Check, Skip and Parse methods mostly hand over to kaTokenReader, while a few fast paths scan the
 * buffer directly and fall back to the general read when in doubt. A source must be loaded before
 * reading and released with FreeSource before the next load. FreeSource also decides whether a
 * compiled copy written alongside is kept.
 */
#include "lib/text/Lexer.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/memory/Heap.h"
#include "lib/text/LexerFactory.h"
#include "lib/text/TokenReader.h"

// The chains built by BuildChains refer to these entries by index, and the null text ends every
// walk over the list. Among texts of equal length that start with the same byte, the one listed
// first is tried first.
const punctuation_s default_punctuations[] = {
	{">>=", P_RSHIFT_ASSIGN},
	{"<<=", P_LSHIFT_ASSIGN},
	{"...", P_PARMS},
	{"##", P_PRECOMPMERGE},
	{"&&", P_LOGIC_AND},
	{"||", P_LOGIC_OR},
	{">=", P_LOGIC_GEQ},
	{"<=", P_LOGIC_LEQ},
	{"==", P_LOGIC_EQ},
	{"!=", P_LOGIC_UNEQ},
	{"*=", P_MUL_ASSIGN},
	{"/=", P_DIV_ASSIGN},
	{"%=", P_MOD_ASSIGN},
	{"+=", P_ADD_ASSIGN},
	{"-=", P_SUB_ASSIGN},
	{"++", P_INC},
	{"--", P_DEC},
	{"&=", P_BIN_AND_ASSIGN},
	{"|=", P_BIN_OR_ASSIGN},
	{"^=", P_BIN_XOR_ASSIGN},
	{">>", P_RSHIFT},
	{"<<", P_LSHIFT},
	{"->", P_POINTERREF},
	{"::", P_CPP1},
	{".*", P_CPP2},
	{"*", P_MUL},
	{"/", P_DIV},
	{"%", P_MOD},
	{"+", P_ADD},
	{"-", P_SUB},
	{"=", P_ASSIGN},
	{"&", P_BIN_AND},
	{"|", P_BIN_OR},
	{"^", P_BIN_XOR},
	{"~", P_BIN_NOT},
	{"!", P_LOGIC_NOT},
	{">", P_LOGIC_GREATER},
	{"<", P_LOGIC_LESS},
	{".", P_REF},
	{",", P_COMMA},
	{";", P_SEMICOLON},
	{":", P_COLON},
	{"?", P_QUESTIONMARK},
	{"(", P_PARENTHESESOPEN},
	{")", P_PARENTHESESCLOSE},
	{"{", P_BRACEOPEN},
	{"}", P_BRACECLOSE},
	{"[", P_SQBRACKETOPEN},
	{"]", P_SQBRACKETCLOSE},
	{"\\", P_BACKSLASH},
	{"#", P_PRECOMP},
	{"$", P_DOLLAR},
	{"\xA1", P_INVERTED_PLING},
	{"\xBF", P_INVERTED_QUERY},
	{nullptr, 0}
};

// One folder shared by every lexer. LoadFile puts it in front of names that are not OS paths, and
// an empty text means no prefix.
char kaLexer::baseFolder[256];

namespace {

// Equals the number of texts above the null entry. BuildChains writes one link for each text into
// default_nextpunctuation, so this has to grow together with the list.
const int DEFAULT_PUNCTUATION_COUNT = 54;

// The default list's chains, shared by every lexer that uses the default list.
int default_punctuationtable[256];
int default_nextpunctuation[DEFAULT_PUNCTUATION_COUNT + 1];

// Needed before a char is used as a table index or compared by range: where char is signed, 0xA1
// would otherwise be -95 and index in front of the table.
inline unsigned char Byte(char c) {
	return static_cast<unsigned char>(c);
}

inline bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

// A letter is whatever has a non-zero entry in kaStr's upper-case table, so that table and not a
// range test decides about bytes of 0x80 and above.
inline bool IsLetter(char c) {
	return kaStr::upperCaseCharacter[Byte(c)] != 0;
}

inline bool IsHexDigit(char c) {
	return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Builds one linked list per first byte: table holds the index of the first text to try, next the
// one after it, and -1 ends a chain. For '>' the default list gives ">>=", ">=", ">>", ">". The
// caller provides 256 entries in table and at least one in next for each text.
void BuildChains(const punctuation_s *list, int *table, int *next) {
	for (int i = 0; i < 256; i++) {
		table[i] = -1;
	}
	for (int i = 0; list[i].p != nullptr; i++) {
		next[i] = -1;
	}
	for (int i = 0; list[i].p != nullptr; i++) {
		const size_t len = std::strlen(list[i].p);
		const unsigned char c = Byte(list[i].p[0]);
		int last = -1;
		int n = table[c];
		// Longest text first, so the first match in a chain is the longest one.
		while (n >= 0 && std::strlen(list[n].p) >= len) {
			last = n;
			n = next[n];
		}
		// The loop stopped at the first shorter text, n, or at the end of the chain. The new entry
		// goes between last and n, or becomes the head when nothing of at least its length came
		// before it.
		next[i] = n;
		if (last >= 0) {
			next[last] = i;
		} else {
			table[c] = i;
		}
	}
}

// Built once; a function-local static makes the first use safe even from several threads.
bool BuildDefaultChains() {
	static const bool built = [] {
		BuildChains(default_punctuations, default_punctuationtable, default_nextpunctuation);
		return true;
	}();
	return built;
}

} // namespace

/*
==============================================================
	Construction and sources
==============================================================
*/

kaLexer::kaLexer()
	: loaded(0),
	  allocated(false),
	  buffer(nullptr),
	  scriptPos(nullptr),
	  endPos(nullptr),
	  lastScriptPos(nullptr),
	  whiteSpaceStart(nullptr),
	  whiteSpaceEnd(nullptr),
	  fileTime(0),
	  length(0),
	  line(0),
	  lastLine(0),
	  tokenAvailable(0),
	  flags(0),
	  punctuations(nullptr),
	  punctuationTable(nullptr),
	  nextPunctuation(nullptr),
	  next(nullptr),
	  hadError(false),
	  binaryOutput(nullptr),
	  binaryMirrorStart(nullptr) {
	CreatePunctuationTable(default_punctuations);
}

// Flags are set before any load in all these constructors, because LoadFile looks at
// LEXER_WRITE_BINARY while it loads.
kaLexer::kaLexer(int flags) : kaLexer() {
	this->flags = flags;
}

kaLexer::kaLexer(const char *filename, int flags, bool OSPath) : kaLexer() {
	this->flags = flags;
	LoadFile(filename, OSPath);
}

kaLexer::kaLexer(const char *ptr, int length, const char *name, int flags) : kaLexer() {
	this->flags = flags;
	LoadMemory(ptr, length, name, 1);
}

kaLexer::~kaLexer() {
	FreeSource();
}

void kaLexer::SetBaseFolder(const char *path) {
	kaStr::Copynz(baseFolder, path != nullptr ? path : "", sizeof(baseFolder));
}

bool kaLexer::LoadFile(const char *filename, bool OSPath) {
	// A lexer holds one source at a time. To reuse it, call FreeSource first, as LinePieceReader
	// does before each LoadMemory.
	if (loaded) {
		kaLib::Error("kaLexer::LoadFile: another script already loaded");
	}
	if (filename == nullptr || kaLib::fileSystem == nullptr) {
		return false;
	}

	kaStr pathname;
	if (!OSPath && baseFolder[0] != '\0') {
		pathname = baseFolder;
		pathname += "/";
	}
	pathname += filename;

	kaFile *fp = OSPath ? kaLib::fileSystem->OpenExplicitFileRead(pathname) : kaLib::fileSystem->OpenFileRead(pathname);
	if (fp == nullptr) {
		return false;
	}
	// Whatever width the file reports its length in, only what fits a 32-bit size is accepted.
	const int64_t rawLength = fp->Length();
	if (rawLength < 0 || rawLength >= INT_MAX) {
		kaLib::Warning("kaLexer::LoadFile: invalid length %d for '%s'", static_cast<int>(rawLength), pathname.c_str());
		kaLib::fileSystem->CloseFile(fp);
		return false;
	}
	const int len = static_cast<int>(rawLength);
	char *buf = static_cast<char *>(Mem_Alloc(static_cast<size_t>(len) + 1));
	const int read = len > 0 ? fp->Read(buf, len) : 0;
	if (read < len) {
		kaLib::Warning("kaLexer::LoadFile: short read for '%s' (read %d of %d bytes)", pathname.c_str(), read, len);
		kaLib::fileSystem->CloseFile(fp);
		Mem_Free(buf);
		return false;
	}
	buf[len] = '\0';
	fileTime = static_cast<unsigned int>(fp->Timestamp());
	fileName = fp->GetName();
	kaLib::fileSystem->CloseFile(fp);

	// The members change only after the whole file has been read, so a load that fails above
	// leaves the lexer without a source and ready for another try.
	length = len;
	buffer = buf;
	scriptPos = buf;
	lastScriptPos = buf;
	endPos = buf + len;
	whiteSpaceStart = nullptr;
	whiteSpaceEnd = nullptr;
	allocated = true;
	line = 1;
	lastLine = 1;
	tokenAvailable = 0;
	loaded = 1;

	// With this flag the tokens read later are also written to a compiled file named after the
	// source plus "c", so "a.txt" gives "a.txtc". An OS path is written in place; otherwise the
	// output goes to "a.txtc.tmp" first and FreeSource promotes it once the text has been read to
	// its end.
	if ((flags & LEXER_WRITE_BINARY) != 0) {
		kaStr binaryName = pathname;
		binaryName += "c";
		if (OSPath) {
			binaryOutput = kaLib::fileSystem->OpenExplicitFileWrite(binaryName);
		} else {
			binaryFinalName = binaryName;
			binaryStagedName = binaryName + ".tmp";
			binaryOutput = kaLib::fileSystem->OpenFileWrite(binaryStagedName, "fs_savepath");
			if (binaryOutput == nullptr) {
				// Without an open output there is nothing to promote. FreeSource takes a non-empty
				// staged name as the sign that a staged file exists, so both names are cleared.
				binaryStagedName.Empty();
				binaryFinalName.Empty();
			}
		}
	}
	return true;
}

// Reads straight from the caller's memory without copying it, so ptr must stay valid until
// FreeSource. A null pointer or negative length is treated as an empty text. startLine sets the
// number reported for the first line, for text cut out of a larger file.
bool kaLexer::LoadMemory(const char *ptr, int length, const char *name, int startLine) {
	if (loaded) {
		kaLib::Error("kaLexer::LoadMemory: another script already loaded");
	}
	if (ptr == nullptr || length < 0) {
		ptr = "";
		length = 0;
	}
	fileName = name != nullptr ? name : "";
	buffer = ptr;
	scriptPos = ptr;
	lastScriptPos = ptr;
	endPos = ptr + length;
	whiteSpaceStart = nullptr;
	whiteSpaceEnd = nullptr;
	fileTime = 0;
	this->length = length;
	line = startLine;
	lastLine = startLine;
	allocated = false;
	tokenAvailable = 0;
	loaded = 1;
	return true;
}

// The default arrays are static and used by other lexers too, so only tables allocated for a
// custom list are released. Both pointers end up null, which ReadPunctuation takes as the request
// to rebuild.
void kaLexer::FreePunctuationTables() {
	if (punctuationTable != nullptr && punctuationTable != default_punctuationtable) {
		Mem_Free(punctuationTable);
	}
	if (nextPunctuation != nullptr && nextPunctuation != default_nextpunctuation) {
		Mem_Free(nextPunctuation);
	}
	punctuationTable = nullptr;
	nextPunctuation = nullptr;
}

void kaLexer::FreeSource() {
	// A compiled file mirrors only what was read: when the reader stopped early or met an error it
	// would hand later loads a silently cut stream, so it is given up and the text stays the source.
	if (binaryOutput != nullptr && scriptPos != nullptr) {
		// This has to run before the pointers are reset below, since it looks at the text between
		// scriptPos and endPos. Only blanks and control bytes may remain there: a trailing comment
		// that was never read past counts as unfinished.
		bool complete = !hadError;
		for (const char *p = scriptPos; complete && p < endPos; p++) {
			complete = static_cast<unsigned char>(*p) <= ' ';
		}
		if (!complete) {
			TextCompiler::Abandon(binaryOutput);
		}
	}
	// Only the tables go; punctuations keeps pointing at the custom list, so the next source is
	// read with the same punctuation. The list itself must therefore outlive its use by the lexer.
	if (punctuationTable != default_punctuationtable) {
		FreePunctuationTables();
	}
	if (allocated) {
		Mem_Free(const_cast<char *>(buffer));
		allocated = false;
	}
	buffer = nullptr;
	scriptPos = nullptr;
	lastScriptPos = nullptr;
	endPos = nullptr;
	whiteSpaceStart = nullptr;
	whiteSpaceEnd = nullptr;
	tokenAvailable = 0;
	unreadTokenBuffer.Empty();
	loaded = 0;
	// Closed whatever the flags say now, so changing them after loading cannot leak the file.
	const bool staged = !binaryStagedName.IsEmpty();
	// Tested together with staged: the staged name is only kept when the output was opened, so a
	// null output here means that it was given up above.
	const bool abandoned = binaryOutput == nullptr;
	if (binaryOutput != nullptr) {
		if (kaLib::fileSystem != nullptr) {
			// The file is closed before it is promoted, so that the final name never refers to a
			// file that is still being written.
			kaLib::fileSystem->CloseFile(binaryOutput);
		}
		binaryOutput = nullptr;
	}
	if (staged && kaLib::fileSystem != nullptr) {
		if (abandoned || !kaLib::fileSystem->PromoteFile(binaryStagedName, binaryFinalName, "fs_savepath")) {
			kaLib::fileSystem->RemoveFile(binaryStagedName, "fs_savepath");
			// An older compiled form no longer matches the text: readers fall back to the text.
			if (abandoned) {
				kaLib::fileSystem->RemoveFile(binaryFinalName, "fs_savepath");
			}
		}
	}
	binaryStagedName.Empty();
	binaryFinalName.Empty();
	binaryMirrorStart = nullptr;
}

void kaLexer::Reset() {
	scriptPos = buffer;
	lastScriptPos = buffer;
	whiteSpaceStart = nullptr;
	whiteSpaceEnd = nullptr;
	tokenAvailable = 0;
	line = 1;
	lastLine = 1;
	unreadTokenBuffer.Empty();
}

/*
==============================================================
	Punctuation
==============================================================
*/

void kaLexer::CreatePunctuationTable(const punctuation_s *list) {
	// Switching to the default list frees custom tables first and then points at the shared
	// arrays, so an ordinary lexer allocates nothing for its punctuation.
	if (list == default_punctuations) {
		if (punctuationTable != default_punctuationtable) {
			FreePunctuationTables();
		}
		BuildDefaultChains();
		punctuations = default_punctuations;
		punctuationTable = default_punctuationtable;
		nextPunctuation = default_nextpunctuation;
		return;
	}
	// The first-byte table has 256 entries for any list, so one allocated earlier is reused. The
	// link array depends on the length of the list and is allocated anew each time.
	if (punctuationTable == nullptr || punctuationTable == default_punctuationtable) {
		punctuationTable = static_cast<int *>(Mem_Alloc(256 * sizeof(int)));
	}
	if (nextPunctuation != nullptr && nextPunctuation != default_nextpunctuation) {
		Mem_Free(nextPunctuation);
	}
	int count = 0;
	while (list[count].p != nullptr) {
		count++;
	}
	// One spare entry keeps an empty list from asking for 0 bytes (which would be null).
	nextPunctuation = static_cast<int *>(Mem_Alloc((static_cast<size_t>(count) + 1) * sizeof(int)));
	punctuations = list;
	BuildChains(list, punctuationTable, nextPunctuation);
}

void kaLexer::SetPunctuations(const punctuation_s *p) {
	CreatePunctuationTable(p != nullptr ? p : default_punctuations);
}

int kaLexer::GetPunctuationId(const char *p) const {
	return kaTokenReader::PunctuationId(punctuations, p);
}

const char *kaLexer::GetPunctuationFromId(int id) const {
	return kaTokenReader::PunctuationText(punctuations, id, "unkown punctuation");
}

/*
==============================================================
	Reporting
==============================================================
*/

void kaLexer::Error(const char *str, ...) {
	// Recorded before the flags are looked at: an error that is not printed must still keep
	// FreeSource from promoting an incomplete compiled file.
	hadError = true;
	if ((flags & LEXER_NO_ERRORS) != 0) {
		return;
	}
	char text[1024];
	va_list ap;
	va_start(ap, str);
	std::vsnprintf(text, sizeof(text), str, ap);
	va_end(ap);
	messagesPrinted++;
	// The flags decide between a warning and kaLib::Error. Since this method can return to the
	// scanner, the scanners return false themselves where an error makes the token unusable.
	if ((flags & LEXER_NO_FATAL_ERRORS) != 0) {
		kaLib::Warning("file %s, line %d: %s", fileName.c_str(), line, text);
	} else {
		kaLib::Error("file %s, line %d: %s", fileName.c_str(), line, text);
	}
}

void kaLexer::Warning(const char *str, ...) {
	if ((flags & LEXER_NO_WARNINGS) != 0) {
		return;
	}
	char text[1024];
	va_list ap;
	va_start(ap, str);
	std::vsnprintf(text, sizeof(text), str, ap);
	va_end(ap);
	messagesPrinted++;
	kaLib::Warning("file %s, line %d: %s", fileName.c_str(), line, text);
}

/*
==============================================================
	Scanning
==============================================================
*/

bool kaLexer::SourceHasPrefix(const char *p, const char *str) const {
	for (int i = 0; str[i] != '\0'; i++) {
		if (At(p + i) != str[i]) {
			return false;
		}
	}
	return true;
}

// Skips blanks, line breaks and both kinds of comment, counting lines on the way. True means that
// scriptPos is on the first byte of a token; false means the text ended, also inside an unclosed
// comment. A slash that opens no comment is left for the caller as the start of a token.
bool kaLexer::ReadWhiteSpace() {
	while (true) {
		char c = At(scriptPos);
		// Bytes 1..0x20 are white space; bytes of 0x80 and above are not.
		while (Byte(c) <= ' ') {
			if (c == '\0') {
				return false;
			}
			if (c == '\n') {
				line++;
			}
			scriptPos++;
			c = At(scriptPos);
		}
		if (c != '/') {
			return true;
		}
		const char c2 = At(scriptPos + 1);
		if (c2 == '/') {
			scriptPos += 2;
			while (true) {
				c = At(scriptPos);
				if (c == '\0') {
					return false;
				}
				// The line break that ends the comment is consumed and counted here, so the outer
				// loop goes on with the next line.
				scriptPos++;
				if (c == '\n') {
					line++;
					break;
				}
			}
		} else if (c2 == '*') {
			// Scanning starts right after the opening pair, and a "/" ends the comment when the byte
			// before it is "*": so the star of "/*/" closes the comment it opened.
			scriptPos += 2;
			while (true) {
				c = At(scriptPos);
				if (c == '\0') {
					return false;
				}
				if (c == '\n') {
					line++;
				} else if (c == '/') {
					if (scriptPos[-1] == '*') {
						break;
					}
					if (At(scriptPos + 1) == '*') {
						Warning("nested comment");
					}
				}
				scriptPos++;
			}
			scriptPos++;
		} else {
			return true;
		}
	}
}

// Reads one escape and leaves scriptPos after it. Digits straight after the backslash are decimal,
// not octal as in C: \65 gives 6, then 6 * 10 + 5 = 65, the letter 'A', which is \x41 in the other
// form. Values above 255 are cut to 255 with a warning.
bool kaLexer::ReadEscapeCharacter(char *ch) {
	// scriptPos is on the backslash.
	scriptPos++;
	const char c = At(scriptPos);
	int val = 0;
	switch (c) {
		case '\\': val = '\\'; break;
		case 'n': val = '\n'; break;
		case 'r': val = '\r'; break;
		case 't': val = '\t'; break;
		case 'v': val = '\v'; break;
		case 'b': val = '\b'; break;
		case 'f': val = '\f'; break;
		case 'a': val = '\a'; break;
		case '\'': val = '\''; break;
		case '\"': val = '\"'; break;
		case '\?': val = '\?'; break;
		case 'x': {
			scriptPos++;
			while (true) {
				const char d = At(scriptPos);
				int digit;
				if (IsDigit(d)) {
					digit = d - '0';
				} else if (d >= 'A' && d <= 'Z') {
					digit = d - 'A' + 10;
				} else if (d >= 'a' && d <= 'z') {
					digit = d - 'a' + 10;
				} else {
					break;
				}
				// Saturate: any value past 255 ends as 255 anyway.
				val = val > 0xFFFF ? val : val * 16 + digit;
				scriptPos++;
			}
			// The loop stopped on the byte after the last digit. One step back makes up for the
			// increment shared by all cases after the switch, which would otherwise swallow that
			// byte.
			scriptPos--;
			break;
		}
		default:
			if (IsDigit(c)) {
				while (IsDigit(At(scriptPos))) {
					val = val > 0xFFFF ? val : val * 10 + (At(scriptPos) - '0');
					scriptPos++;
				}
				scriptPos--;
				break;
			}
			Error("unknown escape char");
			// The letter after the backslash is read again as an ordinary byte.
			*ch = '\0';
			return true;
	}
	scriptPos++;
	if (val > 0xFF) {
		Warning("too large value in escape character");
		val = 0xFF;
	}
	*ch = static_cast<char>(val);
	return true;
}

// Reads a quoted text into a token that ReadToken has emptied, without the quotes and with
// backslashes stored as slashes. Unless LEXER_NO_STRING_CONCAT is set, neighbouring texts in the
// same quotes join, even across lines and comments: "ab" "cd" becomes abcd. A line break or the
// end of the text before the closing quote is an error.
bool kaLexer::ReadString(kaToken *token, int quote) {
	token->type = quote == '\"' ? TOKEN_STRING : TOKEN_LITERAL;
	scriptPos++;

	while (true) {
		const char c = At(scriptPos);
		if (c == '\\' && (flags & LEXER_NO_STRING_ESCAPES) == 0) {
			char ch;
			if (!ReadEscapeCharacter(&ch)) {
				return false;
			}
			token->Append(ch == '\\' ? '/' : ch);
		} else if (c == quote) {
			scriptPos++;
			// The string ends at this quote when joining is off, unless the backslash form is
			// allowed, and that form exists for double quotes only.
			if ((flags & LEXER_NO_STRING_CONCAT) != 0 &&
			    !((flags & LEXER_BACKSLASH_STRING_CONCAT) != 0 && quote == '\"')) {
				break;
			}
			// Look ahead without warnings: unless the string continues, this white space is read
			// again for the next token, and its warnings belong to that read.
			const char *tmpScriptPos = scriptPos;
			const int tmpLine = line;
			const int savedFlags = flags;
			flags |= LEXER_NO_WARNINGS;
			const bool more = ReadWhiteSpace();
			flags = savedFlags;
			const char joint = (flags & LEXER_NO_STRING_CONCAT) != 0 ? '\\' : static_cast<char>(quote);
			if (!more || At(scriptPos) != joint) {
				scriptPos = tmpScriptPos;
				line = tmpLine;
				break;
			}
			// The string continues: read the same white space again, this time with its warnings.
			scriptPos = tmpScriptPos;
			line = tmpLine;
			ReadWhiteSpace();
			if ((flags & LEXER_NO_STRING_CONCAT) != 0) {
				// Only "a" \ "b" joins.
				scriptPos++;
				if (!ReadWhiteSpace() || At(scriptPos) != quote) {
					Error("expecting string after '' terminated line");
					return false;
				}
			}
			// Steps over the opening quote of the next part, and the loop goes on appending to the
			// same token.
			scriptPos++;
		} else if (c == '\0') {
			Error("missing trailing quote");
			return false;
		} else if (c == '\n') {
			Error("newline inside string");
			return false;
		} else {
			// Copy the run of ordinary bytes in one piece.
			const char *start = scriptPos;
			char d = c;
			// The first byte is none of the stop bytes, as the branches above have dealt with
			// those, so each run takes at least one byte and the outer loop always advances.
			while (d != quote && d != '\0' && d != '\n' && !(d == '\\' && (flags & LEXER_NO_STRING_ESCAPES) == 0)) {
				scriptPos++;
				d = At(scriptPos);
			}
			const int first = token->Length();
			token->Append(start, static_cast<int>(scriptPos - start));
			for (int i = first; i < token->Length(); i++) {
				if ((*token)[i] == '\\') {
					(*token)[i] = '/';
				}
			}
		}
	}

	// The subtype means different things: the first character's value for a literal, the length
	// for a string. Going through signed char gives the same number on every platform, so a byte
	// of 0xE9 is -23.
	if (token->type == TOKEN_LITERAL) {
		if ((flags & LEXER_MULTI_CHAR_LITERALS) == 0 && token->Length() != 1) {
			Warning("literal is not one character long");
		}
		token->subtype = static_cast<signed char>((*token)[0]);
	} else {
		token->subtype = token->Length();
	}
	return true;
}

namespace {

// What each byte may be inside a name: always (letters, digits, '_'), with LEXER_ONLY_STRINGS
// ('-'), or with LEXER_PATH_NAMES ('/', '\\', ':', '.').
const unsigned char NAME_ALWAYS = 1;
// Each kind has its own bit, so NameRunEnd can test a byte against every accepted kind with a
// single mask.
const unsigned char NAME_DASH = 2;
const unsigned char NAME_PATH = 4;

struct nameCharacters_t {
	unsigned char kind[256] = {};
	nameCharacters_t() {
		for (int c = 0; c < 256; c++) {
			const char ch = static_cast<char>(c);
			kind[c] = IsLetter(ch) || IsDigit(ch) || ch == '_' ? NAME_ALWAYS : 0;
		}
		kind[Byte('-')] |= NAME_DASH;
		for (const char ch : {'/', '\\', ':', '.'}) {
			kind[Byte(ch)] |= NAME_PATH;
		}
	}
};
// Made on first use: a lexer may run while other files' statics are still being built.
const nameCharacters_t &NameCharacters() {
	static const nameCharacters_t table;
	return table;
}

// Backslashes in a name read as slashes.
void SlashesFrom(kaToken *token, int first) {
	for (int i = first; i < token->Length(); i++) {
		if ((*token)[i] == '\\') {
			(*token)[i] = '/';
		}
	}
}

} // namespace

// Returns the first byte at or after p that cannot be in a name under the current flags, or
// endPos. "maps/a-b" ends at the slash by default, at the dash with LEXER_PATH_NAMES, and is one
// run when LEXER_ONLY_STRINGS is set as well.
const char *kaLexer::NameRunEnd(const char *p) const {
	const unsigned char accepted = NAME_ALWAYS | ((flags & LEXER_ONLY_STRINGS) != 0 ? NAME_DASH : 0) |
	                               ((flags & LEXER_PATH_NAMES) != 0 ? NAME_PATH : 0);
	const unsigned char *kind = NameCharacters().kind;
	while (p < endPos && (kind[Byte(*p)] & accepted) != 0) {
		p++;
	}
	return p;
}

// Appends to what the token already holds. ReadToken uses it with LEXER_NUMBER_NAMES, where "3rd"
// is first read as the number 3 and then extended to a name.
void kaLexer::ReadNameCharacters(kaToken *token) {
	const char *start = scriptPos;
	scriptPos = NameRunEnd(scriptPos);
	const int first = token->Length();
	token->Append(start, static_cast<int>(scriptPos - start));
	SlashesFrom(token, first);
}

// The name is taken in one piece: a name is most of what a declaration holds, and building it byte
// by byte cost more than finding where it ends. The token is empty here, and the first byte is
// whichever the caller chose to start a name with.
bool kaLexer::ReadName(kaToken *token) {
	token->type = TOKEN_NAME;
	const char *start = scriptPos;
	// The first byte is taken without a test. With LEXER_ONLY_STRINGS it can be any byte that is
	// not blank, such as '$', and skipping it unchecked makes sure that the read advances.
	scriptPos = NameRunEnd(scriptPos + 1);
	token->SetText(start, static_cast<int>(scriptPos - start));
	SlashesFrom(token, 0);
	token->subtype = token->Length();
	return true;
}

// The token is empty here, and a number's bytes hold no NUL: each branch sets its text once.
bool kaLexer::ReadNumber(kaToken *token) {
	token->type = TOKEN_NUMBER;
	token->subtype = 0;
	token->intValue = 0;
	token->floatValue = 0.0;

	const char *start = scriptPos;
	const char c = At(scriptPos);
	const char c2 = At(scriptPos + 1);

	// A leading zero without a point selects hex, binary or octal, and a lone 0 counts as octal.
	// Octal stops at the first digit above 7, so "08" gives the token 0 and leaves the 8 for the
	// next read; JoinsWord puts such pieces back together for command lines.
	if (c == '0' && c2 != '.') {
		scriptPos++;
		if (c2 == 'x' || c2 == 'X') {
			scriptPos++;
			while (IsHexDigit(At(scriptPos))) {
				scriptPos++;
			}
			token->subtype = NUMBER_INTEGER | NUMBER_HEX;
		} else if (c2 == 'b' || c2 == 'B') {
			scriptPos++;
			while (At(scriptPos) == '0' || At(scriptPos) == '1') {
				scriptPos++;
			}
			token->subtype = NUMBER_INTEGER | NUMBER_BINARY;
		} else {
			while (At(scriptPos) >= '0' && At(scriptPos) <= '7') {
				scriptPos++;
			}
			token->subtype = NUMBER_INTEGER | NUMBER_OCTAL;
		}
		token->SetText(start, static_cast<int>(scriptPos - start));
	} else {
		int dot = 0;
		while (true) {
			const char d = At(scriptPos);
			if (d == '.') {
				dot++;
			} else if (!IsDigit(d)) {
				break;
			}
			scriptPos++;
		}
		const char e = At(scriptPos);
		// One point or a lower-case e makes a float. An upper-case E is no exponent: "1E3" ends
		// after the 1, and the rest is left for the next read.
		if ((e == 'e' && dot == 0) || dot == 1) {
			token->subtype = NUMBER_FLOAT | NUMBER_DECIMAL;
			if (e == 'e') {
				scriptPos++;
				if (At(scriptPos) == '-' || At(scriptPos) == '+') {
					scriptPos++;
				}
				while (IsDigit(At(scriptPos))) {
					scriptPos++;
				}
				token->SetText(start, static_cast<int>(scriptPos - start));
			} else if (e == '#') {
				// Counts the '#' and the three letters after it, as in 1.#INF; the quiet and
				// signalling NaN spellings have one letter more. Digits that follow, as in
				// 1.#INF00, are taken along.
				int count = 4;
				if (SourceHasPrefix(scriptPos + 1, "INF")) {
					token->subtype |= NUMBER_INFINITE;
				} else if (SourceHasPrefix(scriptPos + 1, "IND")) {
					token->subtype |= NUMBER_INDEFINITE;
				} else if (SourceHasPrefix(scriptPos + 1, "NAN")) {
					token->subtype |= NUMBER_NAN;
				} else if (SourceHasPrefix(scriptPos + 1, "QNAN") || SourceHasPrefix(scriptPos + 1, "SNAN")) {
					token->subtype |= NUMBER_NAN;
					count = 5;
				}
				for (int i = 0; i < count && At(scriptPos) != '\0'; i++) {
					scriptPos++;
				}
				while (IsDigit(At(scriptPos))) {
					scriptPos++;
				}
				token->SetText(start, static_cast<int>(scriptPos - start));
				if ((flags & LEXER_FLOAT_EXCEPTIONS) == 0) {
					Error("parsed %s", token->c_str());
				}
			} else {
				token->SetText(start, static_cast<int>(scriptPos - start));
			}
		} else if (dot > 1) {
			if ((flags & LEXER_IP_ADDRESSES) == 0) {
				token->SetText(start, static_cast<int>(scriptPos - start));
				Error("more than one dot in number");
				return false;
			}
			if (dot != 3) {
				token->SetText(start, static_cast<int>(scriptPos - start));
				Error("ip address should have three dots");
				return false;
			}
			token->subtype = NUMBER_IP_ADDRESS;
			if (At(scriptPos) == ':') {
				scriptPos++;
				while (IsDigit(At(scriptPos))) {
					scriptPos++;
				}
				token->subtype |= NUMBER_IP_PORT;
			}
			token->SetText(start, static_cast<int>(scriptPos - start));
		} else {
			token->subtype = NUMBER_INTEGER | NUMBER_DECIMAL;
			token->SetText(start, static_cast<int>(scriptPos - start));
		}
	}

	// Suffixes are consumed but not stored. Bytes of 0x80 and above count as below the blank here.
	if ((token->subtype & NUMBER_FLOAT) != 0) {
		const char s = At(scriptPos);
		if (static_cast<signed char>(s) > ' ') {
			if (s == 'f' || s == 'F') {
				token->subtype |= NUMBER_SINGLE;
				scriptPos++;
			} else if (s == 'l' || s == 'L') {
				token->subtype |= NUMBER_EXTENDED;
				scriptPos++;
			} else {
				token->subtype |= NUMBER_DOUBLE;
			}
		} else {
			token->subtype |= NUMBER_DOUBLE;
		}
	} else if ((token->subtype & NUMBER_INTEGER) != 0) {
		if (static_cast<signed char>(At(scriptPos)) > ' ') {
			// Up to two suffix letters in either order: "10ul" sets both the unsigned and the long
			// bit, and the token's text stays "10". An address has neither the float nor the
			// integer bit and takes no suffix.
			for (int i = 0; i < 2; i++) {
				const char s = At(scriptPos);
				if (s == 'l' || s == 'L') {
					token->subtype |= NUMBER_LONG;
				} else if (s == 'u' || s == 'U') {
					token->subtype |= NUMBER_UNSIGNED;
				} else {
					break;
				}
				scriptPos++;
			}
		}
	}
	return true;
}

bool kaLexer::ReadPunctuation(kaToken *token) {
	if (punctuationTable == nullptr) {
		// A custom list's tables were released with the last source; rebuild rather than fail.
		CreatePunctuationTable(punctuations != nullptr ? punctuations : default_punctuations);
	}
	const unsigned char c = Byte(At(scriptPos));
	// The chain runs from the longest text to the shortest, so the first full match is the right
	// one: for ">=5", ">>=" fails on its second byte and ">=" is taken before ">" is tried.
	for (int n = punctuationTable[c]; n >= 0; n = nextPunctuation[n]) {
		const char *p = punctuations[n].p;
		int len = 0;
		while (p[len] != '\0' && At(scriptPos + len) == p[len]) {
			len++;
		}
		if (len > 0 && p[len] == '\0') {
			token->SetText(p, len); // the token is empty here
			scriptPos += len;
			token->type = TOKEN_PUNCTUATION;
			token->subtype = punctuations[n].n;
			return true;
		}
	}
	return false;
}

/*
==============================================================
	Reading
==============================================================
*/

bool kaLexer::ReadToken(kaToken *token) {
	if (!loaded) {
		kaLib::Error("kaLexer::ReadToken: no file loaded");
	}
	if (tokenAvailable) {
		tokenAvailable = 0;
		*token = unreadTokenBuffer;
		return true;
	}

	// Position and line are saved before the white space is skipped, so they describe the state
	// before the whole read, and linesCrossed is the number of line breaks between the two tokens.
	lastScriptPos = scriptPos;
	lastLine = line;
	// The scanners rely on an empty token: ReadString appends to it, and text from an earlier read
	// would stay in front.
	token->Empty();
	whiteSpaceStart = scriptPos;
	token->whiteSpaceStart = scriptPos;
	if (!ReadWhiteSpace()) {
		return false;
	}
	tokensRead++;
	whiteSpaceEnd = scriptPos;
	token->whiteSpaceEnd = scriptPos;
	token->line = line;
	token->linesCrossed = line - lastLine;
	token->flags = 0;

	const char c = At(scriptPos);
	if ((flags & LEXER_ONLY_STRINGS) != 0) {
		if (c == '\"' || c == '\'') {
			if (!ReadString(token, c)) {
				return false;
			}
		} else if (!ReadName(token)) {
			return false;
		}
	} else if (IsDigit(c) || (c == '.' && IsDigit(At(scriptPos + 1)))) {
		if (!ReadNumber(token)) {
			return false;
		}
		if ((flags & LEXER_NUMBER_NAMES) != 0) {
			const char n = At(scriptPos);
			if (IsLetter(n) || IsDigit(n) || n == '_') {
				ReadNameCharacters(token);
				token->type = TOKEN_NAME;
				token->subtype = token->Length();
			}
		}
	} else if (c == '\"' || c == '\'') {
		if (!ReadString(token, c)) {
			return false;
		}
	} else if (IsLetter(c) || c == '_') {
		if (!ReadName(token)) {
			return false;
		}
	} else if ((flags & LEXER_PATH_NAMES) != 0 && (c == '.' || c == '/' || c == '\\')) {
		// Tested before punctuation, so with path names on a leading slash, backslash or dot
		// starts a name such as ./maps instead of becoming an operator. A dot followed by a digit
		// has already been taken as a number.
		if (!ReadName(token)) {
			return false;
		}
	} else if (!ReadPunctuation(token)) {
		Error("unknown punctuation %c", c);
		return false;
	}

	// Reached only for tokens scanned from the source. One handed back by UnreadToken returned at
	// the top and is not passed on a second time.
	WriteBinaryToken(token);
	return true;
}

// There is room for one token only, so it has to be read again before another can be put back.
void kaLexer::UnreadToken(const kaToken *token) {
	if (tokenAvailable) {
		kaLib::FatalError("kaLexer::unreadToken, unread token twice\n");
	}
	unreadTokenBuffer = *token;
	tokenAvailable = 1;
}

// Reads into a local token first, so that a token on a later line can be put back unseen. The
// caller's token is emptied in that case, but left as it was when nothing could be read.
bool kaLexer::ReadTokenOnLine(kaToken *token) {
	kaToken tok;
	if (!ReadToken(&tok)) {
		RewindToken();
		return false;
	}
	if (tok.linesCrossed == 0) {
		*token = tok;
		return true;
	}
	RewindToken();
	token->Empty();
	return false;
}

inline bool kaLexer::PlainReading() const {
	// Tells whether the fast paths may scan the buffer directly. They would pass over an unread
	// token, would write nothing to a compiled file, and assume the default brackets and minus
	// forms. The two excluded flags change where names and numbers end.
	return loaded != 0 && tokenAvailable == 0 && (flags & (LEXER_ONLY_STRINGS | LEXER_NUMBER_NAMES)) == 0 &&
	       ((flags & LEXER_WRITE_BINARY) == 0 || binaryOutput == nullptr) && punctuations == default_punctuations;
}

// Blanks and line breaks from p, as ReadWhiteSpace skips them; null at the end of the text and at
// a slash, which may open a comment.
inline const char *kaLexer::SkipPlainWhiteSpace(const char *p, int &lines) const {
	while (true) {
		if (p >= endPos) {
			return nullptr;
		}
		const char c = *p;
		if (Byte(c) > ' ') {
			return c == '/' ? nullptr : p;
		}
		if (c == '\0') {
			return nullptr;
		}
		lines += c == '\n' ? 1 : 0;
		p++;
	}
}

// What ReadToken records of the white space before a token that starts at tokenStart.
inline void kaLexer::TakeWhiteSpace(const char *tokenStart, int lines) {
	// The old position and line must be stored before they are moved. Afterwards the members look
	// as if ReadToken had skipped the white space itself.
	lastScriptPos = scriptPos;
	lastLine = line;
	whiteSpaceStart = scriptPos;
	whiteSpaceEnd = tokenStart;
	line += lines;
	scriptPos = tokenStart;
}

bool kaLexer::NextTokenIsNameOrBrace() const {
	// False may only mean that the quick look could not tell, for instance before a comment or
	// with an unread token waiting. Nothing is consumed either way, so the caller can still read
	// normally.
	if (!PlainReading()) {
		return false;
	}
	int lines = 0;
	const char *p = SkipPlainWhiteSpace(scriptPos, lines);
	return p != nullptr && (IsLetter(*p) || *p == '_' || *p == '{' || *p == '}');
}

bool kaLexer::ExpectTokenString(const char *string) {
	// A bracket is a token of its own in the default punctuation whatever follows it.
	if ((string[0] == '(' || string[0] == ')' || string[0] == '{' || string[0] == '}') && string[1] == '\0' &&
	    PlainReading()) {
		int lines = 0;
		const char *p = SkipPlainWhiteSpace(scriptPos, lines);
		if (p != nullptr && *p == string[0]) {
			TakeWhiteSpace(p, lines);
			scriptPos = p + 1;
			return true;
		}
	}
	// Nothing has moved when the quick test fails, so the general read starts from the same place
	// and deals with comments, other tokens and mismatches.
	return kaTokenReader::ExpectTokenString(*this, string);
}

bool kaLexer::ExpectTokenType(int type, int subtype, kaToken *token) {
	return kaTokenReader::ExpectTokenType(*this, type, subtype, token,
	                                      [this](int id) { return GetPunctuationFromId(id); });
}

bool kaLexer::ExpectAnyToken(kaToken *token) {
	return kaTokenReader::ExpectAnyToken(*this, token);
}

bool kaLexer::CheckTokenString(const char *string) {
	return kaTokenReader::CheckTokenString(*this, string);
}

bool kaLexer::CheckTokenType(int type, int subtype, kaToken *token) {
	return kaTokenReader::CheckTokenType(*this, type, subtype, token, [this](const kaToken &) { RewindToken(); });
}

bool kaLexer::PeekTokenString(const char *string) {
	return kaTokenReader::PeekTokenString(*this, string);
}

bool kaLexer::SkipUntilString(const char *string) {
	return kaTokenReader::SkipUntilString(*this, string);
}

bool kaLexer::SkipRestOfLine() {
	return kaTokenReader::SkipRestOfLine(*this, [this](const kaToken &) { RewindToken(); });
}

bool kaLexer::SkipBracedSection(bool parseFirstBrace) {
	return kaTokenReader::SkipBracedSection(*this, parseFirstBrace);
}

// Takes the raw bytes up to the line break, which is left unread. Comments stay in the text, while
// control bytes and bytes from 0x80 up become blanks. The text is added to what out already holds,
// and blanks are then stripped from both ends of the whole.
const char *kaLexer::ReadRestOfLine(kaStr &out) {
	while (true) {
		const char c = At(scriptPos);
		if (c == '\n' || c == '\0') {
			break;
		}
		if (Byte(c) <= ' ' || Byte(c) >= 0x80) {
			out.Append(' ');
		} else {
			out.Append(c);
		}
		scriptPos++;
	}
	out.StripLeading(' ');
	out.StripTrailing(' ');
	return out.c_str();
}

// Works by tokens, unlike ReadRestOfLine: comments vanish, quotes are lost, and tokens are
// separated by a single blank, so a line with a, three blanks, b and a comment gives "a b". The
// first token of a later line is put back.
const char *kaLexer::ParseRestOfLine(kaStr &out) {
	kaToken token;
	out.Empty();
	bool first = true;
	while (ReadToken(&token)) {
		if (token.linesCrossed > 0) {
			RewindToken();
			break;
		}
		if (!first) {
			out.Append(' ');
		}
		first = false;
		out.Append(token);
	}
	return out.c_str();
}

const char *kaLexer::ParseBracedSection(kaStr &out) {
	return kaTokenReader::ParseBracedSection(*this, out, -1);
}

// Copies a section with its braces, comments and spacing. Braces are counted byte by byte,
// including those in strings and comments, and a section that never closes ends with the text.
// With tabs >= 0 lines are indented anew: with tabs at 0, a line inside the outer braces gets one
// tab and the closing brace none.
const char *kaLexer::ParseBracedSectionExact(kaStr &out, int tabs) {
	out.Empty();
	if (!ExpectTokenString("{")) {
		return out.c_str();
	}
	out = "{";
	const bool doTabs = tabs >= 0;
	if (doTabs) {
		tabs++;
	}
	int depth = 1;
	if (!doTabs) {
		// Without re-indenting the section is one run of the source: find its end, then copy it.
		const char *p = scriptPos;
		while (depth != 0 && At(p) != '\0') {
			const char c = *p++;
			if (c == '\n') {
				line++;
			} else if (c == '{') {
				depth++;
			} else if (c == '}') {
				depth--;
			}
		}
		out.Append(scriptPos, static_cast<int>(p - scriptPos));
		scriptPos = p;
		return out.c_str();
	}
	bool skipWhite = false;
	while (depth != 0 && At(scriptPos) != '\0') {
		const char c = *scriptPos++;
		switch (c) {
			case '\t':
			case ' ':
				if (skipWhite) {
					continue;
				}
				break;
			case '\n':
				line++;
				if (doTabs) {
					// Blanks at the start of the next line are dropped until its first other byte,
					// where the new tabs are written. An empty line reaches its line break first
					// and so gets no tabs.
					skipWhite = true;
					out.Append(c);
					continue;
				}
				break;
			case '{':
				depth++;
				tabs++;
				break;
			case '}':
				depth--;
				tabs--;
				break;
			default:
				break;
		}
		if (skipWhite) {
			// A line that opens a brace is indented as the line before it.
			int count = c == '{' ? tabs - 1 : tabs;
			for (; count > 0; count--) {
				out.Append('\t');
			}
			skipWhite = false;
		}
		out.Append(c);
	}
	return out.c_str();
}

/*
==============================================================
	Typed reading
==============================================================
*/

int kaLexer::ParseInt() {
	return kaTokenReader::ParseInt(*this);
}

bool kaLexer::ParseBool() {
	return kaTokenReader::ParseBool(*this);
}

float kaLexer::ParseFloat(bool *errorFlag) {
	float value;
	if (ReadPlainNumber(value)) {
		if (errorFlag != nullptr) {
			*errorFlag = false;
		}
		return value;
	}
	return kaTokenReader::ParseFloat(*this, errorFlag);
}

// ParseFloat over a plain decimal number, or a minus and one: digits with at most one point, no
// exponent or suffix, ended by a blank or a closing bracket. Other number forms (octal, hex,
// exponents, suffixes, 1.#INF, long digit runs) are left to the general read.
bool kaLexer::ReadPlainNumber(float &value) {
	if (!PlainReading()) {
		return false;
	}
	int lines = 0;
	const char *p = SkipPlainWhiteSpace(scriptPos, lines);
	if (p == nullptr) {
		return false;
	}
	// "-" is a token of its own unless "--", "-=" or "->" is.
	const char *minus = nullptr;
	int minusLines = 0;
	if (*p == '-') {
		const char n = At(p + 1);
		if (n == '-' || n == '=' || n == '>') {
			return false;
		}
		minus = p;
		minusLines = lines;
		lines = 0;
		p = SkipPlainWhiteSpace(p + 1, lines);
		if (p == nullptr) {
			return false;
		}
	}
	// A leading 0 not followed by a point starts an octal, hex or binary number.
	if (*p == '0' && IsDigit(At(p + 1))) {
		return false;
	}
	const char *q = p;
	uint64_t whole = 0;
	// A very long run of digits may wrap this unsigned sum, which does no harm: the digit counts
	// tested below reject it before the value is used.
	while (q < endPos && IsDigit(*q)) {
		whole = whole * 10u + static_cast<uint64_t>(*q - '0');
		q++;
	}
	const int wholeDigits = static_cast<int>(q - p);
	double v;
	if (At(q) == '.') {
		// Fifteen digits stay below 2^53, where the token's digit-by-digit double sum is exact.
		if (wholeDigits > 15 || (wholeDigits == 0 && !IsDigit(At(q + 1)))) {
			return false;
		}
		v = static_cast<double>(whole);
		q++;
		// The fraction as kaToken::NumberValue sums it, step for step, so the double is the same.
		double w = 0.1;
		while (q < endPos && IsDigit(*q)) {
			v += (*q - '0') * w;
			w *= 0.1;
			q++;
		}
	} else {
		// An integer token's value is a 32-bit sum, which wraps as the low half of this one does;
		// nineteen digits cannot overflow this one.
		if (wholeDigits == 0 || wholeDigits > 19) {
			return false;
		}
		// Keeps the low 32 bits, so 4294967297 reads as 1, as it does through the token.
		v = static_cast<double>(static_cast<uint32_t>(whole));
	}
	const char end = At(q);
	// Anything but a blank, the end or a closing bracket means another number form or a longer
	// token, such as 1e5, 2.0f or 1.2.3.
	if (!(Byte(end) <= ' ' || end == ')')) {
		return false;
	}

	// From here on the read is certain to succeed, and only now do members change; every return
	// above left the lexer untouched for the general read. A minus is recorded as a token of its
	// own with its own white space, so "- 2.5" leaves the state that two reads would.
	if (minus != nullptr) {
		TakeWhiteSpace(minus, minusLines);
		scriptPos = minus + 1;
	}
	TakeWhiteSpace(p, lines);
	scriptPos = q;
	const float f = static_cast<float>(v);
	value = minus != nullptr ? -f : f;
	return true;
}

bool kaLexer::Parse1DMatrix(int x, float *m) {
	return kaTokenReader::Parse1DMatrix(*this, x, m);
}

bool kaLexer::Parse2DMatrix(int y, int x, float *m) {
	return kaTokenReader::Parse2DMatrix(*this, y, x, m);
}

bool kaLexer::Parse3DMatrix(int z, int y, int x, float *m) {
	return kaTokenReader::Parse3DMatrix(*this, z, y, x, m);
}

int kaLexer::Parse1DMatrixOpenEnded(int maxCount, float *m) {
	return kaTokenReader::Parse1DMatrixOpenEnded(*this, maxCount, m);
}

void kaLexer::ParseNumericStructArray(int numStructElements, const int tokenSubTypeStructElements[], int arrayLength,
                                      void *arrayStructs) {
	kaTokenReader::ParseNumericStructArray(*this, numStructElements, tokenSubTypeStructElements, arrayLength,
	                                       arrayStructs);
}

/*
==============================================================
	State
==============================================================
*/

bool kaLexer::EndOfFile() const {
	// Looks at the scan position only: blanks or a comment after the last token still make this
	// false, and a token waiting to be read again is not considered.
	return scriptPos >= endPos;
}

int kaLexer::GetLastWhiteSpace(kaStr &whiteSpace) const {
	whiteSpace.Empty();
	// A read that runs into the end of the text moves whiteSpaceStart but leaves whiteSpaceEnd at
	// an earlier token or null. The comparison then fails and the result is empty instead of a
	// negative length.
	if (whiteSpaceStart != nullptr && whiteSpaceEnd > whiteSpaceStart) {
		whiteSpace.Append(whiteSpaceStart, static_cast<int>(whiteSpaceEnd - whiteSpaceStart));
	}
	return whiteSpace.Length();
}

int kaLexer::GetLastWhiteSpaceStart() const {
	// An offset from the start of the buffer, or 0 before the first read of a source.
	return whiteSpaceStart != nullptr ? static_cast<int>(whiteSpaceStart - buffer) : 0;
}

int kaLexer::GetLastWhiteSpaceEnd() const {
	return whiteSpaceEnd != nullptr ? static_cast<int>(whiteSpaceEnd - buffer) : 0;
}
