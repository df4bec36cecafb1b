// The light grids' files: names, texel encodings, the text blocks, the TGA atlases, the settings
// hash and the commit of staged outputs. The pack and the readers are in their own files.

#include "renderer/grid/lightgrid/LightGridFiles.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/hash/CRC32.h"
#include "lib/memory/Heap.h"
#include "lib/storage/RootedPath.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorldLocal.h"

// Turns a LightGrid into bytes on disk and reads baked atlases back from the save path. The atlas
// builders size an RGB buffer from the lattice bounds, encode one texel at a time, and leave the
// pixels to the TGA writers; the text blocks print the same grid through a writer that remembers
// its first failure. Reads and commits resolve names against fs_savepath and open them below that
// root. Outputs are staged under a second name, then moved over the final one through this
// replaceable pointer, where 0 means success. The settings hash depends on the exact order of its
// fields.
int (*LightGrid_CommitRename)(const std::string &, const std::string &, const std::string &,
                              bool) = velmor::RenameFileBelowRoot;

/*
==============================================================
	Names and places
==============================================================
*/

const char *LightGrid_ChunkSuffix(int kind) {
	// Any kind other than visibility or position gets the irradiance suffix, so an unknown kind
	// shares that atlas's file name.
	switch (kind) {
	case LIGHTGRID_CHUNK_VISIBILITY:
		return "vis";
	case LIGHTGRID_CHUNK_POSITION:
		return "pos";
	default:
		return "amb";
	}
}

kaStr LightGrid_MapBaseName(const char *mapName) {
	kaStr base = mapName != nullptr ? mapName : "";
	base.StripFileExtension();
	return base;
}

// Map "demo", area 3 and the visibility kind give env/demo/area3_lightgrid_vis.tga. Writers and
// the existence check must both build the name here to agree.
kaStr LightGrid_AtlasPath(const char *mapBaseName, int area, int kind) {
	kaStr path;
	sprintf(path, "env/%s/area%i_lightgrid_%s.tga", mapBaseName, area, LightGrid_ChunkSuffix(kind));
	return path;
}

// Differs from the final name only by ".baking", so both lie in one folder and the commit can be a
// rename within it.
kaStr LightGrid_StagedAtlasPath(const char *mapBaseName, int area, int kind) {
	kaStr path;
	sprintf(path, "env/%s/area%i_lightgrid_%s.baking.tga", mapBaseName, area, LightGrid_ChunkSuffix(kind));
	return path;
}

// The z slices lie side by side along the width. Bounds of 4 x 3 x 2 with 16-texel tiles give 4 *
// 2 * 16 = 128 wide and 3 * 16 = 48 high; the position atlas has one texel a probe, so it is 8 x
// 3.
void LightGrid_AtlasSize(const LightGrid &grid, int kind, int &width, int &height) {
	// The lattice rules keep every factor small; a grid read from a damaged file may not, and a side
	// past an int is no atlas at all (0).
	const auto side = [](int64_t a, int64_t b, int64_t tile) {
		// Both factors are held within 0 and INT32_MAX before the multiply, so the product fits in
		// 64 bits.
		a = std::max<int64_t>(std::min<int64_t>(a, INT32_MAX), 0);
		b = std::max<int64_t>(std::min<int64_t>(b, INT32_MAX), 0);
		// A lattice with a zero bound still gets one tile on that side, so 0 is left to mean only
		// a side too large for an int.
		const int64_t cells = std::max<int64_t>(a * b, 1);
		// Dividing the limit by the tile tests the size without doing the multiply that could pass
		// an int.
		return cells <= INT32_MAX / tile ? int(cells * tile) : 0;
	};
	const int64_t tile = kind == LIGHTGRID_CHUNK_POSITION ? 1 : std::max(grid.probeSize, 1);
	width = side(grid.lightGridBounds[0], grid.lightGridBounds[2], tile);
	height = side(grid.lightGridBounds[1], 1, tile);
}

/*
==============================================================
	Texel encodings
==============================================================
*/

uint8_t LightGrid_QuantizeByte(double value) {
	// Only NaN differs from itself. It is caught here because it would fail both range tests below
	// and reach the cast to uint8_t, which is undefined for it.
	if (!(value == value)) {
		return 0;
	}
	// nearbyint rounds half to even in the default rounding mode.
	const double rounded = std::nearbyint(value + 0.5);
	// The clamp comes before the cast, since converting a double outside the byte's range is
	// undefined. Infinities end at 0 or 255 the same way.
	return rounded <= 0.0 ? 0 : (rounded >= 255.0 ? 255 : uint8_t(rounded));
}

