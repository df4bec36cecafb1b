// A loaded map's light grids: which file supplies them (the pack before the loose files, each only
// from a game folder no higher than the map's compiled world), loading both forms, the load policy
// and its receipt, the in-memory pack and each area's atlas residency.

#include "renderer/grid/lightgrid/LightGridLoad.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "platform/Sys.h"
#include "renderer/codecs/BC6HDecoder.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/DxtDecoder.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/host/RendererModuleInterface.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

double Seconds(int startMsec) {
	return double(Sys_Milliseconds() - startMsec) / 1000.0;
}

// Uploads need both the initialised device and the image manager. Registering a handle needs only
// the manager, so the loaders below test globalImages alone for that and use this check where
// pixels or device capabilities matter.
bool RendererRunning() {
	return glConfig.isInitialized && globalImages != nullptr;
}

// The order matters in LoadLightGridImages, which indexes its table of messages with the same k
// that it uses here.
const int KINDS[3] = {LIGHTGRID_CHUNK_IRRADIANCE, LIGHTGRID_CHUNK_VISIBILITY, LIGHTGRID_CHUNK_POSITION};

// Returns the pointer by reference so that callers can store a handle through it. Any kind that is
// not visibility or position lands on irradiance, so a kind read from a file has to be
// range-checked first, as LoadLightGridPackFile does.
kaImage *&GridImage(LightGrid &grid, int kind) {
	switch (kind) {
	case LIGHTGRID_CHUNK_VISIBILITY:
		return grid.visibilityImage;
	case LIGHTGRID_CHUNK_POSITION:
		return grid.probePositionImage;
	default:
		return grid.irradianceImage;
	}
}

lightGridPackedImageRef_s &GridRef(LightGrid &grid, int kind) {
	switch (kind) {
	case LIGHTGRID_CHUNK_VISIBILITY:
		return grid.packedVisibility;
	case LIGHTGRID_CHUNK_POSITION:
		return grid.packedProbePosition;
	default:
		return grid.packedIrradiance;
	}
}

textureUsage_t KindUsage(int kind) {
	switch (kind) {
	case LIGHTGRID_CHUNK_VISIBILITY:
		return textureUsage_t(LIGHTGRID_USAGE_VISIBILITY);
	case LIGHTGRID_CHUNK_POSITION:
		return textureUsage_t(LIGHTGRID_USAGE_POSITION);
	default:
		return textureUsage_t(LIGHTGRID_USAGE_IRRADIANCE);
	}
}

// Dereferences globalImages unchecked: each caller tests it first. The result may be null, which
// callers treat as an atlas they do not have.
kaImage *RegisterAtlas(const kaStr &name, int kind) {
	return globalImages->ImageHandleDeferred(name.c_str(), TF_LINEAR, TR_CLAMP, KindUsage(kind), CF_2D, true);
}

// Carries no extension: "maps/x/y", area 3 and the irradiance kind give
// "env/maps/x/y/area3_lightgrid_amb". LightGrid_UseBakedAtlases adds ".tga" to this same name to
// read the file, so the handle and the file stay paired.
kaStr LooseImageName(const char *mapBase, int area, int kind) {
	kaStr name;
	sprintf(name, "env/%s/area%i_lightgrid_%s", mapBase, area, LightGrid_ChunkSuffix(kind));
	return name;
}

// The separate prefix keeps a packed atlas and the loose atlas of the same area and kind from
// sharing one name in the image manager.
kaStr PackImageName(const char *mapBase, int area, int kind) {
	kaStr name;
	sprintf(name, "_lightgridpack/%s/area%i_lightgrid_%s", mapBase, area, LightGrid_ChunkSuffix(kind));
	return name;
}

// Counts of three positive numbers: a lattice the back end can index.
bool LatticeCounted(const LightGrid &grid) {
	return grid.lightGridBounds[0] > 0 && grid.lightGridBounds[1] > 0 && grid.lightGridBounds[2] > 0;
}

void ClearGrids(kaRenderWorldLocal &world) {
	for (int i = 0; i < world.numPortalAreas; i++) {
		world.portalAreas[i].areaLightGrid.Clear();
		// Written after Clear so that a grid knows its area even when no file fills it.
		world.portalAreas[i].areaLightGrid.area = i;
	}
}

// Rows of a 4-aligned decode moved together to the level's true width.
void CompactRows(uint8_t *pixels, int alignedWidth, int width, int height, int texelBytes) {
	if (alignedWidth == width) {
		return;
	}
	// Row 0 is already in place. Rows move in ascending order towards the front, so no row is
	// overwritten before it has been moved. Source and target can overlap, hence memmove: with
	// width 3, aligned width 4 and 4-byte texels, row 1 moves from bytes 16-27 to bytes 12-23.
	for (int y = 1; y < height; y++) {
		std::memmove(pixels + size_t(y) * width * texelBytes, pixels + size_t(y) * alignedWidth * texelBytes,
		             size_t(width) * texelBytes);
	}
}

