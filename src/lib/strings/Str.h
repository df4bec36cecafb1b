#pragma once

#include <cstdarg>
#include <cstddef>

#include "lib/Lib.h"

class kaCmdArgs;
template<class type> class kaList;

// Escape kinds, as bits so callers can pass a set of them to RemoveEscapes.
enum escapeKind_t {
	S_ESCAPE_UNKNOWN = 1,       // a caret pair that is no escape
	S_ESCAPE_COLOR = 2,         // ^c###, ^+, ^-
	S_ESCAPE_COLOR_INDEX = 4,   // ^0 .. ^9, ^:
	S_ESCAPE_ICON = 8,          // ^i###
	S_ESCAPE_COMMAND = 16       // ^n#, ^r
};

const char C_COLOR_ESCAPE = '^';

// Units of BestUnit / SetUnit.
enum Measure_t {
	MEASURE_SIZE = 0,
	MEASURE_BANDWIDTH
};

/*
==============================================================
	kaStr: length-counted, zero-terminated byte string with a small inline
	buffer. Text is in the engine's single-byte code page.
==============================================================
*/
class kaStr {
public:
	kaStr();
	kaStr(const char *text);
	kaStr(const kaStr &text);
	~kaStr();

	const char *c_str() const { return data; }
	operator const char *() const { return data; }
	int Length() const { return len; }
	int Allocated() const { return alloced; }
	// Heap bytes of the text: 0 while it sits in the inline buffer.
	size_t HeapAllocated() const { return data != baseBuffer ? static_cast<size_t>(alloced) : 0; }
	bool IsEmpty() const { return len == 0; }
	void Empty();                                   // length 0, buffer kept

	char operator[](int index) const { return data[index]; }
	char &operator[](int index) { return data[index]; }

	kaStr &operator=(const kaStr &text);
	kaStr &operator=(const char *text);
	kaStr &operator+=(const kaStr &text) { Append(text); return *this; }
	kaStr &operator+=(const char *text) { Append(text); return *this; }
	kaStr &operator+=(char c) { Append(c); return *this; }

	friend kaStr operator+(const kaStr &a, const kaStr &b);
	friend bool operator==(const kaStr &a, const kaStr &b) { return Cmp(a.data, b.data) == 0; }
	friend bool operator==(const kaStr &a, const char *b) { return Cmp(a.data, b) == 0; }
	friend bool operator!=(const kaStr &a, const kaStr &b) { return !(a == b); }
	friend bool operator!=(const kaStr &a, const char *b) { return !(a == b); }

	// Storage.
	void FreeData();
	// Gives the string a buffer of at least amount bytes (rounded up to 32); refuses 0 and sizes
	// that cannot fit a 32-bit signed capacity.
	void ReAllocate(size_t amount, bool keepOld);
	void EnsureAlloced(size_t amount, bool keepOld = true) {
		if (amount > static_cast<size_t>(alloced)) {
			ReAllocate(keepOld ? GrownAmount(amount) : amount, keepOld);
		}
	}

	void Append(char c);
	void Append(const kaStr &text);
	void Append(const char *text);
	void Append(const char *text, int len);         // at most len bytes, stops at a zero byte
	void Fill(char ch, int count);

	kaStr Mid(int start, int len) const;
	const char *Mid(int start, int len, kaStr &result) const;
	kaStr Right(int len) const;
	void ToLower();

	static void InitMemory();
	static void ShutdownMemory();
	static void PurgeMemory();
	static void ShowMemoryUsage_f(const kaCmdArgs &args);

	// Comparison: results are -1, 0 or 1. Icmp folds ASCII letters only.
	static int Cmp(const char *s1, const char *s2);
	static int Cmpn(const char *s1, const char *s2, int n);
	static int Icmp(const char *s1, const char *s2);
	static int Icmpn(const char *s1, const char *s2, int n);
	static int IcmpPath(const char *s1, const char *s2);
	static int IcmpnPath(const char *s1, const char *s2, int n);
	static int IcmpNoEscape(const char *s1, const char *s2);

	int Cmp(const char *text) const { return Cmp(data, text); }
	int Cmpn(const char *text, int n) const { return Cmpn(data, text, n); }
	int CmpPrefix(const char *prefix) const;
	int Icmp(const char *text) const { return Icmp(data, text); }
	int Icmpn(const char *text, int n) const { return Icmpn(data, text, n); }
	int IcmpPrefix(const char *prefix) const;
	int IcmpPath(const char *text) const { return IcmpPath(data, text); }
	int IcmpnPath(const char *text, int n) const { return IcmpnPath(data, text, n); }
	int IcmpPrefixPath(const char *prefix) const;
	int IcmpNoEscape(const char *text) const { return IcmpNoEscape(data, text); }

	// Search.
	static int FindChar(const char *str, const char c, int start = 0, int end = -1);
	static int FindText(const char *str, const char *text, bool caseSensitive = true, int start = 0,
	                    int end = -1);
	int Find(const char c, int start = 0, int end = -1) const;
	int Find(const char *text, bool caseSensitive = true, int start = 0, int end = -1) const;
	int Last(const char c) const;
	bool HasChar(const char c) const;
	bool HasChars(const char *chars) const;
	static bool IsNumeric(const char *s);
	bool IsNumeric() const { return IsNumeric(data); }
	static bool HasLower(const char *s);
	static bool HasUpper(const char *s);
	bool HasLower() const { return HasLower(data); }
	bool HasUpper() const { return HasUpper(data); }

