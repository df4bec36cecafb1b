#include "lib/text/LexerFactory.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "lib/text/TokenReader.h"

/*
==============================================================
	Record layout

	tag bits 0-2: 0 string, 1 literal, 2 number, 3 name, 4/5 punctuation.
	Text kinds: bits 3-7 hold a length of 1-31 followed by exactly that many
	bytes, or 0 when zero-terminated text follows.
	Numbers: bits 3-5 the number kind, bits 6-7 the size (1, 2 or 4 bytes).
	Punctuation: index = bits 3-7 * 2 + bit 0; index 0 is followed by the
	text and a 0 byte, the others stand for the texts below.
==============================================================
*/

namespace {

const int RECORD_STRING = 0;
const int RECORD_LITERAL = 1;
const int RECORD_NUMBER = 2;
const int RECORD_NAME = 3;
const int RECORD_PUNCTUATION = 4;
const int RECORD_PUNCTUATION_ODD = 5;

const int NUMBER_KIND_INT = 0;
const int NUMBER_KIND_UNSIGNED = 1;
const int NUMBER_KIND_SINGLE = 4;
const int NUMBER_KIND_DOUBLE = 5;

const int MAX_SHORT_TEXT = 31;
// Past this, a long text's buffer grows only by what it needs.
const int64_t MAX_GROWN_TEXT = 1 << 30;

const int BINARY_INTEGER_SUBTYPE = NUMBER_INTEGER | NUMBER_DECIMAL | NUMBER_VALUES_VALID;
const int BINARY_UNSIGNED_SUBTYPE = BINARY_INTEGER_SUBTYPE | NUMBER_UNSIGNED;
const int BINARY_SINGLE_SUBTYPE = NUMBER_FLOAT | NUMBER_DECIMAL | NUMBER_SINGLE | NUMBER_VALUES_VALID;
const int BINARY_DOUBLE_SUBTYPE = NUMBER_FLOAT | NUMBER_DECIMAL | NUMBER_DOUBLE | NUMBER_VALUES_VALID;

struct binaryPunctuation_t {
	const char *text;
	int id;     // in the default punctuation list
	int length;
};

constexpr binaryPunctuation_t Punct(const char *text, int id) {
	int length = 0;
	while (text != nullptr && text[length] != '\0') {
		length++;
	}
	return {text, id, length};
}

// Index 0 means "text follows"; the fixed indexes are part of the file format.
constexpr binaryPunctuation_t binaryPunctuations[] = {
	Punct(nullptr, 0),
	Punct(")", P_PARENTHESESCLOSE),
	Punct("{", P_BRACEOPEN),
	Punct("}", P_BRACECLOSE),
	Punct("-", P_SUB),
	Punct("+", P_ADD),
	Punct(",", P_COMMA),
	Punct("++", P_INC),
	Punct("[", P_SQBRACKETOPEN),
	Punct("]", P_SQBRACKETCLOSE),
	Punct("=", P_ASSIGN),
	Punct("==", P_LOGIC_EQ),
	Punct("!=", P_LOGIC_UNEQ),
	Punct("%", P_MOD),
	Punct("<", P_LOGIC_LESS),
	Punct(">", P_LOGIC_GREATER),
	Punct("&&", P_LOGIC_AND),
	Punct("&", P_BIN_AND),
	Punct("--", P_DEC),
	Punct("#", P_PRECOMP),
	Punct("<=", P_LOGIC_LEQ),
	Punct(">=", P_LOGIC_GEQ),
	Punct("/", P_DIV),
	Punct("<<", P_LSHIFT),
	Punct(">>", P_RSHIFT),
	Punct("(", P_PARENTHESESOPEN),
	Punct(";", P_SEMICOLON),
	Punct("*", P_MUL),
	Punct(".", P_REF),
	Punct("$", P_DOLLAR),
	Punct("+=", P_ADD_ASSIGN),
	Punct("-=", P_SUB_ASSIGN),
	Punct("~", P_BIN_NOT),
	Punct("!", P_LOGIC_NOT),
	Punct("|", P_BIN_OR),
	Punct("\\", P_BACKSLASH),
	Punct("##", P_PRECOMPMERGE),
	Punct("::", P_CPP1),
	Punct("*=", P_MUL_ASSIGN),
	Punct("||", P_LOGIC_OR),
	Punct("\xA1", P_INVERTED_PLING),
	Punct("\xBF", P_INVERTED_QUERY),
};
const int NUM_BINARY_PUNCTUATIONS = static_cast<int>(sizeof(binaryPunctuations) / sizeof(binaryPunctuations[0]));

int BinaryPunctuationIndex(const char *text) {
	for (int i = 1; i < NUM_BINARY_PUNCTUATIONS; i++) {
		if (std::strcmp(binaryPunctuations[i].text, text) == 0) {
			return i;
		}
	}
	return 0;
}

// Compiled punctuation carries no id of its own: callers such as the parser test the ids of the
// default list, so a punctuation read back gets the id its text has there.
int DefaultPunctuationId(const char *text) {
	return kaTokenReader::PunctuationId(default_punctuations, text);
}

const char *DefaultPunctuationText(int id) {
	return kaTokenReader::PunctuationText(default_punctuations, id, "");
}

const char digitPairs[] =
	"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
	"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
	"8081828384858687888990919293949596979899";

// Decimal digits of v written backwards, ending just before end; returns the first digit.
char *DigitsBefore(char *end, uint64_t v) {
	while (v >= 100) {
		const unsigned pair = static_cast<unsigned>(v % 100);
		v /= 100;
		end -= 2;
		std::memcpy(end, digitPairs + 2 * pair, 2);
	}
	if (v >= 10) {
		end -= 2;
		std::memcpy(end, digitPairs + 2 * v, 2);
	} else {
		*--end = static_cast<char>('0' + v);
	}
	return end;
}

// Number texts are built here and then copied into the token once.
struct numberText_t {
	char bytes[64];
	const char *text;
	int length;
};

void FormatUnsigned(numberText_t &out, uint32_t v) {
	char *end = out.bytes + sizeof(out.bytes);
	out.text = DigitsBefore(end, v);
	out.length = static_cast<int>(end - out.text);
}

void FormatInt(numberText_t &out, int32_t v) {
	char *end = out.bytes + sizeof(out.bytes);
	char *p = DigitsBefore(end, v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v));
	if (v < 0) {
		*--p = '-';
	}
	out.text = p;
	out.length = static_cast<int>(end - p);
}

