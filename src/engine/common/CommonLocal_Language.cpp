/*
 * Chooses the game's language and fills the string dictionary for it. InitLanguageDict gathers the
 * installed languages from media packs and string file names, then settles on one from sys_lang,
 * the command line and the locale environment. It loads English first and the chosen language over
 * it, with each file read from the base folders up to the mod. A hash of the finished dictionary,
 * kept between calls, decides whether the retained UI is told of a change. Com_ReloadLanguage_f
 * runs the same path again on demand.
 */
#include "engine/common/CommonLocal.h"

#include <cstdlib>
#include <cstring>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonStartup.h"
#include "platform/Sys.h"
#include "ui/retained/RetainedUI.h"

// Ends with nullptr because InitLanguageDict walks it without a count. It also supplies the
// permitted values and the completion of sys_lang, so a language missing here is not recognised
// from its string files.
const char *sysLanguageNames[] = {"english", "spanish",   "italian",   "german",  "french",
                                  "russian", "polish",    "korean",    "japanese", "chinese",
                                  "brazilian", "czech",   "hungarian", "turkish", "ukrainian",
                                  nullptr};

kaCVar sys_lang("sys_lang", "english", CVAR_SYSTEM | CVAR_ARCHIVE, "", sysLanguageNames,
                kaCmdSystem::ArgCompletion_String<sysLanguageNames>);
kaCVar in_joystickRumbleLog("in_joystickRumbleLog", "0", CVAR_BOOL | CVAR_SYSTEM,
                            "print each gameplay rumble pulse and the mixed level it sends to the controller");

namespace {

// Every listed string file starts with "strings/".
const int STRINGS_PREFIX_LENGTH = 8;

const uint64_t LANGUAGE_HASH_START = 0x14650FB0739D0383ull;
const uint64_t LANGUAGE_HASH_PRIME = 0x100000001B3ull;

struct localeLanguage_t {
	const char *code;
	const char *language;
};

// Searched in order; "jp" and "kr" are country codes some systems put where the language belongs.
const localeLanguage_t localeLanguages[] = {
	{"en", "english"}, {"es", "spanish"}, {"fr", "french"},   {"it", "italian"},   {"de", "german"},
	{"ru", "russian"}, {"pl", "polish"},  {"ko", "korean"},   {"kr", "korean"},    {"ja", "japanese"},
	{"jp", "japanese"}, {"zh", "chinese"}, {"pt", "brazilian"}, {"cs", "czech"},   {"hu", "hungarian"},
	{"tr", "turkish"}, {"uk", "ukrainian"},
};

bool IsTrimmedSpace(char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Null or all-blank text gives an empty string, and " German\n" gives "german". The end pointer
// stops at start, so blank text is not walked backwards past its beginning.
kaStr TrimmedLower(const char *text) {
	if (text == nullptr) {
		return kaStr();
	}
	const char *start = text;
	while (IsTrimmedSpace(*start)) {
		start++;
	}
	const char *end = start + strlen(start);
	while (end > start && IsTrimmedSpace(end[-1])) {
		end--;
	}
	kaStr result;
	result.Append(start, static_cast<int>(end - start));
	result.ToLower();
	return result;
}

// Compares whole codes, so the caller must first cut off any region or encoding: "pt" is found,
// "pt_br" is not.
const char *Common_MapLocaleLanguageCode(const char *code) {
	for (const localeLanguage_t &entry : localeLanguages) {
		if (kaStr::Icmp(code, entry.code) == 0) {
			return entry.language;
		}
	}
	return nullptr;
}

// Common_LoadLanguageFileLayers loads these two folders by name, so they must not be treated as a
// mod as well.
bool IsBaseGameFolder(const char *folder) {
	return kaStr::Icmp(folder, "tzbase") == 0 || kaStr::Icmp(folder, "basevlq") == 0;
}

// The languages whose media archives are installed; the string files found add theirs after.
void Common_ListAvailableLanguagePacks(kaList<kaStr> &languages) {
	// Drops what the list held, so this has to run before languages found through string files are
	// added.
	languages.Clear();
	if (fileSystem != nullptr) {
		fileSystem->ListAvailableLanguagePacks(languages);
	}
}

uint64_t HashText(uint64_t hash, const char *text) {
	// The terminating zero is hashed too, so "ab"+"c" and "a"+"bc" differ.
	const size_t length = strlen(text);
	for (size_t i = 0; i <= length; i++) {
		// The cast keeps bytes above 127 from being sign-extended into the upper bits where char
		// is signed.
		hash = (hash ^ static_cast<unsigned char>(text[i])) * LANGUAGE_HASH_PRIME;
	}
	return hash;
}

int LanguageNameHash(const char *name) {
	// Wrapping arithmetic on purpose: the value only has to change when the name does.
	uint32_t hash = 0;
	for (uint32_t i = 0; name[i] != '\0'; i++) {
		// Weighting by position makes the order of letters count: "ab" gives 97*119 + 98*120 =
		// 23303, while "ba" gives 23302.
		hash += static_cast<uint32_t>(static_cast<int>(name[i])) * (i + 119u);
	}
	return static_cast<int>(hash);
}

} // namespace

// On success out receives the list's spelling, not the caller's. On failure out is left alone,
// which lets InitLanguageDict try several names in turn on the same variable.
bool Common_TrySelectLanguage(const kaList<kaStr> &available, const char *name, kaStr &out) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	for (int i = 0; i < available.Num(); i++) {
		if (available[i].Icmp(name) == 0) {
			out = available[i];
			return true;
		}
	}
	return false;
}

