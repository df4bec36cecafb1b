/*
 * Holds console variables as heap records in one list, finds them by name regardless of case, and
 * adds the console commands that work on them. Register ties a declared variable to a record,
 * while the typed setters all end in SetInternal, which changes a record or creates one. Because
 * the hash index stores list positions, records are appended and not removed singly, and Shutdown
 * empties both together. Private variables stay out of configuration output and dictionaries, and
 * a text search tells whether a command line mentions one. A snapshot class puts value completions
 * back, keyed by record address.
 */
#include "engine/cvars/CVarSystemLocal.h"

#include <cstdint>
#include <cstring>

#include "engine/files/File.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "lib/strings/StrPool.h"
#include "lib/text/CmdArgs.h"

kaCVarSystemLocal localCVarSystem;
// Constant-initialised, so code that runs before main() finds the object's address already there.
constinit kaCVarSystem *cvarSystem = &localCVarSystem;

kaDict kaCVarSystemLocal::moveCVarsToDict;

namespace {

const int CVAR_HASH_SIZE = 1024;
const int CVAR_HASH_GRANULARITY = 1024;
const int CVAR_LIST_GRANULARITY = 16;
const unsigned int CVAR_DICT_FLAGS = CVAR_USERINFO | CVAR_SERVERINFO | CVAR_NETWORKSYNC;

bool IsWordCharacter(unsigned char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

unsigned char FoldAscii(unsigned char c) {
	return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

const char *kaCVarSystemLocal::CommandName(const char *arg) {
	if ((arg[0] == '/' || arg[0] == '\\') && arg[1] != '\0') {
		return arg + 1;
	}
	return arg;
}

kaCVarSystemLocal::kaCVarSystemLocal()
	: initialized(false), cvars(CVAR_LIST_GRANULARITY), cvarHash(CVAR_HASH_SIZE, CVAR_HASH_GRANULARITY),
	  modifiedFlags(0) {
	cvarHash.SetGranularity(CVAR_HASH_GRANULARITY);
}

kaCVarSystemLocal::~kaCVarSystemLocal() {
	cvars.DeleteContents(true);
}

// Records may exist before this runs, because Register does not look at initialized. The command
// buffer searches its text for private names only while IsInitialized returns true.
void kaCVarSystemLocal::Init() {
	modifiedFlags = 0;

	cmdSystem->AddCommand("toggle", Toggle_f, CMD_FL_SYSTEM, "toggles a cvar", ArgCompletion_CvarName);
	cmdSystem->AddCommand("set", Set_f, CMD_FL_SYSTEM, "sets a cvar", ArgCompletion_CvarName);
	cmdSystem->AddCommand("sets", SetS_f, CMD_FL_SYSTEM, "sets a cvar and flags it as server info",
	                      ArgCompletion_CvarName);
	cmdSystem->AddCommand("setu", SetU_f, CMD_FL_SYSTEM, "sets a cvar and flags it as user info",
	                      ArgCompletion_CvarName);
	cmdSystem->AddCommand("sett", SetT_f, CMD_FL_SYSTEM, "sets a cvar and flags it as tool", ArgCompletion_CvarName);
	cmdSystem->AddCommand("seta", SetA_f, CMD_FL_SYSTEM, "sets a cvar and flags it as archive",
	                      ArgCompletion_CvarName);
	cmdSystem->AddCommand("reset", Reset_f, CMD_FL_SYSTEM, "resets a cvar", ArgCompletion_CvarName);
	cmdSystem->AddCommand("listCvars", List_f, CMD_FL_SYSTEM, "lists cvars");
	cmdSystem->AddCommand("cvar_restart", Restart_f, CMD_FL_SYSTEM, "restart the cvar system");

	initialized = true;
}

void kaCVarSystemLocal::Shutdown() {
	cvars.DeleteContents(true);
	cvarHash.Free();
	moveCVarsToDict.Clear();
	initialized = false;
}

// Linking and lookup share this function, and it folds case as the comparison in FindInternal
// does; otherwise "Foo" and "foo" could fall into different buckets and miss each other.
int kaCVarSystemLocal::NameHash(const char *name) {
	// The case-folding positional sum, taken a word at a time; the hash index masks the key itself.
	return kaStrPool::HashNoCase(name);
}

kaInternalCVar *kaCVarSystemLocal::FindInternal(const char *name) const {
	if (name == nullptr) {
		return nullptr;
	}
	// Different names can share a bucket, so the full name is compared at each stop, and a
	// position past the end of the list is passed over.
	for (int i = cvarHash.FirstInBucket(NameHash(name)); i != -1; i = cvarHash.NextInChain(i)) {
		if (i < cvars.Num() && kaStr::Icmp(cvars[i]->nameString.c_str(), name) == 0) {
			return cvars[i];
		}
	}
	return nullptr;
}

void kaCVarSystemLocal::Register(kaCVar *cvar) {
	if (cvar == nullptr) {
		return;
	}
	// The variable first points at itself, so one rejected below for having no name still has a
	// target.
	cvar->SetInternalVar(cvar);
	if (cvar->name == nullptr || cvar->name[0] == '\0') {
		common->Warning("kaCVarSystem::Register: a cvar declared without a name was ignored");
		return;
	}

	kaInternalCVar *internal = FindInternal(cvar->name);
	// A record can already be there from an earlier declaration or from a set call that ran first.
	// Update takes in the new declaration, and both then share the one record.
	if (internal != nullptr) {
		internal->Update(cvar);
	} else {
		internal = new kaInternalCVar(cvar);
		const int index = cvars.Append(internal);
		cvarHash.Link(NameHash(internal->nameString.c_str()), index);
	}
	cvar->SetInternalVar(internal);
}

kaCVar *kaCVarSystemLocal::Find(const char *name) {
	return FindInternal(name);
}

void kaCVarSystemLocal::SetInternal(const char *name, const char *value, int flags) {
	// A nameless record could never be read back or named again.
	if (name == nullptr || name[0] == '\0') {
		return;
	}
	kaInternalCVar *internal = FindInternal(name);
	if (internal == nullptr && !CVar_IsConfigSafeName(name)) {
		// It would be written into the configuration and run as commands at the next start.
		kaStr shown;
		for (const char *c = name; *c != '\0'; c++) {
			// Unsigned, so bytes from 0x80 up are not taken for control bytes. A name made of "a",
			// a line feed and "b" is reported as "a?b", which keeps the warning on one line.
			const unsigned char b = static_cast<unsigned char>(*c);
			shown += (b < 0x20 || b == 0x7F) ? '?' : *c;
		}
		common->Warning("cvar \"%s\" not created: a name may not hold blanks, control bytes, quotes, ';' or "
		                "comments",
		                shown.c_str());
		return;
	}
	if (internal != nullptr) {
		internal->InternalSetString(value);
		// Flags are added and never taken away here, and CVAR_STATIC is masked out of what the
		// caller passes. UpdateCheat follows so that it works with the merged flags.
		internal->flags |= static_cast<unsigned int>(flags) & ~static_cast<unsigned int>(CVAR_STATIC);
		internal->UpdateCheat();
	} else {
		internal = new kaInternalCVar(name, value != nullptr ? value : "", flags);
		const int index = cvars.Append(internal);
		cvarHash.Link(NameHash(internal->nameString.c_str()), index);
	}
}

void kaCVarSystemLocal::SetCVarString(const char *name, const char *value, int flags) {
	SetInternal(name, value, flags);
}

void kaCVarSystemLocal::SetCVarBool(const char *name, const bool value, int flags) {
	SetInternal(name, value ? "1" : "0", flags);
}

void kaCVarSystemLocal::SetCVarInteger(const char *name, const int value, int flags) {
	// The longest value, "-2147483648", takes 11 characters and a terminator.
	char number[16];
	kaStr::snPrintf(number, sizeof(number), "%d", value);
	SetInternal(name, number, flags);
}

void kaCVarSystemLocal::SetCVarFloat(const char *name, const float value, int flags) {
	SetInternal(name, kaInternalCVar::FormatFloat(value).c_str(), flags);
}

const char *kaCVarSystemLocal::GetCVarString(const char *name) const {
	const kaInternalCVar *internal = FindInternal(name);
	// An unknown name reads as an empty string, and in the getters below as false, 0 or 0.0f. A
	// caller that must tell missing from empty uses Find, which returns null.
	return internal != nullptr ? internal->GetString() : "";
}

bool kaCVarSystemLocal::GetCVarBool(const char *name) const {
	const kaInternalCVar *internal = FindInternal(name);
	return internal != nullptr && internal->GetBool();
}

int kaCVarSystemLocal::GetCVarInteger(const char *name) const {
	const kaInternalCVar *internal = FindInternal(name);
	return internal != nullptr ? internal->GetInteger() : 0;
}

float kaCVarSystemLocal::GetCVarFloat(const char *name) const {
	const kaInternalCVar *internal = FindInternal(name);
	return internal != nullptr ? internal->GetFloat() : 0.0f;
}

void kaCVarSystemLocal::CommandCompletion(void (*callback)(const char *s)) {
	for (int i = 0; i < cvars.Num(); i++) {
		callback(cvars[i]->GetName());
	}
}

void kaCVarSystemLocal::ArgCompletion(const char *cmdString, void (*callback)(const char *s)) {
	kaCmdArgs args;
	args.TokenizeString(cmdString, false);
	const kaInternalCVar *internal = FindInternal(CommandName(args.Argv(0)));
	if (internal != nullptr && internal->valueCompletion != nullptr) {
		internal->valueCompletion(args, callback);
	}
}

void kaCVarSystemLocal::ResetFlaggedVariables(int flags) {
	for (int i = 0; i < cvars.Num(); i++) {
		// One shared bit is enough: flags of 0x3 selects a record that has just 0x1. Flags of 0
		// selects nothing.
		if ((cvars[i]->flags & static_cast<unsigned int>(flags)) != 0) {
			cvars[i]->Set(nullptr, true, true);
		}
	}
}

void kaCVarSystemLocal::RemoveFlaggedAutoCompletion(int flags) {
	for (int i = 0; i < cvars.Num(); i++) {
		if ((cvars[i]->flags & static_cast<unsigned int>(flags)) != 0) {
			cvars[i]->valueCompletion = nullptr;
		}
	}
}

void kaCVarSystemLocal::WriteFlaggedVariables(int flags, const char *setCmd, kaFile *f) const {
	for (int i = 0; i < cvars.Num(); i++) {
		const kaInternalCVar *cvar = cvars[i];
		// A name that could not be read back as itself is never written, however it got in.
		if ((cvar->flags & static_cast<unsigned int>(flags)) == 0 || cvar->IsPrivate() ||
		    !CVar_IsConfigSafeName(cvar->GetName())) {
			continue;
		}
		// The value is written between double quotes, so a quote or line break inside it would end
		// it early and turn the rest into commands. A value of say "hi" is therefore stored as say
		// 'hi'.
		const kaStr safeValue = CVar_ConfigSafeText(cvar->GetString());
		f->Printf("%s %s \"%s\"\n", setCmd, cvar->GetName(), safeValue.c_str());
	}
}

// The result points at one static dictionary that the next call clears, so a caller copies what it
// needs to keep. Being static also lets this const method fill it.
const kaDict *kaCVarSystemLocal::MoveCVarsToDict(int flags) const {
	moveCVarsToDict.Clear();
	for (int i = 0; i < cvars.Num(); i++) {
		const kaInternalCVar *cvar = cvars[i];
		if ((cvar->flags & static_cast<unsigned int>(flags)) != 0 && !cvar->IsPrivate()) {
			moveCVarsToDict.Set(cvar->GetName(), cvar->GetString());
		}
	}
	return &moveCVarsToDict;
}

void kaCVarSystemLocal::SetCVarsFromDict(const kaDict &dict) {
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = dict.GetKeyVal(i);
		kaInternalCVar *internal = FindInternal(kv->Key().c_str());
		// Names without a record are skipped, not created, so a dictionary cannot add variables.
		if (internal != nullptr && (internal->flags & CVAR_DICT_FLAGS) != 0 && !internal->IsPrivate()) {
			internal->InternalServerSetString(kv->Value().c_str());
		}
	}
}

bool kaCVarSystemLocal::SetCVarsFromDictByFlags(const kaDict &dict, int authority) {
	// Exactly one of the three bits is accepted; two combined, such as CVAR_USERINFO |
	// CVAR_SERVERINFO, are refused before anything is changed.
	if (authority != CVAR_USERINFO && authority != CVAR_SERVERINFO && authority != CVAR_NETWORKSYNC) {
		common->Warning("SetCVarsFromDictByFlags: invalid remote CVar authority 0x%x",
		                static_cast<unsigned int>(authority));
		return false;
	}
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = dict.GetKeyVal(i);
		kaInternalCVar *internal = FindInternal(kv->Key().c_str());
		if (internal != nullptr && (internal->flags & static_cast<unsigned int>(authority)) != 0 &&
		    !internal->IsPrivate()) {
			internal->InternalServerSetString(kv->Value().c_str());
		}
	}
	return true;
}

bool kaCVarSystemLocal::CommandContainsPrivateCVar(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	for (int i = 0; i < cvars.Num(); i++) {
		if (cvars[i]->IsPrivate() &&
		    kaPrivateCommand::ContainsBoundedCaseInsensitiveToken(text, cvars[i]->GetName())) {
			return true;
		}
	}
	// The second pass looks at the separate tokens, for names that show only once the text has
	// been split. The list may hold a private value, so both ways out wipe it.
	kaCmdArgs args;
	args.TokenizeString(text, false);
	for (int a = 0; a < args.Argc(); a++) {
		for (int i = 0; i < cvars.Num(); i++) {
			if (cvars[i]->IsPrivate() &&
			    kaPrivateCommand::ContainsBoundedCaseInsensitiveToken(args.Argv(a), cvars[i]->GetName())) {
				args.ClearSensitive();
				return true;
			}
		}
	}
	args.ClearSensitive();
	return false;
}

kaStr CVar_ConfigSafeText(const char *text) {
	kaStr safe;
	for (const char *c = text != nullptr ? text : ""; *c != '\0'; c++) {
		// One byte goes in and one comes out, so the length stays the same: a carriage return and
		// line feed become two spaces.
		safe += *c == '"' ? '\'' : (*c == '\n' || *c == '\r') ? ' ' : *c;
	}
	return safe;
}

bool CVar_IsConfigSafeName(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	for (const char *c = name; *c != '\0'; c++) {
		const unsigned char b = static_cast<unsigned char>(*c);
		if (b <= 0x20 || b == 0x7F || b == '"' || b == ';') {
			return false;
		}
		// At the last character c[1] is the terminator, so this never reads past the name. "a/b"
		// passes and "a//b" does not.
		if (b == '/' && (c[1] == '/' || c[1] == '*')) {
			return false;
		}
	}
	return true;
}

bool CVar_ReadDefault(const char *name, kaStr &out) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	const kaInternalCVar *internal = localCVarSystem.FindInternal(name);
	// A private variable gets the same answer as an unknown one, and out is left untouched.
	if (internal == nullptr || internal->IsPrivate()) {
		return false;
	}
	out = internal->GetResetString();
	return true;
}

