/*
 * Works out from environment variables and system files what kind of machine the game runs on, and
 * picks a platform profile to match. An answer from the environment, yes or no, outranks what the
 * files say. Automatic selection acts only while the profile is still "default", and tries Steam
 * Deck before couch. The low-power and Raspberry Pi checks only report to their callers and select
 * nothing here.
 */
#include "engine/frame/PlatformProfile.h"

#include <cstdio>
#include <cstdlib>

#include "engine/cvars/CVar.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "lib/strings/Str.h"

namespace {

// Put in front of every system path as it stands, with no separator added: "/tmp/host" turns
// "/etc/os-release" into "/tmp/host/etc/os-release". Empty means the real files.
kaStr platformHostRoot;

// Undecided is kept apart from false because it lets a caller go on to the system files, while
// false ends the search.
enum envSignal_t {
	ENV_SIGNAL_UNDECIDED,
	ENV_SIGNAL_TRUE,
	ENV_SIGNAL_FALSE
};

// The first name holding a recognised word decides. Unset, empty and unrecognised values are
// passed over, so "0" in the first name beats "1" in the second, but "maybe" does not.
template<int N> envSignal_t ReadEnvSignal(const char *const (&names)[N]) {
	for (const char *name : names) {
		const char *value = std::getenv(name);
		if (value == nullptr || value[0] == '\0') {
			continue;
		}
		// An explicit "no" is an answer too: the host asked not to be treated as one.
		if (Common_IsEnvFlagFalse(value)) {
			return ENV_SIGNAL_FALSE;
		}
		if (Common_IsEnvFlagTrue(value)) {
			return ENV_SIGNAL_TRUE;
		}
	}
	return ENV_SIGNAL_UNDECIDED;
}

kaStr HostPath(const char *path) {
	kaStr full = platformHostRoot;
	full += path;
	return full;
}

template<int N, int T> bool AnyHostFileContains(const char *const (&paths)[N], const char *const (&tokens)[T]) {
	for (const char *path : paths) {
		if (Common_FileContainsAnyToken(HostPath(path).c_str(), tokens, T)) {
			return true;
		}
	}
	return false;
}

bool WordIn(const char *value, const char *const *words, int count) {
	if (value == nullptr) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		if (kaStr::Icmp(value, words[i]) == 0) {
			return true;
		}
	}
	return false;
}

} // namespace

bool Common_IsEnvFlagTrue(const char *value) {
	static const char *const words[] = {"1", "true", "yes", "on", "steamdeck"};
	// The count must match the list: too small ignores the last words, too large reads past the
	// array.
	return WordIn(value, words, 5);
}

bool Common_IsEnvFlagFalse(const char *value) {
	static const char *const words[] = {"0", "false", "no", "off"};
	return WordIn(value, words, 4);
}

bool Common_FileContainsAnyToken(const char *path, const char *const *tokens, int count) {
	if (path == nullptr || tokens == nullptr || count <= 0) {
		return false;
	}
	FILE *file = std::fopen(path, "r");
	// A file that is missing or cannot be read counts as no match, as these paths do not exist on
	// every system.
	if (file == nullptr) {
		return false;
	}
	char piece[512];
	bool found = false;
	while (!found && std::fgets(piece, sizeof(piece), file) != nullptr) {
		for (int i = 0; i < count && !found; i++) {
			found = tokens[i] != nullptr && kaStr::FindText(piece, tokens[i], false) >= 0;
		}
	}
	std::fclose(file);
	return found;
}

bool Common_HasExplicitLowPowerHostSignal() {
	static const char *const names[] = {"VELMOR_LOWPOWER", "VELMOR_LOW_POWER", "VELMOR_AUTODETECT_LOWPOWER"};
	// There are no files to fall back on here, so undecided counts as no.
	return ReadEnvSignal(names) == ENV_SIGNAL_TRUE;
}

bool Common_HasRaspberryPiHostSignal() {
	static const char *const names[] = {"VELMOR_RASPBERRYPI", "VELMOR_RPI", "VELMOR_AUTODETECT_RASPBERRYPI",
	                                    "RaspberryPi", "RASPBERRY_PI", "raspberrypi"};
	static const char *const files[] = {"/proc/device-tree/model", "/sys/firmware/devicetree/base/model",
	                                    "/proc/cpuinfo"};
	static const char *const tokens[] = {"raspberry pi"};
	const envSignal_t env = ReadEnvSignal(names);
	// With VELMOR_RPI=0 this returns false on a real Raspberry Pi without opening a file.
	if (env != ENV_SIGNAL_UNDECIDED) {
		return env == ENV_SIGNAL_TRUE;
	}
	return AnyHostFileContains(files, tokens);
}

bool Common_HasSteamDeckHostSignal() {
	static const char *const names[] = {"VELMOR_STEAMDECK", "VELMOR_AUTODETECT_STEAMDECK", "SteamDeck", "STEAM_DECK",
	                                    "STEAMDECK", "steamdeck", "SteamOS", "STEAMOS", "steamos"};
	static const char *const hardwareFiles[] = {"/sys/devices/virtual/dmi/id/product_name",
	                                            "/sys/devices/virtual/dmi/id/board_name"};
	static const char *const hardwareTokens[] = {"steam deck", "jupiter", "galileo"};
	static const char *const systemFiles[] = {"/etc/os-release", "/run/host/os-release"};
	static const char *const systemTokens[] = {"ID=steamos", "ID_LIKE=steamos", "VARIANT_ID=steamdeck", "SteamOS"};
	const envSignal_t env = ReadEnvSignal(names);
	if (env != ENV_SIGNAL_UNDECIDED) {
		return env == ENV_SIGNAL_TRUE;
	}
	// Either group is enough, so SteamOS on other hardware counts as well.
	return AnyHostFileContains(hardwareFiles, hardwareTokens) || AnyHostFileContains(systemFiles, systemTokens);
}

void Common_SetPlatformHostRoot(const char *root) {
	platformHostRoot = root != nullptr ? root : "";
}

void Common_ApplyAutomaticPlatformProfile() {
	// A profile that was already chosen is left alone.
	if (kaStr::Icmp(com_platformProfile.GetString(), "default") != 0) {
		return;
	}
	static const char *const disableNames[] = {"VELMOR_DISABLE_STEAMDECK_AUTODETECT", "VELMOR_NO_STEAMDECK_AUTODETECT"};
	bool steamDeckDisabled = false;
	for (const char *name : disableNames) {
		steamDeckDisabled = steamDeckDisabled || Common_IsEnvFlagTrue(std::getenv(name));
	}
	// Switching off the detection skips only the Steam Deck step; the couch check below still
	// runs.
	if (steamDeckDisabled) {
		common->Printf("Steam Deck platform profile auto-detection disabled by environment.\n");
	} else if (Common_HasSteamDeckHostSignal()) {
		common->Printf("Auto-selecting steamdeck platform profile from host environment.\n");
		com_platformProfile.SetString("steamdeck");
		// Returns so that a couch signal on the same machine cannot replace the profile just set.
		return;
	}
	static const char *const couchNames[] = {"VELMOR_COUCH", "VELMOR_AUTODETECT_COUCH", "SteamTenfoot"};
	// Couch mode is recognised by environment variables alone. Without a clear yes the profile
	// stays at "default".
	if (ReadEnvSignal(couchNames) == ENV_SIGNAL_TRUE) {
		common->Printf("Auto-selecting couch platform profile from host environment.\n");
		com_platformProfile.SetString("couch");
	}
}

void kaCommonLocal::ApplyAutomaticPlatformProfile() {
	Common_ApplyAutomaticPlatformProfile();
}
