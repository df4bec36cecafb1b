// Writing the "lightgridpack" pack: the header, every area's record, the chunk directory and the
// atlases as binary image records, written staged and committed over the final name.

#include <climits>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/images/Image.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"

// Writes a map's light grids into one pack under a temporary name and commits it over the final
// name only after every step has succeeded. The chunk list is planned from the world's areas
// first; header, area records, directory and payloads then follow in that order. The directory
// goes out twice: the first pass reserves its space, the payloads fill in each entry's offset,
// size and format, and the second pass overwrites the same bytes. Writes are checked by their byte
// counts, so the first failure stops the rest and the staged file is removed.
bool LightGrid_WritePackVec3(kaFile *file, const kaVec3 &value) {
	return file != nullptr && file->WriteFloat(value.x) == 4 && file->WriteFloat(value.y) == 4 &&
	       file->WriteFloat(value.z) == 4;
}

// An entry is seven 4-byte integers, 28 bytes whatever its values, and the in-place rewrite of the
// directory depends on that. The field order is part of the file format.
bool LightGrid_WritePackChunkDirectoryEntry(kaFile *file, const lightGridPackChunkDirectory_s &entry) {
	if (file == nullptr) {
		return false;
	}
	const int32_t fields[7] = {entry.area, entry.kind, entry.format, entry.width, entry.height, entry.offset, entry.size};
	for (int32_t field : fields) {
		if (file->WriteInt(field) != 4) {
			return false;
		}
	}
	return true;
}

// Plans a chunk before its atlas is read, so offset and size are left for WritePayload. The format
// is only a request at this point: WritePayload replaces it with the one the image ends up with.
void LightGrid_AppendPackChunk(kaList<lightGridPackChunkDirectory_s> &list, int area, int kind, int width,
                               int height) {
	lightGridPackChunkDirectory_s entry;
	entry.area = area;
	entry.kind = kind;
	entry.width = width;
	entry.height = height;
	if (kind == LIGHTGRID_CHUNK_IRRADIANCE) {
		entry.format = glConfig.hasDxtCompression ? FMT_DXT1 : FMT_RGB565;
	} else {
		entry.format = FMT_RGBA8;
	}
	list.Append(entry);
}

namespace {

// Seven 4-byte fields, 28 bytes in all. The header is not rewritten later, so the chunk count must
// be final before this call.
bool WriteHeader(kaFile *file, uint32_t hash, int areaCount, int chunkCount) {
	return file->Write("LGPK", 4) == 4 && file->WriteInt(LIGHTGRID_PACK_VERSION) == 4 &&
	       file->WriteInt(LIGHTGRID_FILE_VERSION) == 4 && file->WriteInt(LIGHTGRID_BAKE_STATS_HEADER_VERSION) == 4 &&
	       file->WriteUnsignedInt(hash) == 4 && file->WriteInt(areaCount) == 4 && file->WriteInt(chunkCount) == 4;
}

// The fixed part takes 60 bytes and each probe 21 (one state byte, five floats), so an area with
// 10 probes takes 270. An area without probes still gets its 60 bytes, with a count of 0.
bool WriteAreaRecord(kaFile *file, int areaIndex, const LightGrid &grid) {
	const int count = grid.lightGridPoints.Num();
	if (file->WriteInt(areaIndex) != 4 || file->WriteInt(count) != 4 || file->WriteInt(grid.probeSize) != 4 ||
	    file->WriteInt(grid.probeBorder) != 4 || !LightGrid_WritePackVec3(file, grid.lightGridOrigin) ||
	    !LightGrid_WritePackVec3(file, grid.lightGridSize)) {
		return false;
	}
	for (int k = 0; k < 3; k++) {
		if (file->WriteInt(grid.lightGridBounds[k]) != 4) {
			return false;
		}
	}
	if (file->WriteFloat(grid.visibilityMaxDistance) != 4 || file->WriteFloat(grid.relocationMaxDistance) != 4) {
		return false;
	}
	// Probes go out field by field, so no struct padding gets into the file.
	for (int i = 0; i < count; i++) {
		const lightGridPoint_t &p = grid.lightGridPoints[i];
		if (file->WriteUnsignedChar(p.state) != 1 || !LightGrid_WritePackVec3(file, p.position) ||
		    file->WriteFloat(p.meanDistance) != 4 || file->WriteFloat(p.meanDistanceSquared) != 4) {
			return false;
		}
	}
	return true;
}

bool WriteDirectory(kaFile *file, const kaList<lightGridPackChunkDirectory_s> &chunks) {
	for (int i = 0; i < chunks.Num(); i++) {
		if (!LightGrid_WritePackChunkDirectoryEntry(file, chunks[i])) {
			return false;
		}
	}
	return true;
}

// One atlas read from the save path and written as a binary image record; the entry takes its
// offset, size and the format the image actually holds.
bool WritePayload(kaFile *file, const char *mapBase, lightGridPackChunkDirectory_s &entry, int64_t &payloadBytes) {
	const kaStr path = LightGrid_AtlasPath(mapBase, entry.area, entry.kind);
	int width = 0, height = 0;
	int64_t timeStamp = -1;
	uint8_t *pixels = LightGrid_ReadBakedTGA(path.c_str(), &width, &height, &timeStamp);
	if (pixels == nullptr) {
		common->Warning("LightGrid pack: failed to read %s from the save path", path.c_str());
		return false;
	}
	// The planned size came from the grid's layout. An atlas of another size fails the whole pack
	// instead of being stored under dimensions the directory does not describe.
	if (width != entry.width || height != entry.height) {
		common->Warning("LightGrid pack: %s dimensions changed while packing (%ix%i, expected %ix%i)", path.c_str(),
		                width, height, entry.width, entry.height);
		Mem_Free(pixels);
		return false;
	}
	kaBinaryImage image(path.c_str());
	int format = entry.format;
	int colorFormat = 0;
	const bool built = image.Load2DFromMemory(width, height, pixels, 1, format, colorFormat, false, false);
	// Freed before the result is looked at, so a failed build does not leak the pixels.
	Mem_Free(pixels);
	if (!built) {
		return false;
	}
	// The record's extent is measured from the file position before and after it: an offset of
	// 1000 and an end of 5096 give a size of 4096.
	const int offset = file->Tell();
	if (offset < 0 || !image.WriteToFile(file, timeStamp)) {
		common->Warning("LightGrid pack: failed to write payload for %s", path.c_str());
		return false;
	}
	const int end = file->Tell();
	if (end < offset) {
		common->Warning("LightGrid pack: failed to write payload for %s", path.c_str());
		return false;
	}
	// The entry is the caller's own list element, so these values are what the second directory
	// pass writes.
	entry.offset = offset;
	entry.size = end - offset;
	entry.format = image.format;
	payloadBytes += entry.size;
	return true;
}

} // namespace