bool kaPrivateCommand::ContainsBoundedCaseInsensitiveToken(const char *text, const char *token) {
	if (text == nullptr || token == nullptr || text[0] == '\0' || token[0] == '\0') {
		return false;
	}
	const size_t textLength = std::strlen(text);
	const size_t tokenLength = std::strlen(token);
	if (tokenLength > textLength) {
		return false;
	}
	for (size_t start = 0; start + tokenLength <= textLength; start++) {
		size_t j = 0;
		while (j < tokenLength && FoldAscii(static_cast<unsigned char>(text[start + j])) ==
		                              FoldAscii(static_cast<unsigned char>(token[j]))) {
			j++;
		}
		if (j != tokenLength) {
			continue;
		}
		// Searching for "pass" in "password pass", the match at 0 fails because 'w' follows. The
		// search goes on and the match at 9 succeeds, with a blank before it and the end of the
		// text after it.
		const bool boundedBefore = start == 0 || !IsWordCharacter(static_cast<unsigned char>(text[start - 1]));
		const bool boundedAfter = start + tokenLength == textLength ||
		                          !IsWordCharacter(static_cast<unsigned char>(text[start + tokenLength]));
		if (boundedBefore && boundedAfter) {
			return true;
		}
	}
	return false;
}

/*
==============================================================
	kaCVarCompletionSnapshot
==============================================================
*/

