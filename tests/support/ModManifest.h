#pragma once

#include <string>

#include "support/TempDir.h"

// A valid "mod.json" for the mod name that runs on the engine version required or newer. name and
// required are written as they are: no quotes or backslashes in them.
inline std::string ModManifestJson(const std::string &name, const std::string &required = "0.15.0") {
	return "{\n  \"name\": \"" + name + "\",\n  \"version\": \"1.0\",\n  \"releaseDate\": \"2026-11-22\",\n" +
	       "  \"website\": \"https://example.invalid/\",\n  \"author\": \"tests\",\n" +
	       "  \"requiredvelMorVersion\": \"" + required + "\"\n}\n";
}

// Start-up refuses an engine runtime folder without a valid manifest, so every install root a test
// builds with a "basevlq" folder carries one: gameDir is that folder, relative to tmp.
inline void WriteRuntimeManifest(const ScopedTempDir &tmp, const std::string &gameDir) {
	tmp.Write(gameDir + "/mod.json", ModManifestJson("velMor"));
}

// The add-on campaign is usable only when all its files are there and not empty: writes every one of
// them, not empty, below gameDir (relative to tmp).
inline void WriteEmberfallCampaign(const ScopedTempDir &tmp, const std::string &gameDir) {
	for (const char *file : {"def/tzxdamage.def", "def/weapons/spikegun.def", "scripts/main.script",
	                         "scripts/events.script"}) {
		tmp.Write(gameDir + "/" + file, "// campaign file\n");
	}
	for (const char *map : {"m01_zizididad_trench1", "m01_zizididad_trench2", "m02_trianfac", "m03_airassault",
	                        "m04_prison", "m05_bio", "m06_mcc", "m06_mcc_invasion", "m07_race", "m07_race1",
	                        "m07_race2", "m08_cryofac", "m09_valkaryne"}) {
		for (const char *extension : {".map", ".proc", ".cm"}) {
			tmp.Write(gameDir + "/maps/game/" + map + extension, "// campaign file\n");
		}
	}
}
