#pragma once

#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

/*
==============================================================

	kaLangDict: the table of localised texts, keyed "#str_" plus digits.

	Pointers handed out (GetString, FindString, AddString, GetKeyVal) stay valid until the
	table next changes.

==============================================================
*/

class kaLangKeyValue {
public:
	kaStr key;
	kaStr value;
};

class kaLangDict {
public:
	kaLangDict();
	~kaLangDict();
	kaLangDict(const kaLangDict &) = delete;
	kaLangDict &operator=(const kaLangDict &) = delete;

	void Clear();
	// Layers the file over the table unless clear; with a basePath only that folder is searched.
	bool Load(const char *fileName, bool clear = true, const char *basePath = nullptr);
	// Writes to the save area.
	void Save(const char *fileName);

	// warnMissing off: texts recomputed every frame must not flood the console with one warning.
	const char *GetString(const char *str, bool warnMissing = true) const;
	const char *FindString(const char *key) const;
	// Gives the text a fresh key unless it is already in the table or is not to be localised.
	const char *AddString(const char *str);
	void AddKeyVal(const char *key, const char *val);
	int GetNextId() const;
	bool ExcludeString(const char *str) const;
	int GetHashKey(const char *str) const;

	int GetNumKeyVals() const { return keyValues.Num(); }
	// Null outside 0 .. GetNumKeyVals() - 1.
	const kaLangKeyValue *GetKeyVal(int i) const;

private:
	int FindIndex(const char *key) const;

	kaList<kaLangKeyValue> keyValues;
	kaHashIndex keyIndex;
	int baseId;
};

/*
==============================================================
	Legacy 8-bit code pages and UTF-8.
==============================================================
*/

enum langCodePage_t : int {
	LANGDICT_CODEPAGE_WESTERN = 0,              // Windows-1252
	LANGDICT_CODEPAGE_CENTRAL_EUROPEAN = 1,     // Windows-1250
	LANGDICT_CODEPAGE_CYRILLIC = 2,             // Windows-1251
	LANGDICT_CODEPAGE_TURKISH = 3               // Windows-1254
};

// Code points of bytes 0x80-0xFF; 0 where the page leaves a byte undefined.
extern const uint16_t LANGDICT_CP1250_HIGH[128];
extern const uint16_t LANGDICT_CP1251_HIGH[128];
extern const uint16_t LANGDICT_CP1254_HIGH[128];
// Bytes 0x80-0x9F only: 0xA0-0xFF of the western page are their own code points.
extern const uint16_t LANGDICT_CP1252_HIGH[32];

// Typographic characters a font may lack, with plain-ASCII stand-ins; ends with an all-zero entry.
struct langDictGlyphFold_t {
	uint8_t byte;
	uint16_t codePoint;
	const char *text;
};
extern const langDictGlyphFold_t LANGDICT_GLYPH_FOLD[11];

langCodePage_t LangDict_CodePageForLanguage(const char *language);
// Pairs of first/last code points ended by 0, or null when the language needs none.
const uint32_t *LangDict_ExtendedRangesForLanguage(const char *language);
bool LangDict_LanguageNeedsScalableFonts(const char *language);

// Readers that cache converted text compare the generation with the one they saw last.
void LangDict_SetActiveCodePage(langCodePage_t page);
langCodePage_t LangDict_GetActiveCodePage();
unsigned int LangDict_GetCodePageGeneration();

uint32_t LangDict_UnicodeForByte(int byte);
uint32_t LangDict_UnicodeForByteInCodePage(int byte, langCodePage_t page);
bool LangDict_ByteForCodePoint(uint32_t codePoint, uint8_t *out);

// Bytes used, 0 when the input does not start with a valid sequence.
int LangDict_DecodeUtf8(const char *data, int length, uint32_t *out);
// Bytes written (1-4, no terminator), 0 for a null out or a code point UTF-8 cannot hold.
int LangDict_EncodeUtf8(uint32_t codePoint, char *out);
// Never 0 for non-empty input: bytes that are not UTF-8 are read one at a time in the active page.
int LangDict_NextCodePoint(const char *data, int length, uint32_t *out);
bool LangDict_IsUtf8(const char *data, int length);
// False (out untouched) when the source is UTF-8 already or plain ASCII.
bool LangDict_ConvertCodePageToUtf8(const char *source, int length, langCodePage_t page, kaStr &out);
const char *LangDict_AsciiFoldForCodePoint(uint32_t codePoint);