// The text of "%f" for a value stored as a 32-bit float, without the cost of printf for every
// number. A float times 10^6 is exact in double precision (24 + 14 significant bits), so
// rounding that product to an integer, ties to even, is exactly printf's rounding.
void FormatFixed6(numberText_t &out, float f) {
	const double scaled = std::fabs(static_cast<double>(f)) * 1e6;
	if (!(scaled < 9.0e18)) {
		out.length = std::snprintf(out.bytes, sizeof(out.bytes), "%f", static_cast<double>(f));
		out.text = out.bytes;
		return;
	}
	// Adding and taking away 2^52 rounds to an integer, ties to even, in the default rounding
	// mode, as nearbyint does but without a library call; from 2^52 on every double is whole.
	const double twoTo52 = 4503599627370496.0;
	const double rounded = scaled < twoTo52 ? (scaled + twoTo52) - twoTo52 : scaled;
	const uint64_t units = static_cast<uint64_t>(rounded);
	char *end = out.bytes + sizeof(out.bytes);
	uint32_t fraction = static_cast<uint32_t>(units % 1000000);
	for (int i = 0; i < 3; i++) {
		end -= 2;
		std::memcpy(end, digitPairs + 2 * (fraction % 100), 2);
		fraction /= 100;
	}
	*--end = '.';
	char *p = DigitsBefore(end, units / 1000000);
	if (std::signbit(f)) {
		*--p = '-';
	}
	out.text = p;
	out.length = static_cast<int>(out.bytes + sizeof(out.bytes) - p);
}

// Like the text lexer's conversion: out-of-range and NaN give 0x80000000.
uint32_t TruncateFloat(float f) {
	if (!(f > -2147483649.0f && f < 2147483648.0f)) {
		return 0x80000000u;
	}
	return static_cast<uint32_t>(static_cast<int32_t>(f));
}

void WriteBytes(kaFile *file, const unsigned char *bytes, int count, bool swap) {
	if (file == nullptr) {
		return;
	}
	unsigned char out[4];
	for (int i = 0; i < count; i++) {
		out[i] = swap ? bytes[count - 1 - i] : bytes[i];
	}
	file->Write(out, count);
}

template<class T>
void WriteLittle(kaFile *file, T value, bool swap) {
	static_assert(sizeof(T) <= 4, "compiled token values are at most 4 bytes");
	unsigned char bytes[sizeof(T)];
	std::memcpy(bytes, &value, sizeof(T));   // the host is little-endian
	WriteBytes(file, bytes, static_cast<int>(sizeof(T)), swap);
}

// Why a token has no record form, or null when it has one.
const char *UnstorableReason(kaToken *token) {
	switch (token->type) {
		case TOKEN_STRING:
		case TOKEN_LITERAL:
		case TOKEN_NAME:
			// Long texts are zero-terminated, so a 0 byte inside one would cut the record short.
			if (token->Length() > MAX_SHORT_TEXT && std::memchr(token->c_str(), 0, static_cast<size_t>(token->Length())) != nullptr) {
				return "a long text holding a 0 byte";
			}
			return nullptr;
		case TOKEN_NUMBER:
			if (token->subtype & NUMBER_INTEGER) {
				return nullptr;
			}
			if (token->subtype & NUMBER_FLOAT) {
				if (token->subtype & NUMBER_EXTENDED) {
					return "an extended-precision number";
				}
				if (!(token->subtype & (NUMBER_SINGLE | NUMBER_DOUBLE))) {
					return "a number of unknown precision";
				}
				return nullptr;
			}
			return "an address";
		case TOKEN_PUNCTUATION:
			if (std::memchr(token->c_str(), 0, static_cast<size_t>(token->Length())) != nullptr) {
				return "a punctuation holding a 0 byte";
			}
			return nullptr;
		default:
			return nullptr;
	}
}

} // namespace

/*
==============================================================
	TextCompiler
==============================================================
*/

void TextCompiler::WriteValue(unsigned char value, kaFile *file, bool) {
	if (file != nullptr) {
		file->Write(&value, 1);
	}
}

void TextCompiler::WriteValue(signed char value, kaFile *file, bool) {
	if (file != nullptr) {
		file->Write(&value, 1);
	}
}

void TextCompiler::WriteValue(unsigned short value, kaFile *file, bool swap) {
	WriteLittle(file, value, swap);
}

void TextCompiler::WriteValue(short value, kaFile *file, bool swap) {
	WriteLittle(file, value, swap);
}

