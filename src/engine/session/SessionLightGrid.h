#pragma once

#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "renderer/system/RenderSystem.h"

class kaCmdArgs;

// The capacities of the render system's answer about the loaded map.
static constexpr int LIGHTGRID_BAKE_MAP_NAME_LENGTH = 256;
static constexpr int LIGHTGRID_BAKE_MAX_AREAS = 4096;

// What one "bakeLightGrids" command asked for; lives only while the command runs.
struct lightGridBakeRequest_t {
	lightGridBakeOptions_s options;
	kaList<kaStr> maps;       // normalised, no two equal without regard to case
	bool targetsNamed = false; // a map name, "all" or "all-mp" appeared
	bool all = false;
	bool allMultiplayer = false;
	bool force = false;
	bool quit = false;
	int startIndex = 0;
};

// The console commands; the resume command takes exactly the public command's arguments.
void Session_BakeLightGrids_f(const kaCmdArgs &args);
void Session_velMorResumeBakeLightGrids_f(const kaCmdArgs &args);

void Session_RunLightGridBake(const kaCmdArgs &args);
void Session_PrintLightGridBakeUsage();
// Reads the arguments and builds the batch list. False when the command must end here (help or a
// bad argument, already reported).
bool Session_ParseLightGridBakeArgs(const kaCmdArgs &args, lightGridBakeRequest_t &request);
// Backslashes to slashes, every leading "maps/" and the extension removed.
kaStr Session_NormalizeLightGridMapName(const char *name);

bool Session_LoadLightGridBakeMap(const char *mapName);
bool Session_WaitForLightGridBakeView(const char *mapName);
// False stops a batch; a map skipped as complete counts as success.
bool Session_BakeLightGridCurrentMap(const lightGridBakeOptions_s &options, bool force);
bool Session_CurrentLightGridOutputsComplete(const lightGridBakeOptions_s &options, kaStr &mapName,
                                             int &areaCount);
void Session_BuildLightGridOutputPaths(const char *mapName, kaStr &metadataPath, kaStr &atlasFolder,
                                       kaStr &packPath);
void Session_RemoveLightGridBakeOutputsForMap(const char *mapName);
void Session_RemoveLightGridAtlasArtifacts(const char *atlasFolder, const char *extension);
// Switches the game module and queues the resume command to continue at startIndex.
void Session_ReloadLightGridBakeBatch(const lightGridBakeOptions_s &options, const kaList<kaStr> &maps, bool all,
                                      bool allMultiplayer, bool force, bool quit, int startIndex,
                                      bool wantsMultiplayer);

// The clock the render-view wait measures its time-out with; tests replace it.
extern int (*Session_LightGridBakeClock)();
