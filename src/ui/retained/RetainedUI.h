#pragma once

#include <cstdint>

// The retained user interface is not part of the server. Only its language revision is kept, so a
// reader can tell whether the language table changed since it last looked.
inline uint64_t &RetainedUI_LanguageRevision() {
	static uint64_t languageRevision = 0;
	return languageRevision;
}

inline void RetainedUI_LanguageChanged() {
	RetainedUI_LanguageRevision()++;
}

// The server keeps no model worlds that could point into a game module.
inline void RetainedUI_ClearModelWorlds() {}