void TextCompiler::WriteValue(unsigned int value, kaFile *file, bool swap) {
	WriteLittle(file, value, swap);
}

void TextCompiler::WriteValue(int value, kaFile *file, bool swap) {
	WriteLittle(file, value, swap);
}

void TextCompiler::WriteValue(float value, kaFile *file, bool swap) {
	WriteLittle(file, value, swap);
}

void TextCompiler::Abandon(kaFile *&file) {
	if (file == nullptr) {
		return;
	}
	// The file has no header to mark it incomplete. Empty it, so readers fall back to the text;
	// should that fail, an invalid first record at least makes readers stop at once.
	const kaStr fullPath = file->GetFullPath();
	if (file->Seek(0, FS_SEEK_SET) == 0) {
		const unsigned char invalid = 7;
		file->Write(&invalid, 1);
	}
	kaFileSystem *fs = kaLib::fileSystem;
	if (fs == nullptr) {
		file = nullptr;
		return;
	}
	fs->CloseFile(file);
	file = nullptr;
	if (!fullPath.IsEmpty()) {
		fs->CloseFile(fs->OpenExplicitFileWrite(fullPath.c_str()));
	}
}

/*
==============================================================
	Writing: members of kaLexer that produce the compiled form
==============================================================
*/

void kaLexer::WriteBinaryToken(kaToken *token) {
	if (!(flags & LEXER_WRITE_BINARY) || binaryOutput == nullptr || token == nullptr) {
		return;
	}
	if (token->type < TOKEN_STRING || token->type > TOKEN_PUNCTUATION) {
		return;
	}
	// Every rewind goes back exactly to the start of the token just read, so a token that does not
	// start beyond the last one mirrored is a re-read. An output with nothing written starts afresh.
	const char *start = token->whiteSpaceEnd;
	if (start != nullptr && binaryMirrorStart != nullptr && start <= binaryMirrorStart && binaryOutput->Tell() != 0) {
		return;
	}
	if (start != nullptr) {
		binaryMirrorStart = start;
	}
	const char *reason = UnstorableReason(token);
	if (reason != nullptr) {
		kaLib::Warning("kaLexer::WriteBinaryToken: '%s' is %s that a compiled file cannot hold; '%s' abandoned",
		               token->c_str(), reason, binaryOutput->GetName());
		TextCompiler::Abandon(binaryOutput);
		return;
	}

	kaFile *out = binaryOutput;
	const bool swap = (flags & LEXER_WRITE_BINARY_SWAPPED) != 0;

	switch (token->type) {
		case TOKEN_STRING:
		case TOKEN_LITERAL:
		case TOKEN_NAME: {
			const int kind = token->type == TOKEN_STRING ? RECORD_STRING
			                 : token->type == TOKEN_LITERAL ? RECORD_LITERAL : RECORD_NAME;
			const int length = token->Length();
			if (length >= 1 && length <= MAX_SHORT_TEXT) {
				TextCompiler::WriteValue(static_cast<unsigned char>(length * 8 + kind), out, swap);
				out->Write(token->c_str(), length);
			} else {
				TextCompiler::WriteValue(static_cast<unsigned char>(kind), out, swap);
				out->Write(token->c_str(), length + 1);
			}
			break;
		}
		case TOKEN_NUMBER: {
			if (!(token->subtype & NUMBER_VALUES_VALID)) {
				token->NumberValue();
			}
			if (token->subtype & NUMBER_INTEGER) {
				const uint32_t v = token->intValue;
				// Values above 0x7FFFFFFF take the unsigned form, so they do not read back negative.
				if ((token->subtype & NUMBER_UNSIGNED) || v > 0x7FFFFFFFu) {
					if (v <= 0xFFu) {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x0A), out, swap);
						TextCompiler::WriteValue(static_cast<unsigned char>(v), out, swap);
					} else if (v <= 0xFFFFu) {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x4A), out, swap);
						TextCompiler::WriteValue(static_cast<unsigned short>(v), out, swap);
					} else {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x8A), out, swap);
						TextCompiler::WriteValue(static_cast<unsigned int>(v), out, swap);
					}
				} else {
					const int32_t i = static_cast<int32_t>(v);
					if (i >= -128 && i <= 127) {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x02), out, swap);
						TextCompiler::WriteValue(static_cast<signed char>(i), out, swap);
					} else if (i >= -32768 && i <= 32767) {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x42), out, swap);
						TextCompiler::WriteValue(static_cast<short>(i), out, swap);
					} else {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x82), out, swap);
						TextCompiler::WriteValue(static_cast<int>(i), out, swap);
					}
				}
			} else {
				const float f = static_cast<float>(token->floatValue);
				const int32_t i = static_cast<int32_t>(token->intValue);
				const unsigned char wideTag = (token->subtype & NUMBER_SINGLE) ? 0xA2 : 0xAA;
				if (static_cast<float>(i) == f) {
					if (i >= -128 && i <= 127) {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x22), out, swap);
						TextCompiler::WriteValue(static_cast<signed char>(i), out, swap);
						break;
					}
					if (i >= -32768 && i <= 32767) {
						TextCompiler::WriteValue(static_cast<unsigned char>(0x62), out, swap);
						TextCompiler::WriteValue(static_cast<short>(i), out, swap);
						break;
					}
				}
				TextCompiler::WriteValue(wideTag, out, swap);
				TextCompiler::WriteValue(f, out, swap);
			}
			break;
		}
		case TOKEN_PUNCTUATION: {
			const int index = BinaryPunctuationIndex(token->c_str());
			if (index != 0) {
				TextCompiler::WriteValue(static_cast<unsigned char>((index / 2) * 8 + 4 + (index % 2)), out, swap);
			} else {
				kaLib::Warning("Unsupported punctuation: '%s'", token->c_str());
				TextCompiler::WriteValue(static_cast<unsigned char>(0x04), out, swap);
				out->Write(token->c_str(), token->Length() + 1);
			}
			break;
		}
		default:
			break;
	}
}