	// Editing.
	void StripLeading(const char c);
	void StripLeading(const char *string);
	bool StripLeadingOnce(const char *string);
	void StripTrailing(const char c);
	void StripTrailing(const char *string);
	bool StripTrailingOnce(const char *string);
	void StripTrailingWhitespace();
	void StripUntil(const char c);
	void ReplaceChar(const char from, const char to);
	void ReplaceChars(const char *set, const char to);
	int Replace(const char *old, const char *nw);
	void EnsurePrintable();

	// Formatting.
	static int vsnPrintf(char *dest, int size, const char *fmt, va_list argptr);
	static int snPrintf(char *dest, int size, const char *fmt, ...) KA_PRINTF_FORMAT(3, 4);
	static const char *FloatArrayToString(const float *array, const int length, const int precision);
	int BestUnit(const char *format, float value, Measure_t measure);
	void SetUnit(const char *format, float value, int unit, Measure_t measure);
	static kaStr FormatNumber(int number);
	static void Copynz(char *dest, const char *src, int destsize);
	static void Append(char *dest, int size, const char *src);

	// Paths: '/' and '\' are both separators.
	kaStr &StripPath();
	kaStr &StripFilename();
	void ExtractFilePath(kaStr &dest) const;
	void ExtractFileName(kaStr &dest) const;
	void ExtractFileBase(kaStr &dest) const;
	void ExtractFileExtension(kaStr &dest) const;
	kaStr &StripFileExtension();
	kaStr &StripAbsoluteFileExtension();
	kaStr &SetFileExtension(const char *extension);
	kaStr &DefaultFileExtension(const char *extension);
	kaStr &DefaultPath(const char *basepath);
	void AppendPath(const char *text);
	kaStr &BackSlashesToSlashes();
	kaStr &SlashesToBackSlashes();
	static void StripMediaName(const char *name, kaStr &mediaName);
	static bool CheckExtension(const char *name, const char *ext);
	bool CheckExtension(const char *ext) const { return CheckExtension(data, ext); }
	kaStr &MakeNameCanonical();
	kaStr &ScrubFileName();
	int FileNameHash() const;

	// Caret escapes (colours, icons, commands) in displayed text.
	static int IsEscape(const char *s, int *type = nullptr);
	static int ColorEscapeLength(const char *s, kaVec4 *color = nullptr, bool *reset = nullptr);
	static char *RemoveColors(char *s);
	static char *RemoveEscapes(char *s, int kinds);
	static int LengthWithoutEscapes(const char *s);
	static const kaVec4 &ColorForIndex(int i);
	kaStr &RemoveColors();
	kaStr &RemoveEscapes(int kinds);
	int LengthWithoutEscapes() const { return LengthWithoutEscapes(data); }
	kaStr GetLastColorCode() const;
	static void RegisterIconEscapeCode(const char *code);
	static void ClearIconEscapeCodes();
	// Three-character codes of the icons the GUI registered.
	static kaList<kaStr> iconEscapeCodes;

	// Quotes, splitting and wildcard filters.
	kaStr &StripQuotes();
	void StripDoubleQuotes();
	static void Split(const char *source, kaList<kaStr> &list, const char delimiter, const char groupDelimiter);
	void Split(kaList<kaStr> &list, const char delimiter, const char groupDelimiter) const;
	static bool Filter(const char *filter, const char *name, bool caseSensitive);
	bool Filter(const char *filter, bool caseSensitive) const { return Filter(filter, data, caseSensitive); }

	// Case tables of the single-byte code page, indexed by the unsigned byte; 0 where unmapped.
	static const unsigned char lowerCaseCharacter[256];
	static const unsigned char upperCaseCharacter[256];
	static const unsigned char printableCharacter[256];

	static char ToLower(char c) {
		const unsigned char m = lowerCaseCharacter[static_cast<unsigned char>(c)];
		return m != 0 ? static_cast<char>(m) : c;
	}
	static char ToUpper(char c) {
		const unsigned char m = upperCaseCharacter[static_cast<unsigned char>(c)];
		return m != 0 ? static_cast<char>(m) : c;
	}

protected:
	static const int STR_ALLOC_BASE = 20;
	static const int STR_ALLOC_GRAN = 32;

	int len;
	char *data;
	int alloced;
	char baseBuffer[STR_ALLOC_BASE];

private:
	// A text that keeps growing gets half as much again as it holds, so building it a piece at a
	// time stays linear; short texts and sizes near the limit get what they ask for.
	size_t GrownAmount(size_t amount) const {
		const size_t half = static_cast<size_t>(alloced) / 2;
		if (amount < 256 || amount > (size_t{1} << 30)) {
			return amount;
		}
		const size_t grown = static_cast<size_t>(alloced) + half;
		return grown > amount ? grown : amount;
	}

	void Init() {
		len = 0;
		alloced = STR_ALLOC_BASE;
		data = baseBuffer;
		data[0] = '\0';
	}
	// Appends n bytes that may lie inside this string's own buffer.
	void AppendBytes(const char *text, int n);
	// Shortens to newLen (not longer than the length) and terminates.
	void CapLength(int newLen) {
		len = newLen;
		data[len] = '\0';
	}
};

// Formats into one of eight rotating 16384-byte buffers; valid until eight more calls.
char *va(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
// Formats into dest through a 32000-byte buffer; -1 when the text was cut.
int sprintf(kaStr &dest, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
int vsprintf(kaStr &dest, const char *fmt, va_list ap);
