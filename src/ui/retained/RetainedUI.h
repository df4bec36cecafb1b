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

// The retained UI never draws the initialization screen here, so the classic loading screen is
// drawn and may always be redrawn.
inline bool RetainedUI_DrawInitialization(const char * /*text*/) {
	return false;
}
inline bool RetainedUI_CanUpdateInitialization() {
	return true;
}
inline void RetainedUI_FrameSubmitted() {}

// No retained application view is ever open here, so it owns no input. Tests put in the answer of
// a runtime with a view open; null restores "closed".
struct sysEvent_s;
using RetainedOpenQuery = bool (*)();
inline RetainedOpenQuery &RetainedUI_OpenQuery() {
	static RetainedOpenQuery query = nullptr;
	return query;
}
inline bool RetainedUI_IsOpen() {
	const RetainedOpenQuery query = RetainedUI_OpenQuery();
	return query != nullptr && query();
}
inline bool RetainedUI_ProcessEvent(const sysEvent_s * /*event*/) {
	return false;
}
inline void RetainedUI_FrameInput() {}

// The server keeps no model worlds that could point into a game module.
inline void RetainedUI_ClearModelWorlds() {}

// No start-up view is ever shown, so a map change always wipes from what was on screen.
inline bool RetainedUI_HasInitializationView() {
	return false;
}
inline void RetainedUI_Close() {}
inline void UI_RetainedPrefetchClear() {}

// No retained runtime decodes pictures here, so no image source can be shown. Tests put in the
// answer of a runtime that can; null restores "none".
using RetainedImageSourceQuery = bool (*)(const char *name);
inline RetainedImageSourceQuery &UI_RetainedImageSourceQuery() {
	static RetainedImageSourceQuery query = nullptr;
	return query;
}
inline bool UI_RetainedImageSource(const char *name) {
	const RetainedImageSourceQuery query = UI_RetainedImageSourceQuery();
	return query != nullptr && name != nullptr && name[0] != '\0' && query(name);
}

// ---- screen drawing ----
// No retained view is ever drawn here, and no start-up view is shown that could end.
inline void RetainedUI_Draw() {}
inline void RetainedUI_EndInitialization() {}

// ---- the host's life cycle, as the user-interface manager drives it ----
// No retained host runs here: start-up and shutdown only add and remove the console commands the
// host owns; nothing is precached.
void RetainedUI_Init();
void RetainedUI_Shutdown();
inline void RetainedUI_PrecacheModelWorlds() {}