namespace {

// Empties the compiled output of a compile that did not finish, unless disarmed.
class CompileGuard {
public:
	explicit CompileGuard(kaFile *&output) : output(output) {}
	~CompileGuard() {
		if (armed) {
			TextCompiler::Abandon(output);
		}
	}
	CompileGuard(const CompileGuard &) = delete;
	CompileGuard &operator=(const CompileGuard &) = delete;

	bool armed = true;

private:
	kaFile *&output;
};

} // namespace

void kaLexer::WriteBinaryFile(const char *filename, bool OSPath) {
	const int write = kaLib::cvarSystem != nullptr ? kaLib::cvarSystem->GetCVarInteger("com_BinaryWrite") : 0;
	const int lexerFlags = write == 2 ? (LEXER_WRITE_BINARY | LEXER_WRITE_BINARY_SWAPPED) : LEXER_WRITE_BINARY;

	kaLexer lexer(filename, lexerFlags, OSPath);
	if (!lexer.IsLoaded()) {
		return;
	}
	// An error in the text stops the compile; a compiled file holding only the first part of the
	// text would later be read as if it were all of it.
	CompileGuard guard(lexer.binaryOutput);
	kaToken token;
	while (lexer.ReadToken(&token)) {
	}
	if (!lexer.HadError() && lexer.EndOfFile()) {
		guard.armed = false;
	}
}

/*
==============================================================
	Lexer
==============================================================
*/

kaStr Lexer::sCompiledFileSuffix = "c";
char Lexer::baseFolder[256] = "";

Lexer::Lexer(int flags)
	: compiledFile(nullptr), offset(0), lastTokenSize(0), tokenAvailable(false), textLexer(nullptr),
	  flags(flags), readBuffer(nullptr), readPos(0), readCount(0), compiledPos(0), compiledLength(0) {
	if (!(flags & LEXER_READ_BINARY)) {
		textLexer = new kaLexer(flags);
	}
}

Lexer::Lexer(const char *filename, int flags, bool OSPath)
	: compiledFile(nullptr), offset(0), lastTokenSize(0), tokenAvailable(false), textLexer(nullptr),
	  flags(flags), readBuffer(nullptr), readPos(0), readCount(0), compiledPos(0), compiledLength(0) {
	if (flags & LEXER_READ_BINARY) {
		LoadFile(filename, OSPath);
	} else {
		textLexer = new kaLexer(filename, flags, OSPath);
	}
}

Lexer::Lexer(const char *ptr, int length, const char *name, int flags)
	: compiledFile(nullptr), offset(0), lastTokenSize(0), tokenAvailable(false), textLexer(nullptr),
	  flags(flags), readBuffer(nullptr), readPos(0), readCount(0), compiledPos(0), compiledLength(0) {
	// A memory buffer has no compiled form; reading it as text is the only way to read it at all.
	textLexer = new kaLexer(ptr, length, name, flags);
}

Lexer::~Lexer() {
	FreeSource();
	Mem_Free(readBuffer);
}

void Lexer::CloseCompiledFile() {
	if (compiledFile != nullptr) {
		if (kaLib::fileSystem != nullptr) {
			kaLib::fileSystem->CloseFile(compiledFile);
		}
		compiledFile = nullptr;
	}
	readPos = 0;
	readCount = 0;
	compiledPos = 0;
	compiledLength = 0;
}

void Lexer::FreeSource() {
	CloseCompiledFile();
	if (textLexer != nullptr) {
		textLexer->FreeSource();
		delete textLexer;
		textLexer = nullptr;
	}
	offset = 0;
	lastTokenSize = 0;
	tokenAvailable = false;
	hadError = false;
	unreadTokenBuffer.Empty();
}

bool Lexer::OpenFile(const char *filename, bool OSPath) {
	kaFileSystem *fs = kaLib::fileSystem;
	if (fs == nullptr || filename == nullptr) {
		return false;
	}
	kaFile *file;
	if (OSPath) {
		file = fs->OpenExplicitFileRead(filename);
	} else {
		kaStr path;
		if (baseFolder[0] != '\0') {
			path = baseFolder;
			path += "/";
		}
		path += filename;
		file = fs->OpenFileRead(path.c_str());
	}
	if (file == nullptr) {
		return false;
	}
	const int length = file->Length();
	if (length < 0) {
		fs->CloseFile(file);
		return false;
	}
	CloseCompiledFile();
	compiledFile = file;
	compiledLength = length;
	offset = 0;
	tokenAvailable = false;
	hadError = false;
	if (readBuffer == nullptr) {
		readBuffer = static_cast<unsigned char *>(Mem_Alloc(READ_AHEAD));
	}
	return true;
}