// Maps an offset of -1 to 1 onto a byte, with 128 for no offset: 0 gives 128.5, which rounds to
// the even 128. An offset of 0.5 gives 192, 1 gives 255.5 and is clamped to 255, and -1 gives 1.5,
// which rounds to 2. Bytes 0 and 1 are therefore not produced.
uint8_t LightGrid_EncodePositionComponent(double t) {
	double w;
	if (t < -1.0) {
		w = 1.5;
	} else if (t > 1.0) {
		w = 255.5;
	} else if (t == t) {
		w = t * 127.0 + 128.5;
	} else {
		w = 128.5; // a position that is not a number reads as unmoved
	}
	const double rounded = std::nearbyint(w);
	return rounded <= 0.0 ? 0 : (rounded >= 255.0 ? 255 : uint8_t(rounded));
}

// Distances are scaled by 4096 and their squares by 4096 * 4096, so both channels span the same
// range. A mean distance of 1024 becomes 63.75 and is stored as 64; a mean square of 1048576
// becomes 15.9375 and is stored as 16. Larger values saturate at 255.
void LightGrid_EncodeVisibilityTexel(float meanDistance, float meanDistanceSquared, uint8_t rgb[3]) {
	rgb[0] = LightGrid_QuantizeByte(double(meanDistance) / 4096.0 * 255.0);
	rgb[1] = LightGrid_QuantizeByte(double(meanDistanceSquared) / 16777216.0 * 255.0);
	rgb[2] = 255;
}

// The means are taken as already on the 0 to 255 scale; unlike the visibility texel, nothing is
// multiplied here.
void LightGrid_EncodeIrradianceTexel(const float meanRGB[3], uint8_t rgb[3]) {
	for (int c = 0; c < 3; c++) {
		rgb[c] = LightGrid_QuantizeByte(double(meanRGB[c]));
	}
}

// Stores how far a probe was moved from its lattice point, as a fraction of relocationMaxDistance
// on each axis. A reader needs the same origin, spacing and range to get the position back.
void LightGrid_EncodeProbePosition(const LightGrid &grid, int probeIndex, uint8_t rgb[3]) {
	// Bounds below 1 are raised to 1 so that the divisions and remainders below cannot divide by
	// zero.
	const int cx = std::max(grid.lightGridBounds[0], 1);
	const int cy = std::max(grid.lightGridBounds[1], 1);
	// x runs fastest, then y, then z. In a 4 x 3 x 2 lattice probe 17 is at (1, 1, 1), as 1 + 4 *
	// 1 + 12 * 1 = 17. The atlas builders split the index in the same way.
	const int coord[3] = {probeIndex % cx, (probeIndex / cx) % cy, probeIndex / (cx * cy)};
	const bool hasPoint = probeIndex >= 0 && probeIndex < grid.lightGridPoints.Num();
	for (int k = 0; k < 3; k++) {
		const double lattice = double(grid.lightGridOrigin[k]) + double(coord[k]) * double(grid.lightGridSize[k]);
		// A probe without an entry in the point list falls back to its lattice point, which
		// encodes as unmoved.
		const double stored = hasPoint ? double(grid.lightGridPoints[probeIndex].position[k]) : lattice;
		const double range = double(grid.relocationMaxDistance);
		// A range of zero or less, or NaN, skips the division and encodes every axis as unmoved.
		rgb[k] = LightGrid_EncodePositionComponent(range > 0.0 ? (stored - lattice) / range : 0.0);
	}
}

namespace {

// The lattice's probes, 0 for counts no lattice has.
int ProbeCount(const LightGrid &grid) {
	int64_t n = 1;
	for (int k = 0; k < 3; k++) {
		// Each bound is checked by itself before the product is used: bounds of -2, -3 and 1 would
		// otherwise multiply to a plausible 6.
		if (grid.lightGridBounds[k] < 1 || grid.lightGridBounds[k] > LIGHTGRID_MAX_PROBES) {
			return 0;
		}
		n *= grid.lightGridBounds[k];
	}
	return n <= LIGHTGRID_MAX_PROBES ? int(n) : 0;
}

bool ProbeIsValid(const LightGrid &grid, int probe) {
	// An index past the end of the point list counts as invalid, so a grid with fewer points than
	// its lattice is walked without reading beyond them.
	return probe < grid.lightGridPoints.Num() && grid.lightGridPoints[probe].state != LGPS_INVALID;
}

// Calls fill(probe, column, row, texel) for every texel of every valid probe's tile.
template<class F>
void ForEachValidTileTexel(const LightGrid &grid, F fill) {
	const int cx = grid.lightGridBounds[0], cy = grid.lightGridBounds[1];
	const int tile = grid.probeSize;
	const int probes = ProbeCount(grid);
	for (int probe = 0; probe < probes; probe++) {
		if (!ProbeIsValid(grid, probe)) {
			continue;
		}
		const int x = probe % cx, y = (probe / cx) % cy, z = probe / (cx * cy);
		// A z slice is cx tiles wide. With 16-texel tiles in a 4 x 3 x 2 lattice, probe 17 at (1,
		// 1, 1) starts at column 16 * (1 + 4 * 1) = 80 and row 16. This must match the layout that
		// LightGrid_AtlasSize allows for.
		const int left = tile * (x + cx * z), top = tile * y;
		for (int r = 0; r < tile; r++) {
			for (int c = 0; c < tile; c++) {
				fill(probe, left + c, top + r, r * tile + c);
			}
		}
	}
}

} // namespace

