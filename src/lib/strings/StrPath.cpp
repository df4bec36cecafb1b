/*
 * Does the path, caret-escape, splitting and wildcard work of kaStr. Path edits find a separator
 * or dot by scanning back from the end, then shorten the buffer in place or build a new string and
 * assign it. The escape functions share one parser, IsEscape, which reports the length and kind of
 * the escape at a position; the removers, the counter and the colour lookup walk text by that
 * length. Registered icon codes live in a public list, and a file-local hash index with its own
 * count shadows that list to find duplicates quickly.
 */
#include "lib/strings/Str.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/math/Vector.h"

kaList<kaStr> kaStr::iconEscapeCodes(16);

namespace {

int PathTextLength(const char *text, const char *context) {
	return kaLib::SizeToInt(std::strlen(text), context);
}

inline bool IsSeparator(char c) {
	return c == '/' || c == '\\';
}

inline bool IsAsciiUpper(int c) {
	return c >= 'A' && c <= 'Z';
}

// Index of the last separator at or before position last, or -1.
int LastSeparator(const char *s, int last) {
	for (int i = last; i >= 0; i--) {
		if (IsSeparator(s[i])) {
			return i;
		}
	}
	return -1;
}

// Index of the dot that starts the file name's extension, or -1: a dot in a parent folder's
// name ("game.d/maps/golden") is not the file's extension.
int ExtensionDot(const char *s, int last) {
	for (int i = last; i >= 0; i--) {
		if (s[i] == '.') {
			return i;
		}
		if (IsSeparator(s[i])) {
			break;
		}
	}
	return -1;
}

bool HasSeparator(const char *s) {
	for (; *s != '\0'; s++) {
		if (IsSeparator(*s)) {
			return true;
		}
	}
	return false;
}

// Path order: ASCII case and the kind of separator never matter, folders sort before files.
int PathCompare(const char *s1, const char *s2, int n, bool limited) {
	// With limited set, at most n bytes decide equality, and n = 0 compares equal. Both strings
	// must be non-null, since they are read at once.
	for (int i = 0; !limited || i < n; i++) {
		const int c1 = static_cast<unsigned char>(s1[i]);
		const int c2 = static_cast<unsigned char>(s2[i]);
		if (c1 != c2) {
			// d ends up as the difference of the folded bytes. For 'A' against 'b' it starts at
			// -33 and becomes -1 once 32 is added. The d != 0 tests keep a later step from
			// disturbing a pair already found equal.
			int d = c1 - c2;
			if (IsAsciiUpper(c1)) {
				d += 'a' - 'A';
			}
			if (d != 0 && c1 == '\\') {
				d -= '\\' - '/';
			}
			if (d != 0 && IsAsciiUpper(c2)) {
				d -= 'a' - 'A';
			}
			if (d != 0 && c2 == '\\') {
				d += '\\' - '/';
			}
			if (d != 0) {
				// At the first real difference, the side that still has a separator ahead is
				// inside a folder and sorts first. "maps/z" comes before "maps.txt" although '/'
				// is greater than '.'. These scans run to the terminator, past n as well.
				const bool sep1 = HasSeparator(s1 + i);
				const bool sep2 = HasSeparator(s2 + i);
				if (sep1 && !sep2) {
					return -1;
				}
				if (!sep1 && sep2) {
					return 1;
				}
				return d < 0 ? -1 : 1;
			}
		} else if (c1 == 0) {
			return 0;
		}
	}
	return 0;
}

inline int FilterFold(char c, bool caseSensitive) {
	// toupper needs a value in the unsigned char range, so bytes above 127 must not arrive as
	// negative ints.
	const int b = static_cast<unsigned char>(c);
	return caseSensitive ? b : std::toupper(b);
}

} // namespace

/*
==============================================================
	Paths
==============================================================
*/

kaStr &kaStr::StripPath() {
	// A trailing separator leaves an empty string. The assignment below reads from this string's
	// own buffer, so it depends on operator= accepting overlapping text.
	const int pos = LastSeparator(data, len - 1);
	if (pos >= 0) {
		*this = data + pos + 1;
	}
	return *this;
}