bool Lexer::LoadFile(const char *filename, bool OSPath) {
	if (textLexer != nullptr) {
		return textLexer->LoadFile(filename, OSPath);
	}
	FreeSource();
	if (filename == nullptr) {
		return false;
	}
	const kaStr compiledName = kaStr(filename) + sCompiledFileSuffix;
	// Compiled files are only read when asked for: they are not compared with their text, so a
	// stale one must not be picked up by a reader that did not want them.
	bool emptyCompiled = false;
	if ((flags & LEXER_READ_BINARY) && OpenFile(compiledName.c_str(), OSPath)) {
		if (compiledLength > 0) {
			return true;
		}
		// An empty compiled file is one whose compile was abandoned (or a text without tokens,
		// which reads the same either way): the text is preferred when there is one.
		emptyCompiled = true;
	}

	kaLexer *text = new kaLexer(filename, flags, OSPath);
	if (!text->IsLoaded()) {
		delete text;
		return emptyCompiled;
	}
	CloseCompiledFile();
	textLexer = text;
	if (flags & LEXER_READ_BINARY) {
		if (emptyCompiled) {
			Warning("%s is empty, loading ascii version", compiledName.c_str());
		} else {
			Warning("%s not found, loading ascii version", compiledName.c_str());
		}
	}
	return true;
}

bool Lexer::LoadMemory(const char *ptr, int length, const char *name, int startLine) {
	if (textLexer == nullptr) {
		// A buffer has no compiled form: it is read as text even in binary mode.
		FreeSource();
		textLexer = new kaLexer(flags);
	}
	return textLexer->LoadMemory(ptr, length, name, startLine);
}

bool Lexer::IsLoaded() const {
	if (textLexer != nullptr) {
		return textLexer->IsLoaded();
	}
	return compiledFile != nullptr;
}

void Lexer::Reset() {
	if (textLexer != nullptr) {
		textLexer->Reset();
		return;
	}
	if (compiledFile != nullptr) {
		compiledFile->Seek(0, FS_SEEK_SET);
	}
	readPos = 0;
	readCount = 0;
	compiledPos = 0;
	offset = 0;
	tokenAvailable = false;
}

void Lexer::SetBaseFolder(const char *path) {
	kaStr::Copynz(baseFolder, path != nullptr ? path : "", sizeof(baseFolder));
}

int Lexer::FillReadAhead(int need) {
	int avail = readCount - readPos;
	if (avail >= need || compiledFile == nullptr) {
		return avail;
	}
	if (readPos > 0) {
		std::memmove(readBuffer, readBuffer + readPos, static_cast<size_t>(avail));
		readPos = 0;
		readCount = avail;
	}
	while (avail < need) {
		const int64_t fetched = compiledPos + avail;
		const int64_t left = compiledLength - fetched;
		if (left <= 0) {
			break;
		}
		const int room = READ_AHEAD - readCount;
		const int want = left < room ? static_cast<int>(left) : room;
		const int got = compiledFile->Read(readBuffer + readCount, want);
		if (got <= 0 || got > want) {
			// The file delivers less than its length: treat the rest as missing.
			compiledLength = static_cast<int>(fetched);
			break;
		}
		readCount += got;
		avail += got;
	}
	return avail;
}

bool Lexer::ReadZeroTerminated(kaToken *token, int &length) {
	length = 0;
	for (bool first = true;; first = false) {
		int avail = readCount - readPos;
		if (avail == 0 && (avail = FillReadAhead(1)) == 0) {
			return false;
		}
		const char *start = reinterpret_cast<const char *>(readBuffer + readPos);
		const void *zero = std::memchr(start, 0, static_cast<size_t>(avail));
		const int run = zero != nullptr ? static_cast<int>(static_cast<const char *>(zero) - start) : avail;
		if (first) {
			token->SetText(start, run);
		} else {
			// Doubling the buffer keeps a text that spans many read-aheads from being copied
			// over again for each of them.
			const int64_t needed = static_cast<int64_t>(length) + run + 1;
			if (needed > token->Allocated()) {
				const int64_t doubled = 2 * static_cast<int64_t>(token->Allocated());
				token->EnsureAlloced(static_cast<size_t>(doubled > needed && doubled <= MAX_GROWN_TEXT ? doubled : needed));
			}
			token->Append(start, run);
		}
		length += run;
		if (zero != nullptr) {
			Consume(run + 1);
			return true;
		}
		Consume(run);
	}
}