// Rounds up to whole 4x4 blocks: 5 gives 8, 4 stays 4, and the small mip sides 2 and 1 give 4,
// because even a 1x1 level occupies a full block.
int AlignedSide(int side) {
	return std::max(4, (side + 3) & ~3);
}

} // namespace

const char *LightGrid_LoadOutcomeName(int outcome) {
	switch (outcome) {
	case LIGHTGRID_LOAD_NO_ASSETS:
		return "no-assets";
	case LIGHTGRID_LOAD_RENDERER_STOPPED:
		return "renderer-stopped";
	case LIGHTGRID_LOAD_STREAMED:
		return "streamed";
	case LIGHTGRID_LOAD_PRELOADED:
		return "preloaded";
	case LIGHTGRID_LOAD_PRELOAD_INCOMPLETE:
		return "preload-incomplete";
	default:
		return "unknown";
	}
}

// An image can be loaded and still hold only default contents, so the defaulted flag has to be
// clear as well.
bool LightGrid_ImageResident(const kaImage *image) {
	return image != nullptr && image->IsLoaded() && !image->defaulted;
}

// Returns the position of the first listed folder that can open the file, or -1 when none can; 0
// is the front of the list. With fs_game "mymod" and no fs_game_base the list is mymod, basevlq,
// tzbase, so a file found only in basevlq ranks 1. Ranks are comparable only while these cvars
// stay the same.
int LightGrid_GameDirRank(const char *path) {
	if (path == nullptr || path[0] == '\0' || fileSystem == nullptr) {
		return -1;
	}
	kaList<kaStr> dirs;
	auto add = [&dirs](const char *dir) {
		if (dir == nullptr || dir[0] == '\0') {
			return;
		}
		// A folder named twice, in whatever case, keeps its first position, so duplicates do not
		// shift the ranks behind them.
		for (int i = 0; i < dirs.Num(); i++) {
			if (dirs[i].Icmp(dir) == 0) {
				return;
			}
		}
		dirs.Append(dir);
	};
	const char *game = cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_game") : "";
	const char *gameBase = cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_game_base") : "";
	// tzbase is held back from both cvars because it is appended last. Added here, it would rank
	// ahead of basevlq.
	if (game != nullptr && kaStr::Icmp(game, "tzbase") != 0) {
		add(game);
	}
	if (gameBase != nullptr && kaStr::Icmp(gameBase, "tzbase") != 0) {
		add(gameBase);
	}
	add("basevlq");
	add("tzbase");
	for (int i = 0; i < dirs.Num(); i++) {
		if (kaFile *file = fileSystem->OpenFileRead(path, false, dirs[i].c_str())) {
			fileSystem->CloseFile(file);
			return i;
		}
	}
	return -1;
}

/*
==============================================================
	Set-up
==============================================================
*/