// Cuts at the last separator and drops it too: "a/b" becomes "a". A name without a separator, or
// with its sole one in front as in "/b", becomes empty.
kaStr &kaStr::StripFilename() {
	int pos = len - 1;
	while (pos > 0 && !IsSeparator(data[pos])) {
		pos--;
	}
	CapLength(pos > 0 ? pos : 0);
	return *this;
}

void kaStr::ExtractFilePath(kaStr &dest) const {
	// The separator stays in the result: "a/b" gives "a/". With none found, pos is -1 and the
	// length asked for is 0.
	const int pos = LastSeparator(data, len - 1);
	Mid(0, pos + 1, dest);
}

void kaStr::ExtractFileName(kaStr &dest) const {
	// Starting at len - 2 passes over a final separator, so "a/b/" yields "b/" and not an empty
	// name. For an empty or one-byte string the scan starts below the first possible match and
	// start is 0.
	const int start = LastSeparator(data, len - 2) + 1;
	Mid(start, len - start, dest);
}

void kaStr::ExtractFileBase(kaStr &dest) const {
	const int start = LastSeparator(data, len - 2) + 1;
	int end = start;
	// Stops at the first dot or comma of the name, not the last: "maps/a.b.c" gives "a".
	while (end < len && data[end] != '.' && data[end] != ',') {
		end++;
	}
	Mid(start, end - start, dest);
}

void kaStr::ExtractFileExtension(kaStr &dest) const {
	// Starting before the last byte means a final dot begins no extension: "name." gives an empty
	// result, whereas StripFileExtension starts on that byte and removes the dot.
	const int pos = ExtensionDot(data, len - 2);
	if (pos < 0) {
		dest.Empty();
		return;
	}
	Mid(pos + 1, len, dest);
}

kaStr &kaStr::StripFileExtension() {
	const int pos = ExtensionDot(data, len - 1);
	if (pos >= 0) {
		CapLength(pos);
	}
	return *this;
}

kaStr &kaStr::StripAbsoluteFileExtension() {
	// Searches forward through the whole path, so a dot in a folder counts: "game.d/maps/golden"
	// becomes "game", while StripFileExtension would leave it alone.
	const int pos = FindChar(data, '.', 0, len - 1);
	if (pos >= 0) {
		CapLength(pos);
	}
	return *this;
}

// Result built apart and assigned whole: a refused size leaves the string as it was.
kaStr &kaStr::SetFileExtension(const char *extension) {
	// Either spelling of the extension works: "golden.map" with "txt" or ".txt" becomes
	// "golden.txt". As this string changes last, extension may point into it.
	const int dot = ExtensionDot(data, len - 1);
	kaStr result;
	result.Append(data, dot >= 0 ? dot : len);
	if (extension == nullptr || extension[0] != '.') {
		result.Append('.');
	}
	result.Append(extension);
	*this = result;
	return *this;
}

kaStr &kaStr::DefaultFileExtension(const char *extension) {
	// A final dot counts as an extension here, so "name." is left unchanged.
	if (ExtensionDot(data, len - 1) >= 0) {
		return *this;
	}
	kaStr result(*this);
	if (extension == nullptr || extension[0] != '.') {
		result.Append('.');
	}
	result.Append(extension);
	*this = result;
	return *this;
}

kaStr &kaStr::DefaultPath(const char *basepath) {
	if (len > 0 && IsSeparator(data[0])) {
		return *this;
	}
	// No separator is put between the two parts: basepath "base/" with "x.map" gives "base/x.map",
	// but "base" gives "basex.map".
	kaStr path(basepath);
	path.Append(*this);
	*this = path;
	return *this;
}