// Unlike the tiled atlases, this one writes a texel for invalid probes too, so each lattice probe
// has its position bytes.
void LightGrid_BuildProbePositionAtlas(const LightGrid &grid, std::vector<uint8_t> &rgb, int &width, int &height) {
	LightGrid_AtlasSize(grid, LIGHTGRID_CHUNK_POSITION, width, height);
	rgb.assign(size_t(width) * size_t(height) * 3, 0);
	const int cx = grid.lightGridBounds[0], cy = grid.lightGridBounds[1];
	const int probes = ProbeCount(grid);
	for (int probe = 0; probe < probes; probe++) {
		const int x = probe % cx, y = (probe / cx) % cy, z = probe / (cx * cy);
		LightGrid_EncodeProbePosition(grid, probe, &rgb[(size_t(y) * size_t(width) + size_t(x + cx * z)) * 3]);
	}
}

void LightGrid_BuildVisibilityAtlas(const LightGrid &grid, std::vector<uint8_t> &rgb, int &width, int &height) {
	LightGrid_AtlasSize(grid, LIGHTGRID_CHUNK_VISIBILITY, width, height);
	// The buffer starts black and only tiles of valid probes are filled, so an invalid probe's
	// tile stays 0 in all channels, including the blue that a written texel sets to 255.
	rgb.assign(size_t(width) * size_t(height) * 3, 0);
	const int w = width;
	ForEachValidTileTexel(grid, [&](int probe, int column, int row, int) {
		const lightGridPoint_t &p = grid.lightGridPoints[probe];
		LightGrid_EncodeVisibilityTexel(p.meanDistance, p.meanDistanceSquared, &rgb[(size_t(row) * w + column) * 3]);
	});
}

// tileMeans holds three floats a texel, with one full tile for each lattice probe in probe order.
// Invalid probes keep their place in it although their tiles are not read.
void LightGrid_BuildIrradianceAtlas(const LightGrid &grid, const float *tileMeans, std::vector<uint8_t> &rgb,
                                    int &width, int &height) {
	LightGrid_AtlasSize(grid, LIGHTGRID_CHUNK_IRRADIANCE, width, height);
	rgb.assign(size_t(width) * size_t(height) * 3, 0);
	// Without means the caller still gets an atlas of the right size, all black.
	if (tileMeans == nullptr) {
		return;
	}
	const int w = width;
	// Computed in size_t so that the offset into tileMeans does not overflow an int on large
	// lattices.
	const size_t tileTexels = size_t(grid.probeSize) * size_t(grid.probeSize);
	ForEachValidTileTexel(grid, [&](int probe, int column, int row, int texel) {
		LightGrid_EncodeIrradianceTexel(&tileMeans[(size_t(probe) * tileTexels + size_t(texel)) * 3],
		                                &rgb[(size_t(row) * w + column) * 3]);
	});
}

/*
==============================================================
	Bake statistics and the text blocks
==============================================================
*/

void LightGrid_AddAreaFileStats(lightGridBakeFileStats_s &stats, const LightGrid &grid) {
	lightGridAreaFileStats_s entry;
	entry.area = grid.area;
	entry.total = grid.totalPoints;
	entry.valid = grid.validPoints;
	entry.invalid = std::max(grid.totalPoints - grid.validPoints, 0);
	entry.relocated = grid.relocatedPoints;
	entry.nearSolid = grid.nearSolidPoints;
	LightGrid_AtlasSize(grid, LIGHTGRID_CHUNK_IRRADIANCE, entry.atlasWidth, entry.atlasHeight);
	stats.areas.Append(entry);
	stats.areasCounted++;
	// An area with no valid probe is counted but not as baked, which lets the stats block show the
	// two numbers apart.
	if (entry.valid > 0) {
		stats.areasBaked++;
	}
	stats.totalProbes += entry.total;
	stats.validProbes += entry.valid;
	stats.invalidProbes += entry.invalid;
	stats.relocatedProbes += entry.relocated;
	stats.nearSolidProbes += entry.nearSolid;
	stats.maxAtlasWidth = std::max(stats.maxAtlasWidth, entry.atlasWidth);
	stats.maxAtlasHeight = std::max(stats.maxAtlasHeight, entry.atlasHeight);
}

