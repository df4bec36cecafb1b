/*
 * Keeps cvar values as text in a map under lower-cased names, so lookups ignore ASCII case, and
 * converts to integer or boolean on each read. The scoped class points kaLib at a given system and
 * restores the earlier pointer.
 */
#include "support/FakeCVarSystem.h"

#include <cstdlib>

#include "lib/Lib.h"

std::string FakeCVarSystem::Key(const char *name) {
	std::string key(name != nullptr ? name : "");
	for (char &c : key) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return key;
}

const char *FakeCVarSystem::GetCVarString(const char *name) const {
	const auto it = values.find(Key(name));
	// The pointer refers to the stored string, so setting or removing that name can invalidate it.
	return it != values.end() ? it->second.c_str() : "";
}

bool FakeCVarSystem::GetCVarBool(const char *name) const {
	// "2" is true, but the word "true" reads as 0 and so is false.
	return GetCVarInteger(name) != 0;
}

int FakeCVarSystem::GetCVarInteger(const char *name) const {
	// Read as the engine reads a number text: a leading integer, 0 when there is none.
	return static_cast<int>(std::strtol(GetCVarString(name), nullptr, 10));
}

void FakeCVarSystem::Set(const char *name, const char *value) {
	values[Key(name)] = value != nullptr ? value : "";
}

void FakeCVarSystem::Remove(const char *name) {
	values.erase(Key(name));
}

ScopedCVarSystem::ScopedCVarSystem(kaCVarSystem &cvars) : saved(kaLib::cvarSystem) {
	kaLib::cvarSystem = &cvars;
}

ScopedCVarSystem::~ScopedCVarSystem() {
	kaLib::cvarSystem = saved;
}