void kaStr::AppendPath(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	kaStr result(*this);
	if (result.len > 0 && result.data[result.len - 1] != '/') {
		result.Append('/');
	}
	// Backslashes are converted from here on, so those already in the string stay as they are.
	const int start = result.len;
	result.Append(text[0] == '/' ? text + 1 : text);
	for (int i = start; i < result.len; i++) {
		if (result.data[i] == '\\') {
			result.data[i] = '/';
		}
	}
	*this = result;
}

kaStr &kaStr::BackSlashesToSlashes() {
	ReplaceChar('\\', '/');
	return *this;
}

kaStr &kaStr::SlashesToBackSlashes() {
	ReplaceChar('/', '\\');
	return *this;
}

void kaStr::StripMediaName(const char *name, kaStr &mediaName) {
	// Built apart so that name may point into mediaName. The walk ends at the first dot, even one
	// in a folder: "Maps\Golden.TGA" gives "maps/golden".
	kaStr result;
	if (name != nullptr) {
		for (; *name != '\0' && *name != '.'; name++) {
			const char c = ToLower(*name);
			result.Append(c == '\\' ? '/' : c);
		}
	}
	mediaName = result;
}

bool kaStr::CheckExtension(const char *name, const char *ext) {
	// Both must hold a byte: the walk starts on the last one of each.
	if (name == nullptr || ext == nullptr || name[0] == '\0' || ext[0] == '\0') {
		return false;
	}
	int i = PathTextLength(name, "kaStr::CheckExtension") - 1;
	int j = PathTextLength(ext, "kaStr::CheckExtension") - 1;
	// Compares backwards, folding ASCII case. For "a.map" and ".map" three pairs match, leaving i
	// at 1 and j at 0, which is a match; the leading dot of ext is not examined. For "map" and
	// ".map" i reaches 0 while j is still 1, so the result is false.
	for (;;) {
		const int c1 = static_cast<unsigned char>(name[i--]);
		const int c2 = static_cast<unsigned char>(ext[j--]);
		const bool match = c1 == c2 || (IsAsciiUpper(c1) && c1 + ('a' - 'A') == c2) ||
		                   (IsAsciiUpper(c2) && c2 + ('a' - 'A') == c1);
		if (!match) {
			return false;
		}
		if (i <= 0 || j <= 0) {
			break;
		}
	}
	// Every byte of ext but its first must have been compared: a name shorter than ext never ends in it.
	return i >= 0 && j <= 0;
}

kaStr &kaStr::MakeNameCanonical() {
	ToLower();
	BackSlashesToSlashes();
	StripFileExtension();
	return *this;
}

kaStr &kaStr::ScrubFileName() {
	// Escapes go first because the letters and digits in them would otherwise survive as part of
	// the name: "^1map" should lose the 1 along with the caret.
	RemoveEscapes(S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX | S_ESCAPE_ICON | S_ESCAPE_COMMAND);
	StripFileExtension();
	for (int i = 0; i < len; i++) {
		const unsigned char c = static_cast<unsigned char>(data[i]);
		// Keeps digits and the bytes that have an entry in the upper-case table. Replacing byte
		// for byte leaves len valid.
		if (upperCaseCharacter[c] == 0 && !(c >= '0' && c <= '9')) {
			data[i] = '_';
		}
	}
	return *this;
}

int kaStr::FileNameHash() const {
	// Unsigned, so a long name wraps with defined results.
	uint32_t hash = 0;
	for (int i = 0; i < len; i++) {
		char c = ToLower(data[i]);
		// Names that differ after the first dot share a hash, as "a.map" and "a.txt" do.
		if (c == '.') {
			break;
		}
		if (c == '\\') {
			c = '/';
		}
		hash += static_cast<uint32_t>(static_cast<unsigned char>(c)) * static_cast<uint32_t>(i + 119);
	}
	// The mask gives 0 to 1023: "a" sums to 97 * 119 = 11543, which becomes 279.
	return static_cast<int>(hash & 1023);
}

int kaStr::IcmpPath(const char *s1, const char *s2) {
	return PathCompare(s1, s2, 0, false);
}

int kaStr::IcmpnPath(const char *s1, const char *s2, int n) {
	return PathCompare(s1, s2, n, true);
}