// Ignores case and keeps the first occurrence, so the list stays in order of preference.
void Common_AppendUniqueLanguage(kaList<kaStr> &list, const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return;
	}
	for (int i = 0; i < list.Num(); i++) {
		if (list[i].Icmp(name) == 0) {
			return;
		}
	}
	list.Append(kaStr(name));
}

void Common_AppendPreferredLanguageFromLocaleToken(const char *token, kaList<kaStr> &list) {
	if (token == nullptr || token[0] == '\0') {
		return;
	}
	kaStr code = TrimmedLower(token);
	// These locales name no language. "C.UTF-8" passes this test but is cut to "c" below, which
	// the code table lacks, so it adds nothing either.
	if (code.IsEmpty() || code.Icmp("C") == 0 || code.Icmp("POSIX") == 0) {
		return;
	}
	// pt_BR.UTF-8, en-US and de@euro all name their language first.
	for (int i = 0; i < code.Length(); i++) {
		const char c = code[i];
		if (c == '_' || c == '-' || c == '.' || c == '@') {
			// "pt_BR.UTF-8" arrives as "pt_br.utf-8", is cut at index 2 to "pt" and maps to
			// "brazilian".
			code = code.Mid(0, i);
			break;
		}
	}
	const char *language = Common_MapLocaleLanguageCode(code.c_str());
	if (language != nullptr) {
		Common_AppendUniqueLanguage(list, language);
	}
}

void Common_AppendPreferredLanguagesFromLocaleList(const char *value, kaList<kaStr> &list) {
	if (value == nullptr) {
		return;
	}
	const kaStr tokens = value;
	int start = 0;
	// Runs one step past the last character so that the end of the text closes the final token.
	// "de:en" yields "de" at i = 2 and "en" at i = 5; empty tokens are ignored by the callee.
	for (int i = 0; i <= tokens.Length(); i++) {
		if (i == tokens.Length() || tokens[i] == ':' || tokens[i] == ';') {
			const kaStr token = tokens.Mid(start, i - start);
			Common_AppendPreferredLanguageFromLocaleToken(token.c_str(), list);
			start = i + 1;
		}
	}
}

kaStr Common_FormatLanguageList(const kaList<kaStr> &list) {
	kaStr text;
	for (int i = 0; i < list.Num(); i++) {
		if (i > 0) {
			text += ", ";
		}
		text += list[i];
	}
	return text;
}

// Tests for the file by opening it, and closes it at once so that no handle is left behind.
bool Common_DirHoldsLanguageFile(const char *file, const char *folder) {
	kaFile *f = fileSystem->OpenFileRead(file, true, folder);
	if (f == nullptr) {
		return false;
	}
	fileSystem->CloseFile(f);
	return true;
}