void kaRenderWorldLocal::SetupLightGrid() {
	const int start = Sys_Milliseconds();
	renderLightGridLoadReceipt_s receipt = {};
	bool preload = false;
	uint64_t token = 0;
	// The host's policy wins over the cvar. Without one, the token goes back to 0 whatever the
	// call left in it, and the receipt reports the cvar's choice.
	if (!R_RendererModule_GetLightGridLoadPolicy(&preload, &token)) {
		preload = r_lightGridPreload.GetBool();
		token = 0;
	}
	receipt.token = token;
	receipt.preload = preload ? 1 : 0;

	ClearGrids(*this);
	const char *mapName = worldName.c_str();
	kaStr procName = worldName;
	procName.SetFileExtension("proc");
	const int mapRank = LightGrid_GameDirRank(procName.c_str());

	// A file from a folder above the compiled world's was baked against another build of it.
	auto fromAbove = [&](const kaStr &path) {
		// With the compiled world in none of the listed folders there is nothing to compare
		// against, so the file is let through to its loader.
		if (mapRank < 0) {
			return false;
		}
		const int rank = LightGrid_GameDirRank(path.c_str());
		// Refuses a file whose folder comes later in the list than the compiled world's. A world
		// of rank 0 rejects a pack of rank 2, while a world of rank 2 accepts a pack of rank 0. A
		// file found nowhere has rank -1, passes here and then fails in its loader.
		if (mapRank < rank) {
			common->DPrintf("Ignoring %s: %s comes from a game directory above it, so it was baked for another build\n",
			                path.c_str(), mapName);
			return true;
		}
		return false;
	};

	kaStr packPath = worldName;
	packPath.SetFileExtension("lightgridpack");
	// The folder test runs first, so a refused pack is never parsed. Each of the three ways out of
	// this method publishes exactly one receipt, after its outcome has been set.
	if (!fromAbove(packPath) && LoadLightGridPackFile(packPath.c_str())) {
		PreloadLightGridImages(receipt);
		common->DPrintf("LightGrid setup for %s used packed data in %.3fs\n", mapName, Seconds(start));
		PublishLightGridLoadReceipt(receipt);
		return;
	}

	// A failed pack leaves no packed reference behind.
	ReleaseLightGridPack();
	ClearGrids(*this);
	kaStr loosePath = worldName;
	loosePath.SetFileExtension("lightgrid");
	if (!fromAbove(loosePath) && LoadLightGridFile(loosePath.c_str(), false)) {
		// Handles come after the metadata, since areas without points get none, and before the
		// preload, which loads through those handles.
		LoadLightGridImages(false);
		PreloadLightGridImages(receipt);
		common->DPrintf("LightGrid setup for %s used loose metadata/images in %.3fs\n", mapName, Seconds(start));
		PublishLightGridLoadReceipt(receipt);
		return;
	}

	ResetLightGridAvailability();
	common->DPrintf("LightGrid setup for %s found no baked assets in %.3fs\n", mapName, Seconds(start));
	receipt.outcome = LIGHTGRID_LOAD_NO_ASSETS;
	PublishLightGridLoadReceipt(receipt);
}

/*
==============================================================
	The pack
==============================================================
*/

bool kaRenderWorldLocal::LoadLightGridPackFile(const char *path, int *chunkCount, int *acceptedChunks) {
	// Fills the grids' metadata and records where each atlas lies in the pack, without reading
	// pixels. Once the records have been read, each failure inside the method clears the grids, so
	// a refused pack leaves no partial metadata for the loose loader to inherit.
	const int start = Sys_Milliseconds();
	if (chunkCount != nullptr) {
		*chunkCount = 0;
	}
	if (acceptedChunks != nullptr) {
		*acceptedChunks = 0;
	}
	ReleaseLightGridPack();
	if (path == nullptr || path[0] == '\0' || fileSystem == nullptr) {
		return false;
	}
	kaFile *file = fileSystem->OpenFileRead(path);
	if (file == nullptr) {
		return false;
	}
	// Holds a reference to the pointer, not a copy. Setting file to null after the explicit close
	// further down therefore disarms it and prevents a second close, while each early return still
	// closes the file.
	struct closer_t {
		kaFile *&file;
		~closer_t() {
			if (file != nullptr) {
				fileSystem->CloseFile(file);
			}
		}
	} closer{file};

	int areaCount = 0, chunks = 0;
	uint32_t hash = 0;
	if (!LightGrid_ReadPackHeader(file, nullptr, nullptr, nullptr, &hash, &areaCount, &chunks)) {
		common->Warning("%s is not a valid light-grid pack", path);
		return false;
	}
	// Compared before the records are read, because their areas are matched to this world's areas
	// by index.
	if (areaCount != numPortalAreas) {
		common->DPrintf("Ignoring %s: it has %i light-grid areas, but this build of %s has %i\n", path, areaCount,
		                worldName.c_str(), numPortalAreas);
		return false;
	}
	// The records again from the start: the reader checks the header with them.
	kaList<lightGridPackChunkDirectory_s> directory;
	if (file->Seek(0, FS_SEEK_SET) != 0) {
		common->Warning("%s is not a valid light-grid pack", path);
		return false;
	}
	bool metadataRead = false;
	uint32_t ignored = 0;
	// metadataRead tells which half failed: if it is set, the metadata was good and the chunk
	// directory was not.
	if (!ReadLightGridPackRecords(file, ignored, directory, &metadataRead)) {
		ClearGrids(*this);
		if (metadataRead) {
			common->Warning("%s has an invalid light-grid chunk directory", path);
		} else {
			common->Warning("%s has invalid light-grid metadata", path);
		}
		return false;
	}
	if (!LightGrid_BakedForThisMap(portalAreas, numPortalAreas)) {
		ClearGrids(*this);
		common->DPrintf("Ignoring %s: it was baked for a different build of %s\n", path, worldName.c_str());
		return false;
	}
	// The pixels are not needed yet. Later uploads go through AcquireLightGridPack, which opens
	// the pack again by path, so only path, offset and size are kept.
	fileSystem->CloseFile(file);
	file = nullptr;

	const kaStr mapBase = LightGrid_MapBaseName(worldName.c_str());
	const bool running = RendererRunning();
	int accepted = 0;
	for (int i = 0; i < directory.Num(); i++) {
		const lightGridPackChunkDirectory_s &entry = directory[i];
		// BC7 has no software decode in LightGrid_LoadPackedImageRef, so one such chunk on a
		// device without BPTC rejects the whole pack and lets SetupLightGrid try the loose files.
		// With the renderer stopped the capability flag is not consulted.
		if (running && entry.format == FMT_BC7 && !glConfig.hasBptc) {
			common->Warning("%s contains BC7 light-grid chunks but this renderer does not support BPTC texture "
			                "compression",
			                path);
			ClearGrids(*this);
			return false;
		}
		// A malformed entry costs only its own atlas. The area and kind checks must precede the
		// lookups below, which index portalAreas and map unknown kinds to irradiance.
		if (entry.area < 0 || entry.area >= numPortalAreas || entry.width < 1 || entry.height < 1 ||
		    entry.offset < 1 || entry.size < 1 || entry.kind < LIGHTGRID_CHUNK_IRRADIANCE ||
		    entry.kind > LIGHTGRID_CHUNK_POSITION) {
			continue;
		}
		LightGrid &grid = portalAreas[entry.area].areaLightGrid;
		lightGridPackedImageRef_s &ref = GridRef(grid, entry.kind);
		// If two entries name the same area and kind, the later one replaces the earlier
		// reference.
		ref.packPath = path;
		ref.payloadOffset = entry.offset;
		ref.payloadSize = entry.size;
		ref.width = entry.width;
		ref.height = entry.height;
		// Without an image manager the references are recorded but nothing is accepted, so the
		// method returns false.
		if (globalImages != nullptr) {
			kaImage *&image = GridImage(grid, entry.kind);
			image = RegisterAtlas(PackImageName(mapBase.c_str(), entry.area, entry.kind), entry.kind);
			if (image != nullptr) {
				accepted++;
			}
		}
	}
	ResetLightGridAvailability();
	if (chunkCount != nullptr) {
		*chunkCount = directory.Num();
	}
	if (acceptedChunks != nullptr) {
		*acceptedChunks = accepted;
	}
	common->DPrintf("Loaded light-grid pack %s: %i areas, %i/%i chunks, settings 0x%08x in %.3fs\n", path, areaCount,
	                accepted, directory.Num(), hash, Seconds(start));
	// A pack that yielded no handle counts as failed, even with good metadata, so that the caller
	// falls back to the loose files.
	return accepted > 0;
}