namespace {

// Printf is plain printf: the text form keeps six decimals, where WriteFloatString would shorten.
// False once any write came up short.
class TextOut {
public:
	explicit TextOut(kaFile *f) : file(f), ok(f != nullptr) {}
	// The format check names arguments 2 and 3 because the hidden this pointer is argument 1.
	void operator()(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) {
		// The first failure is kept: later calls do nothing, so a caller can print a whole block
		// and test ok once at the end.
		if (!ok) {
			return;
		}
		char stackText[512];
		va_list args;
		va_start(args, fmt);
		const int n = std::vsnprintf(stackText, sizeof(stackText), fmt, args);
		va_end(args);
		if (n < 0) {
			ok = false;
			return;
		}
		// vsnprintf returns the full length without the terminator. A text of 511 characters fits
		// the stack buffer; one of 512 was cut and is formatted again below.
		if (size_t(n) < sizeof(stackText)) {
			ok = file->Write(stackText, n) == n;
			return;
		}
		std::string longText(size_t(n) + 1, '\0');
		// The first vsnprintf used up the argument list, so it has to be started again before the
		// second pass.
		va_start(args, fmt);
		std::vsnprintf(&longText[0], longText.size(), fmt, args);
		va_end(args);
		ok = file->Write(longText.data(), n) == n;
	}
	kaFile *file;
	bool ok;
};

} // namespace

bool LightGrid_WriteLightGridBlock(kaFile *file, const LightGrid &grid) {
	TextOut out(file);
	// The count is the length of the point list, not the product of the bounds, so it matches the
	// number of point lines that follow.
	const int count = grid.lightGridPoints.Num();
	out("lightGridPoints {\n");
	out("\t%i %i %i %i\n", grid.area, count, grid.probeSize, grid.probeBorder);
	out("\t( %f %f %f )\n", grid.lightGridOrigin.x, grid.lightGridOrigin.y, grid.lightGridOrigin.z);
	out("\t( %f %f %f )\n", grid.lightGridSize.x, grid.lightGridSize.y, grid.lightGridSize.z);
	out("\t%i %i %i\n", grid.lightGridBounds[0], grid.lightGridBounds[1], grid.lightGridBounds[2]);
	// Testing ok here ends the loop at the first failed write instead of formatting the remaining
	// points for nothing.
	for (int i = 0; i < count && out.ok; i++) {
		const lightGridPoint_t &p = grid.lightGridPoints[i];
		out("\t%i ( %f %f %f )\n", int(p.state), p.position.x, p.position.y, p.position.z);
	}
	out("}\n\n");
	return out.ok;
}

// Has one line a point in the same order as the lightGridPoints block; the lines carry no index,
// so that order alone ties them to their probes.
bool LightGrid_WriteLightGridVisibilityBlock(kaFile *file, const LightGrid &grid) {
	TextOut out(file);
	const int count = grid.lightGridPoints.Num();
	out("lightGridVisibility {\n");
	out("\t%i %i %f\n", grid.area, count, grid.visibilityMaxDistance);
	for (int i = 0; i < count && out.ok; i++) {
		const lightGridPoint_t &p = grid.lightGridPoints[i];
		out("\t%f %f\n", p.meanDistance, p.meanDistanceSquared);
	}
	out("}\n\n");
	return out.ok;
}

// Records the options, totals and bake constants beside the hash, followed by one line for each
// entry of stats.areas. The totals are those gathered by LightGrid_AddAreaFileStats, so the areas
// must be added before this is called.
bool LightGrid_WriteBakeStatsBlock(kaFile *file, const lightGridBakeOptions_s &options,
                                   const lightGridBakeFileStats_s &stats, const kaRenderWorldLocal *world) {
	TextOut out(file);
	out("lightGridBakeStats {\n");
	out("\theaderVersion %i\n", LIGHTGRID_BAKE_STATS_HEADER_VERSION);
	out("\tsettingsHash 0x%08x\n", stats.settingsHash);
	// The block may be written without a world; the map name is then an empty quoted string.
	out("\tmap \"%s\"\n", world != nullptr ? world->worldName.c_str() : "");
	out("\toptions maxProbes %i bounces %i captureSize %i blends %i samples %i gridSize ( %f %f %f )\n",
	    options.maxProbes, options.bounces, options.captureSize, options.blends, options.samples, options.gridSize[0],
	    options.gridSize[1], options.gridSize[2]);
	out("\tprobes total %i valid %i invalid %i relocated %i nearSolid %i\n", stats.totalProbes, stats.validProbes,
	    stats.invalidProbes, stats.relocatedProbes, stats.nearSolidProbes);
	out("\tareas total %i baked %i maxAtlas %i %i\n", stats.areasCounted, stats.areasBaked, stats.maxAtlasWidth,
	    stats.maxAtlasHeight);
	out("\tvisibility maxDistance %f traceBias %f traceSamples %i coneOffset %f\n", LIGHTGRID_MEAN_DISTANCE_PRESET,
	    LIGHTGRID_BAKE_TRACE_BIAS, LIGHTGRID_BAKE_TRACE_SAMPLES, LIGHTGRID_BAKE_CONE_OFFSET);
	out("\trelocation clearance %f maxDistance %f searchStep %f\n", LIGHTGRID_PROBE_TRACE_LENGTH,
	    LIGHTGRID_MAX_RELOCATION, LIGHTGRID_BAKE_SEARCH_STEP);
	for (int i = 0; i < stats.areas.Num() && out.ok; i++) {
		const lightGridAreaFileStats_s &a = stats.areas[i];
		out("\tarea %i probes %i %i %i relocated %i nearSolid %i atlas %i %i\n", a.area, a.total, a.valid, a.invalid,
		    a.relocated, a.nearSolid, a.atlasWidth, a.atlasHeight);
	}
	out("}\n\n");
	return out.ok;
}