int kaStr::IcmpPrefixPath(const char *prefix) const {
	// A null prefix reports 0, a match, just as an empty one does.
	if (prefix == nullptr) {
		return 0;
	}
	return IcmpnPath(data, prefix, PathTextLength(prefix, "kaStr::IcmpPrefixPath"));
}

/*
==============================================================
	Escapes
==============================================================
*/

int kaStr::IsEscape(const char *s, int *type) {
	// A doubled caret returns here without writing *type, so callers set their kind beforehand.
	if (s == nullptr || s[0] != C_COLOR_ESCAPE || s[1] == C_COLOR_ESCAPE) {
		return 0;
	}
	int kind = S_ESCAPE_UNKNOWN;
	int l = 0;
	switch (s[1]) {
		case '0': case '1': case '2': case '3': case '4':
		case '5': case '6': case '7': case '8': case '9': case ':':
			kind = S_ESCAPE_COLOR_INDEX;
			l = 2;
			break;
		case 'c': case 'C':
			// Tested left to right, so nothing past the terminator is read. A cut-off ^c or ^i
			// keeps length 0 and the unknown kind.
			if (s[2] != '\0' && s[3] != '\0' && s[4] != '\0') {
				kind = S_ESCAPE_COLOR;
				l = 5;
			}
			break;
		case '+': case '-':
			kind = S_ESCAPE_COLOR;
			l = 2;
			break;
		case 'i': case 'I':
			if (s[2] != '\0' && s[3] != '\0' && s[4] != '\0') {
				kind = S_ESCAPE_ICON;
				l = 5;
			}
			break;
		case 'n': case 'N':
			// A ^n at the end of the text reports the command kind with length 0, so callers must
			// check the length before trusting the kind.
			kind = S_ESCAPE_COMMAND;
			if (s[2] != '\0') {
				l = 3;
			}
			break;
		case 'r': case 'R':
			kind = S_ESCAPE_COMMAND;
			l = 2;
			break;
		default:
			break;
	}
	if (type != nullptr) {
		*type = kind;
	}
	return l;
}

// Narrower than IsEscape: it returns 0 for icons, ^n#, ^+ and ^-, and accepts ^r as a reset.
// *color is written for ^c### and for the indexed colours except ^0, which just reports a reset.
int kaStr::ColorEscapeLength(const char *s, kaVec4 *color, bool *reset) {
	if (reset != nullptr) {
		*reset = false;
	}
	int kind = 0;
	const int l = IsEscape(s, &kind);
	if (l == 0) {
		return 0;
	}
	const char c = s[1];
	if (kind == S_ESCAPE_COMMAND) {
		if (c == 'r' || c == 'R') {
			if (reset != nullptr) {
				*reset = true;
			}
			return l;
		}
		return 0;
	}
	if (kind != S_ESCAPE_COLOR && kind != S_ESCAPE_COLOR_INDEX) {
		return 0;
	}
	if (c == 'c' || c == 'C') {
		if (color != nullptr) {
			// Maps '0'..'9' to 0..1, so "^c950" gives about (1, 0.556, 0). Other characters are
			// not clamped: 'A' gives 17 / 9.
			const float scale = 0.11111111f;
			color->Set((static_cast<unsigned char>(s[2]) - '0') * scale, (static_cast<unsigned char>(s[3]) - '0') * scale,
			           (static_cast<unsigned char>(s[4]) - '0') * scale, 1.0f);
		}
		return 5;
	}
	if (c == '0') {
		if (reset != nullptr) {
			*reset = true;
		}
		return 2;
	}
	if (kind == S_ESCAPE_COLOR_INDEX) {
		if (color != nullptr) {
			*color = ColorForIndex(c);
		}
		return 2;
	}
	return 0;
}

