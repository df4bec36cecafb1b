/*
 * Keeps the text, integer and float forms of one setting in agreement. New text lands in
 * valueString, and UpdateValue reads it by the type flags, clamps it and rewrites it where the
 * type wants another form. The typed setters all go through Set, which holds the refusals, while
 * Reset and Update change the text by their own paths. The public value pointer points into
 * valueString, so it is taken again after an assignment, which may move the buffer.
 */
#include "engine/cvars/InternalCVar.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "platform/NativeInput.h"
#include "renderer/host/RendererModuleHost.h"

namespace {

// A setting with none of these bits is text, or a choice from valueStrings.
const unsigned int CVAR_TYPE_MASK = CVAR_BOOL | CVAR_INTEGER | CVAR_FLOAT;
// One of these flags is enough for UpdateCheat to take CVAR_CHEAT away.
const unsigned int CVAR_CHEAT_EXEMPT = CVAR_USERINFO | CVAR_SERVERINFO | CVAR_NETWORKSYNC | CVAR_NOCHEAT | CVAR_INIT |
                                       CVAR_ROM | CVAR_ARCHIVE;

// Saturates instead of wrapping, so "4294967297" cannot act as 1.
int ReadInteger(const char *text, bool &saturated) {
	// strtol stops at the first character that does not fit: "12abc" gives 12, and a word gives 0.
	const long l = std::strtol(text, nullptr, 10);
	saturated = l > INT_MAX || l < INT_MIN;
	if (l > INT_MAX) {
		return INT_MAX;
	}
	if (l < INT_MIN) {
		return INT_MIN;
	}
	return static_cast<int>(l);
}

// Whether the text starts with a number (spaces and a sign before it allowed), or is empty.
bool HoldsInteger(const char *text) {
	if (text[0] == '\0' || kaStr::IsNumeric(text)) {
		return true;
	}
	char *end = nullptr;
	// For "abc" end stays at the start of the text, for "12abc" it moves past the 2.
	std::strtol(text, &end, 10);
	return end != text;
}

} // namespace

// Text without a number gives 0. NaN fails both range tests and is returned as NaN, so UpdateValue
// has to deal with it.
float kaInternalCVar::ParseFloat(const char *text) {
	const double d = std::strtod(text, nullptr);
	// Out of float range the conversion is not defined; infinity is what the rounding means.
	if (d > static_cast<double>(FLT_MAX)) {
		return HUGE_VALF;
	}
	if (d < -static_cast<double>(FLT_MAX)) {
		return -HUGE_VALF;
	}
	return static_cast<float>(d);
}

int kaInternalCVar::TruncateFloat(float f) {
	if (std::isnan(f)) {
		return 0;
	}
	// 2147483648 is 2^31, the first float above INT_MAX, which has no exact float of its own.
	// Casting a value outside the int range is undefined, so both ends are caught before the cast.
	if (f >= 2147483648.0f) {
		return INT_MAX;
	}
	if (f <= -2147483648.0f) {
		return INT_MIN;
	}
	return static_cast<int>(f);
}

namespace {

bool IsAsyncInputName(const char *name) {
	return kaStr::Icmp(name, "com_asyncInput") == 0;
}

} // namespace

void CVar_AssignString(kaStr &string, const char *text, bool wipe) {
	if (text == nullptr) {
		text = "";
	}
	if (!wipe) {
		string = text;
		return;
	}
	// text may point into string itself, so take it out before the wipe.
	kaStr copy(text);
	// Clears by the allocation rather than the length, since an earlier, longer value can leave
	// text behind the terminator. explicit_bzero is used because a plain memset of memory about to
	// be replaced may be optimised away.
	explicit_bzero(&string[0], static_cast<size_t>(string.Allocated()));
	string.Empty();
	string = copy;
	explicit_bzero(&copy[0], static_cast<size_t>(copy.Allocated()));
}