// Keeps one pack in memory, keyed by its path regardless of case. The world owns the returned
// file, which lives only until ReleaseLightGridPack, so callers must not keep the pointer. Asking
// for another path releases the current pack first.
kaFile *kaRenderWorldLocal::AcquireLightGridPack(const char *path) {
	if (path == nullptr || path[0] == '\0') {
		return nullptr;
	}
	if (lightGridPackPath.Icmp(path) == 0) {
		return lightGridPackFile;
	}
	ReleaseLightGridPack();
	// Stored before the read so that a failure is remembered too: later calls with this path
	// return null at once, without touching the disk or repeating the warning, until a release
	// empties the path.
	lightGridPackPath = path;
	const int start = Sys_Milliseconds();
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileRead(path) : nullptr;
	const int length = file != nullptr ? file->Length() : -1;
	kaFile_Memory *memory = nullptr;
	if (length > 0) {
		// Read whole into one buffer of the file's length, never grown piece by piece.
		char *bytes = static_cast<char *>(Mem_Alloc(size_t(length)));
		// A short read leaves memory null and is reported like a file that could not be opened; an
		// empty file never gets this far.
		if (file->Read(bytes, length) == length) {
			memory = new kaFile_Memory(path);
			memory->Write(bytes, length);
		}
		Mem_Free(bytes);
	}
	if (file != nullptr) {
		fileSystem->CloseFile(file);
	}
	if (memory == nullptr) {
		common->Warning("LightGrid pack: failed to read %s", path);
		return nullptr;
	}
	memory->MakeReadOnly();
	lightGridPackFile = memory;
	common->DPrintf("LightGrid pack %s read into memory: %.2f MiB in %.3fs\n", path, double(length) / 1048576.0,
	                Seconds(start));
	return lightGridPackFile;
}

void kaRenderWorldLocal::ReleaseLightGridPack() {
	delete lightGridPackFile;
	lightGridPackFile = nullptr;
	// Emptying the path also forgets a remembered failure, so the next acquire reads the file
	// again.
	lightGridPackPath.Empty();
}

