#pragma once

#include <cstdint>
#include <string>
#include <vector>

class kaCmdArgs;
class kaParser;
class kaToken;
class kaUserInterfaceLocal;
class kaWindow;
class kaWinVar;

// Records, for one GUI loaded privately by "ui_observeLegacy", what the legacy window parser, its
// fix-up pass and the register evaluation decide about terms spelled as a single backslash, and
// what alpha the window's "matcolor" register ends with. The window core calls the hooks below at
// fixed points; with no observation running on the thread each costs one thread-local test.

struct LegacyObservedWindow {
	const kaWindow *window = nullptr;
	uint32_t identity = 0;
	bool parseBegun = true;
	bool parseEnded = false;
	bool parseSucceeded = false;
	bool fixed = false;
	bool destroyed = false;
};

struct LegacyObservedTerm {
	uint32_t windowIdentity = 0;
	uint32_t sequence = 0;
	uint32_t fixupSequence = 0;
	uint32_t resolvedSequence = 0;
	std::string spelling;
	std::string parserSource;
	int32_t line = 0;
	int32_t tokenType = 0;
	int32_t tableIndex = -1;
	int32_t operation = -1;
	int32_t resultRegister = -1;
	int32_t operationType = -1;
	int64_t finalMarker = 0;
	const kaWinVar *variable = nullptr;
	bool operationRecorded = false;
	bool fixupLookup = false;
	bool fixupCompleted = false;
	std::string variableType;
};

struct LegacyObservedEvaluation {
	uint32_t windowIdentity = 0;
	uint32_t sequence = 0;
	bool desktopFixed = false;
	bool diagnosticForced = false;
	bool mapped = false;
	bool enabled = false;
	bool eval = false;
	bool dictionary = false;
	int32_t registerIndex = -1;
	float registerValue = 0.0f;
	float matcolorAlpha = 0.0f;
};

struct LegacyObservation {
	static constexpr size_t MAX_WINDOWS = 512;
	static constexpr size_t MAX_TERMS = 128;
	static constexpr size_t MAX_EVALUATIONS = 4096;

	kaUserInterfaceLocal *gui = nullptr;
	const kaWindow **evaluationCache = nullptr;
	std::string source;
	std::string sourceBytes;
	std::vector<LegacyObservedWindow> windows;
	std::vector<LegacyObservedTerm> terms;
	std::vector<LegacyObservedEvaluation> evaluations;
	uint32_t sequenceCounter = 0;
	int32_t parserFlags = 0;
	bool sourceRecheckedEqual = false;
	bool fault = false;
	bool loaded = false;
	bool loadedReported = false;
	bool loaderUsed = false;
	bool desktopFixed = false;
	bool forcedEvaluation = false;
};

extern thread_local constinit LegacyObservation *legacyObservation;
extern thread_local constinit bool legacyObservationCommand;

// "null", "float", "vec4", "int", "bool", "string" or "other".
const char *LegacyVariableType(const kaWinVar *variable);

// The bodies of the hooks, reached only while an observation runs on the thread.
namespace legacy_observation_detail {
bool Active(const kaWindow *window);
void Parse(const kaWindow *window, bool begin, bool succeeded);
int Term(const kaWindow *window, kaParser *parser, const kaToken *token, int tableIndex);
void Op(const kaWindow *window, int termId, int opIndex, int resultRegister, int opKind, intptr_t a, intptr_t b);
void Fixup(const kaWindow *window, int opIndex, const char *name, const kaWinVar *variable);
void Resolved(const kaWindow *window, int opIndex, intptr_t a, intptr_t b);
void Fixed(const kaWindow *window);
void Destroyed(const kaWindow *window);
void Cache(const kaWindow *window, const kaWindow **cache);
void Evaluation(const kaWindow *window, const float *registers, int count, const kaWinVar *variable, float value);
bool Load(kaUserInterfaceLocal *gui, kaParser *parser, const char *path);
void Loaded(kaUserInterfaceLocal *gui, bool loaded);
} // namespace legacy_observation_detail

inline bool UI_LegacyObservationActive(const kaWindow *window) {
	return legacyObservation != nullptr && legacy_observation_detail::Active(window);
}
inline void UI_LegacyObservationParse(const kaWindow *window, bool begin, bool succeeded) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Parse(window, begin, succeeded);
	}
}
inline int UI_LegacyObservationTerm(const kaWindow *window, kaParser *parser, const kaToken *token, int tableIndex) {
	return legacyObservation != nullptr ? legacy_observation_detail::Term(window, parser, token, tableIndex) : 0;
}
inline void UI_LegacyObservationOp(const kaWindow *window, int termId, int opIndex, int resultRegister, int opKind,
                                   intptr_t a, intptr_t b) {
	if (legacyObservation != nullptr && termId != 0) {
		legacy_observation_detail::Op(window, termId, opIndex, resultRegister, opKind, a, b);
	}
}
inline void UI_LegacyObservationFixup(const kaWindow *window, int opIndex, const char *name, const kaWinVar *variable) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Fixup(window, opIndex, name, variable);
	}
}
inline void UI_LegacyObservationResolved(const kaWindow *window, int opIndex, intptr_t a, intptr_t b) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Resolved(window, opIndex, a, b);
	}
}
inline void UI_LegacyObservationFixed(const kaWindow *window) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Fixed(window);
	}
}
inline void UI_LegacyObservationDestroyed(const kaWindow *window) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Destroyed(window);
	}
}
// cache is the evaluator's record of the window whose registers it holds.
inline void UI_LegacyObservationCache(const kaWindow *window, const kaWindow **cache) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Cache(window, cache);
	}
}
inline void UI_LegacyObservationEvaluation(const kaWindow *window, const float *registers, int count,
                                           const kaWinVar *variable, float value) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Evaluation(window, registers, count, variable, value);
	}
}
// True when the observation served the GUI's parser its frozen source; the loader then reads no file.
inline bool UI_LegacyObservationLoad(kaUserInterfaceLocal *gui, kaParser *parser, const char *path) {
	return legacyObservation != nullptr && legacy_observation_detail::Load(gui, parser, path);
}
inline void UI_LegacyObservationLoaded(kaUserInterfaceLocal *gui, bool loaded) {
	if (legacyObservation != nullptr) {
		legacy_observation_detail::Loaded(gui, loaded);
	}
}

// "ui_observeLegacy <guis/source.gui> <Desktop/ancestry> <ui-import/output.json>".
void UI_ObserveLegacy(const kaCmdArgs &args);

// The receipt: one line of JSON in a fixed key order.
std::string LegacyObservationJson(const LegacyObservation &observation, const char *ancestry, uint32_t identity,
                                  bool structuralComplete);

// Called between the load and the second read of the source; tests change the file there.
using LegacyObservationRecheckHook = void (*)();
LegacyObservationRecheckHook &UI_LegacyObservationRecheckHook();
