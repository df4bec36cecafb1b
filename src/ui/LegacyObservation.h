#pragma once

#include <cstdint>

class kaParser;
class kaToken;
class kaWindow;
class kaWinVar;

// Hooks of the legacy-GUI observer. Nothing records legacy GUIs yet, so they do nothing and
// UI_LegacyObservationActive is false.
inline bool UI_LegacyObservationActive(const kaWindow * /*window*/) { return false; }
inline void UI_LegacyObservationParse(const kaWindow * /*window*/, bool /*starting*/, bool /*result*/) {}
inline int UI_LegacyObservationTerm(const kaWindow * /*window*/, kaParser * /*parser*/, const kaToken * /*token*/,
	int /*tableIndex*/) {
	return 0;
}
inline void UI_LegacyObservationOp(const kaWindow * /*window*/, int /*termId*/, int /*opIndex*/,
	int /*resultRegister*/, int /*opKind*/, intptr_t /*a*/, intptr_t /*b*/) {}
inline void UI_LegacyObservationFixup(const kaWindow * /*window*/, int /*opIndex*/, const char * /*name*/,
	const kaWinVar * /*variable*/) {}
inline void UI_LegacyObservationResolved(const kaWindow * /*window*/, int /*opIndex*/, intptr_t /*a*/,
	intptr_t /*b*/) {}
inline void UI_LegacyObservationFixed(const kaWindow * /*window*/) {}
inline void UI_LegacyObservationDestroyed(const kaWindow * /*window*/) {}
inline void UI_LegacyObservationCache(const kaWindow * /*window*/, const float * /*cache*/) {}
inline void UI_LegacyObservationEvaluation(const kaWindow * /*window*/, const float * /*registers*/, int /*count*/,
	const kaWinVar * /*variable*/, float /*value*/) {}

class kaUserInterfaceLocal;
// A recorder may hand the GUI's parser its own source before the file is read; none does yet, so
// the file is always read.
inline bool UI_LegacyObservationLoad(kaUserInterfaceLocal * /*gui*/, kaParser * /*parser*/, const char * /*path*/) {
	return false;
}
inline void UI_LegacyObservationLoaded(kaUserInterfaceLocal * /*gui*/, bool /*loaded*/) {}