bool Lexer::ReadBinaryToken(kaToken *token) {
	if (tokenAvailable) {
		tokenAvailable = false;
		*token = unreadTokenBuffer;
		offset += lastTokenSize + 1;
		return true;
	}
	if (CompiledAtEnd()) {
		return false;
	}
	binaryTokensRead++;
	// Every record but the zero-terminated texts fits in this many bytes: the tag and a short
	// text or a value. With them in hand the record is parsed in place.
	const int MAX_FIXED_RECORD = 1 + MAX_SHORT_TEXT;
	int avail = readCount - readPos;
	if (avail < MAX_FIXED_RECORD && (avail = FillReadAhead(MAX_FIXED_RECORD)) == 0) {
		return false;
	}
	const int recordStart = static_cast<int>(compiledPos);
	const unsigned char *record = readBuffer + readPos;
	const unsigned int tag = record[0];
	const int kind = tag & 7;

	bool truncated = false;
	switch (kind) {
		case RECORD_STRING:
		case RECORD_LITERAL:
		case RECORD_NAME: {
			token->type = kind + 1;
			const int n = static_cast<int>(tag >> 3);
			if (n > 0) {
				if (avail <= n) {
					truncated = true;
					break;
				}
				token->SetText(reinterpret_cast<const char *>(record + 1), n);
				Consume(1 + n);
				lastTokenSize = n;
			} else {
				Consume(1);
				int length;
				if (!ReadZeroTerminated(token, length)) {
					truncated = true;
					break;
				}
				lastTokenSize = length + 1;
			}
			token->subtype = token->Length();
			offset += lastTokenSize + 1;
			return true;
		}
		case RECORD_PUNCTUATION:
		case RECORD_PUNCTUATION_ODD: {
			const int index = static_cast<int>(tag >> 3) * 2 + static_cast<int>(tag & 1);
			token->type = TOKEN_PUNCTUATION;
			if (index == 0) {
				Consume(1);
				int length;
				if (!ReadZeroTerminated(token, length)) {
					truncated = true;
					break;
				}
				lastTokenSize = length + 1;
				token->subtype = DefaultPunctuationId(token->c_str());
			} else if (index < NUM_BINARY_PUNCTUATIONS) {
				const binaryPunctuation_t &p = binaryPunctuations[index];
				token->SetText(p.text, p.length);
				token->subtype = p.id;
				Consume(1);
				lastTokenSize = 0;
			} else {
				kaLib::Warning("binary lexer: invalid punctuation index %d in '%s'", index, compiledFile->GetName());
				break;
			}
			offset += lastTokenSize + 1;
			return true;
		}
		case RECORD_NUMBER: {
			token->type = TOKEN_NUMBER;
			const int numberKind = static_cast<int>(tag >> 3) & 7;
			const int sizeCode = static_cast<int>(tag >> 6);
			if (numberKind != NUMBER_KIND_INT && numberKind != NUMBER_KIND_UNSIGNED && numberKind != NUMBER_KIND_SINGLE &&
			    numberKind != NUMBER_KIND_DOUBLE) {
				kaLib::Warning("binary lexer: invalid number kind %d in '%s'", numberKind, compiledFile->GetName());
				break;
			}
			if (sizeCode == 3) {
				static const char *const kindNames[8] = {"an integer", "an unsigned integer", "", "", "a float", "a double", "", ""};
				kaLib::Warning("binary lexer: invalid stored size %u for %s token", 3u, kindNames[numberKind]);
				break;
			}
			const int size = 1 << sizeCode;
			if (avail <= size) {
				truncated = true;
				break;
			}
			const unsigned char *v = record + 1;
			uint32_t raw;
			int32_t signedValue;
			if (size == 1) {
				raw = v[0];
				signedValue = static_cast<int8_t>(v[0]);
			} else if (size == 2) {
				raw = static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8;
				signedValue = static_cast<int16_t>(raw);
			} else {
				raw = static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 | static_cast<uint32_t>(v[2]) << 16 |
				      static_cast<uint32_t>(v[3]) << 24;
				signedValue = static_cast<int32_t>(raw);
			}
			numberText_t text;
			if (numberKind == NUMBER_KIND_INT) {
				token->subtype = BINARY_INTEGER_SUBTYPE;
				token->intValue = static_cast<uint32_t>(signedValue);
				token->floatValue = static_cast<double>(signedValue);
				FormatInt(text, signedValue);
			} else if (numberKind == NUMBER_KIND_UNSIGNED) {
				token->subtype = BINARY_UNSIGNED_SUBTYPE;
				token->intValue = raw;
				token->floatValue = static_cast<double>(raw);
				FormatUnsigned(text, raw);
			} else {
				token->subtype = numberKind == NUMBER_KIND_SINGLE ? BINARY_SINGLE_SUBTYPE : BINARY_DOUBLE_SUBTYPE;
				float f;
				if (size == 4) {
					std::memcpy(&f, &raw, sizeof(f));
					token->intValue = TruncateFloat(f);
				} else {
					f = static_cast<float>(signedValue);
					token->intValue = static_cast<uint32_t>(signedValue);
				}
				token->floatValue = f;
				FormatFixed6(text, f);
			}
			token->SetText(text.text, text.length);
			Consume(1 + size);
			lastTokenSize = size;
			offset += lastTokenSize + 1;
			return true;
		}
		default:
			kaLib::Warning("binary lexer: unsupported binary token type in '%s'", compiledFile->GetName());
			break;
	}

	if (truncated) {
		kaLib::Warning("binary lexer: truncated token at offset %d in '%s'", recordStart, compiledFile->GetName());
	}
	// What follows a bad record cannot be trusted: the stream ends here.
	token->Empty();
	readPos = readCount;
	compiledPos = compiledLength;
	return false;
}

int64_t Lexer::GetTokensRead() const {
	return textLexer != nullptr ? textLexer->GetTokensRead() : binaryTokensRead;
}

int64_t Lexer::GetRemainingLength() const {
	if (textLexer != nullptr) {
		return textLexer->GetRemainingLength();
	}
	const int64_t rest = compiledFile != nullptr && compiledLength > compiledPos ? compiledLength - compiledPos : 0;
	return rest + (tokenAvailable ? lastTokenSize + 1 : 0);
}

bool Lexer::ReadToken(kaToken *token) {
	if (textLexer != nullptr) {
		return textLexer->ReadToken(token);
	}
	return ReadBinaryToken(token);
}

void Lexer::UnreadToken(const kaToken *token) {
	if (textLexer != nullptr) {
		textLexer->UnreadToken(token);
		return;
	}
	if (tokenAvailable) {
		kaLib::FatalError("Lexer::unreadToken, unread token twice\n");
	}
	unreadTokenBuffer = *token;
	tokenAvailable = true;
	offset -= lastTokenSize + 1;
}