void Common_LoadLanguageFileLayers(kaLangDict &table, const char *file) {
	kaStr mod = cvarSystem->GetCVarString("fs_game");
	kaStr modBase = cvarSystem->GetCVarString("fs_game_base");

	// Layering is worth doing only when a mod folder has its own copy of the file. Failing that,
	// fs_game_base is tried in its place, and if it has none either, one plain load is enough.
	const bool modUsable = !mod.IsEmpty() && !IsBaseGameFolder(mod.c_str()) &&
	                       Common_DirHoldsLanguageFile(file, mod.c_str());
	if (!modUsable) {
		if (!modBase.IsEmpty() && !IsBaseGameFolder(modBase.c_str()) && modBase.Icmp(mod.c_str()) != 0 &&
		    Common_DirHoldsLanguageFile(file, modBase.c_str())) {
			mod = modBase;
			// The base mod now stands in for the mod, so its name is emptied to keep it from being
			// loaded a second time as a separate layer.
			modBase.Empty();
		} else {
			table.Load(file, false, nullptr);
			return;
		}
	}

	// Goes from the most general folder to the most specific, so that a mod's file can replace
	// some strings and leave the others as the base game has them.
	for (const char *folder : {"tzbase", "basevlq"}) {
		if (mod.Icmp(folder) != 0 && Common_DirHoldsLanguageFile(file, folder)) {
			table.Load(file, false, folder);
		}
	}
	if (!modBase.IsEmpty() && !IsBaseGameFolder(modBase.c_str()) && modBase.Icmp(mod.c_str()) != 0 &&
	    Common_DirHoldsLanguageFile(file, modBase.c_str())) {
		table.Load(file, false, modBase.c_str());
	}
	// Last, so the copy the search order prefers wins.
	table.Load(file, false, nullptr);
}

void kaCommonLocal::FilterLangList(kaList<kaStr> &list, const char *language) {
	const kaStr wanted = TrimmedLower(language);
	for (int i = 0; i < list.Num();) {
		const kaStr &name = list[i];
		// Skips "strings/" so that the comparison starts at the language name. A shorter name
		// becomes empty text and drops out for any non-empty language.
		const char *rest = name.Length() >= STRINGS_PREFIX_LENGTH ? name.c_str() + STRINGS_PREFIX_LENGTH : "";
		// Compares just the length of the wanted name, so "english" keeps both "english_main.lang"
		// and "english000.lang".
		if (kaStr::Icmpn(rest, wanted.c_str(), wanted.Length()) != 0) {
			// The index stays put after a removal, because the next entry is then found at the
			// same position.
			list.RemoveIndex(i);
		} else {
			i++;
		}
	}
}

