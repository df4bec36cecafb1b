/*
 * Keeps a table that turns "#str_" ids into display texts, and converts between 8-bit code pages,
 * Unicode code points and UTF-8. Load brings a file's bytes to UTF-8 before the lexer splits them
 * into id and text, and Save writes the table back in the same quoted form. Entries are appended
 * to a list, and a hash index made from the id digits points to their positions, so both are
 * filled and cleared together. The active code page is shared by the whole process; set it for the
 * language before calling Load, which uses it to read files that are not UTF-8.
 */
#include "lib/dict/LangDict.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "lib/text/Lexer.h"

namespace {

const char STR_PREFIX[] = "#str_";
// Must equal the length of STR_PREFIX without its terminator, since the code compares and skips
// exactly this many characters.
const int STR_PREFIX_LENGTH = 5;

// Lexer errors become warnings, "\"-joined lines continue a text, literals of any length pass.
const int LANG_LEXER_FLAGS = LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
                             LEXER_BACKSLASH_STRING_CONCAT;

bool IsAsciiLetter(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDecimalDigit(char c) {
	return c >= '0' && c <= '9';
}

// The lexer reads these escapes back; anything else in a quoted text is stored as it is.
void AppendQuoted(kaStr &out, const char *text) {
	out += '\"';
	for (const char *p = text; *p != '\0'; p++) {
		// Quotes and backslashes need escaping because either would change where the lexer sees
		// the text end. The three characters a"b are written as a\"b between quotes.
		switch (*p) {
			case '\t': out += "\\t"; break;
			// A carriage return cannot be told apart on reading, so it becomes a line feed.
			case '\n':
			case '\r': out += "\\n"; break;
			case '\"': out += "\\\""; break;
			case '\\': out += "\\\\"; break;
			default: out += *p; break;
		}
	}
	out += '\"';
}

} // namespace

/*
==============================================================
	kaLangDict
==============================================================
*/

kaLangDict::kaLangDict() : keyValues(256), keyIndex(4096, 8192), baseId(0) {
	keyIndex.SetGranularity(256);
}

kaLangDict::~kaLangDict() {
	Clear();
	keyIndex.Free();
}

// The index holds positions in keyValues, so neither may be emptied without the other.
void kaLangDict::Clear() {
	keyValues.Clear();
	keyIndex.Clear();
}

// Clearing comes first, so a load that then fails leaves an empty table. With clear false the new
// entries join the old ones. The result says only that the file had text: since lexer errors are
// mere warnings, a malformed table still returns true with whatever pairs were read.
bool kaLangDict::Load(const char *fileName, bool clear, const char *basePath) {
	if (clear) {
		Clear();
	}
	if (fileName == nullptr || kaLib::fileSystem == nullptr) {
		return false;
	}

	const char *buffer = nullptr;
	int length = 0;
	char *ownBuffer = nullptr;
	void *fsBuffer = nullptr;
	// With a base path the file is read through a handle into a buffer owned here; otherwise the
	// file system hands out its own buffer. Only one of ownBuffer and fsBuffer is set, and each
	// has its own way of being freed.
	if (basePath != nullptr && basePath[0] != '\0') {
		kaFile *f = kaLib::fileSystem->OpenFileRead(fileName, true, basePath);
		if (f == nullptr) {
			return false;
		}
		const int fileLength = f->Length();
		if (fileLength < 1) {
			kaLib::fileSystem->CloseFile(f);
			return false;
		}
		// The extra byte holds the terminator. It is placed by the count Read returned, which may
		// be smaller than the file length.
		ownBuffer = new char[static_cast<size_t>(fileLength) + 1];
		length = f->Read(ownBuffer, fileLength);
		kaLib::fileSystem->CloseFile(f);
		if (length < 1) {
			delete[] ownBuffer;
			return false;
		}
		ownBuffer[length] = '\0';
		buffer = ownBuffer;
	} else {
		length = kaLib::fileSystem->ReadFile(fileName, &fsBuffer);
		if (length < 1 || fsBuffer == nullptr) {
			if (fsBuffer != nullptr) {
				kaLib::fileSystem->FreeFile(fsBuffer);
			}
			return false;
		}
		buffer = static_cast<const char *>(fsBuffer);
	}

	const char *text = buffer;
	// Text ends at the first zero byte, even if the file goes on after it.
	length = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
	// Skips the UTF-8 byte order mark, which would otherwise stand before the opening brace. Only
	// text moves on; the buffer pointers keep the start for freeing.
	if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
	    static_cast<unsigned char>(text[2]) == 0xBF) {
		text += 3;
		length -= 3;
	}