// Six decimals at most: 0.5 prints as "0.500000" and ends as "0.5", 2 ends as "2", and 10 keeps
// its zero because trimming stops at the point. The longest float takes 48 bytes with sign and
// terminator, so the buffer holds it.
kaStr kaInternalCVar::FormatFloat(float value) {
	char buffer[64];
	std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
	// Only a fraction loses its zeros: "inf" and "nan" carry no point.
	if (std::strchr(buffer, '.') != nullptr) {
		size_t len = std::strlen(buffer);
		while (len > 0 && buffer[len - 1] == '0') {
			buffer[--len] = '\0';
		}
		if (len > 0 && buffer[len - 1] == '.') {
			buffer[--len] = '\0';
		}
	}
	return kaStr(buffer);
}

kaInternalCVar::kaInternalCVar(const char *newName, const char *newValue, int newFlags) {
	nameString = newName;
	name = nameString.c_str();
	valueString = newValue;
	value = valueString.c_str();
	resetString = newValue;
	descriptionString = "";
	description = descriptionString.c_str();
	// Without CVAR_STATIC the setting counts as not yet declared, and Update later treats its
	// value as pending.
	flags = (static_cast<unsigned int>(newFlags) & ~static_cast<unsigned int>(CVAR_STATIC)) | CVAR_MODIFIED;
	// A maximum not above the minimum means no range.
	valueMin = 1;
	valueMax = -1;
	valueStrings = nullptr;
	valueCompletion = nullptr;
	integerValue = 0;
	floatValue = 0.0f;
	next = nullptr;
	// Reads the flags, range and value strings, so it runs after all of them are set.
	UpdateValue();
	internalVar = this;
	UpdateCheat();
}

kaInternalCVar::kaInternalCVar(const kaCVar *cvar) {
	// Taken from the declaration, because this object's own flags are not set until further down.
	const bool wipe = (cvar->flags & CVAR_PRIVATE) != 0;
	nameString = cvar->name;
	name = nameString.c_str();
	CVar_AssignString(valueString, cvar->value, wipe);
	value = valueString.c_str();
	// Keeps the declared text as it was written, while UpdateValue may clamp or rewrite
	// valueString.
	CVar_AssignString(resetString, cvar->value, wipe);
	descriptionString = cvar->description;
	description = descriptionString.c_str();
	flags = cvar->flags | CVAR_MODIFIED;
	valueMin = cvar->valueMin;
	valueMax = cvar->valueMax;
	valueStrings = CopyValueStrings(cvar->valueStrings);
	valueCompletion = cvar->valueCompletion;
	integerValue = 0;
	floatValue = 0.0f;
	next = nullptr;
	UpdateValue();
	internalVar = this;
	UpdateCheat();
}

kaInternalCVar::~kaInternalCVar() {
	if (IsPrivate()) {
		CVar_AssignString(valueString, "", true);
		CVar_AssignString(resetString, "", true);
	}
	FreeValueStrings();
}

void kaInternalCVar::FreeValueStrings() {
	// Pointers and texts share one block, so one free releases both.
	Mem_Free(const_cast<char **>(valueStrings));
	valueStrings = nullptr;
}

// Builds one block: count + 1 pointers, the last null, then the texts. With 8-byte pointers, "low"
// and "high" take 24 + 9 = 33 bytes.
const char **kaInternalCVar::CopyValueStrings(const char **strings) {
	if (strings == nullptr) {
		return nullptr;
	}
	uint64_t count = 0;
	uint64_t total = 0;
	const uint64_t limit = 0x7FFFFFFF;
	for (; strings[count] != nullptr; count++) {
		total += std::strlen(strings[count]) + 1;
		if (total > limit) {
			// total stays above the limit here, so the check after the loop reports it.
			break;
		}
	}
	total += (count + 1) * sizeof(char *);
	if (total > limit) {
		kaLib::FatalError("kaInternalCVar::CopyValueStrings: value string table too large");
	}
	char **table = static_cast<char **>(Mem_Alloc(static_cast<size_t>(total)));
	char *text = reinterpret_cast<char *>(table + count + 1);
	for (uint64_t i = 0; i < count; i++) {
		const size_t len = std::strlen(strings[i]) + 1;
		std::memcpy(text, strings[i], len);
		table[i] = text;
		text += len;
	}
	table[count] = nullptr;
	return const_cast<const char **>(table);
}