// Drops the memory copy once no area needs it, and only while r_lightGridResidencyFrames is below
// 1. An atlas needed after that makes AcquireLightGridPack read the whole pack again.
void kaRenderWorldLocal::TrimLightGridPack() {
	if (lightGridPackFile == nullptr || r_lightGridResidencyFrames.GetInteger() >= 1) {
		return;
	}
	for (int i = 0; i < numPortalAreas; i++) {
		const LightGrid &grid = portalAreas[i].areaLightGrid;
		const bool imaged = grid.irradianceImage != nullptr || grid.packedIrradiance.IsValid();
		// Only an area that could be drawn holds the pack back: it needs points, an atlas or a
		// reference to one, and positive lattice counts. Other areas would otherwise pin the pack
		// for good.
		if (grid.lightGridPoints.Num() > 0 && imaged && LatticeCounted(grid) && !LightGrid_PackedImagesAreResident(grid)) {
			return;
		}
	}
	common->DPrintf("LightGrid pack %s released: every atlas is resident\n", lightGridPackPath.c_str());
	ReleaseLightGridPack();
}

// Kinds without a valid reference are passed over, so a grid with no packed atlases, such as one
// from the loose files, reports true.
bool LightGrid_PackedImagesAreResident(const LightGrid &grid) {
	const lightGridPackedImageRef_s *refs[3] = {&grid.packedIrradiance, &grid.packedVisibility,
	                                            &grid.packedProbePosition};
	const kaImage *images[3] = {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage};
	for (int k = 0; k < 3; k++) {
		if (refs[k]->IsValid() && !LightGrid_ImageResident(images[k])) {
			return false;
		}
	}
	return true;
}

// Returns 0 on failure, 1 when the image was already resident and 2 when this call uploaded it.
// EnsureLightGridAreaImages relies on the difference between 1 and 2 to tell whether anything
// changed.
int LightGrid_LoadPackedImageRef(kaRenderWorldLocal *world, const lightGridPackedImageRef_s &ref, kaImage *image) {
	if (world == nullptr || !ref.IsValid() || image == nullptr) {
		return 0;
	}
	if (LightGrid_ImageResident(image)) {
		return 1;
	}
	kaFile *pack = world->AcquireLightGridPack(ref.packPath.c_str());
	// The shared memory file has a single read position, left wherever the last atlas ended, so
	// each load must seek to its own payload first.
	if (pack == nullptr || pack->Seek(ref.payloadOffset, FS_SEEK_SET) != 0) {
		return 0;
	}
	kaBinaryImage binary(image->GetName());
	const int before = pack->Tell();
	// The record must use up exactly the bytes the directory gives it: a payload of 1000 bytes of
	// which the reader consumes 996 is rejected.
	if (!binary.LoadFromFile(pack, ref.payloadSize) || pack->Tell() - before != ref.payloadSize) {
		common->Warning("LightGrid pack: failed to read %s from %s", image->GetName(), ref.packPath.c_str());
		return 0;
	}
	// The image is allocated with the directory's size but filled from the record's levels, so the
	// two sizes have to agree before anything is allocated.
	if (binary.textureType != BIMAGE_TYPE_2D || binary.width != ref.width || binary.height != ref.height ||
	    binary.numLevels < 1 || binary.levelRecords.empty()) {
		common->Warning("LightGrid pack: invalid image header for %s", image->GetName());
		return 0;
	}

	const int stored = binary.format;
	// Forces the software decode of DXT and BC6H even where the device supports them. BC7 ignores
	// it, and the remaining formats are uploaded as stored.
	const bool soft = r_lightGridSoftwareDecode.GetBool();
	enum { KEEP, DECODE_DXT, DECODE_BC6H } path = KEEP;
	int uploadFormat = stored;
	if (stored == FMT_DXT1 || stored == FMT_DXT5) {
		if (!glConfig.hasDxtCompression || soft) {
			path = DECODE_DXT;
			uploadFormat = FMT_RGBA8;
		}
	} else if (stored == FMT_BC7) {
		if (!glConfig.hasBptc) {
			common->Warning("LightGrid pack: %s requires BC7/BPTC texture support", image->GetName());
			return 0;
		}
	} else if (stored == FMT_BC6H_UF16 || stored == FMT_BC6H_SF16) {
		if (!glConfig.hasBptc || soft) {
			path = DECODE_BC6H;
			uploadFormat = FMT_RGBA16F;
		}
	}

	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = textureFormat_t(uploadFormat);
	// The stored colour format describes the stored data; decoded texels are plain RGBA and take
	// the default.
	opts.colorFormat = path == KEEP ? textureColor_t(binary.colorFormat) : CFM_DEFAULT;
	opts.width = ref.width;
	opts.height = ref.height;
	opts.numLevels = binary.numLevels;
	image->AllocImage(opts, TF_LINEAR, TR_CLAMP);
	if (!image->IsLoaded()) {
		return 0;
	}
	std::vector<uint8_t> decoded;
	for (const binaryImageLevel_t &level : binary.levelRecords) {
		// The target is a 2D image, so only face 0 has a place in it.
		if (level.face != 0) {
			continue;
		}
		const void *data = level.data;
		if (path != KEEP) {
			// The record's level sizes were checked against its format, so the decode's buffer
			// is bounded by the bytes the pack really holds.
			const int alignedWidth = AlignedSide(level.width), alignedHeight = AlignedSide(level.height);
			// RGBA8 takes 4 bytes and RGBA16F four 16-bit halves, 8 bytes. A 6x6 DXT level decodes
			// as 8x8 into 256 bytes, and CompactRows then packs it into rows of 24 bytes.
			const int texelBytes = path == DECODE_DXT ? 4 : 8;
			decoded.assign(size_t(alignedWidth) * alignedHeight * texelBytes, 0);
			if (path == DECODE_DXT) {
				if (stored == FMT_DXT1) {
					kaDxtDecoder::DecompressImageDXT1(level.data, decoded.data(), alignedWidth, alignedHeight);
				} else {
					kaDxtDecoder::DecompressImageDXT5(level.data, decoded.data(), alignedWidth, alignedHeight);
				}
			} else {
				BC6H_DecodeImage(level.data, stored == FMT_BC6H_SF16, reinterpret_cast<uint16_t *>(decoded.data()),
				                 alignedWidth, alignedHeight);
			}
			// The decoders write rows of the aligned width, while the upload below is given the
			// level's true width. Without this step the padding texels would shear the picture.
			CompactRows(decoded.data(), alignedWidth, level.width, level.height, texelBytes);
			data = decoded.data();
		}
		image->SubImageUpload(level.level, 0, 0, 0, level.width, level.height, data);
	}
	// Must be cleared before the test below, which would otherwise reject an image that had held
	// default contents until now.
	image->defaulted = false;
	return LightGrid_ImageResident(image) ? 2 : 0;
}

