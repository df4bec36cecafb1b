#pragma once

#include <cstdint>

#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

class kaFile;

/*
==============================================================
	Compiled token files: the token stream of a text file, already
	classified, with numbers in binary. The file is the text file's name
	plus Lexer::sCompiledFileSuffix and has no header: one record per token,
	each starting with a tag byte. kaLexer writes it while it reads a text
	file with LEXER_WRITE_BINARY; Lexer reads it back.
==============================================================
*/

// Writes single values of a compiled token file. Multi-byte values are little-endian unless
// swap asks for the big-endian variant; nothing is written to a null file.
class TextCompiler {
public:
	static void WriteValue(unsigned char value, kaFile *file, bool swap);
	static void WriteValue(signed char value, kaFile *file, bool swap);
	static void WriteValue(unsigned short value, kaFile *file, bool swap);
	static void WriteValue(short value, kaFile *file, bool swap);
	static void WriteValue(unsigned int value, kaFile *file, bool swap);
	static void WriteValue(int value, kaFile *file, bool swap);
	static void WriteValue(float value, kaFile *file, bool swap);

	// Gives up a compiled file being written: it is closed and left empty, which readers take
	// as "no compiled form". The pointer becomes null.
	static void Abandon(kaFile *&file);
};

/*
==============================================================
	Lexer: a reader with kaLexer's interface. In text mode it wraps (and
	owns) a kaLexer; in binary mode (LEXER_READ_BINARY) it reads the
	compiled form of a file and falls back to the text when there is none.
	The compiled form keeps no lines, white space or comments, and numbers
	come back as "%d", "%u" or "%f" text. An empty compiled file is one
	whose compile was given up: the text is read instead when it exists.
==============================================================
*/
class Lexer {
public:
	explicit Lexer(int flags = 0);
	Lexer(const char *filename, int flags = 0, bool OSPath = false);
	Lexer(const char *ptr, int length, const char *name, int flags = 0);
	~Lexer();
	Lexer(const Lexer &) = delete;
	Lexer &operator=(const Lexer &) = delete;

	// Binary mode tries filename + sCompiledFileSuffix first, then the text.
	bool LoadFile(const char *filename, bool OSPath = false);
	// Opens an already suffixed compiled file as the token source.
	bool OpenFile(const char *filename, bool OSPath = false);
	// A memory buffer has no compiled form: it is always read as text.
	bool LoadMemory(const char *ptr, int length, const char *name, int startLine = 1);
	void FreeSource();
	bool IsLoaded() const;
	void Reset();
	static void SetBaseFolder(const char *path);

	bool ReadToken(kaToken *token);
	void UnreadToken(const kaToken *token);
	bool ReadTokenOnLine(kaToken *token);
	bool ExpectTokenString(const char *string);
	bool ExpectTokenType(int type, int subtype, kaToken *token);
	bool ExpectAnyToken(kaToken *token);
	bool CheckTokenString(const char *string);
	// In binary mode a token that does not match is consumed: there is nothing to rewind.
	bool CheckTokenType(int type, int subtype, kaToken *token);
	bool PeekTokenString(const char *string);
	bool SkipUntilString(const char *string);
	bool SkipRestOfLine();
	bool SkipBracedSection(bool parseFirstBrace = true);
	const char *ParseBracedSection(kaStr &out);
	const char *ParseBracedSectionExact(kaStr &out, int tabs = -1);
	const char *ParseRestOfLine(kaStr &out);

	int ParseInt();
	bool ParseBool();
	float ParseFloat(bool *errorFlag = nullptr);
	bool Parse1DMatrix(int x, float *m);
	bool Parse2DMatrix(int y, int x, float *m);
	bool Parse3DMatrix(int z, int y, int x, float *m);
	int Parse1DMatrixOpenEnded(int maxCount, float *m);
	void ParseNumericStructArray(int numStructElements, const int tokenSubTypeStructElements[], int arrayLength,
	                             void *arrayStructs);

	bool EndOfFile();
	int GetLastWhiteSpace(kaStr &whiteSpace) const;
	int GetLastWhiteSpaceStart() const;
	int GetLastWhiteSpaceEnd() const;
	const char *GetFileName() const;
	int GetFileOffset() const;
	// Tokens read so far, from the text or the compiled form.
	int64_t GetTokensRead() const;
	// Bytes of the source not read yet (the text, or the compiled file), a pushed-back token's
	// included. A token takes at least one byte in either form, so no honest count of elements
	// exceeds it.
	int64_t GetRemainingLength() const;
	unsigned int GetFileTime() const;
	int GetLineNum() const;
	int GetFlags() const;
	void SetFlags(int flags);
	bool HadError() const;

	void SetPunctuations(const punctuation_s *p);
	int GetPunctuationId(const char *p) const;
	const char *GetPunctuationFromId(int id) const;
	void WriteBinaryToken(kaToken *token);

	void Error(const char *str, ...) KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *str, ...) KA_PRINTF_FORMAT(2, 3);

	static kaStr sCompiledFileSuffix;
	static char baseFolder[256];

private:
	bool ReadBinaryToken(kaToken *token);
	// Makes at least need bytes readable at readBuffer + readPos unless the file ends first;
	// returns the bytes readable.
	int FillReadAhead(int need);
	void Consume(int n) {
		readPos += n;
		compiledPos += n;
	}
	// Sets the token's text to the bytes up to a 0 byte; false when the file ends first.
	bool ReadZeroTerminated(kaToken *token, int &length);
	bool CompiledAtEnd() const { return compiledFile == nullptr || compiledPos >= compiledLength; }
	void CloseCompiledFile();

	kaFile *compiledFile;
	int offset;
	kaToken unreadTokenBuffer;
	int lastTokenSize;
	bool tokenAvailable;
	kaLexer *textLexer;
	int flags;
	bool hadError = false;
	int64_t binaryTokensRead = 0;

	// Read-ahead over the compiled file, so a record costs no call into the file and is parsed
	// where it lies.
	static const int READ_AHEAD = 16384;
	unsigned char *readBuffer;
	int readPos;            // next unread byte of readBuffer
	int readCount;          // bytes held in readBuffer
	int64_t compiledPos;    // bytes of the compiled file consumed
	int compiledLength;
};

/*
==============================================================
	LexerFactory: makes Lexers with the compiled-form switches taken from the
	console variables com_binaryRead (read) and com_binaryWrite (1: write,
	2: write big-endian), read each time. The caller deletes the reader.
==============================================================
*/
class LexerFactory {
public:
	~LexerFactory() {}

	static Lexer *MakeLexer(const char *filename, int flags, bool OSPath);
	static Lexer *MakeLexer(int flags);
	static Lexer *MakeLexer(const char *ptr, int length, const char *name, int flags);

	// LEXER_READ_BINARY or 0.
	static int GetReadBinary();
	// LEXER_WRITE_BINARY, with LEXER_WRITE_BINARY_SWAPPED for the value 2, or 0.
	static int GetWriteBinary();
};
