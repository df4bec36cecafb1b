#pragma once

#include "engine/framework/CVarSystem.h"
#include "lib/Dict.h"
#include "lib/Lib.h"

// Small lookups shared by the map reader, writer, editing and override code.
namespace mapFileHelpers {

inline const char *PairValue(const kaDict &dict, const char *key, const char *def) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : def;
}

inline bool DeveloperSet() {
	return kaLib::cvarSystem != nullptr && kaLib::cvarSystem->GetCVarBool("developer");
}

} // namespace mapFileHelpers
