// The match checks a batch bake asks before rebuilding a map, and the two tools over stored light
// grids: packing loose outputs without baking, and loading every pack as a map load does.

#include "renderer/grid/lightgrid/LightGridPackTools.h"

#include <string>
#include <unordered_set>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/grid/lightgrid/LightGridLoad.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// Checks whether a stored grid or pack still matches the current bake settings, and runs two
// console tools over stored grids. The match checks compare the settings hash in the file with one
// computed from the options and the world. Both tools borrow a world through toolWorld_t and load
// maps into it. The pack test reuses one world for all its maps and keeps two image sets: atlases
// that were resident beforehand, which stay, and atlases a map's test touched, which are purged
// after that map. The first set must be collected before the tool loads anything.
bool ToolRendererRunning() {
	return glConfig.isInitialized && globalImages != nullptr;
}

// The area index is set after Clear, so it is right whatever Clear does to that field.
void ClearToolGrids(kaRenderWorldLocal &world) {
	for (int i = 0; i < world.numPortalAreas; i++) {
		world.portalAreas[i].areaLightGrid.Clear();
		world.portalAreas[i].areaLightGrid.area = i;
	}
}

// A file counts as present only if it can be opened for reading.
bool ToolFileExists(const char *path) {
	if (fileSystem == nullptr) {
		return false;
	}
	kaFile *file = fileSystem->OpenFileRead(path);
	if (file == nullptr) {
		return false;
	}
	fileSystem->CloseFile(file);
	return true;
}

kaStr ToolPath(const kaStr &mapName, const char *extension) {
	kaStr path = mapName;
	path.SetFileExtension(extension);
	return path;
}

// The tools' world, taken from the render system and given back on every path.
struct toolWorld_t {
	kaRenderWorldLocal *world = static_cast<kaRenderWorldLocal *>(tr.AllocRenderWorld());
	~toolWorld_t() {
		// The map is emptied before the world goes back to the render system. Because this is the
		// destructor, the early returns in the commands are covered too.
		world->InitFromMap("");
		tr.FreeRenderWorld(world);
	}
};

} // namespace

/*
==============================================================
	Match checks
==============================================================
*/

bool R_LightGridFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                       const kaRenderWorldLocal *world) {
	int version = 0, headerVersion = 0;
	uint32_t hash = 0;
	if (!LightGrid_ReadFileBakeStatsHash(fileName, &version, &headerVersion, &hash)) {
		// The version picks the message only; either way the map is rebuilt. A version still at 0
		// or equal to the current one means the settings header is what is lacking, any other
		// value means a different file version.
		if (version == LIGHTGRID_FILE_VERSION || version < 1) {
			common->Printf("bakeLightGrids: %s has no v%i bake settings header; rebuilding\n", fileName,
			               LIGHTGRID_FILE_VERSION);
		} else {
			common->Printf("bakeLightGrids: %s uses light-grid cache version %i; rebuilding for version %i\n",
			               fileName, version, LIGHTGRID_FILE_VERSION);
		}
		return false;
	}
	// The world goes into the hash along with the options, so the same options can give another
	// value for another map.
	const uint32_t current = LightGrid_CalculateBakeSettingsHash(options, world);
	if (hash != current) {
		common->Printf("bakeLightGrids: %s settings hash changed (file 0x%08x, current 0x%08x); rebuilding\n",
		               fileName, hash, current);
		return false;
	}
	return true;
}

bool R_LightGridPackFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                           const kaRenderWorldLocal *world) {
	if (fileName == nullptr || fileSystem == nullptr) {
		return false;
	}
	kaFile *file = fileSystem->OpenFileRead(fileName);
	if (file == nullptr) {
		return false;
	}
	uint32_t hash = 0;
	int areaCount = 0, chunkCount = 0;
	// The three version outputs are not wanted here. The file is closed before the result is
	// examined, so no return below leaves it open.
	const bool header = LightGrid_ReadPackHeader(file, nullptr, nullptr, nullptr, &hash, &areaCount, &chunkCount);
	fileSystem->CloseFile(file);
	if (!header) {
		common->Printf("bakeLightGrids: %s has no valid light-grid pack header; rebuilding\n", fileName);
		return false;
	}
	// Tested before the hash so that the message names the real difference: a pack with 12 areas
	// is refused for a world with 13. Without a world this test is skipped.
	if (world != nullptr && areaCount != world->numPortalAreas) {
		common->Printf("bakeLightGrids: %s area count changed (file %i, current %i); rebuilding\n", fileName,
		               areaCount, world->numPortalAreas);
		return false;
	}
	const uint32_t current = LightGrid_CalculateBakeSettingsHash(options, world);
	if (hash != current) {
		common->Printf("bakeLightGrids: %s settings hash changed (file 0x%08x, current 0x%08x); rebuilding\n",
		               fileName, hash, current);
		return false;
	}
	return true;
}

