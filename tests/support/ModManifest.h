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