void kaInternalCVar::Rewrite(const char *text) {
	CVar_AssignString(valueString, text, IsPrivate());
	value = valueString.c_str();
}

// The first matching type wins: bool, integer, float, list of strings, then free text. Each branch
// sets both numbers, and rewrites the text only where it does not suit the type.
void kaInternalCVar::UpdateValue() {
	char number[32];
	bool clamped = false;

	if ((flags & CVAR_BOOL) != 0) {
		bool saturated;
		// "5" becomes 1 and its text "1"; a word without digits becomes "0".
		integerValue = ReadInteger(value, saturated) != 0 ? 1 : 0;
		floatValue = static_cast<float>(integerValue);
		if (kaStr::Icmp(value, "0") != 0 && kaStr::Icmp(value, "1") != 0) {
			Rewrite(integerValue != 0 ? "1" : "0");
		}
	} else if ((flags & CVAR_INTEGER) != 0) {
		bool saturated;
		integerValue = ReadInteger(value, saturated);
		if (valueMax > valueMin) {
			if (valueMin > static_cast<float>(integerValue)) {
				integerValue = TruncateFloat(valueMin);
				clamped = true;
			} else if (static_cast<float>(integerValue) > valueMax) {
				integerValue = TruncateFloat(valueMax);
				clamped = true;
			}
		}
		// "3.7" is read as 3 and its text becomes "3", so text and number agree.
		if (clamped || saturated || !kaStr::IsNumeric(value) || std::strchr(value, '.') != nullptr) {
			std::snprintf(number, sizeof(number), "%d", integerValue);
			Rewrite(number);
		}
		floatValue = static_cast<float>(integerValue);
	} else if ((flags & CVAR_FLOAT) != 0) {
		floatValue = ParseFloat(value);
		if (valueMax > valueMin) {
			// NaN compares false both ways and would pass the bounds untouched.
			if (std::isnan(floatValue) || valueMin > floatValue) {
				floatValue = valueMin;
				clamped = true;
			} else if (floatValue > valueMax) {
				floatValue = valueMax;
				clamped = true;
			}
		} else if (!std::isfinite(floatValue)) {
			floatValue = 0.0f;
			clamped = true;
		}
		if (clamped || !kaStr::IsNumeric(value)) {
			Rewrite(FormatFloat(floatValue).c_str());
		}
		integerValue = TruncateFloat(floatValue);
	} else if (valueStrings != nullptr && valueStrings[0] != nullptr) {
		// A value not in the list falls back to the first entry. With "low" and "high", "HIGH"
		// gives 1 and takes the list's spelling, and "mid" gives 0 and becomes "low".
		integerValue = 0;
		for (int i = 0; valueStrings[i] != nullptr; i++) {
			if (kaStr::Icmp(value, valueStrings[i]) == 0) {
				integerValue = i;
				break;
			}
		}
		if (kaStr::Cmp(value, valueStrings[integerValue]) != 0) {
			Rewrite(valueStrings[integerValue]);
		}
		floatValue = static_cast<float>(integerValue);
	} else if (valueString.Length() < 32) {
		floatValue = ParseFloat(value);
		integerValue = TruncateFloat(floatValue);
	} else {
		floatValue = 0.0f;
		integerValue = 0;
	}
}

// Derives CVAR_CHEAT from the other flags, whatever was declared, so it has to run again after
// they change.
void kaInternalCVar::UpdateCheat() {
	if ((flags & CVAR_CHEAT_EXEMPT) != 0) {
		flags &= ~static_cast<unsigned int>(CVAR_CHEAT);
	} else {
		flags |= CVAR_CHEAT;
	}
}