void kaRenderWorldLocal::WriteLightGridsToFile(const char *name) {
	kaStr path = name != nullptr ? name : "";
	path.SetFileExtension("lightgrid");
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileWrite(path.c_str(), "fs_savepath") : nullptr;
	if (file == nullptr) {
		common->Warning("WriteLightGridsToFile: failed to open %s", path.c_str());
		return;
	}
	TextOut out(file);
	out("%s %i\n\n", "LGRID", LIGHTGRID_FILE_VERSION);
	// Each area's two blocks are written together, in portal area order.
	for (int i = 0; i < numPortalAreas; i++) {
		LightGrid_WriteLightGridBlock(file, portalAreas[i].areaLightGrid);
		LightGrid_WriteLightGridVisibilityBlock(file, portalAreas[i].areaLightGrid);
	}
	fileSystem->CloseFile(file);
	common->Printf("Wrote %s\n", path.c_str());
}

/*
==============================================================
	TGA atlases
==============================================================
*/

bool LightGrid_WriteTGA24Header(kaFile *file, int width, int height) {
	// The header holds 16 bits a side: a larger atlas would be written as another size.
	if (file == nullptr || width < 0 || width > 65535 || height < 0 || height > 65535) {
		return false;
	}
	// Zero initialisation leaves out the image id, colour map and origin; only the fields set
	// below differ from 0.
	uint8_t header[18] = {};
	header[2] = 2;
	// Sides are stored low byte first whatever the host's byte order: a width of 300 is written as
	// 44, 1.
	header[12] = uint8_t(width & 255);
	header[13] = uint8_t((width >> 8) & 255);
	header[14] = uint8_t(height & 255);
	header[15] = uint8_t((height >> 8) & 255);
	header[16] = 24;
	// This bit says that the first row is the top one, so the rows can be written in the order the
	// atlases hold them.
	header[17] = 0x20;
	return file->Write(header, 18) == 18;
}

// Writes pixels only, so the header must come first. Since it takes a row count, a tall image can
// be written in several calls. Null pixels are accepted only when there are none to write.
bool LightGrid_WriteRGBRowsAsTGA(kaFile *file, const uint8_t *rgb, int width, int rows) {
	if (file == nullptr || (rgb == nullptr && width > 0 && rows > 0) || width < 0 || rows < 0) {
		return false;
	}
	std::vector<uint8_t> row(size_t(width) * 3);
	for (int r = 0; r < rows; r++) {
		const uint8_t *in = rgb + size_t(r) * row.size();
		for (int c = 0; c < width; c++) {
			// TGA keeps blue first, so red and blue change places. The swap goes through a row
			// buffer, which leaves the caller's pixels unchanged.
			row[size_t(c) * 3 + 0] = in[c * 3 + 2];
			row[size_t(c) * 3 + 1] = in[c * 3 + 1];
			row[size_t(c) * 3 + 2] = in[c * 3 + 0];
		}
		if (file->Write(row.data(), int(row.size())) != int(row.size())) {
			return false;
		}
	}
	return true;
}

bool LightGrid_WriteProbePositionAtlas(kaFile *file, const LightGrid &grid) {
	std::vector<uint8_t> rgb;
	int width = 0, height = 0;
	LightGrid_BuildProbePositionAtlas(grid, rgb, width, height);
	// The && keeps pixels from being written after a refused or failed header.
	return LightGrid_WriteTGA24Header(file, width, height) && LightGrid_WriteRGBRowsAsTGA(file, rgb.data(), width, height);
}

namespace {

std::string SavePathRoot() {
	const char *root = cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_savepath") : "";
	return root != nullptr ? root : "";
}

// Returns a std::string of its own, so the commit can hold the staged and final paths together. An
// empty result means that there is no path, and callers test for it.
std::string SavePathOSPath(const char *relativePath) {
	const char *path = fileSystem != nullptr ? fileSystem->RelativePathToOSPath(relativePath, "fs_savepath") : nullptr;
	return path != nullptr ? path : "";
}

// The save path's file opened read-only without following a link at its name or a folder link out
// of the save path; -1 when it cannot be.
int OpenSavePathFile(const char *relativePath) {
	if (relativePath == nullptr || relativePath[0] == '\0') {
		return -1;
	}
	const std::string root = SavePathRoot();
	const std::string path = SavePathOSPath(relativePath);
	if (root.empty() || path.empty()) {
		return -1;
	}
	int fd = -1;
	if (velmor::OpenFileBelowRoot(root, path, O_RDONLY | O_CLOEXEC, 0, false, fd) != 0) {
		return -1;
	}
	struct stat st;
	// A folder can also be opened read-only, so the type is checked on the open descriptor. On
	// success the descriptor belongs to the caller, who must close it.
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		return -1;
	}
	return fd;
}