const kaVec4 &kaStr::ColorForIndex(int i) {
	// Plain indices are tried before characters, so COLOR_TABLE_SIZE must not exceed 48, the code
	// of '0'. Letters reach entry 11 + 25 = 36, so the table needs at least 37 entries.
	if (i >= 0 && i < COLOR_TABLE_SIZE) {
		return g_color_table[i];
	}
	if (i >= '0' && i <= '9') {
		return g_color_table[i - '0'];
	}
	if (i == ':') {
		return g_color_table[10];
	}
	if (i >= 'a' && i <= 'z') {
		return g_color_table[11 + i - 'a'];
	}
	if (i >= 'A' && i <= 'Z') {
		return g_color_table[11 + i - 'A'];
	}
	return g_color_table[7];
}

char *kaStr::RemoveColors(char *s) {
	if (s == nullptr) {
		return s;
	}
	// Compacts in place: w never gets ahead of r. "^1a^+b" becomes "a^+b", because
	// ColorEscapeLength does not count ^+.
	char *w = s;
	const char *r = s;
	while (*r != '\0') {
		const int l = ColorEscapeLength(r);
		if (l > 0) {
			r += l;
			continue;
		}
		*w++ = *r++;
	}
	*w = '\0';
	return s;
}

char *kaStr::RemoveEscapes(char *s, int kinds) {
	if (s == nullptr) {
		return s;
	}
	char *w = s;
	const char *r = s;
	while (*r != '\0') {
		int kind = 0;
		const int l = IsEscape(r, &kind);
		if (l > 0 && (kind & kinds) != 0) {
			r += l;
			continue;
		}
		const char c = *r++;
		*w++ = c;
		// The byte after a kept caret is dropped, so a doubled caret collapses to one and its
		// second half cannot start an escape: "^^1" becomes "^1".
		if (c == C_COLOR_ESCAPE && *r != '\0') {
			r++;
		}
	}
	*w = '\0';
	return s;
}

kaStr &kaStr::RemoveColors() {
	RemoveColors(data);
	// The static function edits the buffer without knowing len, so the length is measured again.
	CapLength(static_cast<int>(std::strlen(data)));
	return *this;
}

kaStr &kaStr::RemoveEscapes(int kinds) {
	RemoveEscapes(data, kinds);
	CapLength(static_cast<int>(std::strlen(data)));
	return *this;
}

int kaStr::LengthWithoutEscapes(const char *s) {
	if (s == nullptr) {
		return 0;
	}
	int count = 0;
	while (*s != '\0') {
		// An unknown caret pair has length 0, so its bytes count as text; "^1ab" counts 2.
		const int l = IsEscape(s);
		if (l > 0) {
			s += l;
		} else {
			count++;
			s++;
		}
	}
	return count;
}

kaStr kaStr::GetLastColorCode() const {
	for (int i = len - 1; i >= 0; i--) {
		if (data[i] != C_COLOR_ESCAPE) {
			continue;
		}
		int kind = 0;
		const int l = IsEscape(data + i, &kind);
		if (l == 0) {
			continue;
		}
		// Going backwards, a ^r means no colour is in force after it, so earlier codes do not
		// matter. Icons and ^n# are passed over: "^1red ^i123" gives "^1".
		if (kind == S_ESCAPE_COMMAND && (data[i + 1] == 'r' || data[i + 1] == 'R')) {
			return kaStr();
		}
		if ((kind & (S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX)) != 0) {
			return Mid(i, l);
		}
	}
	return kaStr();
}

namespace {

// The registered icon codes by hash, so that a GUI registering many icons does not compare each
// new code with every earlier one. It follows the list: when the list's length changed other than
// through the two functions below, it is built again from it.
kaHashIndex iconEscapeCodeHash;
int iconEscapeCodesHashed = 0;

int IconCodeKey(const char *code) {
	// Reads three bytes unconditionally. The product wraps in 32 bits and the shift leaves 24, so
	// the key is never negative.
	const uint32_t bytes = (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 16) |
	                       (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 8) |
	                       static_cast<uint32_t>(static_cast<unsigned char>(code[2]));
	return static_cast<int>((bytes * 2654435761u) >> 8);
}

void HashIconEscapeCodes(const kaList<kaStr> &codes) {
	int heads = kaHashIndex::DEFAULT_HASH_SIZE;
	// Growing only while below a quarter of the maximum keeps the product under MAX_HASH_SIZE.
	while (heads < codes.Num() && heads < kaHashIndex::MAX_HASH_SIZE / 4) {
		heads *= 4;
	}
	iconEscapeCodeHash.Reset(heads, codes.Num() + 1);
	for (int i = 0; i < codes.Num(); i++) {
		iconEscapeCodeHash.Link(IconCodeKey(codes[i].c_str()), i);
	}
	iconEscapeCodesHashed = codes.Num();
}

} // namespace