/*
==============================================================
	Commands
==============================================================
*/

kaStr LightGrid_NormalizeTestMapName(const char *name) {
	// Backslashes go first so that the prefix test sees a forward slash: maps\e1\a.map becomes
	// maps/e1/a, and plain a becomes maps/a. The prefix test ignores case, so Maps/a is left as it
	// is. A null name gives just maps/.
	kaStr mapName = name != nullptr ? name : "";
	mapName.BackSlashesToSlashes();
	mapName.StripFileExtension();
	if (mapName.IcmpPrefix("maps/") != 0) {
		mapName = kaStr("maps/") + mapName;
	}
	return mapName;
}

void R_LightGridPackLoose_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: lightGridPackLoose <map>\n");
		return;
	}
	const kaStr mapName = LightGrid_NormalizeTestMapName(args.Argv(1));
	// Declared before the first step that can fail, so every return below gives the world back.
	toolWorld_t tool;
	kaRenderWorldLocal &world = *tool.world;
	if (!world.InitFromMap(mapName.c_str())) {
		common->Printf("LIGHTGRID_PACK_LOOSE %s failed reason=map-load\n", mapName.c_str());
		return;
	}
	// The map load may have taken a pack; only the loose file is wanted here.
	world.ReleaseLightGridPack();
	// The map load may have filled the grids as well. They are emptied so that the statistics and
	// the pack come from the loose file alone.
	ClearToolGrids(world);
	const kaStr loosePath = ToolPath(mapName, "lightgrid");
	if (!world.LoadLightGridFile(loosePath.c_str(), false)) {
		common->Printf("LIGHTGRID_PACK_LOOSE %s failed reason=no-loose-grid (%s does not fit this map)\n",
		               mapName.c_str(), loosePath.c_str());
		return;
	}
	lightGridBakeFileStats_s stats;
	for (int i = 0; i < world.numPortalAreas; i++) {
		LightGrid_AddAreaFileStats(stats, world.portalAreas[i].areaLightGrid);
	}
	int version = 0, headerVersion = 0;
	uint32_t hash = 0;
	// A loose file without a readable settings hash is still packed, with 0 in the header. The
	// pack match check then accepts it only if the current settings hash to 0.
	stats.settingsHash = LightGrid_ReadFileBakeStatsHash(loosePath.c_str(), &version, &headerVersion, &hash) ? hash : 0;
	// The last argument limits the pack to atlases present in the save path, so a missing one is
	// left out as long as the area's irradiance is there.
	const bool written = LightGrid_WriteLightGridPackFile(&world, mapName.c_str(), stats, true);
	common->Printf("LIGHTGRID_PACK_LOOSE %s %s settings=0x%08x valid_probes=%i\n", mapName.c_str(),
	               written ? "packed" : "failed reason=write", stats.settingsHash, stats.validProbes);
}