/*
==============================================================
	The loose files
==============================================================
*/

bool kaRenderWorldLocal::LoadLightGridFile(const char *path, bool systemPath) {
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	bool parsed = false;
	bool lexerError = false;
	try {
		kaRecoverableLibErrors recover;
		kaLexer lexer(path, LIGHTGRID_LEXER_FLAGS, systemPath);
		if (!lexer.IsLoaded()) {
			// Nothing has been parsed yet, so the grids need no clearing on this path.
			return false;
		}
		// The parser fills the grids directly, so the build check has to wait until it has
		// finished, and a failure of either must clear them. A kaException thrown on the way ends
		// as an ordinary failed load.
		parsed = ParseLightGridFile(lexer, path);
		lexerError = lexer.HadError();
	} catch (const kaException &) {
		parsed = false;
		lexerError = true;
	}
	if (parsed && LightGrid_BakedForThisMap(portalAreas, numPortalAreas)) {
		ResetLightGridAvailability();
		return true;
	}
	ClearGrids(*this);
	// After a lexer error the build message would mislead, so it is left out.
	if (!lexerError) {
		common->DPrintf("Ignoring %s: it was baked for a different build of %s\n", path, worldName.c_str());
	}
	return false;
}

void kaRenderWorldLocal::LoadLightGridImages(bool reload) {
	const int start = Sys_Milliseconds();
	// The areas are about to use loose atlases, so a pack still in memory would only take up
	// space.
	ReleaseLightGridPack();
	int handles = 0;
	if (globalImages != nullptr) {
		const kaStr mapBase = LightGrid_MapBaseName(worldName.c_str());
		static const char *const MISSING[3] = {"LightGrid image missing for area %i: %s\n",
		                                       "LightGrid visibility image missing for area %i: %s\n",
		                                       "LightGrid probe-position image missing for area %i: %s\n"};
		for (int i = 0; i < numPortalAreas; i++) {
			LightGrid &grid = portalAreas[i].areaLightGrid;
			if (grid.lightGridPoints.Num() < 1) {
				continue;
			}
			for (int k = 0; k < 3; k++) {
				kaImage *&image = GridImage(grid, KINDS[k]);
				image = RegisterAtlas(LooseImageName(mapBase.c_str(), i, KINDS[k]), KINDS[k]);
				if (image == nullptr) {
					continue;
				}
				handles++;
				// Only an image already in memory is forced to reload. One not loaded yet will
				// read the current file on first use anyway.
				if (reload && image->IsLoaded()) {
					image->Reload(true);
				}
				// Whether a file is missing shows only after a load attempt, so a handle that is
				// still deferred is not reported here.
				if (image->IsLoaded() && image->defaulted) {
					common->DPrintf(MISSING[k], i, image->GetName());
				}
			}
		}
	}
	ResetLightGridAvailability();
	common->DPrintf("LightGrid image handles for %s: %i deferred handles in %.3fs\n", worldName.c_str(), handles,
	                Seconds(start));
}

