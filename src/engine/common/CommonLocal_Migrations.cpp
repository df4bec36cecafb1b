/*
 * Moves archived settings off old defaults, so a configuration saved earlier picks up the newer
 * values. Com_RunConfigMigrations runs the helpers in a row; they compare stored values with the
 * old defaults and leave choices that differ alone. Apart from the video memory step, they record
 * completion in an archived marker cvar, so a later start does not override a value the user picks
 * again by hand. Com_MigrateLegacyConsoleConfig stands apart and carries a value from one cvar
 * name to another.
 */
#include "engine/common/CommonLocal.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "platform/Sys.h"

namespace {

// Needs no marker cvar: a successful run leaves com_videoRam above 127, so the first test ends the
// next call. With com_videoRam 64, image_ignoreHighQuality 1, image_downSize 1,
// image_downSizeLimit 256 and 8192 detected, com_videoRam becomes 8192 and the five image cvars
// become 0.
void MigrateVideoRam() {
	if (com_videoRam.GetInteger() > 127 || !cvarSystem->GetCVarBool("image_ignoreHighQuality") ||
	    cvarSystem->GetCVarInteger("image_downSize") == 0 || cvarSystem->GetCVarInteger("image_downSizeLimit") != 256) {
		return;
	}
	const int detected = Sys_GetVideoRam();
	if (detected <= 127) {
		return;
	}
	common->Printf("Migrating legacy Linux VRAM config: replacing archived %dMB texture downsize preset with detected "
	               "%dMB VRAM\n",
	               com_videoRam.GetInteger(), detected);
	com_videoRam.SetInteger(detected);
	for (const char *name : {"image_ignoreHighQuality", "image_downSize", "image_downSizeLimit",
	                         "image_downSizeSpecular", "image_downSizeBump"}) {
		cvarSystem->SetCVarInteger(name, 0, CVAR_ARCHIVE);
	}
}

void MigrateNetworkRates() {
	if (net_rateDefaultMigrated.GetBool()) {
		return;
	}
	for (const char *name : {"net_serverMaxClientRate", "net_clientMaxRate"}) {
		const int rate = cvarSystem->GetCVarInteger(name);
		if (rate == 25600) {
			common->Printf("Migrating legacy network config: %s %d -> %d B/s\n", name, rate, 128000);
			cvarSystem->SetCVarInteger(name, 128000, CVAR_ARCHIVE);
		}
	}
	// Set even when neither rate was 25600, so someone who chooses 25600 afterwards keeps it.
	cvarSystem->SetCVarBool("net_rateDefaultMigrated", true, CVAR_ARCHIVE);
}

void MigrateVRWeaponOffsets() {
	if (cvarSystem->GetCVarBool("vr_weaponOffsetDefaultMigrated")) {
		return;
	}
	// Both offsets must still hold the old pair; if only one was changed, the user has tuned the
	// grip and neither is touched. Exact comparison works because -5 and -3 have exact float
	// forms.
	if (cvarSystem->GetCVarFloat("vr_weaponOffsetX") == -5.0f && cvarSystem->GetCVarFloat("vr_weaponOffsetZ") == -3.0f) {
		common->Printf("Migrating legacy VR config: weapons are held by their own grip, vr_weaponOffsetX -5 and "
		               "vr_weaponOffsetZ -3 -> 0\n");
		cvarSystem->SetCVarFloat("vr_weaponOffsetX", 0.0f, CVAR_ARCHIVE);
		cvarSystem->SetCVarFloat("vr_weaponOffsetZ", 0.0f, CVAR_ARCHIVE);
	}
	cvarSystem->SetCVarBool("vr_weaponOffsetDefaultMigrated", true, CVAR_ARCHIVE);
}

void MigrateWeaponSwitch() {
	if (cvarSystem->GetCVarBool("ui_autoSwitchDefaultMigrated")) {
		return;
	}
	if (kaStr::Cmp(cvarSystem->GetCVarString("ui_autoSwitch"), "1") == 0) {
		common->Printf("Migrating legacy weapon switch config: ui_autoSwitch 1 -> 2 (smart)\n");
		cvarSystem->SetCVarInteger("ui_autoSwitch", 2, CVAR_ARCHIVE);
	}
	cvarSystem->SetCVarBool("ui_autoSwitchDefaultMigrated", true, CVAR_ARCHIVE);
}

// The marker is a level: 0 runs every step, 1 runs only the reverb step, and 2 or more runs
// nothing.
void MigrateAudio() {
	const int level = cvarSystem->GetCVarInteger("s_audioDefaultsMigrated");
	if (level >= 2) {
		return;
	}
	if (level != 1) {
		if (cvarSystem->GetCVarInteger("s_numberOfSpeakers") == 6) {
			common->Printf("Migrating legacy audio config: s_numberOfSpeakers 6 -> 0 (the output device's own layout)\n");
			cvarSystem->SetCVarInteger("s_numberOfSpeakers", 0, CVAR_ARCHIVE);
		}
		if (cvarSystem->GetCVarFloat("s_radioChatterFraction") == 0.5f) {
			common->Printf("Migrating legacy audio config: s_radioChatterFraction 0.5 -> 0.9\n");
			cvarSystem->SetCVarFloat("s_radioChatterFraction", 0.9f, CVAR_ARCHIVE);
		}
		if (cvarSystem->GetCVarBool("s_quadraticFalloff")) {
			common->Printf("Migrating legacy audio config: s_quadraticFalloff 1 -> 0 (linear, as retail)\n");
			cvarSystem->SetCVarBool("s_quadraticFalloff", false);
		}
	}
	if (!cvarSystem->GetCVarBool("s_useEAXReverb")) {
		for (const char *preset : {"minimum", "lowpower", "performance"}) {
			if (kaStr::Icmp(com_performancePreset.GetString(), preset) == 0) {
				common->Printf("Migrating legacy audio config: the %s preset keeps room reverb now, s_useEAXReverb 0 "
				               "-> 1\n",
				               preset);
				cvarSystem->SetCVarBool("s_useEAXReverb", true, CVAR_ARCHIVE);
				break;
			}
		}
	}
	cvarSystem->SetCVarInteger("s_audioDefaultsMigrated", 2, CVAR_ARCHIVE);
}

} // namespace

void Com_MigrateLegacyConsoleConfig() {
	kaCVar *legacy = cvarSystem->Find("com_allowConsole");
	// Only a value a configuration file created counts: the program declares no such cvar.
	if (legacy == nullptr || (legacy->GetFlags() & CVAR_STATIC) != 0) {
		return;
	}
	// Copies only while con_allowConsole is still "1" and the old cvar says something else. After
	// the copy it is no longer "1", so a second call changes nothing.
	if (kaStr::Cmp(con_allowConsole.GetString(), "1") != 0 ||
	    kaStr::Cmp(legacy->GetString(), con_allowConsole.GetString()) == 0) {
		return;
	}
	common->Printf("Migrating legacy console config: copying com_allowConsole to con_allowConsole (%s)\n",
	               legacy->GetString());
	con_allowConsole.SetString(legacy->GetString());
}

void Com_RunConfigMigrations() {
	MigrateVideoRam();
	MigrateNetworkRates();
	MigrateVRWeaponOffsets();
	MigrateWeaponSwitch();
	MigrateAudio();
}