bool Lexer::ReadTokenOnLine(kaToken *token) {
	if (textLexer != nullptr) {
		return textLexer->ReadTokenOnLine(token);
	}
	return ReadToken(token);
}

bool Lexer::ExpectTokenString(const char *string) {
	if (textLexer != nullptr) {
		return textLexer->ExpectTokenString(string);
	}
	return kaTokenReader::ExpectTokenString(*this, string);
}

bool Lexer::ExpectTokenType(int type, int subtype, kaToken *token) {
	if (textLexer != nullptr) {
		return textLexer->ExpectTokenType(type, subtype, token);
	}
	// Compiled punctuation carries the default list's ids, so that list names them.
	return kaTokenReader::ExpectTokenType(*this, type, subtype, token, DefaultPunctuationText);
}

bool Lexer::ExpectAnyToken(kaToken *token) {
	if (textLexer != nullptr) {
		return textLexer->ExpectAnyToken(token);
	}
	return kaTokenReader::ExpectAnyToken(*this, token);
}

bool Lexer::CheckTokenString(const char *string) {
	if (textLexer != nullptr) {
		return textLexer->CheckTokenString(string);
	}
	return kaTokenReader::CheckTokenString(*this, string);
}

bool Lexer::CheckTokenType(int type, int subtype, kaToken *token) {
	if (textLexer != nullptr) {
		return textLexer->CheckTokenType(type, subtype, token);
	}
	// The compiled stream has no position to rewind to: a token that does not match stays read.
	return kaTokenReader::CheckTokenType(*this, type, subtype, token, [](const kaToken &) {});
}

bool Lexer::PeekTokenString(const char *string) {
	if (textLexer != nullptr) {
		return textLexer->PeekTokenString(string);
	}
	return kaTokenReader::PeekTokenString(*this, string);
}

bool Lexer::SkipUntilString(const char *string) {
	if (textLexer != nullptr) {
		return textLexer->SkipUntilString(string);
	}
	// Needs nothing the compiled form leaves out, so it works on it too.
	return kaTokenReader::SkipUntilString(*this, string);
}

bool Lexer::SkipRestOfLine() {
	if (textLexer != nullptr) {
		return textLexer->SkipRestOfLine();
	}
	return false;
}

bool Lexer::SkipBracedSection(bool parseFirstBrace) {
	if (textLexer != nullptr) {
		return textLexer->SkipBracedSection(parseFirstBrace);
	}
	return kaTokenReader::SkipBracedSection(*this, parseFirstBrace);
}

const char *Lexer::ParseBracedSection(kaStr &out) {
	if (textLexer != nullptr) {
		return textLexer->ParseBracedSection(out);
	}
	out.Empty();
	return out.c_str();
}

const char *Lexer::ParseBracedSectionExact(kaStr &out, int tabs) {
	if (textLexer != nullptr) {
		return textLexer->ParseBracedSectionExact(out, tabs);
	}
	out.Empty();
	return out.c_str();
}

const char *Lexer::ParseRestOfLine(kaStr &out) {
	if (textLexer != nullptr) {
		return textLexer->ParseRestOfLine(out);
	}
	out.Empty();
	return out.c_str();
}

int Lexer::ParseInt() {
	if (textLexer != nullptr) {
		return textLexer->ParseInt();
	}
	return kaTokenReader::ParseInt(*this);
}

bool Lexer::ParseBool() {
	if (textLexer != nullptr) {
		return textLexer->ParseBool();
	}
	return kaTokenReader::ParseBool(*this);
}

float Lexer::ParseFloat(bool *errorFlag) {
	if (textLexer != nullptr) {
		return textLexer->ParseFloat(errorFlag);
	}
	// Problems are warnings here; the flag still tells the caller the value is not real.
	if (errorFlag != nullptr) {
		*errorFlag = false;
	}
	kaToken token;
	if (!ReadToken(&token)) {
		if (errorFlag != nullptr) {
			*errorFlag = true;
		}
		return 0.0f;
	}
	if (token.type == TOKEN_PUNCTUATION && token == "-") {
		if (!ExpectTokenType(TOKEN_NUMBER, 0, &token)) {
			if (errorFlag != nullptr) {
				*errorFlag = true;
			}
			return -0.0f;
		}
		return -static_cast<float>(token.GetDoubleValue());
	}
	if (token.type != TOKEN_NUMBER) {
		Warning("expected float value, found '%s'", token.c_str());
		if (errorFlag != nullptr) {
			*errorFlag = true;
		}
		return 0.0f;
	}
	return static_cast<float>(token.GetDoubleValue());
}

bool Lexer::Parse1DMatrix(int x, float *m) {
	if (textLexer != nullptr) {
		return textLexer->Parse1DMatrix(x, m);
	}
	return kaTokenReader::Parse1DMatrix(*this, x, m);
}

bool Lexer::Parse2DMatrix(int y, int x, float *m) {
	if (textLexer != nullptr) {
		return textLexer->Parse2DMatrix(y, x, m);
	}
	return kaTokenReader::Parse2DMatrix(*this, y, x, m);
}

bool Lexer::Parse3DMatrix(int z, int y, int x, float *m) {
	if (textLexer != nullptr) {
		return textLexer->Parse3DMatrix(z, y, x, m);
	}
	return kaTokenReader::Parse3DMatrix(*this, z, y, x, m);
}