/*
==============================================================
	Policy, receipt and residency
==============================================================
*/

void kaRenderWorldLocal::PreloadLightGridImages(renderLightGridLoadReceipt_s &receipt) {
	const int start = Sys_Milliseconds();
	int usable = 0;
	for (int i = 0; i < numPortalAreas; i++) {
		usable += portalAreas[i].areaLightGrid.IsUsable() ? 1 : 0;
	}
	// Counted before the renderer check, so the receipt tells how many usable areas the metadata
	// gave even when nothing can be uploaded.
	receipt.areaCount += usable;
	if (!RendererRunning()) {
		receipt.outcome = LIGHTGRID_LOAD_RENDERER_STOPPED;
		return;
	}
	if (receipt.preload != 0) {
		int failures = 0;
		for (int i = 0; i < numPortalAreas; i++) {
			// Success here depends on the irradiance atlas alone; a missing visibility or position
			// atlas does not count as a failure.
			if (portalAreas[i].areaLightGrid.IsUsable() && !EnsureLightGridAreaImages(i)) {
				failures++;
			}
		}
		receipt.residentAreas = usable - failures;
		// With 5 usable areas and 1 failure the receipt says 4 resident and incomplete. With no
		// usable area there is no failure either, and the outcome is preloaded.
		receipt.outcome = failures == 0 ? LIGHTGRID_LOAD_PRELOADED : LIGHTGRID_LOAD_PRELOAD_INCOMPLETE;
		ResetLightGridAvailability();
		common->DPrintf("LightGrid preloaded %i/%i areas for %s in %.3fs\n", receipt.residentAreas, usable,
		                worldName.c_str(), Seconds(start));
		return;
	}
	receipt.outcome = LIGHTGRID_LOAD_STREAMED;
	// While streaming, the pack is read into memory now, so that the first visible area does not
	// wait for the whole file. One acquire is enough because LoadLightGridPackFile gives its
	// references a single path. Loose grids have no valid references and trigger no read.
	if (r_useLightGrid.GetBool()) {
		for (int i = 0; i < numPortalAreas; i++) {
			const LightGrid &grid = portalAreas[i].areaLightGrid;
			if (grid.IsUsable() && !LightGrid_PackedImagesAreResident(grid)) {
				AcquireLightGridPack(grid.packedIrradiance.packPath.c_str());
				break;
			}
		}
	}
	common->DPrintf("LightGrid deferred atlas residency for %s; visible areas will stream on first use.\n",
	                worldName.c_str());
}

void kaRenderWorldLocal::PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s &receipt) {
	common->DPrintf("LightGrid load policy for %s: preload %d, token %llu, %s, %d/%d areas resident\n",
	                worldName.c_str(), receipt.preload, static_cast<unsigned long long>(receipt.token),
	                LightGrid_LoadOutcomeName(receipt.outcome), receipt.residentAreas, receipt.areaCount);
	R_RendererModule_PublishLightGridLoadReceipt(&receipt);
}

bool kaRenderWorldLocal::EnsureLightGridAreaImages(int area) {
	if (area < 0 || area >= numPortalAreas || portalAreas == nullptr || !RendererRunning()) {
		return false;
	}
	LightGrid &grid = portalAreas[area].areaLightGrid;
	// The irradiance reference decides for the whole area whether its three atlases come from the
	// pack or from loose files.
	if (!grid.packedIrradiance.IsValid()) {
		for (int k = 0; k < 3; k++) {
			kaImage *image = GridImage(grid, KINDS[k]);
			if (image != nullptr && !image->IsLoaded()) {
				image->ActuallyLoadImage();
			}
		}
	} else {
		const int start = Sys_Milliseconds();
		bool uploaded = false;
		for (int k = 0; k < 3; k++) {
			// Using |= rather than a short-circuiting || makes sure that all three kinds are
			// attempted after the first upload.
			uploaded |= LightGrid_LoadPackedImageRef(this, GridRef(grid, KINDS[k]), GridImage(grid, KINDS[k])) == 2;
		}
		// Only a fresh upload can complete the resident set, so calls that find everything in
		// place skip the walk over all areas in TrimLightGridPack.
		if (uploaded) {
			if (r_lightGridReport.GetInteger() > 0) {
				common->Printf("LightGrid pack: materialized area %i images in %.3fs\n", area, Seconds(start));
			}
			TrimLightGridPack();
		}
	}
	return LightGrid_ImageResident(grid.irradianceImage);
}