// force passes only the read-only and write-protected checks; fromServer passes only the
// multiplayer ones. A refused value leaves the setting untouched.
void kaInternalCVar::Set(const char *newValue, bool force, bool fromServer) {
	if (session != nullptr && session->IsMultiplayer() && !fromServer) {
		if ((flags & CVAR_NETWORKSYNC) != 0 && kaAsyncNetwork::client.IsActive()) {
			common->Printf("%s is a synced over the network and cannot be changed on a multiplayer client.\n",
			               nameString.c_str());
			return;
		}
		if ((flags & CVAR_CHEAT) != 0 && !kaAsyncNetwork::AreCheatsEnabled()) {
			common->Printf("%s cannot be changed in multiplayer.\n", nameString.c_str());
			return;
		}
	}

	if (newValue == nullptr) {
		// Null asks for the default, which still has to pass the checks below.
		newValue = resetString.c_str();
	}

	if (!force) {
		if ((flags & CVAR_ROM) != 0) {
			common->Printf("%s is read only.\n", nameString.c_str());
			return;
		}
		if ((flags & CVAR_INIT) != 0) {
			common->Printf("%s is write protected.\n", nameString.c_str());
			return;
		}
	}

	if (!AcceptsValue(newValue, value)) {
		return;
	}

	// Reached for an accepted value even when it equals the current one.
	velmor::CVarAssignmentCapture::Mark(nameString.c_str());

	// Compares with the stored text, which UpdateValue may have rewritten: an integer at "3" given
	// "3.7" counts as a change, though it ends at "3" again.
	const bool same = (flags & CVAR_CASE_SENSITIVE) != 0 ? kaStr::Cmp(value, newValue) == 0
	                                                      : kaStr::Icmp(value, newValue) == 0;
	if (same) {
		return;
	}

	// Both calls come while the old value is still in place.
	if (IsAsyncInputName(nameString.c_str())) {
		velmor::NativeInputBeforeInputBlockerChange();
	}
	if ((flags & CVAR_RENDERER) != 0) {
		R_RendererModule_SyncConfiguration();
	}

	CVar_AssignString(valueString, newValue, IsPrivate());
	value = valueString.c_str();
	UpdateValue();

	// Update reads this when the setting is declared later, so a value set here no longer counts
	// as the configuration's.
	setByConfiguration = false;
	flags |= CVAR_MODIFIED;
	cvarSystem->SetModifiedFlags(static_cast<int>(flags));
}

// Goes back to the default without Set's checks, and leaves CVAR_MODIFIED and the system's
// modified flags as they are.
void kaInternalCVar::Reset() {
	const bool differs = kaStr::Cmp(valueString.c_str(), resetString.c_str()) != 0;
	if ((flags & CVAR_RENDERER) != 0 && differs) {
		R_RendererModule_SyncConfiguration();
	}
	if (differs && IsAsyncInputName(nameString.c_str())) {
		velmor::NativeInputBeforeInputBlockerChange();
	}
	CVar_AssignString(valueString, resetString.c_str(), IsPrivate());
	value = valueString.c_str();
	UpdateValue();
}