void kaStr::RegisterIconEscapeCode(const char *code) {
	// strnlen looks at no more than three bytes, so a longer code need not be terminated. Shorter
	// codes are ignored and longer ones cut to three.
	if (code == nullptr || strnlen(code, 3) < 3) {
		return;
	}
	kaStr c;
	c.Append(code, 3);
	// Compares counts alone, so an entry replaced directly in the list without changing its length
	// goes unnoticed.
	if (iconEscapeCodesHashed != iconEscapeCodes.Num()) {
		HashIconEscapeCodes(iconEscapeCodes);
	}
	const int key = IconCodeKey(c.c_str());
	for (int i = iconEscapeCodeHash.FirstInBucket(key); i != -1; i = iconEscapeCodeHash.NextInChain(i)) {
		// Different codes can share a bucket, so the text decides.
		if (i < iconEscapeCodes.Num() && iconEscapeCodes[i] == c) {
			return;
		}
	}
	const int index = iconEscapeCodes.Append(c);
	// The new code is already in the list, so the rebuild links it; linking again afterwards would
	// enter it twice.
	if (iconEscapeCodeHash.Crowded(iconEscapeCodes.Num())) {
		HashIconEscapeCodes(iconEscapeCodes);
		return;
	}
	iconEscapeCodeHash.Link(key, index);
	// Without this the next registration would see differing counts and rebuild the whole index.
	iconEscapeCodesHashed = iconEscapeCodes.Num();
}

void kaStr::ClearIconEscapeCodes() {
	iconEscapeCodes.Clear();
	iconEscapeCodeHash.Clear();
	iconEscapeCodesHashed = 0;
}

/*
==============================================================
	Quotes, splitting and filters
==============================================================
*/

kaStr &kaStr::StripQuotes() {
	if (len == 0 || data[0] != '"') {
		return *this;
	}
	// A lone quote is both first and last byte; cutting it as the closing one would leave data + 1
	// beyond the terminator.
	if (len == 1) {
		Empty();
		return *this;
	}
	if (data[len - 1] == '"') {
		CapLength(len - 1);
	}
	*this = data + 1;
	return *this;
}

void kaStr::StripDoubleQuotes() {
	if (len > 0 && data[0] == '"') {
		*this = data + 1;
	}
	// Each end is handled on its own, unlike StripQuotes, which needs the opening quote. len is
	// read afresh, so a lone quote is not stripped twice.
	if (len > 0 && data[len - 1] == '"') {
		CapLength(len - 1);
	}
}

