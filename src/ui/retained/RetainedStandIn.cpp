/*
 * Refuses every load and serves state values from a dictionary of strings. The typed getters all
 * read through GetStateString, so a missing key follows one path: the caller's default is parsed
 * like a stored value.
 */
#include "ui/retained/RetainedStandIn.h"

#include <cstdlib>

#include "engine/common/Common.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

kaUserInterfaceRetained::kaUserInterfaceRetained(bool managed)
    : kaUserInterfaceManaged(managed), uniqued(false), active(false) {}

kaUserInterfaceRetained::~kaUserInterfaceRetained() {
	MarkNativeInputClosing();
}

bool kaUserInterfaceRetained::InitFromFile(const char *path, bool, bool) {
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	// A missing document fails quietly, as it would with the runtime; one that exists is named.
	if (common != nullptr && uiManagerLocal.CheckGui(path)) {
		common->Warning("Retained UI not available: %s", path);
	}
	return false;
}

// The flag is cleared for callers that pass one, so they do not act on an old value.
const char *kaUserInterfaceRetained::HandleEvent(const sysEvent_s *, int, bool *updateVisuals) {
	if (updateVisuals != nullptr) {
		*updateVisuals = false;
	}
	return "";
}

// A null default becomes an empty string, which the numeric getters parse as 0.
const char *kaUserInterfaceRetained::GetStateString(const char *name, const char *defaultValue) const {
	const kaKeyValue *kv = state.FindKey(name);
	return kv != nullptr ? kv->Value().c_str() : (defaultValue != nullptr ? defaultValue : "");
}
bool kaUserInterfaceRetained::GetStateBool(const char *name, const char *defaultValue) const {
	return GetStateInt(name, defaultValue) != 0;
}
// Parsing stops at the first character that is no digit: "2.75" gives 2, and "true" gives 0, so
// GetStateBool reads it as false.
int kaUserInterfaceRetained::GetStateInt(const char *name, const char *defaultValue) const {
	return static_cast<int>(strtol(GetStateString(name, defaultValue), nullptr, 10));
}
float kaUserInterfaceRetained::GetStateFloat(const char *name, const char *defaultValue) const {
	return strtof(GetStateString(name, defaultValue), nullptr);
}