// read may return fewer bytes than asked for, so it is repeated until all have come. An
// interrupted call is retried; the end of the file before the full length is a failure.
bool ReadWhole(int fd, uint8_t *out, size_t length) {
	while (length > 0) {
		const ssize_t n = read(fd, out, length);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		out += n;
		length -= size_t(n);
	}
	return true;
}

} // namespace

// Reads from the descriptor's current offset and leaves closing it to the caller. Success returns
// RGBA rows, top first, from Mem_Alloc, which the caller then owns. On failure the result is null
// and width and height are not written.
uint8_t *LightGrid_ReadBakedTGAFromDescriptor(int fd, int64_t length, int *width, int *height) {
	uint8_t header[18];
	if (fd < 0 || length < 18 || !ReadWhole(fd, header, sizeof(header))) {
		return nullptr;
	}
	// Accepts only what LightGrid_WriteTGA24Header produces here: no image id, no colour map,
	// uncompressed true colour, 24 bits. With no id or map, the pixels start right after the 18
	// bytes.
	if (header[0] != 0 || header[1] != 0 || header[2] != 2 || header[16] != 24) {
		return nullptr;
	}
	const int w = header[12] | (header[13] << 8);
	const int h = header[14] | (header[15] << 8);
	if (w < 1 || w > LIGHTGRID_MAX_TGA_SIDE || h < 1 || h > LIGHTGRID_MAX_TGA_SIDE) {
		return nullptr;
	}
	// A header may claim far more pixels than the file holds: refuse before allocating for them.
	const size_t rowBytes = size_t(w) * 3;
	const size_t pixelBytes = rowBytes * size_t(h);
	// length is at least 18 by now, so the subtraction cannot wrap. A 64 x 32 image needs 6144
	// pixel bytes, so its file must have at least 6162; extra bytes at the end are ignored.
	if (uint64_t(length) - 18 < pixelBytes) {
		return nullptr;
	}
	std::vector<uint8_t> bgr(pixelBytes);
	if (!ReadWhole(fd, bgr.data(), pixelBytes)) {
		return nullptr;
	}
	const bool topFirst = (header[17] & 0x20) != 0;
	uint8_t *rgba = static_cast<uint8_t *>(Mem_Alloc(size_t(w) * size_t(h) * 4));
	for (int r = 0; r < h; r++) {
		// A file stored bottom row first is read from its last row upwards, so the result is top
		// first in both cases.
		const uint8_t *in = &bgr[size_t(topFirst ? r : h - 1 - r) * rowBytes];
		uint8_t *out = rgba + size_t(r) * size_t(w) * 4;
		for (int c = 0; c < w; c++) {
			out[c * 4 + 0] = in[c * 3 + 2];
			out[c * 4 + 1] = in[c * 3 + 1];
			out[c * 4 + 2] = in[c * 3 + 0];
			out[c * 4 + 3] = 255;
		}
	}
	*width = w;
	*height = h;
	return rgba;
}

// timeStamp may be null. It is -1 on every failure and the file's modification time only when
// pixels are returned.
uint8_t *LightGrid_ReadBakedTGA(const char *name, int *width, int *height, int64_t *timeStamp) {
	if (timeStamp != nullptr) {
		*timeStamp = -1;
	}
	if (width == nullptr || height == nullptr) {
		return nullptr;
	}
	const int fd = OpenSavePathFile(name);
	if (fd < 0) {
		return nullptr;
	}
	struct stat st;
	uint8_t *pixels = nullptr;
	// Size and time come from the same open descriptor as the pixels, so all three describe one
	// file even if a commit renames another over the name meanwhile.
	if (fstat(fd, &st) == 0) {
		pixels = LightGrid_ReadBakedTGAFromDescriptor(fd, int64_t(st.st_size), width, height);
		if (pixels != nullptr && timeStamp != nullptr) {
			*timeStamp = int64_t(st.st_mtime);
		}
	}
	close(fd);
	return pixels;
}

// Tells only that a regular file can be opened under that name; its header and size are not looked
// at.
bool LightGrid_SavePathAtlasExists(const char *mapNameWithoutExtension, int area, int kind) {
	const kaStr path = LightGrid_AtlasPath(mapNameWithoutExtension != nullptr ? mapNameWithoutExtension : "", area, kind);
	const int fd = OpenSavePathFile(path.c_str());
	if (fd < 0) {
		return false;
	}
	close(fd);
	return true;
}

/*
==============================================================
	Settings hash
==============================================================
*/