int Lexer::Parse1DMatrixOpenEnded(int maxCount, float *m) {
	if (textLexer != nullptr) {
		return textLexer->Parse1DMatrixOpenEnded(maxCount, m);
	}
	return kaTokenReader::Parse1DMatrixOpenEnded(*this, maxCount, m);
}

void Lexer::ParseNumericStructArray(int numStructElements, const int tokenSubTypeStructElements[], int arrayLength,
                                    void *arrayStructs) {
	if (textLexer != nullptr) {
		textLexer->ParseNumericStructArray(numStructElements, tokenSubTypeStructElements, arrayLength, arrayStructs);
		return;
	}
	kaTokenReader::ParseNumericStructArray(*this, numStructElements, tokenSubTypeStructElements, arrayLength,
	                                       arrayStructs);
}

bool Lexer::EndOfFile() {
	if (textLexer != nullptr) {
		return textLexer->EndOfFile();
	}
	return CompiledAtEnd();
}

int Lexer::GetLastWhiteSpace(kaStr &whiteSpace) const {
	if (textLexer != nullptr) {
		return textLexer->GetLastWhiteSpace(whiteSpace);
	}
	whiteSpace.Empty();
	return 0;
}

int Lexer::GetLastWhiteSpaceStart() const {
	return textLexer != nullptr ? textLexer->GetLastWhiteSpaceStart() : 0;
}

int Lexer::GetLastWhiteSpaceEnd() const {
	return textLexer != nullptr ? textLexer->GetLastWhiteSpaceEnd() : 0;
}

const char *Lexer::GetFileName() const {
	return textLexer != nullptr ? textLexer->GetFileName() : "";
}

int Lexer::GetFileOffset() const {
	return textLexer != nullptr ? textLexer->GetFileOffset() : 0;
}

unsigned int Lexer::GetFileTime() const {
	return textLexer != nullptr ? textLexer->GetFileTime() : 0;
}

int Lexer::GetLineNum() const {
	return textLexer != nullptr ? textLexer->GetLineNum() : 1;
}

int Lexer::GetFlags() const {
	return textLexer != nullptr ? textLexer->GetFlags() : flags;
}

void Lexer::SetFlags(int flags) {
	if (textLexer != nullptr) {
		textLexer->SetFlags(flags);
	} else {
		this->flags = flags;
	}
}

bool Lexer::HadError() const {
	return textLexer != nullptr ? textLexer->HadError() : hadError;
}

void Lexer::SetPunctuations(const punctuation_s *p) {
	if (textLexer != nullptr) {
		textLexer->SetPunctuations(p);
	}
}

int Lexer::GetPunctuationId(const char *p) const {
	return textLexer != nullptr ? textLexer->GetPunctuationId(p) : 0;
}

const char *Lexer::GetPunctuationFromId(int id) const {
	return textLexer != nullptr ? textLexer->GetPunctuationFromId(id) : "";
}

void Lexer::WriteBinaryToken(kaToken *token) {
	if (textLexer != nullptr) {
		textLexer->WriteBinaryToken(token);
	}
}

void Lexer::Error(const char *str, ...) {
	char text[1024];
	va_list ap;
	va_start(ap, str);
	kaStr::vsnPrintf(text, sizeof(text), str, ap);
	va_end(ap);
	if (textLexer != nullptr) {
		textLexer->Error("%s", text);
		return;
	}
	// The compiled stream honours the same switches as the text, so a reader that recovers from a
	// damaged text file recovers from its compiled form too.
	hadError = true;
	if ((flags & LEXER_NO_ERRORS) != 0) {
		return;
	}
	if ((flags & LEXER_NO_FATAL_ERRORS) != 0) {
		kaLib::Warning("Lexer: offset: %d '%s'", offset, text);
		return;
	}
	kaLib::Error("Lexer: offset: %d '%s'", offset, text);
}

void Lexer::Warning(const char *str, ...) {
	char text[1024];
	va_list ap;
	va_start(ap, str);
	kaStr::vsnPrintf(text, sizeof(text), str, ap);
	va_end(ap);
	kaLib::Warning("Lexer: '%s'", text);
}

/*
==============================================================
	LexerFactory
==============================================================
*/

int LexerFactory::GetReadBinary() {
	if (kaLib::cvarSystem == nullptr) {
		return 0;
	}
	return kaLib::cvarSystem->GetCVarBool("com_binaryRead") ? LEXER_READ_BINARY : 0;
}

int LexerFactory::GetWriteBinary() {
	if (kaLib::cvarSystem == nullptr) {
		return 0;
	}
	switch (kaLib::cvarSystem->GetCVarInteger("com_binaryWrite")) {
		case 1: return LEXER_WRITE_BINARY;
		case 2: return LEXER_WRITE_BINARY | LEXER_WRITE_BINARY_SWAPPED;
		default: return 0;
	}
}

Lexer *LexerFactory::MakeLexer(const char *filename, int flags, bool OSPath) {
	return new Lexer(filename, flags | GetReadBinary() | GetWriteBinary(), OSPath);
}

Lexer *LexerFactory::MakeLexer(int flags) {
	return new Lexer(flags | GetReadBinary() | GetWriteBinary());
}

Lexer *LexerFactory::MakeLexer(const char *ptr, int length, const char *name, int flags) {
	return new Lexer(ptr, length, name, flags | GetReadBinary() | GetWriteBinary());
}
