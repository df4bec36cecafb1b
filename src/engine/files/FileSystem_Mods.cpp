/*
 * Finds mods and decides whether this build can run them. A candidate folder name is joined to the
 * cd, base and save roots in turn, the manifest there is read into memory, parsed by the small
 * JSON reader in this file and checked against the engine version. The manifest readers share one
 * result code: 0 for no manifest, 1 for a usable one and 2 for one that was found but rejected,
 * with the reason in the error string. GetModInfo answers for one folder, while ListMods gathers
 * the usable mods of all three roots.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/files/FileSystemLocal.h"
#include "engine/common/Common.h"
#include "engine/common/Version.h"
#include "lib/memory/Heap.h"

// A mod is a game directory with a "mod.json" manifest. Manifests and folder names come from
// whoever packaged the mod: every reason says what was wrong, and nothing here is fatal; start-up
// decides what an unusable game directory means.

const char *const FS_VELMOR_BASE_VERSION = ENGINE_VERSION_NUMBER;

namespace {

const char *const MANIFEST_NAME = "mod.json";

bool IsJsonSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reasons may quote values of any length, so they are formatted without a fixed buffer.
KA_PRINTF_FORMAT(2, 3) void SetReason(kaStr &out, const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	// Measuring consumes an argument list, so the first pass runs on a copy and the second on the
	// original.
	va_list copy;
	va_copy(copy, args);
	const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	// If the text cannot be formatted, the bare format string still gives some reason.
	if (needed < 0) {
		va_end(args);
		out = fmt;
		return;
	}
	std::vector<char> buffer(static_cast<size_t>(needed) + 1);
	std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
	va_end(args);
	out = buffer.data();
}

// Returns false so that a parser can set its reason and give up in one statement.
bool Fail(kaStr &error, const char *reason) {
	error = reason;
	return false;
}

// Expects a value already checked by the string parser: not zero, no lone surrogate, at most
// 0x10FFFF. For example 0x20AC takes the three byte branch and gives E2 82 AC.
void AppendUtf8(kaStr &out, unsigned codePoint) {
	if (codePoint < 0x80) {
		out.Append(static_cast<char>(codePoint));
	} else if (codePoint < 0x800) {
		out.Append(static_cast<char>(0xC0 | (codePoint >> 6)));
		out.Append(static_cast<char>(0x80 | (codePoint & 0x3F)));
	} else if (codePoint < 0x10000) {
		out.Append(static_cast<char>(0xE0 | (codePoint >> 12)));
		out.Append(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
		out.Append(static_cast<char>(0x80 | (codePoint & 0x3F)));
	} else {
		out.Append(static_cast<char>(0xF0 | (codePoint >> 18)));
		out.Append(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
		out.Append(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
		out.Append(static_cast<char>(0x80 | (codePoint & 0x3F)));
	}
}

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

// The caller has already seen a minus sign or a digit. Like the other skippers here, it works on a
// copy and moves the cursor only on success.
bool SkipJsonNumber(const char *&cursor, kaStr &error) {
	const char *p = cursor;
	if (*p == '-') {
		p++;
		if (!IsDigit(*p)) {
			return Fail(error, "invalid JSON number");
		}
	}
	if (*p == '0') {
		// A leading zero stands alone. In "012" the number ends after the 0, and the caller then
		// rejects the "1" because it expects a comma or a closing bracket.
		p++;
	} else {
		while (IsDigit(*p)) {
			p++;
		}
	}
	if (*p == '.') {
		p++;
		if (!IsDigit(*p)) {
			return Fail(error, "invalid JSON number fraction");
		}
		while (IsDigit(*p)) {
			p++;
		}
	}
	if (*p == 'e' || *p == 'E') {
		p++;
		if (*p == '+' || *p == '-') {
			p++;
		}
		if (!IsDigit(*p)) {
			return Fail(error, "invalid JSON number exponent");
		}
		while (IsDigit(*p)) {
			p++;
		}
	}
	cursor = p;
	return true;
}

bool SkipJsonLiteral(const char *&cursor, const char *literal, kaStr &error) {
	const char *p = cursor;
	// A text that ends early mismatches on its zero byte, so the loop never reads past the
	// terminator.
	for (const char *l = literal; *l != '\0'; l++, p++) {
		if (*p != *l) {
			SetReason(error, "expected JSON literal '%s'", literal);
			return false;
		}
	}
	cursor = p;
	return true;
}

// Checks the syntax of a value without keeping it. The recursion is bounded by depth, since the
// nesting is chosen by whoever wrote the manifest.
bool SkipJsonValueNested(const char *&cursor, kaStr &error, int depth) {
	if (cursor == nullptr) {
		return Fail(error, "expected JSON value");
	}
	const char *p = FS_SkipJsonWhitespace(cursor);
	switch (*p) {
	case '"': {
		kaStr ignored;
		if (!FS_ParseJsonString(p, ignored, error)) {
			return false;
		}
		break;
	}
	case 't':
		if (!SkipJsonLiteral(p, "true", error)) {
			return false;
		}
		break;
	case 'f':
		if (!SkipJsonLiteral(p, "false", error)) {
			return false;
		}
		break;
	case 'n':
		if (!SkipJsonLiteral(p, "null", error)) {
			return false;
		}
		break;
	case '[':
	case '{': {
		const bool isArray = *p == '[';
		const char close = isArray ? ']' : '}';
		// The outermost value has depth 0, so exactly MAX_JSON_NESTING containers may lie inside
		// one another. The manifest's own object is not counted.
		if (depth >= MAX_JSON_NESTING) {
			SetReason(error, "JSON values nested deeper than %d levels", MAX_JSON_NESTING);
			return false;
		}
		p = FS_SkipJsonWhitespace(p + 1);
		if (*p == close) {
			p++;
			// Leaves the switch, not a loop: an empty container is complete here.
			break;
		}
		for (;;) {
			p = FS_SkipJsonWhitespace(p);
			if (*p == '\0') {
				return Fail(error, isArray ? "unterminated JSON array" : "unterminated JSON object");
			}
			if (!isArray) {
				kaStr key;
				if (!FS_ParseJsonString(p, key, error)) {
					return false;
				}
				p = FS_SkipJsonWhitespace(p);
				if (*p != ':') {
					return Fail(error, *p == '\0' ? "unterminated JSON object" : "missing ':' after JSON object key");
				}
				p++;
			}
			if (!SkipJsonValueNested(p, error, depth + 1)) {
				return false;
			}
			p = FS_SkipJsonWhitespace(p);
			if (*p == ',') {
				p++;
				// A comma must be followed by another element. In "[1,]" the next round meets the
				// bracket where a value should be and fails; in an object the key parser fails the
				// same way.
				continue;
			}
			if (*p == close) {
				p++;
				break;
			}
			if (*p == '\0') {
				return Fail(error, isArray ? "unterminated JSON array" : "unterminated JSON object");
			}
			return Fail(error, isArray ? "expected ',' or ']' after JSON array value"
			                           : "expected ',' or '}' after JSON object value");
		}
		break;
	}
	default:
		if (*p == '-' || IsDigit(*p)) {
			if (!SkipJsonNumber(p, error)) {
				return false;
			}
			break;
		}
		return Fail(error, "expected JSON value");
	}
	cursor = p;
	return true;
}

// Tabs, carriage returns and line feeds would break the menu row apart.
kaStr ListEntryField(const kaStr &text) {
	kaStr field(text);
	field.ReplaceChars("\t\r\n", ' ');
	return field;
}

// Changes only the letters A to Z, so the result does not depend on the locale.
void ToLowerAscii(kaStr &text) {
	for (int i = 0; i < text.Length(); i++) {
		if (text[i] >= 'A' && text[i] <= 'Z') {
			text[i] = static_cast<char>(text[i] - 'A' + 'a');
		}
	}
}

// Compares numbers rather than text, so 1.10.0 is newer than 1.9.3. The result is negative, zero
// or positive, as a is older than, equal to or newer than b.
int CompareVersions(const velMorBaseVersion_s &a, const velMorBaseVersion_s &b) {
	if (a.major != b.major) {
		return a.major < b.major ? -1 : 1;
	}
	if (a.minor != b.minor) {
		return a.minor < b.minor ? -1 : 1;
	}
	if (a.patch != b.patch) {
		return a.patch < b.patch ? -1 : 1;
	}
	return 0;
}

// The manifest's body: the object and the required fields. A reason without the path.
bool ParseManifestObject(const char *text, int length, kaModInfo &info, kaStr &reason) {
	// text must end in a zero byte at text[length]: the scan stops there, and the check after the
	// object compares against that position.
	const char *p = FS_SkipJsonWhitespace(text);
	if (*p != '{') {
		return Fail(reason, "manifest must begin with '{'");
	}
	p++;
	struct field_t {
		const char *key;
		kaStr *value;
	};
	// Ties each known key to the member it fills. The same table drives the check for missing
	// fields at the end, so a new entry becomes required unless it is exempted there as campaign
	// is.
	const field_t fields[] = {
		{"name", &info.name},
		{"version", &info.version},
		{"releaseDate", &info.releaseDate},
		{"website", &info.website},
		{"author", &info.author},
		{"requiredvelMorVersion", &info.requiredVersion},
		{"campaign", &info.campaign},
	};
	// An empty object passes the syntax check here and is then rejected for its first missing
	// field, "name".
	p = FS_SkipJsonWhitespace(p);
	if (*p == '}') {
		p++;
	} else {
		for (;;) {
			p = FS_SkipJsonWhitespace(p);
			if (*p == '\0') {
				return Fail(reason, "manifest ended before closing '}'");
			}
			kaStr key;
			kaStr error;
			if (!FS_ParseJsonString(p, key, error)) {
				return Fail(reason, error.c_str());
			}
			p = FS_SkipJsonWhitespace(p);
			if (*p != ':') {
				SetReason(reason, "missing ':' after '%s'", key.c_str());
				return false;
			}
			p++;
			const field_t *field = nullptr;
			for (const field_t &f : fields) {
				// Keys match without regard to case. If a key occurs twice, the later value
				// replaces the earlier one.
				if (key.Icmp(f.key) == 0) {
					field = &f;
				}
			}
			if (field != nullptr) {
				p = FS_SkipJsonWhitespace(p);
				if (*p != '"') {
					SetReason(reason, "field '%s' must be a JSON string", key.c_str());
					return false;
				}
				kaStr value;
				if (!FS_ParseJsonString(p, value, error)) {
					SetReason(reason, "invalid value for '%s': %s", key.c_str(), error.c_str());
					return false;
				}
				if (field->value == &info.campaign) {
					// Campaign may be left out, but once present it must be one of these two
					// names; an empty string is rejected as well. It is stored in lower case, so
					// readers see one spelling.
					if (value.Icmp("emberfall") != 0 && value.Icmp("tharn4") != 0) {
						SetReason(reason, "field 'campaign' must be \"emberfall\" or \"tharn4\", not \"%s\"",
						          value.c_str());
						return false;
					}
					ToLowerAscii(value);
				}
				*field->value = value;
			} else if (!FS_SkipJsonValue(p, error)) {
				SetReason(reason, "invalid value for '%s': %s", key.c_str(), error.c_str());
				return false;
			}
			p = FS_SkipJsonWhitespace(p);
			if (*p == ',') {
				// Looks past the comma so that a trailing one gets its own message instead of the
				// string parser's general one.
				p = FS_SkipJsonWhitespace(p + 1);
				if (*p == '\0') {
					return Fail(reason, "manifest ended after trailing comma");
				}
				if (*p == '}') {
					return Fail(reason, "trailing comma before closing '}'");
				}
				continue;
			}
			if (*p == '}') {
				p++;
				break;
			}
			if (*p == '\0') {
				return Fail(reason, "manifest ended before closing '}'");
			}
			return Fail(reason, "expected ',' or '}' after manifest value");
		}
	}
	p = FS_SkipJsonWhitespace(p);
	// A zero byte inside the file is data too, not the end of it.
	if (*p != '\0' || p != text + length) {
		return Fail(reason, "unexpected data after manifest object");
	}
	for (const field_t &f : fields) {
		if (f.value != &info.campaign && f.value->IsEmpty()) {
			SetReason(reason, "missing required field '%s'", f.key);
			return false;
		}
	}
	return true;
}

} // namespace

const char *FS_SkipJsonWhitespace(const char *cursor) {
	if (cursor == nullptr) {
		return nullptr;
	}
	while (IsJsonSpace(*cursor)) {
		cursor++;
	}
	return cursor;
}

// Reads exactly four digits: "00e9" builds up 0, 0, 14 and then 14*16 + 9 = 233. A zero byte is
// not a hex digit, so a short text fails before anything past its end is read.
bool FS_ParseJsonHex4(const char *&cursor, unsigned &value, kaStr &error) {
	unsigned result = 0;
	for (int i = 0; i < 4; i++) {
		const char c = cursor[i];
		unsigned digit;
		if (c >= '0' && c <= '9') {
			digit = static_cast<unsigned>(c - '0');
		} else if (c >= 'a' && c <= 'f') {
			digit = static_cast<unsigned>(c - 'a' + 10);
		} else if (c >= 'A' && c <= 'F') {
			digit = static_cast<unsigned>(c - 'A' + 10);
		} else {
			return Fail(error, "invalid JSON unicode escape");
		}
		result = result * 16 + digit;
	}
	cursor += 4;
	value = result;
	return true;
}

// Skips leading white space, then decodes up to the closing quote. On failure the cursor stays
// where it was, but value may hold the part decoded so far.
bool FS_ParseJsonString(const char *&cursor, kaStr &value, kaStr &error) {
	value.Empty();
	const char *p = FS_SkipJsonWhitespace(cursor);
	if (p == nullptr || *p != '"') {
		return Fail(error, "expected JSON string");
	}
	p++;
	for (;;) {
		// Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for control
		// characters below; they are copied unchanged.
		const unsigned char c = static_cast<unsigned char>(*p);
		if (c == '\0') {
			return Fail(error, "unterminated JSON string");
		}
		if (c == '"') {
			p++;
			break;
		}
		if (c < 0x20) {
			return Fail(error, "unescaped control character in JSON string");
		}
		if (c != '\\') {
			value.Append(static_cast<char>(c));
			p++;
			continue;
		}
		p++;
		const char escape = *p;
		if (escape == '\0') {
			return Fail(error, "unterminated escape sequence in JSON string");
		}
		p++;
		switch (escape) {
		case '"':
		case '\\':
		case '/':
			value.Append(escape);
			// These continue statements start the next round of the outer loop. Only the 'u' case
			// breaks out of the switch and reaches the code point handling after it.
			continue;
		case 'b':
			value.Append('\b');
			continue;
		case 'f':
			value.Append('\f');
			continue;
		case 'n':
			value.Append('\n');
			continue;
		case 'r':
			value.Append('\r');
			continue;
		case 't':
			value.Append('\t');
			continue;
		case 'u':
			break;
		default:
			SetReason(error, "unsupported JSON escape '\\%c'", escape);
			return false;
		}
		unsigned codePoint;
		if (!FS_ParseJsonHex4(p, codePoint, error)) {
			return false;
		}
		// Strings are passed on as zero-terminated text, where an embedded NUL would cut the value
		// short.
		if (codePoint == 0) {
			return Fail(error, "NUL characters are not supported in JSON strings");
		}
		if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
			return Fail(error, "low surrogate JSON unicode escape appears without a high surrogate");
		}
		if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
			// If the text ends here, the first test already fails and p[1] is not read.
			if (p[0] != '\\' || p[1] != 'u') {
				return Fail(error, "high surrogate JSON unicode escape is missing a low surrogate");
			}
			p += 2;
			unsigned low;
			if (!FS_ParseJsonHex4(p, low, error)) {
				return false;
			}
			if (low < 0xDC00 || low > 0xDFFF) {
				return Fail(error, "high surrogate JSON unicode escape is not followed by a low surrogate");
			}
			// Joins the two halves: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
			codePoint = 0x10000 + (codePoint - 0xD800) * 0x400 + (low - 0xDC00);
		}
		AppendUtf8(value, codePoint);
	}
	cursor = p;
	return true;
}

bool FS_SkipJsonValue(const char *&cursor, kaStr &error) {
	return SkipJsonValueNested(cursor, error, 0);
}

// Accepts exactly three numbers joined by dots, with spaces or tabs only at either end: "1.4.12"
// passes, "1.4" and "1.4.12b" do not. out is written only on success.
bool FS_ParsevelMorBaseVersion(const char *text, velMorBaseVersion_s &out) {
	if (text == nullptr) {
		return false;
	}
	const char *p = text;
	while (*p == ' ' || *p == '\t') {
		p++;
	}
	int numbers[3];
	for (int i = 0; i < 3; i++) {
		if (i > 0) {
			if (*p != '.') {
				return false;
			}
			p++;
		}
		if (!IsDigit(*p)) {
			return false;
		}
		// A number that does not fit would wrap, and a huge required version could pass as an old one.
		long long number = 0;
		while (IsDigit(*p)) {
			number = number * 10 + (*p - '0');
			// Checked after every digit, so number is at most 2147483647 before the next
			// multiplication and cannot overflow the wider type.
			if (number > 2147483647LL) {
				return false;
			}
			p++;
		}
		numbers[i] = static_cast<int>(number);
	}
	while (*p == ' ' || *p == '\t') {
		p++;
	}
	if (*p != '\0') {
		return false;
	}
	out.major = numbers[0];
	out.minor = numbers[1];
	out.patch = numbers[2];
	return true;
}

int FS_ParseModManifest(const char *text, int length, const char *path, kaModInfo &info, kaStr *error) {
	kaStr reason;
	// Starts from empty fields so nothing of a previously parsed mod shows through. The directory
	// is left alone, because only the caller that knows the folder can set it.
	info.name.Empty();
	info.version.Empty();
	info.releaseDate.Empty();
	info.website.Empty();
	info.author.Empty();
	info.requiredVersion.Empty();
	info.campaign.Empty();
	info.listEntry.Empty();
	// Every exit goes through here, so error is overwritten on success too, with an empty reason.
	const auto result = [error, &reason](int code) {
		if (error != nullptr) {
			*error = reason;
		}
		return code;
	};

	if (!ParseManifestObject(text, length, info, reason)) {
		SetReason(reason, "%s: %s", path, kaStr(reason).c_str());
		return result(2);
	}
	// The menu row is name, tab, version. It is built before the version checks, so a mod refused
	// for its version still has one.
	info.listEntry = ListEntryField(info.name);
	info.listEntry.Append('\t');
	info.listEntry.Append(ListEntryField(info.version));

	velMorBaseVersion_s required;
	if (!FS_ParsevelMorBaseVersion(info.requiredVersion.c_str(), required)) {
		SetReason(reason, "%s has invalid required velMor version '%s' (expected major.minor.patch)",
		          info.name.c_str(), info.requiredVersion.c_str());
		return result(2);
	}
	velMorBaseVersion_s engine;
	if (!FS_ParsevelMorBaseVersion(FS_VELMOR_BASE_VERSION, engine)) {
		SetReason(reason, "this build has invalid velMor version '%s'", FS_VELMOR_BASE_VERSION);
		return result(2);
	}
	// An equal version is accepted; only a requirement newer than this build is refused.
	if (CompareVersions(required, engine) > 0) {
		SetReason(reason, "%s requires velMor %s or newer but this build is %s", info.name.c_str(),
		          info.requiredVersion.c_str(), FS_VELMOR_BASE_VERSION);
		return result(2);
	}
	return result(1);
}

// Returns 0 if the file cannot be opened, leaving info untouched and the reason empty, so a caller
// can tell a folder without a manifest from one with a bad manifest.
int kaFileSystemLocal::ReadModManifestFile(const char *path, kaModInfo &info, kaStr *error) {
	if (error != nullptr) {
		error->Empty();
	}
	FILE *fp = path != nullptr ? OpenOSFile(path, "rb") : nullptr;
	if (fp == nullptr) {
		return 0;
	}
	kaStr reason;
	const int length = DirectFileLength(fp);
	if (length <= 0) {
		std::fclose(fp);
		SetReason(reason, "manifest '%s' is empty", path);
	} else if (length > MAX_MOD_MANIFEST_SIZE) {
		// A manifest is a few hundred bytes; a huge one is not read into memory.
		std::fclose(fp);
		SetReason(reason, "manifest '%s' is larger than %d bytes", path, MAX_MOD_MANIFEST_SIZE);
	} else {
		// One byte more than the file, for the terminator the parser relies on.
		std::vector<char> text(static_cast<size_t>(length) + 1);
		const size_t got = std::fread(text.data(), 1, static_cast<size_t>(length), fp);
		std::fclose(fp);
		if (got != static_cast<size_t>(length)) {
			SetReason(reason, "failed to read manifest '%s'", path);
		} else {
			text[static_cast<size_t>(length)] = '\0';
			return FS_ParseModManifest(text.data(), length, path, info, error);
		}
	}
	if (error != nullptr) {
		*error = reason;
	}
	return 2;
}

int kaFileSystemLocal::ReadModManifestFromSearchPath(const char *root, const char *dir, kaModInfo &info,
                                                     kaStr *error) {
	if (error != nullptr) {
		error->Empty();
	}
	if (root == nullptr || root[0] == '\0' || dir == nullptr || dir[0] == '\0') {
		return 0;
	}
	const kaStr path(BuildOSPath(root, dir, MANIFEST_NAME));
	const int result = ReadModManifestFile(path.c_str(), info, error);
	// Set only for a usable manifest, so a rejected one never leaves a folder name behind in info.
	if (result == 1) {
		info.directory = dir;
	}
	return result;
}

bool kaFileSystemLocal::GetModInfo(const char *dir, kaModInfo &info, kaStr *error) {
	if (error != nullptr) {
		error->Empty();
	}
	if (dir == nullptr || dir[0] == '\0') {
		if (error != nullptr) {
			*error = "mod directory is empty";
		}
		return false;
	}
	// The name is joined to a root: one folder name, never a path out of it.
	if (!kaGameDirPolicy::IsPortableDirectoryName(dir)) {
		if (error != nullptr) {
			*error = "mod directory must be one portable directory segment";
		}
		return false;
	}
	kaStr remembered;
	// The first root with a usable manifest wins. A rejected manifest does not end the search,
	// since a later root may hold a good one; if none does, the last reason seen is reported.
	for (const kaCVar *root : {&fs_cdpath, &fs_basepath, &fs_savepath}) {
		kaStr reason;
		const int result = ReadModManifestFromSearchPath(root->GetString(), dir, info, &reason);
		if (result == 1) {
			return true;
		}
		if (result == 2 && !reason.IsEmpty()) {
			remembered = reason;
		}
	}
	if (remembered.IsEmpty()) {
		SetReason(remembered, "missing %s", MANIFEST_NAME);
	}
	if (error != nullptr) {
		*error = remembered;
	}
	return false;
}

// These folders need no manifest: none configured at all, or "tzbase". Any other name except the
// campaign below must pass GetModInfo.
bool kaFileSystemLocal::ValidateConfiguredGameDir(const char *dir, kaStr *error) {
	if (error != nullptr) {
		error->Empty();
	}
	if (dir == nullptr || dir[0] == '\0' || kaStr::Icmp(dir, "tzbase") == 0) {
		return true;
	}
	// The add-on campaign carries no manifest: it is usable when its files are all there.
	if (kaStr::Icmp(dir, "tzxbase") == 0) {
		const emberfallContentInfo_t content = GetEmberfallContentInfo();
		if (!content.complete && error != nullptr) {
			*error = "incomplete Emberfall campaign: ";
			error->Append(content.missing);
		}
		return content.complete;
	}
	kaModInfo info;
	return GetModInfo(dir, info, error);
}

// The caller owns the returned list and gives it back through FreeModList. Roots are visited in
// the same order as in GetModInfo, so for a folder present in several roots both pick the same
// manifest.
kaModList *kaFileSystemLocal::ListMods() {
	kaModList *list = new kaModList;
	for (const kaCVar *root : {&fs_cdpath, &fs_basepath, &fs_savepath}) {
		const char *rootPath = root->GetString();
		if (rootPath[0] == '\0') {
			continue;
		}
		kaList<kaStr> dirs;
		if (ListOSFiles(rootPath, "/", dirs) <= 0) {
			continue;
		}
		for (const char *skip : {".", "..", "base", "pb"}) {
			dirs.Remove(kaStr(skip));
		}
		for (int i = 0; i < dirs.Num();) {
			if (kaStr::HasUpper(dirs[i].c_str()) || dirs[i].Icmp("tzxbase") == 0) {
				// The following names move down into slot i, so i advances only when a name is
				// kept.
				dirs.RemoveIndex(i);
			} else {
				i++;
			}
		}
		for (const kaStr &dir : dirs) {
			bool listed = false;
			for (const kaModInfo &mod : list->mods) {
				// Only accepted mods are in the list, so a folder rejected in one root gets
				// another chance in the next.
				listed = listed || mod.directory.Icmp(dir.c_str()) == 0;
			}
			// A folder name no configured fs_game could take (such as one holding a backslash, which
			// the OS path would turn into a separator) is not a mod.
			if (listed || !kaGameDirPolicy::IsPortableDirectoryName(dir.c_str())) {
				continue;
			}
			kaModInfo info;
			kaStr reason;
			const int result = ReadModManifestFromSearchPath(rootPath, dir.c_str(), info, &reason);
			if (result == 1) {
				list->mods.Append(info);
			} else if (result == 2 && !reason.IsEmpty()) {
				common->Warning("Skipping mod '%s': %s", dir.c_str(), reason.c_str());
			}
		}
	}
	// Mods with equal names are ordered by folder, so the order does not depend on which root was
	// read first.
	list->mods.Sort([](const kaModInfo *a, const kaModInfo *b) {
		const int byName = a->name.Icmp(b->name.c_str());
		return byName != 0 ? byName : a->directory.Icmp(b->directory.c_str());
	});
	return list;
}

void kaFileSystemLocal::FreeModList(kaModList *list) {
	delete list;
}