namespace {

void HashBytes(uint32_t &crc, const void *data, size_t length) {
	const uint8_t *p = static_cast<const uint8_t *>(data);
	while (length > 0) {
		// The checksum call is given an int length, so larger data goes in pieces of at most 1
		// GiB.
		const int n = length > (1u << 30) ? (1 << 30) : int(length);
		CRC32_UpdateChecksum(crc, p, n);
		p += n;
		length -= size_t(n);
	}
}

// The bytes are taken out low first by shifts, so the hash does not depend on the host's byte
// order.
void HashInt(uint32_t &crc, int32_t value) {
	const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(uint32_t(value) >> 24)};
	HashBytes(crc, b, 4);
}

void HashFloat(uint32_t &crc, float value) {
	uint32_t bits;
	// The exact bits are hashed, so 0.0 and -0.0 count as different settings.
	std::memcpy(&bits, &value, 4);
	HashInt(crc, int32_t(bits));
}

void HashString(uint32_t &crc, const char *text) {
	if (text == nullptr) {
		text = "";
	}
	// The terminator is hashed too, which keeps neighbouring strings apart: "ab" then "c" does not
	// feed the same bytes as "a" then "bc".
	HashBytes(crc, text, std::strlen(text) + 1);
}

} // namespace

// Feeds the path, then the length, then the contents, so moving data between two files changes the
// hash.
void LightGrid_HashFileContents(uint32_t &crc, const char *path) {
	HashString(crc, path);
	void *buffer = nullptr;
	const int length = fileSystem != nullptr && path != nullptr ? fileSystem->ReadFile(path, &buffer, nullptr) : -1;
	// A file that could not be read is hashed as -1 and an empty one as 0, so the two cases
	// differ.
	HashInt(crc, length < 0 ? -1 : length);
	if (length > 0 && buffer != nullptr) {
		HashBytes(crc, buffer, size_t(length));
	}
	// Freed on the buffer alone, not the length, so a buffer handed out for an empty file is
	// released as well.
	if (buffer != nullptr) {
		fileSystem->FreeFile(buffer);
	}
}

// The values carry no names in the stream, so adding, removing or reordering one changes the
// result for every bake. The same options and world state give the same hash.
uint32_t LightGrid_CalculateBakeSettingsHash(const lightGridBakeOptions_s &options, const kaRenderWorldLocal *world) {
	uint32_t crc = 0;
	CRC32_InitChecksum(crc);
	HashString(crc, "velMor lightgrid bake settings");
	HashInt(crc, LIGHTGRID_FILE_VERSION);
	HashInt(crc, LIGHTGRID_BAKE_STATS_HEADER_VERSION);
	HashInt(crc, options.maxProbes);
	HashInt(crc, options.bounces);
	HashInt(crc, options.captureSize);
	HashInt(crc, options.blends);
	HashInt(crc, options.samples);
	for (int k = 0; k < 3; k++) {
		HashFloat(crc, options.gridSize[k]);
	}
	HashInt(crc, 16);
	HashInt(crc, 2);
	HashInt(crc, LIGHTGRID_MAX_ATLAS_SIDE);
	HashFloat(crc, LIGHTGRID_MEAN_DISTANCE_PRESET);
	HashFloat(crc, LIGHTGRID_BAKE_TRACE_BIAS);
	HashInt(crc, LIGHTGRID_BAKE_TRACE_SAMPLES);
	HashFloat(crc, LIGHTGRID_BAKE_CONE_OFFSET);
	HashFloat(crc, LIGHTGRID_PROBE_TRACE_LENGTH);
	HashFloat(crc, LIGHTGRID_MAX_RELOCATION);
	HashFloat(crc, LIGHTGRID_BAKE_SEARCH_STEP);
	// Without a world the hash covers only the options and constants.
	if (world != nullptr) {
		const char *mapName = world->worldName.c_str();
		HashString(crc, mapName);
		// The map and its proc file are hashed by content, so an edit to either changes the result
		// even if the options stay the same.
		LightGrid_HashFileContents(crc, mapName);
		kaStr procName = mapName;
		procName.SetFileExtension("proc");
		LightGrid_HashFileContents(crc, procName.c_str());
		HashInt(crc, world->numPortalAreas);
		for (int i = 0; i < world->numPortalAreas; i++) {
			const portalArea_s &area = world->portalAreas[i];
			HashInt(crc, i);
			for (int side = 0; side < 2; side++) {
				for (int k = 0; k < 3; k++) {
					HashFloat(crc, area.areaBounds[side][k]);
				}
			}
			const LightGrid &g = area.areaLightGrid;
			HashInt(crc, g.area);
			for (int k = 0; k < 3; k++) {
				HashFloat(crc, g.lightGridOrigin[k]);
			}
			for (int k = 0; k < 3; k++) {
				HashFloat(crc, g.lightGridSize[k]);
			}
			for (int k = 0; k < 3; k++) {
				HashInt(crc, g.lightGridBounds[k]);
			}
			HashInt(crc, g.probeSize);
			HashInt(crc, g.probeBorder);
			HashFloat(crc, g.visibilityMaxDistance);
			HashFloat(crc, g.relocationMaxDistance);
			HashInt(crc, g.totalPoints);
			HashInt(crc, g.validPoints);
			// Point states and positions are included, so a hash taken before probes are relocated
			// differs from one taken after. The measured distances are left out.
			for (int p = 0; p < g.lightGridPoints.Num(); p++) {
				const lightGridPoint_t &point = g.lightGridPoints[p];
				HashInt(crc, point.state);
				for (int k = 0; k < 3; k++) {
					HashFloat(crc, point.position[k]);
				}
			}
		}
	}
	CRC32_FinishChecksum(crc);
	return crc;
}

