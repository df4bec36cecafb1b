#pragma once

#include <cmath>

#include "engine/cvars/CVarSystem.h"
#include "lib/dict/Dict.h"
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

// Infinities and NaN have no text the writer can put down that a read accepts, and nothing
// downstream can place or cut geometry with them: the reader refuses them, and so does a save.
inline bool AllFinite(const float *v, int count) {
	for (int i = 0; i < count; i++) {
		if (!std::isfinite(v[i])) {
			return false;
		}
	}
	return true;
}

} // namespace mapFileHelpers