// With reapplyStartupValue the command line's sys_lang is applied again. With preferOSLanguage the
// locale environment outranks the current sys_lang, unless the command line names a language.
void kaCommonLocal::InitLanguageDict(bool reapplyStartupValue, bool preferOSLanguage) {
	languageDict.Clear();

	kaList<kaStr> langList;
	kaFileList *files = fileSystem->ListFilesTree("strings", ".lang", true);
	if (files != nullptr) {
		langList = files->GetList();
		fileSystem->FreeFileList(files);
	}

	kaList<kaStr> available;
	Common_ListAvailableLanguagePacks(available);
	for (int i = 0; i < langList.Num(); i++) {
		const kaStr &name = langList[i];
		if (name.Length() <= STRINGS_PREFIX_LENGTH) {
			continue;
		}
		kaStr language = name.c_str() + STRINGS_PREFIX_LENGTH;
		const int underscore = language.Find('_');
		// Rejects names with no underscore or nothing before it. "strings/german_main.lang" makes
		// German available; "strings/english000.lang" adds no language here, though FilterLangList
		// still picks it up for English.
		if (underscore < 1) {
			continue;
		}
		language = language.Mid(0, underscore);
		language.ToLower();
		for (int n = 0; sysLanguageNames[n] != nullptr; n++) {
			if (language.Icmp(sysLanguageNames[n]) == 0) {
				Common_AppendUniqueLanguage(available, sysLanguageNames[n]);
				break;
			}
		}
	}

	const bool sysLangOnCommandLine = Common_HasStartupVariable("sys_lang");
	if (reapplyStartupValue) {
		StartupVariable("sys_lang", false);
	}

	kaStr requested = TrimmedLower(sys_lang.GetString());
	if (requested.IsEmpty()) {
		requested = "english";
	}
	kaStr selected = requested;

	// With nothing known to be available the request is kept as it is, and the check for matching
	// files further down decides whether to fall back to English.
	if (available.Num() > 0) {
		const bool automatic = preferOSLanguage && !sysLangOnCommandLine;
		bool chosen = false;
		if (!automatic && Common_TrySelectLanguage(available, requested.c_str(), selected)) {
			chosen = true;
		}
		if (!chosen) {
			// The server has no desktop to ask: the locale environment is the whole preference.
			kaList<kaStr> preferred;
			// Earlier variables rank higher and repeats are dropped: LANGUAGE "de:fr" with LANG
			// "en_US" gives german, french, english.
			for (const char *variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
				const char *value = getenv(variable);
				if (value == nullptr || value[0] == '\0') {
					continue;
				}
				Common_AppendPreferredLanguagesFromLocaleList(value, preferred);
			}
			for (int i = 0; i < preferred.Num() && !chosen; i++) {
				if (Common_TrySelectLanguage(available, preferred[i].c_str(), selected)) {
					chosen = true;
				}
			}
			const kaStr availableText = Common_FormatLanguageList(available);
			if (chosen && selected.Icmp(requested.c_str()) != 0) {
				if (automatic) {
					common->Printf("Selecting startup language '%s' from OS preference and available language packs "
					               "(%s)\n",
					               selected.c_str(), availableText.c_str());
				} else {
					common->Printf("Language pack for sys_lang '%s' is not available; using OS-preferred '%s' from "
					               "available language packs (%s)\n",
					               requested.c_str(), selected.c_str(), availableText.c_str());
				}
			}
			if (!chosen) {
				// In the automatic case sys_lang has not been tried yet, so it gets its turn here,
				// ahead of English and then the first language in the list.
				if (!Common_TrySelectLanguage(available, requested.c_str(), selected) &&
				    !Common_TrySelectLanguage(available, "english", selected)) {
					selected = available[0];
				}
				if (selected.Icmp(requested.c_str()) != 0) {
					common->Printf("Language pack for sys_lang '%s' is not available; using '%s' from available "
					               "language packs (%s)\n",
					               requested.c_str(), selected.c_str(), availableText.c_str());
				}
			}
		}
	}

	// Compares exactly, so a value such as " German" is also written back in its tidied form.
	if (selected.Cmp(sys_lang.GetString()) != 0) {
		cvarSystem->SetCVarString("sys_lang", selected.c_str());
	}

	// Filters a copy, since the full list is needed again for the English fallback and the English
	// base layer.
	kaList<kaStr> selectedFiles = langList;
	FilterLangList(selectedFiles, selected.c_str());
	// A language can be available through its media pack alone, with no string files to load.
	if (selectedFiles.Num() == 0) {
		common->Printf("No language files found for sys_lang '%s'; falling back to English\n", selected.c_str());
		selected = "english";
		cvarSystem->SetCVarString("sys_lang", selected.c_str());
		selectedFiles = langList;
		FilterLangList(selectedFiles, selected.c_str());
	}

	LangDict_SetActiveCodePage(LangDict_CodePageForLanguage(selected.c_str()));

	if (selected.Icmp("english") != 0) {
		// Keys the translation lacks keep their English text.
		kaList<kaStr> englishFiles = langList;
		FilterLangList(englishFiles, "english");
		for (int i = 0; i < englishFiles.Num(); i++) {
			Common_LoadLanguageFileLayers(languageDict, englishFiles[i].c_str());
		}
	}
	for (int i = 0; i < selectedFiles.Num(); i++) {
		Common_LoadLanguageFileLayers(languageDict, selectedFiles[i].c_str());
	}

	Sys_InitScanTable();

	uint64_t hash = LANGUAGE_HASH_START;
	for (int i = 0; i < languageDict.GetNumKeyVals(); i++) {
		const kaLangKeyValue *kv = languageDict.GetKeyVal(i);
		hash = HashText(hash, kv->key.c_str());
		hash = HashText(hash, kv->value.c_str());
	}
	// Mixing in the name makes a switch of language count as a change even if both dictionaries
	// hold the same text.
	hash ^= static_cast<uint64_t>(static_cast<int64_t>(LanguageNameHash(sys_lang.GetString())));
	// The valid flag makes the first call notify the UI whatever the hash is. Later, a reload that
	// yields the same strings and language leaves the UI alone.
	if (!languageFingerprintValid || hash != languageFingerprint) {
		languageFingerprint = hash;
		languageFingerprintValid = true;
		RetainedUI_LanguageChanged();
	}
}

void Com_ReloadLanguage_f(const kaCmdArgs &) {
	// File loading may be switched off when the command is typed, so it is turned on for the
	// reload and then put back to its earlier state, not simply turned off.
	const bool wasAllowed = fileSystem->GetIsFileLoadingAllowed();
	fileSystem->SetIsFileLoadingAllowed(true);
	commonLocal.InitLanguageDict(false, false);
	fileSystem->SetIsFileLoadingAllowed(wasAllowed);
}