/*
==============================================================
	Commit of staged outputs
==============================================================
*/

namespace {

// Flushes the folder that holds path, since a rename changes the folder's entries and not the
// file's data.
bool SyncFolderOf(const std::string &root, const std::string &path) {
	int folder = -1;
	std::string leaf;
	if (velmor::OpenParentBelowRoot(root, path, false, folder, leaf) != 0) {
		return false;
	}
	const bool synced = fsync(folder) == 0;
	close(folder);
	return synced;
}

// The staged file must be a regular file of the save path (a link there is refused, so the final
// name never comes to point out of it), and on the disk before any name points at it.
bool SyncStagedFile(const std::string &root, const std::string &path) {
	int fd = -1;
	if (velmor::OpenFileBelowRoot(root, path, O_RDONLY | O_CLOEXEC, 0, false, fd) != 0) {
		return false;
	}
	struct stat st;
	// fsync flushes the file's data whichever descriptor wrote it, so a read-only one is enough
	// here.
	const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) == 0;
	close(fd);
	return ok;
}

// The earlier final kept under ".prev" by a second name; the final itself stays where it is, so a
// crash at any point leaves a whole final. A file system without links needs no copy: the single
// rename already keeps a whole final. A folder that leads out of the save path is refused.
int LinkPreviousCopy(const std::string &root, const std::string &finalPath, bool &linked) {
	linked = false;
	int folder = -1;
	std::string leaf;
	const int error = velmor::OpenParentBelowRoot(root, finalPath, false, folder, leaf);
	if (error == ENOENT) {
		return 0; // no folder yet, so no earlier final
	}
	if (error != 0) {
		return error;
	}
	struct stat st;
	// Looks at the name itself without following a link. A missing final, or one that is not a
	// regular file, gets no second name and is not an error.
	if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
		linked = linkat(folder, leaf.c_str(), folder, (leaf + ".prev").c_str(), 0) == 0;
	}
	close(folder);
	return 0;
}

} // namespace

// The order matters: the staged data is flushed, a second name is given to the old final, the
// rename replaces it, and the folder is flushed before the second name goes. A failure before the
// rename leaves the old final in place.
bool LightGrid_CommitStagedOutputFile(const lightGridStagedWrite_s &stagedWrite) {
	const char *stagedName = stagedWrite.stagedPath.c_str();
	const char *finalName = stagedWrite.finalPath.c_str();
	const std::string root = SavePathRoot();
	const std::string staged = SavePathOSPath(stagedName);
	const std::string final = SavePathOSPath(finalName);
	const std::string previous = final + ".prev";
	bool committed = false;
	// Equal staged and final names are refused, since there would be nothing to move.
	if (!root.empty() && !staged.empty() && !final.empty() && stagedWrite.stagedPath.Cmp(finalName) != 0 &&
	    SyncStagedFile(root, staged)) {
		// linkat fails if the new name exists, so a ".prev" left by an interrupted commit has to
		// go first.
		velmor::RemoveFileBelowRoot(root, previous);
		bool linked = false;
		if (LinkPreviousCopy(root, final, linked) == 0) {
			committed = LightGrid_CommitRename(root, staged, final, true) == 0;
			if (committed) {
				// The rename lives in the folder: on the disk before the copy goes.
				SyncFolderOf(root, final);
			}
			// Runs after a failed rename too: the old final still has its own name then, so the
			// second one is not needed. Only a name made by this call is removed.
			if (linked) {
				velmor::RemoveFileBelowRoot(root, previous);
			}
		}
	}
	if (!committed) {
		common->Warning("bakeLightGrids: failed to commit staged output %s -> %s", stagedName, finalName);
		return false;
	}
	return true;
}

// Drops a staged file that will not be committed. With no save path or no resolved path it does
// nothing, and the result of the removal is not reported.
void LightGrid_RemoveStagedOutputFile(const char *relativePath) {
	const std::string root = SavePathRoot();
	const std::string path = SavePathOSPath(relativePath);
	if (!root.empty() && !path.empty()) {
		velmor::RemoveFileBelowRoot(root, path);
	}
}