namespace {

int SnapshotKey(const kaCVar *cvar) {
	// Drops the low four address bits, which alignment tends to make equal, and masks the sign bit
	// so the key is not negative: 0x1230 gives 0x123. Records may share a key, so Restore compares
	// addresses too.
	return static_cast<int>((reinterpret_cast<uintptr_t>(cvar) >> 4) & 0x7FFFFFFF);
}

} // namespace

kaCVarCompletionSnapshot::kaCVarCompletionSnapshot() : entries(16), entryHash(1024, 1024), captured(false) {}

void kaCVarCompletionSnapshot::Capture() {
	Clear();
	// Tells an empty snapshot from none at all: after a capture that found no completions, Restore
	// still removes those added since.
	captured = true;
	for (int i = 0; i < localCVarSystem.NumCVars(); i++) {
		const kaCVar *cvar = localCVarSystem.GetCVar(i);
		if (cvar->GetValueCompletion() == nullptr) {
			continue;
		}
		const int index = entries.Append(entry_t{cvar, cvar->GetValueCompletion()});
		entryHash.Link(SnapshotKey(cvar), index);
	}
}

int kaCVarCompletionSnapshot::Restore() {
	if (!captured) {
		return 0;
	}
	int changed = 0;
	for (int i = 0; i < localCVarSystem.NumCVars(); i++) {
		kaInternalCVar *cvar = localCVarSystem.GetCVar(i);
		// No entry means the record had no completion at capture time or was registered later;
		// either way null is put in place.
		argCompletion_t stored = nullptr;
		for (int e = entryHash.FirstInBucket(SnapshotKey(cvar)); e != -1; e = entryHash.NextInChain(e)) {
			if (e < entries.Num() && entries[e].cvar == cvar) {
				stored = entries[e].completion;
				break;
			}
		}
		if (cvar->GetValueCompletion() != stored) {
			cvar->SetValueCompletion(stored);
			changed++;
		}
	}
	return changed;
}

void kaCVarCompletionSnapshot::Clear() {
	entries.Clear();
	entryHash.Free();
	captured = false;
}