bool kaRenderWorldLocal::AnyLightGridAvailable() const {
	// The answer is computed at most once per frame unless reset; a stored frame of -1 means that
	// there is no answer to reuse.
	if (lightGridAvailabilityFrame != -1 && lightGridAvailabilityFrame == tr.frameCount) {
		return lightGridAvailable;
	}
	bool any = false;
	for (int i = 0; i < numPortalAreas && !any; i++) {
		const LightGrid &grid = portalAreas[i].areaLightGrid;
		// An atlas does not have to be loaded to count. A deferred handle is enough unless it is
		// already known to be defaulted, and so is a packed reference; requiring residency would
		// keep streamed grids from ever being asked for.
		const bool imaged =
		    (grid.irradianceImage != nullptr && !grid.irradianceImage->defaulted) || grid.packedIrradiance.IsValid();
		any = grid.lightGridPoints.Num() > 0 && imaged && LatticeCounted(grid);
	}
	lightGridAvailable = any;
	lightGridAvailabilityFrame = tr.frameCount;
	return any;
}

/*
==============================================================
	Baked atlases
==============================================================
*/

void LightGrid_UseBakedAtlases(kaRenderWorldLocal *world) {
	if (world == nullptr) {
		return;
	}
	world->ReleaseLightGridPack();
	const kaStr mapBase = LightGrid_MapBaseName(world->worldName.c_str());
	for (int i = 0; i < world->numPortalAreas; i++) {
		LightGrid &grid = world->portalAreas[i].areaLightGrid;
		// Runs for each area before the skip below, so an area without valid probes ends up with
		// no atlas instead of an old one. With the packed references emptied, later residency
		// calls take the loose path.
		for (int k = 0; k < 3; k++) {
			lightGridPackedImageRef_s &ref = GridRef(grid, KINDS[k]);
			ref.packPath.FreeData();
			ref.payloadOffset = ref.payloadSize = ref.width = ref.height = 0;
			GridImage(grid, KINDS[k]) = nullptr;
		}
		if (grid.lightGridPoints.Num() < 1 || grid.validPoints < 1 || globalImages == nullptr) {
			continue;
		}
		for (int k = 0; k < 3; k++) {
			const kaStr name = LooseImageName(mapBase.c_str(), i, KINDS[k]);
			kaImage *image = RegisterAtlas(name, KINDS[k]);
			int width = 0, height = 0;
			int64_t timeStamp = -1;
			uint8_t *pixels = LightGrid_ReadBakedTGA((name + ".tga").c_str(), &width, &height, &timeStamp);
			// The pixel buffer belongs to this loop and is released on both paths, here and right
			// after the record is built. A failed kind keeps the null pointer set above, and the
			// other kinds go on.
			if (image == nullptr || pixels == nullptr) {
				Mem_Free(pixels);
				continue;
			}
			kaBinaryImage binary(name.c_str());
			// Irradiance is compressed to DXT1 where the device supports it and drops to RGB565
			// otherwise. Visibility and probe positions hold measurements rather than colour, so
			// they stay in uncompressed RGBA8.
			int format = KINDS[k] == LIGHTGRID_CHUNK_IRRADIANCE ? (glConfig.hasDxtCompression ? FMT_DXT1 : FMT_RGB565)
			                                                    : FMT_RGBA8;
			int color = 0;
			const bool built = binary.Load2DFromMemory(width, height, pixels, 1, format, color, false, false);
			Mem_Free(pixels);
			if (!built || binary.levelRecords.empty()) {
				continue;
			}
			kaImageOpts opts;
			opts.textureType = TT_2D;
			opts.format = textureFormat_t(binary.format);
			opts.width = width;
			opts.height = height;
			opts.numLevels = 1;
			image->AllocImage(opts, TF_LINEAR, TR_CLAMP);
			const binaryImageLevel_t &level = binary.levelRecords[0];
			// The grid receives the handle only after the upload has succeeded and the image is
			// resident, so it never points at an atlas that failed halfway.
			if (image->IsLoaded() && image->SubImageUpload(0, 0, 0, 0, level.width, level.height, level.data) &&
			    LightGrid_ImageResident(image)) {
				GridImage(grid, KINDS[k]) = image;
			}
		}
	}
	// The handles have changed, so an availability answer worked out earlier in this frame no
	// longer holds.
	world->ResetLightGridAvailability();
}