	kaStr converted;
	// Plain ASCII and valid UTF-8 make this return false and are lexed as they are. Otherwise
	// converted holds the text, so it has to live until the lexer is done.
	if (LangDict_ConvertCodePageToUtf8(text, length, LangDict_GetActiveCodePage(), converted)) {
		if (kaLib::common != nullptr) {
			kaLib::common->DPrintf("%s: converted legacy 8-bit string table to UTF-8\n", fileName);
		}
		text = converted.c_str();
		length = converted.Length();
	}

	kaLexer src(LANG_LEXER_FLAGS);
	src.LoadMemory(text, length, fileName, 1);
	src.ExpectTokenString("{");
	kaToken tok;
	kaToken tok2;
	// Tokens are taken two at a time, id then text. A closing brace in either place, or running
	// out of tokens, ends the table and keeps what was added.
	while (src.ReadToken(&tok)) {
		if (tok == "}") {
			break;
		}
		if (!src.ReadToken(&tok2)) {
			break;
		}
		if (tok2 == "}") {
			break;
		}
		// The text was already read along with the bad id, so skipping both keeps the next pair in
		// step.
		if (tok.Cmpn(STR_PREFIX, STR_PREFIX_LENGTH) != 0) {
			kaLib::Warning("Invalid token id '%s' in '%s' line %d", tok.c_str(), fileName, src.GetLineNum());
		} else {
			AddKeyVal(tok.c_str(), tok2.c_str());
		}
	}
	src.FreeSource();

	if (basePath != nullptr && basePath[0] != '\0') {
		// Counts the whole table, so entries kept from earlier loads are included.
		kaLib::Printf("%i strings read from %s (%s)\n", keyValues.Num(), fileName, basePath);
	} else {
		kaLib::Printf("%i strings read from %s\n", keyValues.Num(), fileName);
	}

	// Freed only now because the lexer was given a pointer into this memory. delete[] accepts
	// null, so the file-system case needs no test here.
	delete[] ownBuffer;
	if (fsBuffer != nullptr) {
		kaLib::fileSystem->FreeFile(fsBuffer);
	}
	return true;
}

void kaLangDict::Save(const char *fileName) {
	kaFile *outFile = nullptr;
	if (fileName != nullptr && kaLib::fileSystem != nullptr) {
		outFile = kaLib::fileSystem->OpenFileWrite(fileName);
	}
	if (outFile == nullptr) {
		kaLib::Printf("Could not open file '%s'for writing\n", fileName != nullptr ? fileName : "");
		return;
	}
	// Built whole and written raw: the file's formatted printing would turn line feeds into CR LF.
	kaStr out = "// string table\n// english\n//\n\n{\n";
	// One line per entry in table order: a tab, the quoted id, a tab and the quoted text.
	for (int i = 0; i < keyValues.Num(); i++) {
		out += '\t';
		AppendQuoted(out, keyValues[i].key.c_str());
		out += '\t';
		AppendQuoted(out, keyValues[i].value.c_str());
		out += '\n';
	}
	out += "\n}\n";
	outFile->Write(out.c_str(), out.Length());
	kaLib::fileSystem->CloseFile(outFile);
}

// The hash only narrows the search; the exact, case-sensitive comparison decides. Ids that share a
// bucket are therefore told apart here.
int kaLangDict::FindIndex(const char *key) const {
	const int hashKey = GetHashKey(key);
	for (int i = keyIndex.FirstInBucket(hashKey); i != -1; i = keyIndex.NextInChain(i)) {
		if (i < keyValues.Num() && keyValues[i].key.Cmp(key) == 0) {
			return i;
		}
	}
	return -1;
}