// Merges another declaration of the same name. A static one brings its default, description, range
// and value strings; any other adds only its flags.
void kaInternalCVar::Update(const kaCVar *cvar) {
	if (IsAsyncInputName(nameString.c_str())) {
		velmor::NativeInputBeforeInputBlockerChange();
	}

	// Private from here on, so the texts replaced below are wiped too.
	flags |= cvar->flags & CVAR_PRIVATE;

	if ((cvar->flags & CVAR_STATIC) != 0) {
		const char *newReset = cvar->value != nullptr ? cvar->value : "";
		// These only warn; the newer declaration's default and range still replace the older ones.
		if ((flags & CVAR_STATIC) != 0) {
			if (kaStr::Icmp(resetString.c_str(), newReset) != 0) {
				common->Warning("CVar '%s' declared multiple times with different initial value", nameString.c_str());
			}
			if ((flags & CVAR_TYPE_MASK) != (cvar->flags & CVAR_TYPE_MASK)) {
				common->Warning("CVar '%s' declared multiple times with different type", nameString.c_str());
			}
			if (!(valueMin == cvar->valueMin) || !(valueMax == cvar->valueMax)) {
				common->Warning("CVar '%s' declared multiple times with different minimum/maximum",
				                nameString.c_str());
			}
		}

		// A value set before the name was declared (the command line, a configuration) has not met
		// the declared type yet: it is checked now as a later set would check it.
		const bool pending = (flags & CVAR_STATIC) == 0;
		// Kept from before the merge, to tell whether the setting was already archived.
		const int flagsBefore = flags;
		const std::string valueBefore = valueString.c_str();
		CVar_AssignString(resetString, newReset, IsPrivate());
		descriptionString = cvar->description;
		description = descriptionString.c_str();
		valueMin = cvar->valueMin;
		valueMax = cvar->valueMax;
		FreeValueStrings();
		valueStrings = CopyValueStrings(cvar->valueStrings);
		valueCompletion = cvar->valueCompletion;
		if (pending) {
			// The type has to be merged first, or AcceptsValue would not see CVAR_INTEGER. A
			// pending "abc" for an integer with default "4" then becomes "4".
			flags |= cvar->flags;
			if (!AcceptsValue(valueString.c_str(), resetString.c_str())) {
				CVar_AssignString(valueString, resetString.c_str(), IsPrivate());
				value = valueString.c_str();
			}
		}
		UpdateValue();
		// An archived setting the configuration files gave its value, declared afterwards with that
		// value kept, leaves the configuration as it is: a game module's cvars declare themselves
		// after the configuration ran, and would otherwise have it written again on every start.
		int modified = static_cast<int>(cvar->flags);
		// If the new range changes the value, say 50 to a maximum of 10, the texts differ and
		// CVAR_ARCHIVE stays in.
		if (((flagsBefore & CVAR_ARCHIVE) != 0 || (pending && setByConfiguration)) && valueBefore == valueString.c_str()) {
			modified &= ~CVAR_ARCHIVE;
		}
		cvarSystem->SetModifiedFlags(modified);
	}

	// Flags are only added here. CVAR_STATIC arrives with the first static declaration, so the
	// next one no longer finds the value pending.
	flags |= cvar->flags;
	UpdateCheat();
}

// Only integers are tested; other types leave odd text to UpdateValue. kept is just the text shown
// in the message.
bool kaInternalCVar::AcceptsValue(const char *newValue, const char *kept) const {
	// A word where a whole number belongs is no value: said, and the setting keeps the one it has
	// (an empty text, and the default, still go through as they always did).
	if ((flags & CVAR_INTEGER) != 0 && !HoldsInteger(newValue) && kaStr::Cmp(newValue, resetString.c_str()) != 0) {
		if (common != nullptr) {
			common->Printf("%s: \"%s\" is not a number; it stays %s.\n", nameString.c_str(), newValue, kept);
		}
		return false;
	}
	return true;
}

// Forced, so read-only settings change too, but the multiplayer refusals still apply.
void kaInternalCVar::InternalSetString(const char *newValue) {
	Set(newValue, true, false);
}

// Passes the multiplayer refusals as well, so a synced value can change on a client.
void kaInternalCVar::InternalServerSetString(const char *newValue) {
	Set(newValue, true, true);
}

void kaInternalCVar::InternalSetBool(const bool newValue) {
	Set(newValue ? "1" : "0", true, false);
}

void kaInternalCVar::InternalSetInteger(const int newValue) {
	char number[16];
	std::snprintf(number, sizeof(number), "%d", newValue);
	Set(number, true, false);
}

// The number goes through its text, so six decimals survive: 0.1234567 is stored as "0.123457".
void kaInternalCVar::InternalSetFloat(const float newValue) {
	Set(FormatFloat(newValue).c_str(), true, false);
}
