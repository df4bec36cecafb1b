#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "renderer/grid/lightgrid/LightGrid.h"

/*
	The two stored forms of a map's baked light grids, both under the save path: the loose form (a
	"lightgrid" text file and three 24-bit TGA atlases per baked area) and the "lightgridpack" pack
	(the same metadata in binary and every atlas as a binary image record). Every output is written
	under a staged name and committed over its final name in one rename, so a final name always
	holds a whole file, the earlier or the new one.
*/

class kaFile;
class kaLexer;
class kaRenderWorldLocal;
struct lightGridBakeOptions_s;

constexpr int LIGHTGRID_FILE_VERSION = 7;
constexpr int LIGHTGRID_PACK_VERSION = 1;
constexpr int LIGHTGRID_BAKE_STATS_HEADER_VERSION = 1;
constexpr int LIGHTGRID_PACK_HEADER_SIZE = 28;
constexpr int LIGHTGRID_PACK_POINT_SIZE = 21;
constexpr int LIGHTGRID_PACK_DIRECTORY_ENTRY_SIZE = 28;
constexpr int LIGHTGRID_MAX_TGA_SIDE = 16384;
// The largest tile a reader takes: a probe tile wider than the largest atlas cannot be placed.
constexpr int LIGHTGRID_MAX_PROBE_SIZE = 2048;
// Lexer flags of the text loader (errors are warnings, no string joining, no "$" directives) and of
// the statistics read.
constexpr int LIGHTGRID_LEXER_FLAGS = 44;
constexpr int LIGHTGRID_STATS_LEXER_FLAGS = 40;
// Bake constants the settings hash and the statistics block record.
constexpr int LIGHTGRID_BAKE_TRACE_SAMPLES = 4;
constexpr float LIGHTGRID_BAKE_TRACE_BIAS = 2.0f;
constexpr float LIGHTGRID_BAKE_CONE_OFFSET = 0.12f;
constexpr float LIGHTGRID_BAKE_SEARCH_STEP = 8.0f;

enum lightGridChunkKind_t {
	LIGHTGRID_CHUNK_IRRADIANCE = 1, // "amb"
	LIGHTGRID_CHUNK_VISIBILITY = 2, // "vis"
	LIGHTGRID_CHUNK_POSITION = 3,   // "pos"
};

// "amb", "vis" or "pos"; any other kind is "amb".
const char *LightGrid_ChunkSuffix(int kind);
// The map name without its extension ("maps/x/y.map" and "maps/x/y" give "maps/x/y").
kaStr LightGrid_MapBaseName(const char *mapName);
// "env/<base>/area<i>_lightgrid_<kind>.tga" and its staged twin ".baking.tga".
kaStr LightGrid_AtlasPath(const char *mapBaseName, int area, int kind);
kaStr LightGrid_StagedAtlasPath(const char *mapBaseName, int area, int kind);
// The atlas size of a kind for the grid's counts and probe size (each count at least 1).
void LightGrid_AtlasSize(const LightGrid &grid, int kind, int &width, int &height);

// Texel encodings: v + 0.5 rounded half to even, clamped to a byte; "pos" with its own end rule.
uint8_t LightGrid_QuantizeByte(double value);
uint8_t LightGrid_EncodePositionComponent(double t);
void LightGrid_EncodeVisibilityTexel(float meanDistance, float meanDistanceSquared, uint8_t rgb[3]);
void LightGrid_EncodeIrradianceTexel(const float meanRGB[3], uint8_t rgb[3]);
// The "pos" texel of probe index i: its stored position against its lattice position (probes
// without point data read as at their lattice position).
void LightGrid_EncodeProbePosition(const LightGrid &grid, int probeIndex, uint8_t rgb[3]);
// Whole atlases as RGB rows from the top. Irradiance takes, per probe in probe-index order, its tile
// of probe size x probe size texel means (RGB, 0-255 units, rows from the top). Invalid probes'
// "amb" and "vis" tiles stay black.
void LightGrid_BuildProbePositionAtlas(const LightGrid &grid, std::vector<uint8_t> &rgb, int &width, int &height);
void LightGrid_BuildVisibilityAtlas(const LightGrid &grid, std::vector<uint8_t> &rgb, int &width, int &height);
void LightGrid_BuildIrradianceAtlas(const LightGrid &grid, const float *tileMeans, std::vector<uint8_t> &rgb,
                                    int &width, int &height);

struct lightGridAreaFileStats_s {
	int32_t area = 0;
	int32_t total = 0;
	int32_t valid = 0;
	int32_t invalid = 0; // total - valid, never below 0
	int32_t relocated = 0;
	int32_t nearSolid = 0;
	int32_t atlasWidth = 0;
	int32_t atlasHeight = 0;
};

