// Arbitrary bytes as a "lightgridpack" on a three-area world: the header, the area records and the
// chunk directory read or are refused, every grid left fits its lattice, and a pack that reads has
// no more chunks than three an area. Then the whole loader on the same bytes as the map's pack,
// and every directory entry's chunk loaded into an image of the recording layer (fitting the map
// or not), with and without software decoding and with and without the block formats.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "LightGridFuzzWorld.h"
#include "engine/files/File_Memory.h"
#include "renderer/grid/lightgrid/LightGridLoad.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsoleWithCVars();
	if (size > (1 << 20)) {
		return 0;
	}
	{
		LightGridFuzzWorld world;
		kaFile_Memory file("fuzz.lightgridpack", reinterpret_cast<const char *>(data), int(size));
		uint32_t hash = 0;
		kaList<lightGridPackChunkDirectory_s> chunks;
		const bool read = world.ReadLightGridPackRecords(&file, hash, chunks);
		Check(LightGridFuzzGridsSound(world));
		Check(file.Tell() <= int(size));
		if (read) {
			Check(int64_t(chunks.Num()) * LIGHTGRID_PACK_DIRECTORY_ENTRY_SIZE <= int64_t(size));
		}
	}

	const uint8_t variant = size > 0 ? data[size - 1] : 0;
	glConfig.isInitialized = true;
	glConfig.hasDxtCompression = (variant & 1) != 0;
	glConfig.hasBptc = (variant & 2) != 0;
	r_lightGridSoftwareDecode.SetBool((variant & 4) != 0);
	R_SelectImageStorage(&R_RecordingImageStorage());
	MemoryFileSystem files;
	files.files["maps/fuzz.lightgridpack"] = std::string(reinterpret_cast<const char *>(data), size);
	kaFileSystem *savedFiles = fileSystem;
	fileSystem = &files;
	kaImageManager registry;
	kaImageManager *savedImages = globalImages;
	globalImages = &registry;
	Guarded([&] {
		LightGridFuzzWorld world;
		world.worldName = "maps/fuzz.map";
		int chunkCount = 0, accepted = 0;
		const bool loaded = world.LoadLightGridPackFile("maps/fuzz.lightgridpack", &chunkCount, &accepted);
		Check(!loaded || accepted > 0);
		Check(accepted <= chunkCount);
		Check(LightGridFuzzGridsSound(world));
		for (int i = 0; i < world.numPortalAreas; i++) {
			world.EnsureLightGridAreaImages(i);
		}

		// Every entry, bound whatever the lattices say.
		kaFile_Memory file("fuzz.lightgridpack", reinterpret_cast<const char *>(data), int(size));
		uint32_t hash = 0;
		kaList<lightGridPackChunkDirectory_s> chunks;
		world.ReadLightGridPackRecords(&file, hash, chunks, nullptr);
		for (int i = 0; i < chunks.Num() && i < 12; i++) {
			lightGridPackedImageRef_s ref;
			ref.packPath = "maps/fuzz.lightgridpack";
			ref.payloadOffset = chunks[i].offset;
			ref.payloadSize = chunks[i].size;
			ref.width = chunks[i].width;
			ref.height = chunks[i].height;
			kaStr name;
			sprintf(name, "_lightgridpack/fuzz/chunk%i", i);
			kaImage *image = registry.ImageHandleDeferred(name.c_str(), TF_LINEAR, TR_CLAMP, TD_DEFAULT);
			const int result = LightGrid_LoadPackedImageRef(&world, ref, image);
			Check(result >= 0 && result <= 2);
			if (result == 2) {
				Check(image->opts.width == ref.width && image->opts.height == ref.height);
			}
		}
	});
	registry.PurgeAllImages();
	registry.Shutdown();
	globalImages = savedImages;
	fileSystem = savedFiles;
	R_SelectImageStorage(nullptr);
	R_RecordingImageStorage().Clear();
	return 0;
}