bool LightGrid_WriteLightGridPackFile(const kaRenderWorldLocal *world, const char *mapName,
                                      const lightGridBakeFileStats_s &stats, bool onlyExistingAtlases) {
	// With onlyExistingAtlases false, all three atlases are planned for each area with valid
	// probes, and one that cannot be read fails the pack.
	if (world == nullptr || mapName == nullptr || fileSystem == nullptr) {
		return false;
	}
	const int startTime = Sys_Milliseconds();
	const kaStr base = LightGrid_MapBaseName(mapName);
	kaStr finalName = mapName;
	finalName.SetFileExtension("lightgridpack");
	const kaStr stagedName = finalName + ".baking";

	kaList<lightGridPackChunkDirectory_s> chunks;
	for (int i = 0; i < world->numPortalAreas; i++) {
		const LightGrid &grid = world->portalAreas[i].areaLightGrid;
		// Such an area gets no chunks, but its record is still written below.
		if (grid.lightGridPoints.Num() < 1 || grid.validPoints < 1) {
			continue;
		}
		for (int kind = LIGHTGRID_CHUNK_IRRADIANCE; kind <= LIGHTGRID_CHUNK_POSITION; kind++) {
			if (onlyExistingAtlases && !LightGrid_SavePathAtlasExists(base.c_str(), i, kind)) {
				if (kind == LIGHTGRID_CHUNK_IRRADIANCE) {
					break; // without irradiance the area has nothing to light with
				}
				// A missing visibility or position atlas drops only its own chunk.
				continue;
			}
			int width = 0, height = 0;
			LightGrid_AtlasSize(grid, kind, width, height);
			LightGrid_AppendPackChunk(chunks, i, kind, width, height);
		}
	}

	kaFile *file = fileSystem->OpenFileWrite(stagedName.c_str(), "fs_savepath");
	if (file == nullptr) {
		common->Warning("LightGrid pack: failed to open %s", stagedName.c_str());
		return false;
	}
	bool ok = WriteHeader(file, stats.settingsHash, world->numPortalAreas, chunks.Num());
	// Every area is written, even an empty one, so the number of records equals the area count in
	// the header.
	for (int i = 0; i < world->numPortalAreas && ok; i++) {
		ok = WriteAreaRecord(file, i, world->portalAreas[i].areaLightGrid);
	}
	// Remembered for the second pass. Three chunks reserve 84 bytes here, and the first payload
	// starts right after them.
	const int directoryPosition = file->Tell();
	ok = ok && directoryPosition >= 0 && WriteDirectory(file, chunks);
	int64_t payloadBytes = 0;
	for (int i = 0; i < chunks.Num() && ok; i++) {
		ok = WritePayload(file, base.c_str(), chunks[i], payloadBytes);
	}
	if (ok) {
		// By now the entries hold real offsets and sizes. The list has kept its length, so the
		// rewrite ends exactly where the payloads begin.
		ok = file->Seek(directoryPosition, FS_SEEK_SET) == 0 && WriteDirectory(file, chunks) &&
		     file->Seek(0, FS_SEEK_END) == 0;
	}
	// A write the buffer held back fails only here; a short file must not be committed.
	ok = ok && file->Sync();
	// Closed on success and failure alike, and before the staged file is committed or removed.
	fileSystem->CloseFile(file);
	if (ok) {
		lightGridStagedWrite_s staged;
		staged.finalPath = finalName;
		staged.stagedPath = stagedName;
		if (LightGrid_CommitStagedOutputFile(staged)) {
			common->Printf("Wrote %s (%i chunks, %.2f MB payload, %.2fs)\n", finalName.c_str(), chunks.Num(),
			               double(payloadBytes) / 1048576.0, double(Sys_Milliseconds() - startTime) / 1000.0);
			return true;
		}
	}
	// Reached after a failed write and after a failed commit, so neither leaves the staged file
	// behind.
	LightGrid_RemoveStagedOutputFile(stagedName.c_str());
	return false;
}
