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

// The retained application view the client's host opens: drawn each frame, handed input while it
// is open and closed on a map change. A program without the host (the server) installs nothing and
// every entry answers "no view"; tests put in the answers of a runtime with a view open.
struct sysEvent_s;
using RetainedOpenQuery = bool (*)();
struct retainedHostServices_t {
	void (*init)() = nullptr;
	void (*shutdown)() = nullptr;
	void (*draw)() = nullptr;
	bool (*processEvent)(const sysEvent_s *event) = nullptr;
	void (*frameInput)() = nullptr;
	void (*close)() = nullptr;
	RetainedOpenQuery isOpen = nullptr;
};
inline retainedHostServices_t &RetainedUI_HostServices() {
	static retainedHostServices_t services;
	return services;
}
inline RetainedOpenQuery &RetainedUI_OpenQuery() {
	return RetainedUI_HostServices().isOpen;
}
inline bool RetainedUI_IsOpen() {
	const RetainedOpenQuery query = RetainedUI_OpenQuery();
	return query != nullptr && query();
}
inline bool RetainedUI_ProcessEvent(const sysEvent_s *event) {
	const retainedHostServices_t &services = RetainedUI_HostServices();
	return services.processEvent != nullptr && services.processEvent(event);
}
inline void RetainedUI_FrameInput() {
	if (RetainedUI_HostServices().frameInput != nullptr) {
		RetainedUI_HostServices().frameInput();
	}
}

// The server keeps no model worlds that could point into a game module.
inline void RetainedUI_ClearModelWorlds() {}

// No start-up view is ever shown, so a map change always wipes from what was on screen.
inline bool RetainedUI_HasInitializationView() {
	return false;
}
inline void RetainedUI_Close() {
	if (RetainedUI_HostServices().close != nullptr) {
		RetainedUI_HostServices().close();
	}
}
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
// The host's application view, when one is open; no start-up view is shown that could end.
inline void RetainedUI_Draw() {
	if (RetainedUI_HostServices().draw != nullptr) {
		RetainedUI_HostServices().draw();
	}
}
inline void RetainedUI_EndInitialization() {}

// ---- the host's life cycle, as the user-interface manager drives it ----
// Start-up and shutdown add and remove the console commands of the engine and of the installed host;
// nothing is precached.
void RetainedUI_Init();
void RetainedUI_Shutdown();
inline void RetainedUI_PrecacheModelWorlds() {}