namespace {

// A mod may list thousands of maps: names are kept once through a set, not by scanning the list.
void AppendOnce(kaList<kaStr> &maps, std::unordered_set<std::string> &seen, const kaStr &name) {
	// insert reports true only for a name not seen before, so the list keeps the order of first
	// appearance. The comparison is case-sensitive.
	if (seen.insert(name.c_str()).second) {
		maps.Append(name);
	}
}

void AppendListedMaps(kaList<kaStr> &maps, std::unordered_set<std::string> &seen, const char *extension) {
	kaFileList *files = fileSystem->ListFilesTree("maps", extension, true);
	if (files == nullptr) {
		return;
	}
	for (int i = 0; i < files->GetNumFiles(); i++) {
		// Normalizing drops the extension, so a map with both a pack and a loose file is listed
		// once.
		AppendOnce(maps, seen, LightGrid_NormalizeTestMapName(files->GetFile(i)));
	}
	fileSystem->FreeFileList(files);
}

// The light-grid atlases the loaded worlds have resident before the test: a map in play keeps them.
void CollectResidentAtlases(std::unordered_set<const kaImage *> &resident) {
	for (int w = 0; w < tr.worlds.Num(); w++) {
		const kaRenderWorldLocal *world = tr.worlds[w];
		if (world == nullptr || world->portalAreas == nullptr) {
			continue;
		}
		for (int i = 0; i < world->numPortalAreas; i++) {
			const LightGrid &grid = world->portalAreas[i].areaLightGrid;
			for (const kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
				if (LightGrid_ImageResident(image)) {
					resident.insert(image);
				}
			}
		}
	}
}

// Every atlas the world's grids hold now, so that what the map load made resident can be purged
// whatever the outcome (a preloading load uploads the loose atlases too).
void NoteAtlases(const kaRenderWorldLocal &world, std::unordered_set<kaImage *> &touched) {
	for (int i = 0; i < world.numPortalAreas && world.portalAreas != nullptr; i++) {
		const LightGrid &grid = world.portalAreas[i].areaLightGrid;
		for (kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
			// Nulls are left out because the caller calls methods on every image in the set.
			if (image != nullptr) {
				touched.insert(image);
			}
		}
	}
}

// Each tested map adds one to exactly one of these, so their sum is the number tested.
struct packTestCounts_t {
	int accepted = 0;
	int rejected = 0;
	int looseOnly = 0;
};

void TestMapPack(kaRenderWorldLocal &world, const kaStr &mapName, const std::unordered_set<const kaImage *> &keep,
                 std::unordered_set<kaImage *> &touched, packTestCounts_t &counts) {
	const char *map = mapName.c_str();
	const kaStr procPath = ToolPath(mapName, "proc");
	// Checked before the map load so that a map that is not installed gets its own reason instead
	// of a general load failure.
	if (!ToolFileExists(procPath.c_str())) {
		common->Printf("LIGHTGRID_PACK_TEST %s rejected reason=no-map (%s is not installed)\n", map, procPath.c_str());
		counts.rejected++;
		return;
	}
	if (!world.InitFromMap(map)) {
		common->Printf("LIGHTGRID_PACK_TEST %s rejected reason=map-load\n", map);
		counts.rejected++;
		return;
	}
	// Noted before the branches below release the pack or clear the grids, which would lose the
	// pointers.
	NoteAtlases(world, touched);
	const kaStr packPath = ToolPath(mapName, "lightgridpack");
	if (!ToolFileExists(packPath.c_str())) {
		world.ReleaseLightGridPack();
		ClearToolGrids(world);
		const bool fits = world.LoadLightGridFile(ToolPath(mapName, "lightgrid").c_str(), false);
		common->Printf("LIGHTGRID_PACK_TEST %s loose-only metadata=%s\n", map, fits ? "fits" : "rejected");
		// Counted as loose-only whether or not the metadata fits; only the printed line tells the
		// two apart.
		counts.looseOnly++;
		return;
	}
	// A lower rank takes precedence. A map of rank 0 with a pack of rank 1 is rejected, equal
	// ranks go on, and so does a map whose rank is -1.
	const int mapRank = LightGrid_GameDirRank(procPath.c_str());
	if (mapRank >= 0 && mapRank < LightGrid_GameDirRank(packPath.c_str())) {
		common->DPrintf("Ignoring %s: %s comes from a game directory above it, so it was baked for another build\n",
		                packPath.c_str(), map);
		common->Printf("LIGHTGRID_PACK_TEST %s rejected reason=layered-below-map\n", map);
		counts.rejected++;
		return;
	}
	int chunks = 0, accepted = 0;
	const bool loaded = world.LoadLightGridPackFile(packPath.c_str(), &chunks, &accepted);
	// Noted again because the pack load may have given the grids other images, and before the
	// failure return so that the caller can still purge them.
	NoteAtlases(world, touched);
	if (!loaded) {
		common->Printf("LIGHTGRID_PACK_TEST %s rejected reason=%s areas=%i chunks=%i/%i\n", map, "pack-load",
		               world.numPortalAreas, accepted, chunks);
		counts.rejected++;
		return;
	}
	int tested = 0, resident = 0;
	const bool running = ToolRendererRunning();
	if (running) {
		for (int i = 0; i < world.numPortalAreas; i++) {
			LightGrid &grid = world.portalAreas[i].areaLightGrid;
			// Areas without packed irradiance stay out of the tested count, so they cannot make
			// the upload check fail.
			if (!grid.packedIrradiance.IsValid()) {
				continue;
			}
			tested++;
			LightGrid_LoadPackedImageRef(&world, grid.packedIrradiance, grid.irradianceImage);
			LightGrid_LoadPackedImageRef(&world, grid.packedVisibility, grid.visibilityImage);
			LightGrid_LoadPackedImageRef(&world, grid.packedProbePosition, grid.probePositionImage);
			// The load results above are not used; residency decides. It has to be asked before
			// the purge below takes the images away again.
			resident += LightGrid_PackedImagesAreResident(grid) ? 1 : 0;
			// The test leaves nothing resident that a map in play has not asked for.
			for (kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
				if (image != nullptr && keep.count(image) == 0) {
					image->PurgeImage();
				}
			}
		}
	}
	// Without a running renderer nothing can be uploaded, so the verdict rests on the chunks alone
	// and the line shows resident=0/0.
	const bool uploaded = !running || resident == tested;
	// A pack without chunks is not accepted. With 11 of 12 chunks the reason is missing-chunks;
	// with 12 of 12 but 3 of 4 areas resident it is upload.
	const bool allChunks = chunks > 0 && accepted == chunks;
	if (allChunks && uploaded) {
		const bool gpu = glConfig.hasDxtCompression && !r_lightGridSoftwareDecode.GetBool();
		common->Printf("LIGHTGRID_PACK_TEST %s accepted areas=%i chunks=%i/%i resident=%i/%i decode=%s\n", map,
		               world.numPortalAreas, accepted, chunks, resident, tested, gpu ? "gpu" : "software");
		counts.accepted++;
	} else if (allChunks) {
		common->Printf("LIGHTGRID_PACK_TEST %s rejected reason=upload areas=%i chunks=%i/%i resident=%i/%i\n", map,
		               world.numPortalAreas, accepted, chunks, resident, tested);
		counts.rejected++;
	} else {
		common->Printf("LIGHTGRID_PACK_TEST %s rejected reason=%s areas=%i chunks=%i/%i\n", map, "missing-chunks",
		               world.numPortalAreas, accepted, chunks);
		counts.rejected++;
	}
	world.ReleaseLightGridPack();
}

} // namespace

