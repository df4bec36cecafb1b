/*
 * Loads shared libraries, looks up their symbols and unloads them, passing the handle as an
 * integer in which 0 means no library, and builds library file names.
 */
#include <cstdio>
#include <cstring>

#include <dlfcn.h>

#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

uintptr_t Sys_DLL_Load(const char *path) {
	if (path == nullptr || path[0] == '\0') {
		kaLib::Printf("dlopen failed: empty path\n");
		return 0;
	}
	// RTLD_NOW resolves undefined symbols here, so a missing function fails the load instead of a
	// later call.
	void *handle = dlopen(path, RTLD_NOW);
	if (handle == nullptr) {
		const char *error = dlerror();
		kaLib::Printf("dlopen '%s' failed: %s\n", path, error != nullptr ? error : "unknown error");
		return 0;
	}
	return reinterpret_cast<uintptr_t>(handle);
}

void *Sys_DLL_GetProcAddress(uintptr_t handle, const char *name) {
	if (handle == 0 || name == nullptr || name[0] == '\0') {
		kaLib::Printf("dlsym failed: invalid handle or symbol\n");
		return nullptr;
	}
	// Drops any error left by an earlier call, so the message below belongs to this lookup.
	dlerror();
	void *address = dlsym(reinterpret_cast<void *>(handle), name);
	if (address == nullptr) {
		const char *error = dlerror();
		kaLib::Printf("dlsym '%s' failed: %s\n", name, error != nullptr ? error : "unknown error");
	}
	return address;
}

void Sys_DLL_Unload(uintptr_t handle) {
	if (handle == 0) {
		return;
	}
	if (dlclose(reinterpret_cast<void *>(handle)) != 0) {
		const char *error = dlerror();
		kaLib::Printf("dlclose failed: %s\n", error != nullptr ? error : "unknown error");
	}
}

void Sys_DLL_GetFileName(const char *baseName, char *buffer, int bufferSize) {
	if (buffer == nullptr || bufferSize <= 0) {
		return;
	}
	if (baseName == nullptr) {
		baseName = "";
	}
	// "game_a" becomes "game_a.so", while "foo" becomes "foox64.so".
	const bool module = kaStr::Icmpn(baseName, "game_", 5) == 0 || kaStr::Icmpn(baseName, "game-", 5) == 0 ||
	                    kaStr::Icmpn(baseName, "renderer-", 9) == 0;
	const int written = std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s%s", baseName, module ? ".so" : "x64.so");
	// snprintf returns the length it needed: "game_a.so" takes 9 characters plus the terminator,
	// so a 9-byte buffer ends up empty, not holding a cut name.
	if (written < 0 || written >= bufferSize) {
		buffer[0] = '\0';
	}
}