// Text that is not an id comes back unchanged, so callers may pass either kind. An unknown id also
// returns itself, which makes it visible on screen instead of blank. The result points either into
// the table or at the caller's own text.
const char *kaLangDict::GetString(const char *str, bool warnMissing) const {
	if (str == nullptr || str[0] == '\0') {
		return "";
	}
	if (kaStr::Cmpn(str, STR_PREFIX, STR_PREFIX_LENGTH) != 0) {
		return str;
	}
	int i = FindIndex(str);
	if (i != -1) {
		return keyValues[i].value.c_str();
	}
	// Five-digit ids were renumbered into the six-digit range by putting a 1 in front.
	const char *digits = str + STR_PREFIX_LENGTH;
	// Tried only when the id is missing as written: "#str_01234" is looked up again as
	// "#str_101234". That takes 5 + 1 + 5 characters and a terminator, 12 bytes of the 16.
	if (strlen(digits) == 5 && IsDecimalDigit(digits[0]) && IsDecimalDigit(digits[1]) && IsDecimalDigit(digits[2]) &&
	    IsDecimalDigit(digits[3]) && IsDecimalDigit(digits[4])) {
		char sixDigits[16];
		kaStr::snPrintf(sixDigits, sizeof(sixDigits), "%s1%s", STR_PREFIX, digits);
		i = FindIndex(sixDigits);
		return i != -1 ? keyValues[i].value.c_str() : str;
	}
	if (warnMissing) {
		kaLib::Warning("Unknown string id %s", str);
	}
	return str;
}

// Unlike GetString, reports a missing key as null, and tries no renumbered form.
const char *kaLangDict::FindString(const char *key) const {
	if (key == nullptr || key[0] == '\0') {
		return nullptr;
	}
	const int i = FindIndex(key);
	return i != -1 ? keyValues[i].value.c_str() : nullptr;
}

// Returns the id for a text, making a new entry only when no stored value is exactly equal.
// Excluded texts return as the same pointer. If the largest id is 100, the next key is
// "#str_000101".
const char *kaLangDict::AddString(const char *str) {
	if (ExcludeString(str)) {
		return str;
	}
	for (int i = 0; i < keyValues.Num(); i++) {
		if (keyValues[i].value.Cmp(str) == 0) {
			return keyValues[i].key.c_str();
		}
	}
	char key[32];
	kaStr::snPrintf(key, sizeof(key), "%s%06i", STR_PREFIX, GetNextId());
	AddKeyVal(key, str);
	// Returns the stored copy because the local key buffer ends with this call. The pointer leads
	// into the list, so later additions may leave it stale.
	return keyValues[keyValues.Num() - 1].key.c_str();
}

// Does not look for an existing entry with this key. Null arguments are stored as empty texts.
void kaLangDict::AddKeyVal(const char *key, const char *val) {
	kaLangKeyValue kv;
	kv.key = key != nullptr ? key : "";
	kv.value = val != nullptr ? val : "";
	const int index = keyValues.Append(kv);
	keyIndex.Link(GetHashKey(kv.key.c_str()), index);
}

// Gives one more than the largest of baseId and the stored ids: 7 and 12 with a base of 0 give 13.
// An empty table gives baseId itself.
int kaLangDict::GetNextId() const {
	if (keyValues.Num() == 0) {
		return baseId;
	}
	int largest = baseId;
	for (int i = 0; i < keyValues.Num(); i++) {
		const char *p = keyValues[i].key.c_str();
		// Skips the prefix as often as it is repeated, so "#str_#str_5" counts as 5. A key with no
		// number after it reads as 0.
		while (strncmp(p, STR_PREFIX, STR_PREFIX_LENGTH) == 0) {
			p += STR_PREFIX_LENGTH;
		}
		// Read as a number, clamped to the id range instead of overflowing.
		long long id = strtoll(p, nullptr, 10);
		if (id > INT_MAX) {
			id = INT_MAX;
		} else if (id < INT_MIN) {
			id = INT_MIN;
		}
		if (id > largest) {
			largest = static_cast<int>(id);
		}
	}
	// A table that already holds the largest id wraps round rather than overflowing.
	return static_cast<int>(static_cast<unsigned int>(largest) + 1u);
}