void R_LightGridPackTest_f(const kaCmdArgs &args) {
	if (fileSystem == nullptr) {
		return;
	}
	kaList<kaStr> maps;
	std::unordered_set<std::string> seen;
	// Without arguments every map that has a pack or a loose file is tested, packs listed first.
	if (args.Argc() < 2) {
		AppendListedMaps(maps, seen, ".lightgridpack");
		AppendListedMaps(maps, seen, ".lightgrid");
	} else {
		for (int i = 1; i < args.Argc(); i++) {
			AppendOnce(maps, seen, LightGrid_NormalizeTestMapName(args.Argv(i)));
		}
	}
	std::unordered_set<const kaImage *> keep;
	// Taken before the tool's world exists, so none of the test's own uploads can end up in the
	// set to keep.
	CollectResidentAtlases(keep);
	packTestCounts_t counts;
	{
		// One world serves all maps; the enclosing block gives it back before the summary is
		// printed.
		toolWorld_t tool;
		for (int i = 0; i < maps.Num(); i++) {
			std::unordered_set<kaImage *> touched;
			TestMapPack(*tool.world, maps[i], keep, touched, counts);
			for (kaImage *image : touched) {
				// Images already purged during the map's test are no longer loaded and are
				// skipped. Those in the keep set stay.
				if (keep.count(image) == 0 && image->IsLoaded()) {
					image->PurgeImage();
				}
			}
		}
	}
	common->Printf("LIGHTGRID_PACK_TEST_DONE tested=%i accepted=%i rejected=%i loose_only=%i\n",
	               counts.accepted + counts.rejected + counts.looseOnly, counts.accepted, counts.rejected,
	               counts.looseOnly);
}