void kaStr::Split(const char *source, kaList<kaStr> &list, const char delimiter, const char groupDelimiter) {
	// Tokens are gathered apart and handed over at the end, so an unclosed group leaves list as it was.
	kaList<kaStr> tokens(list.GetGrowthStep());
	if (source != nullptr) {
		kaStr token;
		int i = 0;
		while (source[i] != '\0') {
			const char c = source[i];
			// Tested before the delimiter, so it wins when both are the same character. A
			// groupDelimiter of zero turns grouping off, as the loop ends at a zero byte.
			if (c == groupDelimiter) {
				const char *open = source + i + 1;
				const char *close = std::strchr(open, groupDelimiter);
				if (close == nullptr) {
					// Error must not return here, because close is used below.
					kaLib::Error("Couldn't find expected char %c in kaStr::Split\n", groupDelimiter);
				}
				kaStr group;
				group.Append(open, kaLib::SizeToInt(static_cast<uint64_t>(close - open), "kaStr::Split"));
				group.StripLeading(groupDelimiter);
				group.StripTrailing(groupDelimiter);
				// A group becomes an entry at once and does not end the token being gathered: a"b
				// c"d gives "b c", then "ad".
				tokens.Append(group);
				i = kaLib::SizeToInt(static_cast<uint64_t>(close - source), "kaStr::Split") + 1;
			} else if (c == delimiter) {
				// Adjacent delimiters produce an empty entry, but a final one does not: "a,,b,"
				// split at commas gives "a", "", "b".
				tokens.Append(token);
				token.Empty();
				i++;
			} else {
				token.Append(c);
				i++;
			}
		}
		if (!token.IsEmpty()) {
			tokens.Append(token);
		}
	}
	// Swapping last also lets source point into an element of list.
	list.Swap(tokens);
}

void kaStr::Split(kaList<kaStr> &list, const char delimiter, const char groupDelimiter) const {
	Split(data, list, delimiter, groupDelimiter);
}

bool kaStr::Filter(const char *filter, const char *name, bool caseSensitive) {
	if (filter == nullptr || filter[0] == '\0') {
		return true;
	}
	if (name == nullptr) {
		name = "";
	}
	kaStr run;
	while (*filter != '\0') {
		if (*filter == '*') {
			filter++;
			run.Empty();
			// Gathers the literal text after the star, with "[[" standing for one '['.
			while (*filter != '\0' && *filter != '*' && *filter != '?') {
				if (*filter == '[') {
					if (filter[1] != '[') {
						break;
					}
					filter++;
				}
				run.Append(*filter);
				filter++;
			}
			// A final star accepts whatever remains. One directly before '?', a set or another
			// star consumes nothing.
			if (run.IsEmpty()) {
				if (*filter == '\0') {
					return true;
				}
				continue;
			}
			// Takes the first occurrence and never goes back to try a later one: "*a?c" rejects
			// "abazc".
			const int index = FindText(name, run.c_str(), caseSensitive);
			if (index == -1) {
				return false;
			}
			name += index + run.Length();
		} else if (*filter == '?') {
			if (*name == '\0') {
				return false;
			}
			filter++;
			name++;
		} else if (*filter == '[' && filter[1] == '[') {
			if (*name != '[') {
				return false;
			}
			filter += 2;
			name++;
		} else if (*filter == '[') {
			filter++;
			if (*name == '\0') {
				return false;
			}
			const int c = FilterFold(*name, caseSensitive);
			bool found = false;
			bool closed = false;
			// The set is read to its end even after a hit, because filter must land behind the
			// closing bracket. An unclosed set rejects the name.
			while (*filter != '\0') {
				if (filter[0] == ']') {
					if (filter[1] != ']') {
						closed = true;
						filter++;
						break;
					}
					found = found || c == FilterFold(']', caseSensitive);
					filter += 2;
					continue;
				}
				const int lo = FilterFold(filter[0], caseSensitive);
				// A dash before the closing bracket is literal, so "[a-]" accepts 'a' or '-'. A
				// range may end in ']' if it is doubled, which takes four bytes instead of three.
				if (filter[1] == '-' && filter[2] != '\0' && (filter[2] != ']' || filter[3] == ']')) {
					const int hi = FilterFold(filter[2], caseSensitive);
					found = found || (c >= lo && c <= hi);
					filter += filter[2] == ']' ? 4 : 3;
				} else {
					found = found || c == lo;
					filter++;
				}
			}
			if (!closed || !found) {
				return false;
			}
			name++;
		} else {
			// At the end of name this compares with zero and fails, so name cannot run past its
			// terminator.
			if (FilterFold(*filter, caseSensitive) != FilterFold(*name, caseSensitive)) {
				return false;
			}
			filter++;
			name++;
		}
	}
	// The filter is used up; text left in name is not checked, so "ab" accepts "abc".
	return true;
}