// True means the text does not belong in the table: it is missing, shorter than two characters,
// already an id, a "gui::" reference in any case, or begins with a dollar sign. Text without an
// ASCII letter, such as "100%", is left out too.
bool kaLangDict::ExcludeString(const char *str) const {
	if (str == nullptr) {
		return true;
	}
	const int len = static_cast<int>(strlen(str));
	if (len < 2) {
		return true;
	}
	if (kaStr::Cmpn(str, STR_PREFIX, STR_PREFIX_LENGTH) == 0) {
		return true;
	}
	if (kaStr::Icmpn(str, "gui::", 5) == 0) {
		return true;
	}
	if (str[0] == '$') {
		return true;
	}
	for (int i = 0; i < len; i++) {
		if (IsAsciiLetter(str[i])) {
			return false;
		}
	}
	return true;
}

int kaLangDict::GetHashKey(const char *str) const {
	// Keys shorter than the prefix must stop here, because skipping five characters would step
	// past their terminator. The prefix itself is not compared.
	if (str == nullptr || strnlen(str, STR_PREFIX_LENGTH) < static_cast<size_t>(STR_PREFIX_LENGTH)) {
		return 0;
	}
	// Unvalidated digits, so the value may wrap: it only picks a bucket.
	unsigned int hashKey = 0;
	for (const char *p = str + STR_PREFIX_LENGTH; *p != '\0'; p++) {
		// Builds the number from its digits, so "#str_00123" gives 123. Leading zeros vanish,
		// which puts "#str_123" in the same bucket.
		hashKey = hashKey * 10u + static_cast<unsigned int>(static_cast<unsigned char>(*p) - '0');
	}
	return static_cast<int>(hashKey);
}

const kaLangKeyValue *kaLangDict::GetKeyVal(int i) const {
	if (i < 0 || i >= keyValues.Num()) {
		return nullptr;
	}
	return &keyValues[i];
}

/*
==============================================================
	Code pages
==============================================================
*/