struct lightGridBakeFileStats_s {
	lightGridBakeFileStats_s() { areas.SetGrowthStep(16); }
	uint32_t settingsHash = 0;
	int32_t areasCounted = 0;
	int32_t areasBaked = 0; // with at least one valid probe
	int32_t totalProbes = 0;
	int32_t validProbes = 0;
	int32_t invalidProbes = 0;
	int32_t relocatedProbes = 0;
	int32_t nearSolidProbes = 0;
	int32_t maxAtlasWidth = 0; // of the "amb" atlases
	int32_t maxAtlasHeight = 0;
	kaList<lightGridAreaFileStats_s> areas;
};

// Appends the grid's entry and adds it to the totals.
void LightGrid_AddAreaFileStats(lightGridBakeFileStats_s &stats, const LightGrid &grid);

struct lightGridPackChunkDirectory_s {
	int32_t area = 0;
	int32_t kind = 0;
	int32_t format = 0; // textureFormat_t of the stored image
	int32_t width = 0;
	int32_t height = 0;
	int32_t offset = 0; // absolute, of the payload
	int32_t size = 0;
};

struct lightGridStagedWrite_s {
	kaStr finalPath;  // relative to the save path
	kaStr stagedPath; // likewise
};

// Text blocks.
bool LightGrid_WriteLightGridBlock(kaFile *file, const LightGrid &grid);
bool LightGrid_WriteLightGridVisibilityBlock(kaFile *file, const LightGrid &grid);
bool LightGrid_WriteBakeStatsBlock(kaFile *file, const lightGridBakeOptions_s &options,
                                   const lightGridBakeFileStats_s &stats, const kaRenderWorldLocal *world);

// TGA atlases.
bool LightGrid_WriteTGA24Header(kaFile *file, int width, int height);
bool LightGrid_WriteRGBRowsAsTGA(kaFile *file, const uint8_t *rgb, int width, int rows);
bool LightGrid_WriteProbePositionAtlas(kaFile *file, const LightGrid &grid);
// An atlas of the save path (never an archive, never through a link): RGBA rows from the top, alpha
// 255, in a buffer freed with Mem_Free; null on any failure. timeStamp is -1 when unknown.
uint8_t *LightGrid_ReadBakedTGA(const char *name, int *width, int *height, int64_t *timeStamp);
// The same from an open descriptor of length bytes (the reader behind the above).
uint8_t *LightGrid_ReadBakedTGAFromDescriptor(int fd, int64_t length, int *width, int *height);
bool LightGrid_SavePathAtlasExists(const char *mapNameWithoutExtension, int area, int kind);

// The statistics block of a text file found through the search path.
bool LightGrid_ReadFileBakeStatsHash(const char *path, int *version, int *headerVersion, uint32_t *hash);
// The same over a loaded lexer (the reader behind the above).
bool LightGrid_ReadBakeStatsHash(kaLexer &lexer, int *version, int *headerVersion, uint32_t *hash);

// Pack pieces.
bool LightGrid_ReadPackHeader(kaFile *file, int *packVersion, int *gridVersion, int *headerVersion, uint32_t *hash,
                              int *areaCount, int *chunkCount);
bool LightGrid_ReadPackInt(kaFile *file, int32_t &value);
bool LightGrid_ReadPackFloat(kaFile *file, float &value);
bool LightGrid_ReadPackVec3(kaFile *file, kaVec3 &value);
bool LightGrid_WritePackVec3(kaFile *file, const kaVec3 &value);
bool LightGrid_WritePackChunkDirectoryEntry(kaFile *file, const lightGridPackChunkDirectory_s &entry);
void LightGrid_AppendPackChunk(kaList<lightGridPackChunkDirectory_s> &list, int area, int kind, int width,
                               int height);
bool LightGrid_WriteLightGridPackFile(const kaRenderWorldLocal *world, const char *mapName,
                                      const lightGridBakeFileStats_s &stats, bool onlyExistingAtlases);

// The settings hash: the options and fixed bake constants, and with a world its map files, areas
// and lattices.
uint32_t LightGrid_CalculateBakeSettingsHash(const lightGridBakeOptions_s &options, const kaRenderWorldLocal *world);
void LightGrid_HashFileContents(uint32_t &crc, const char *path);

// Commit of a staged output over its final name, and removal of a staged output.
bool LightGrid_CommitStagedOutputFile(const lightGridStagedWrite_s &stagedWrite);
void LightGrid_RemoveStagedOutputFile(const char *relativePath);
// The rename the commit makes (velmor::RenameFileBelowRoot); tests replace it to refuse it.
extern int (*LightGrid_CommitRename)(const std::string &root, const std::string &from, const std::string &to,
                                     bool makeFolders);