const uint16_t LANGDICT_CP1250_HIGH[128] = {
	0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,
	0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
	0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
	0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
	0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
	0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
	0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
	0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
	0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
	0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
	0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
	0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
	0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
	0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
	0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
	0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Indexed by byte minus 128, as are the other full tables. A zero entry marks a byte with no
// character in the page; lookups hand that zero on and ByteForCodePoint skips it.
const uint16_t LANGDICT_CP1251_HIGH[128] = {
	0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
	0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
	0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
	0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
	0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
	0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
	0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
	0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
	0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
	0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
	0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
	0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
	0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
	0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
	0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
	0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

const uint16_t LANGDICT_CP1254_HIGH[128] = {
	0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
	0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x0000, 0x0000,
	0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
	0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178,
	0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
	0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
	0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
	0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
	0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
	0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
	0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
	0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,
	0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
	0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
	0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
	0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
};

// Covers only bytes 0x80 to 0x9F. From 0xA0 up the Western page equals Unicode, so those bytes
// need no table.
const uint16_t LANGDICT_CP1252_HIGH[32] = {
	0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
	0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
	0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
	0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

// Rows are found by byte or by code point, without regard to the active page, so a new row has to
// hold for every page. The row with a null text ends both searches and must stay last.
const langDictGlyphFold_t LANGDICT_GLYPH_FOLD[11] = {
	{ 0x82, 0x201A, "," },
	{ 0x84, 0x201E, "\"" },
	{ 0x85, 0x2026, "..." },
	{ 0x91, 0x2018, "'" },
	{ 0x92, 0x2019, "'" },
	{ 0x93, 0x201C, "\"" },
	{ 0x94, 0x201D, "\"" },
	{ 0x96, 0x2013, "-" },
	{ 0x97, 0x2014, "-" },
	{ 0xA0, 0x00A0, " " },
	{ 0, 0, nullptr }
};

namespace {

langCodePage_t langDictActiveCodePage = LANGDICT_CODEPAGE_WESTERN;
// Moves on with each real change of page, so code that keeps data built for a page can compare
// numbers to see whether it is out of date.
unsigned int langDictCodePageGeneration = 0;

// The lists end with a null pointer, which is what stops LanguageInList.
const char *const centralEuropeanLanguages[] = { "polish", "czech", "hungarian", nullptr };
const char *const cyrillicLanguages[] = { "russian", "ukrainian", nullptr };
// Separate from the code page lists on purpose of use: "polish" has a Central European page but is
// not here, while "turkish" is.
const char *const textOnlyLanguages[] = { "czech", "hungarian", "turkish", nullptr };
// The first and last code point of the Unicode Cyrillic block, closed by a zero.
const uint32_t cyrillicRanges[] = { 0x0400, 0x04FF, 0 };

bool LanguageInList(const char *language, const char *const *list) {
	if (language == nullptr) {
		return false;
	}
	for (int i = 0; list[i] != nullptr; i++) {
		if (kaStr::Icmp(language, list[i]) == 0) {
			return true;
		}
	}
	return false;
}

const uint16_t *HighTable(langCodePage_t page) {
	switch (page) {
		case LANGDICT_CODEPAGE_CENTRAL_EUROPEAN: return LANGDICT_CP1250_HIGH;
		case LANGDICT_CODEPAGE_CYRILLIC: return LANGDICT_CP1251_HIGH;
		case LANGDICT_CODEPAGE_TURKISH: return LANGDICT_CP1254_HIGH;
		// Null stands for the Western page, which has no full table; callers then take their own
		// path with the 32-entry one.
		default: return nullptr;
	}
}

bool IsValidPage(langCodePage_t page) {
	// Relies on Western being the first enum value and Turkish the last, so a page added after
	// Turkish needs this bound moved.
	return page >= LANGDICT_CODEPAGE_WESTERN && page <= LANGDICT_CODEPAGE_TURKISH;
}

const langDictGlyphFold_t *FoldForByte(unsigned char byte) {
	for (const langDictGlyphFold_t *f = LANGDICT_GLYPH_FOLD; f->text != nullptr; f++) {
		if (f->byte == byte) {
			return f;
		}
	}
	return nullptr;
}

} // namespace

langCodePage_t LangDict_CodePageForLanguage(const char *language) {
	if (LanguageInList(language, centralEuropeanLanguages)) {
		return LANGDICT_CODEPAGE_CENTRAL_EUROPEAN;
	}
	if (LanguageInList(language, cyrillicLanguages)) {
		return LANGDICT_CODEPAGE_CYRILLIC;
	}
	if (language != nullptr && kaStr::Icmp(language, "turkish") == 0) {
		return LANGDICT_CODEPAGE_TURKISH;
	}
	// Null and unlisted languages end up here, so a page is always returned.
	return LANGDICT_CODEPAGE_WESTERN;
}

const uint32_t *LangDict_ExtendedRangesForLanguage(const char *language) {
	return LanguageInList(language, cyrillicLanguages) ? cyrillicRanges : nullptr;
}

bool LangDict_LanguageNeedsScalableFonts(const char *language) {
	return LanguageInList(language, cyrillicLanguages) || LanguageInList(language, textOnlyLanguages);
}

void LangDict_SetActiveCodePage(langCodePage_t page) {
	// Readers index tables by the active page: an unknown one must never become active.
	if (!IsValidPage(page)) {
		kaLib::Warning("LangDict_SetActiveCodePage: bad code page %i", static_cast<int>(page));
		return;
	}
	// Setting the page that is already active leaves the generation alone, so nothing looks out of
	// date without cause.
	if (page != langDictActiveCodePage) {
		langDictCodePageGeneration++;
		langDictActiveCodePage = page;
	}
}

langCodePage_t LangDict_GetActiveCodePage() {
	return langDictActiveCodePage;
}

unsigned int LangDict_GetCodePageGeneration() {
	return langDictCodePageGeneration;
}

uint32_t LangDict_UnicodeForByte(int byte) {
	return LangDict_UnicodeForByteInCodePage(byte, langDictActiveCodePage);
}

// Zero means that there is no character: the value is outside 0 to 255 or the page leaves that
// byte undefined. Byte 0 itself also gives zero.
uint32_t LangDict_UnicodeForByteInCodePage(int byte, langCodePage_t page) {
	if (byte < 0 || byte > 255) {
		return 0;
	}
	if (byte < 128) {
		return static_cast<uint32_t>(byte);
	}
	const uint16_t *table = HighTable(page);
	if (table != nullptr) {
		return table[byte - 128];
	}
	if (byte >= 0xA0) {
		return static_cast<uint32_t>(byte);
	}
	return LANGDICT_CP1252_HIGH[byte - 128];
}

// The reverse lookup for the active page. A match at entry i stands for byte 128 + i, so entry 5
// gives 133. On failure out is left untouched, and a null out merely tests whether the character
// exists.
bool LangDict_ByteForCodePoint(uint32_t codePoint, uint8_t *out) {
	uint8_t byte = 0;
	bool found = false;
	if (codePoint < 128) {
		byte = static_cast<uint8_t>(codePoint);
		found = true;
	} else if (const uint16_t *table = HighTable(langDictActiveCodePage)) {
		for (int i = 0; i < 128 && !found; i++) {
			if (table[i] != 0 && table[i] == codePoint) {
				byte = static_cast<uint8_t>(128 + i);
				found = true;
			}
		}
	} else if (codePoint >= 0xA0 && codePoint <= 0xFF) {
		byte = static_cast<uint8_t>(codePoint);
		found = true;
	} else {
		for (int i = 0; i < 32 && !found; i++) {
			if (LANGDICT_CP1252_HIGH[i] != 0 && LANGDICT_CP1252_HIGH[i] == codePoint) {
				byte = static_cast<uint8_t>(128 + i);
				found = true;
			}
		}
	}
	if (found && out != nullptr) {
		*out = byte;
	}
	return found;
}

// Returns the number of bytes used, or 0 with out untouched when the sequence is malformed or cut
// off by length. The bytes C3 A9 give 3 from the lead, then (3 << 6) | 0x29 = 0xE9, and 2 is
// returned.
int LangDict_DecodeUtf8(const char *data, int length, uint32_t *out) {
	if (data == nullptr || length <= 0) {
		return 0;
	}
	// Plain char may be signed, which would make bytes from 0x80 up negative and spoil the
	// comparisons.
	const unsigned char lead = static_cast<unsigned char>(data[0]);
	if (lead < 0x80) {
		if (out != nullptr) {
			*out = lead;
		}
		return 1;
	}
	int extra;
	// The smallest value that needs this many bytes, used below to turn away longer encodings of
	// the same character.
	uint32_t minimum;
	uint32_t value;
	if ((lead & 0xE0) == 0xC0) {
		extra = 1;
		minimum = 0x80;
		value = lead & 0x1F;
	} else if ((lead & 0xF0) == 0xE0) {
		extra = 2;
		minimum = 0x800;
		value = lead & 0x0F;
	} else if ((lead & 0xF8) == 0xF0) {
		extra = 3;
		minimum = 0x10000;
		value = lead & 0x07;
	} else {
		return 0;
	}
	if (length < 1 + extra) {
		return 0;
	}
	for (int i = 1; i <= extra; i++) {
		const unsigned char c = static_cast<unsigned char>(data[i]);
		if ((c & 0xC0) != 0x80) {
			return 0;
		}
		value = (value << 6) | (c & 0x3F);
	}
	// C0 80 decodes to 0, which is below its minimum of 0x80, so it is refused. Surrogates and
	// values beyond the end of Unicode are refused as well.
	if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
		return 0;
	}
	if (out != nullptr) {
		*out = value;
	}
	return 1 + extra;
}

// Writes up to four bytes without a terminator, so out needs room for four and the caller must use
// the returned count. 0x20AC becomes E2 82 AC and returns 3. Values DecodeUtf8 would refuse return
// 0.
int LangDict_EncodeUtf8(uint32_t codePoint, char *out) {
	if (out == nullptr || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
		return 0;
	}
	if (codePoint < 0x80) {
		out[0] = static_cast<char>(codePoint);
		return 1;
	}
	if (codePoint < 0x800) {
		out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
		out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
		return 2;
	}
	if (codePoint < 0x10000) {
		out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
		out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
		out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
		return 3;
	}
	out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
	out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
	out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
	out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
	return 4;
}

int LangDict_NextCodePoint(const char *data, int length, uint32_t *out) {
	uint32_t value = 0;
	int used = 0;
	if (data != nullptr && length > 0) {
		used = LangDict_DecodeUtf8(data, length, &value);
		// A byte that starts no valid sequence is read through the active code page, or as its own
		// value if the page has no character for it. Using up one byte here means a loop over the
		// text moves forward until the data ends; 0 is returned only for null or empty input.
		if (used == 0) {
			const int byte = static_cast<unsigned char>(data[0]);
			value = LangDict_UnicodeForByte(byte);
			if (value == 0) {
				value = static_cast<uint32_t>(byte);
			}
			used = 1;
		}
	}
	if (out != nullptr) {
		*out = value;
	}
	return used;
}

// Empty and pure ASCII text both count as UTF-8, while a sequence cut off at the end does not.
bool LangDict_IsUtf8(const char *data, int length) {
	if (data == nullptr) {
		return false;
	}
	int pos = 0;
	while (pos < length) {
		const int used = LangDict_DecodeUtf8(data + pos, length - pos, nullptr);
		if (used == 0) {
			return false;
		}
		pos += used;
	}
	return true;
}

bool LangDict_ConvertCodePageToUtf8(const char *source, int length, langCodePage_t page, kaStr &out) {
	if (source == nullptr || length <= 0) {
		return false;
	}
	bool high = false;
	for (int i = 0; i < length && !high; i++) {
		high = static_cast<unsigned char>(source[i]) >= 0x80;
	}
	// The decision covers the whole text: one malformed sequence makes every high byte be read
	// through the code page, even those that form valid UTF-8. On false, out is unchanged and the
	// caller keeps using its source.
	if (!high || LangDict_IsUtf8(source, length)) {
		return false;
	}
	kaStr result;
	for (int i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(source[i]);
		if (c < 0x80) {
			result += static_cast<char>(c);
			continue;
		}
		// The fold comes before the page lookup, so these bytes become plain ASCII whatever the
		// page.
		if (const langDictGlyphFold_t *fold = FoldForByte(c)) {
			result += fold->text;
			continue;
		}
		uint32_t codePoint = LangDict_UnicodeForByteInCodePage(c, page);
		if (codePoint == 0) {
			// U+FFFD, the Unicode replacement character, marks a byte the page leaves undefined,
			// so it is not silently lost.
			codePoint = 0xFFFD;
		}
		char utf8[4];
		const int n = LangDict_EncodeUtf8(codePoint, utf8);
		for (int k = 0; k < n; k++) {
			result += utf8[k];
		}
	}
	// Assigned only after all of source has been read, so source may point into out's own text.
	out = result;
	return true;
}

// Matches by code point, so the active page plays no part. Null means there is no replacement, as
// for ASCII itself, which needs none.
const char *LangDict_AsciiFoldForCodePoint(uint32_t codePoint) {
	if (codePoint < 128) {
		return nullptr;
	}
	for (const langDictGlyphFold_t *f = LANGDICT_GLYPH_FOLD; f->text != nullptr; f++) {
		if (f->codePoint == codePoint) {
			return f->text;
		}
	}
	return nullptr;
}
