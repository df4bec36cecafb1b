/*
 * Console commands and reports over the image registry: reloads, listings, a DDS self-test, an
 * upload and readback test for layered textures, and a tool that joins six camera pictures per
 * frame into one tall picture. The commands reach the registry through globalImages, while the
 * kaImageManager methods at the end walk its image list directly. Listings and the memory report
 * fill sortedImage_t records with a storage size and order them with shared qsort comparators.
 * Both reload methods first ask the image policy for permission, then switch the DDS probe cache
 * off before touching an image.
 */
#include "renderer/images/ImageManager_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/text/CmdArgs.h"

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/frame/MemInfo.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_level.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/memory/RenderHeap.h"

namespace {

// The megabytes printed by the listing are binary ones: 3145728 bytes print as 3.0.
constexpr double BYTES_TO_MIB = 1.0 / 1048576.0;
const char *const LIST_HEADER = "       -w-- -h-- filt -fmt-- wrap  use  size --name-------\n";

// Compares no more than the prefix's own length, so whatever follows it in the name is ignored,
// and so is case.
bool CommandStartsWithIcase(const char *name, const char *prefix) {
	return kaStr::Icmpn(name, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// Turns the console's refresh on every print on for a scope, and off again however it ends.
class kaScopedRefreshOnPrint {
public:
	kaScopedRefreshOnPrint() {
		if (common != nullptr) {
			common->SetRefreshOnPrint(true);
		}
	}
	// Switches the refresh off outright rather than restoring an earlier state, so an inner scope
	// would end the refresh for an outer one too.
	~kaScopedRefreshOnPrint() {
		if (common != nullptr) {
			common->SetRefreshOnPrint(false);
		}
	}
	kaScopedRefreshOnPrint(const kaScopedRefreshOnPrint &) = delete;
	kaScopedRefreshOnPrint &operator=(const kaScopedRefreshOnPrint &) = delete;
};

// Six camera pictures held for one frame of combineCubeImages; freed however the frame ends.
struct cubeSides_t {
	// All six start null, so a frame abandoned after two sides frees just those two.
	uint8_t *pixels[6] = {};
	~cubeSides_t() {
		for (uint8_t *&side : pixels) {
			if (side != nullptr) {
				R_StaticFree(side);
				side = nullptr;
			}
		}
	}
};

enum listMode_t { LIST_ALL, LIST_SORTED, LIST_NAMESORT, LIST_UNCOMPRESSED, LIST_UNLOADED, LIST_DUPLICATED, LIST_OVERSIZED };

} // namespace

// Anything not named here counts as uncompressed, so a new compressed format must be added or
// "listImages uncompressed" will list its images.
bool R_IsListedCompressedFormat(int format) {
	switch (format) {
	case FMT_DXT1:
	case FMT_DXT5:
	case FMT_BC7:
	case FMT_ETC2_RGB8:
	case FMT_ETC2_RGBA8:
	case FMT_EAC_RG11:
	case FMT_BC6H_UF16:
	case FMT_BC6H_SF16:
		return true;
	default:
		return false;
	}
}

/*
==============================================================
	Commands
==============================================================
*/

void R_ReloadImages_f(const kaCmdArgs &args) {
	if (globalImages == nullptr) {
		return;
	}
	if (args.Argc() == 2) {
		// The word "all" passes true on to each image's Reload; any other single word prints the
		// usage and reloads nothing.
		if (kaStr::Icmp(args.Argv(1), "all") == 0) {
			globalImages->ReloadImages(true);
		} else if (common != nullptr) {
			common->Printf("USAGE: reloadImages <all>\n");
		}
		return;
	}
	globalImages->ReloadImages(false);
}

void R_ListImages_f(const kaCmdArgs &args) {
	static const struct {
		const char *word;
		listMode_t mode;
	} modes[] = {{"sorted", LIST_SORTED},         {"namesort", LIST_NAMESORT},     {"uncompressed", LIST_UNCOMPRESSED},
	             {"unloaded", LIST_UNLOADED},     {"duplicated", LIST_DUPLICATED}, {"oversized", LIST_OVERSIZED}};
	if (globalImages == nullptr || common == nullptr) {
		return;
	}
	listMode_t mode = LIST_ALL;
	// The bare command is valid as it stands; otherwise exactly one word from the table is needed,
	// and anything else ends in the usage line.
	bool known = args.Argc() == 1;
	if (args.Argc() == 2) {
		for (const auto &entry : modes) {
			if (kaStr::Icmp(args.Argv(1), entry.word) == 0) {
				mode = entry.mode;
				known = true;
			}
		}
	}
	if (!known) {
		common->Printf("usage: listImages [ sorted | namesort | uncompressed | unloaded | duplicated | oversized ]\n");
		return;
	}
	common->Printf("\n");
	common->Printf("%s", LIST_HEADER);

	const kaImageManager &table = *globalImages;
	const int count = table.NumImages();
	// Names that occur again later in the table, found through one sorted pass rather than a
	// comparison of every pair.
	std::vector<char> duplicated;
	if (mode == LIST_DUPLICATED) {
		std::vector<sortedImage_t> byName(static_cast<size_t>(count));
		for (int i = 0; i < count; i++) {
			byName[static_cast<size_t>(i)].image = table.ImageByIndex(i);
			byName[static_cast<size_t>(i)].index = i;
		}
		if (count > 1) {
			// Sorting puts equal names side by side, so comparing neighbours is enough. Each entry
			// whose successor has the same name is marked: three images of one name give two
			// marks, and the last of the run stays unmarked. The index saved in each record
			// carries the mark back to the table position.
			std::qsort(byName.data(), byName.size(), sizeof(sortedImage_t), R_QsortImageName);
		}
		duplicated.assign(static_cast<size_t>(count), 0);
		// Written as i + 1 < size because size - 1 would wrap round to a huge unsigned number for
		// an empty table.
		for (size_t i = 0; i + 1 < byName.size(); i++) {
			if (kaStr::Icmp(byName[i].image->GetName(), byName[i + 1].image->GetName()) == 0) {
				duplicated[static_cast<size_t>(byName[i].index)] = 1;
			}
		}
	}

	std::vector<sortedImage_t> selected;
	for (int i = 0; i < count; i++) {
		kaImage *image = table.ImageByIndex(i);
		// One test serves both cases: "unloaded" skips the loaded images, and every other mode
		// skips those that are not loaded.
		if ((mode == LIST_UNLOADED) == image->IsLoaded()) {
			continue;
		}
		if (mode == LIST_UNCOMPRESSED && R_IsListedCompressedFormat(image->opts.format)) {
			continue;
		}
		if (mode == LIST_DUPLICATED && duplicated[static_cast<size_t>(i)] == 0) {
			continue;
		}
		sortedImage_t entry;
		entry.image = image;
		entry.index = i;
		// The size is taken once here, so the sort, the running subtotal and the final total all
		// work from the same figure.
		entry.weight = image->StorageSize();
		selected.push_back(entry);
	}

	int64_t selectedBytes = 0;
	for (const sortedImage_t &entry : selected) {
		selectedBytes += entry.weight;
	}
	// The remaining modes keep table order and print no subtotals.
	const bool sorted = mode == LIST_SORTED || mode == LIST_OVERSIZED || mode == LIST_NAMESORT;
	if (sorted && selected.size() > 1) {
		std::qsort(selected.data(), selected.size(), sizeof(sortedImage_t),
		           mode == LIST_NAMESORT ? R_QsortImageName : R_QsortImageSizes);
	}
	int64_t printedBytes = 0;
	int printed = 0;
	for (const sortedImage_t &entry : selected) {
		common->Printf("%4i:", entry.index);
		entry.image->Print();
		printed++;
		printedBytes += entry.weight;
		// Every tenth line shows the running sum against the sum of all selected images. With 25
		// images of 1 MiB each, the first such line reads 10.0 of 25.0 megs.
		if (sorted && printed % 10 == 0) {
			common->Printf("-------- %5.1f of %5.1f megs --------\n", printedBytes * BYTES_TO_MIB,
			               selectedBytes * BYTES_TO_MIB);
		}
	}
	common->Printf("%s", LIST_HEADER);
	// The first number counts the lines printed, the second the whole registry, including images
	// the mode left out.
	common->Printf(" %i images (%i total)\n", printed, count);
	common->Printf(" %5.1f total megabytes of images\n\n\n", printedBytes * BYTES_TO_MIB);
}

void R_ImageDDSSelfTest_f(const kaCmdArgs &) {
	if (!R_ImageDDS_RunSelfTest() && common != nullptr) {
		common->Warning("Image DDS self-test failed");
	}
}

// Works through the frames from 1 upward, loading, turning and stacking six sides for each. The
// first picture that cannot be loaded ends the command, which is also its normal end: with frames
// 1, 2 and 4 on disk, two pictures are written and frame 4 is not reached.
void R_CombineCubeImages_f(const kaCmdArgs &args) {
	if (common == nullptr) {
		return;
	}
	if (args.Argc() != 2) {
		common->Printf("usage: combineCubeImages <baseName>\n");
		common->Printf(" combines basename[1-6][0001-9999].tga to basenameCM[0001-9999].tga\n");
		common->Printf(" 1: forward 2:right 3:back 4:left 5:up 6:down\n");
		return;
	}
	const kaStr baseName = args.Argv(1);
	kaScopedRefreshOnPrint refresh;
	// Maps the position in the output to the digit in the file name, as the sides are not stored
	// in file order. Position 1 takes digit 3 (back), so for frame 7 it reads basename30007.tga.
	static const int digits[6] = {1, 3, 4, 2, 5, 6};
	for (int frame = 1; frame < 10000; frame++) {
		// Declared inside the loop so that the six pictures are freed before the next frame loads
		// its own.
		cubeSides_t sides;
		int width = 0;
		int height = 0;
		int firstSize = 0;
		for (int side = 0; side < 6; side++) {
			const kaStr fileName = baseName + va("%i%04i.tga", digits[side], frame);
			common->Printf("reading %s\n", fileName.c_str());
			R_LoadImage(fileName.c_str(), &sides.pixels[side], &width, &height, nullptr, true);
			if (sides.pixels[side] == nullptr) {
				common->Printf("not found.\n");
				return;
			}
			// The turns work on squares in place and the copy below takes one size for all six:
			// any other side would be read and written past its pixels.
			if (side == 0) {
				// The first side sets the size; the test below also holds this side to being
				// square.
				firstSize = width;
			}
			if (width != height || width != firstSize) {
				common->Warning("combineCubeImages: %s is %dx%d; every side must be square and of one size",
				                fileName.c_str(), width, height);
				return;
			}
			uint8_t *pixels = sides.pixels[side];
			// The turn depends on the position in the output, not on the file's digit. For
			// position 1 the two flips add up to a half turn on top of the turn position 0 gets.
			// Positions 4 and 5 (up and down) take the default.
			switch (side) {
			case 0:
				R_RotatePic(pixels, width);
				break;
			case 1:
				R_RotatePic(pixels, width);
				R_HorizontalFlip(pixels, width, height);
				R_VerticalFlip(pixels, width, height);
				break;
			case 2:
				R_VerticalFlip(pixels, width, height);
				break;
			case 3:
				R_HorizontalFlip(pixels, width, height);
				break;
			default:
				R_RotatePic(pixels, width);
				break;
			}
		}
		// 357913941 is 2147483647 / 6 rounded down, so 6 * height below cannot overflow an int.
		// Refusing zero here also keeps the division below from dividing by zero.
		if (width < 1 || height < 1 || height > 357913941) {
			common->Warning("combineCubeImages: invalid image dimensions %dx%d", width, height);
			return;
		}
		// The limit is on pixels of the joined picture: at 4 bytes each, 536870910 pixels are
		// 2147483640 bytes, just within an int. Sides of 8192 pass with 402653184 pixels; sides of
		// 16384 give 1610612736 and are refused.
		if (static_cast<int64_t>(width) * 6 * height > 536870910 || width > 2147483647 / (6 * height)) {
			common->Warning("combineCubeImages: image dimensions are too large %dx%d", width, height);
			return;
		}
		const size_t sideBytes = static_cast<size_t>(width) * height * 4;
		std::vector<uint8_t> combined(sideBytes * 6);
		for (int side = 0; side < 6; side++) {
			// The sides lie one below the other, side n starting at row n * height. Six 512x512
			// sides of 1048576 bytes each become one 512x3072 picture.
			std::memcpy(combined.data() + sideBytes * side, sides.pixels[side], sideBytes);
		}
		const kaStr outName = baseName + va("CM%04i.tga", frame);
		common->Printf("writing %s\n", outName.c_str());
		R_WriteTGA(outName.c_str(), combined.data(), width, height * 6, false, "fs_savepath");
	}
}

// Fills every level of each test image with a known byte pattern, reads it back and compares it
// byte for byte. Skipped cases do not count as run; a case that cannot be allocated does, and so
// makes the summary report a failure.
void R_TestLayeredImages_f(const kaCmdArgs &) {
	struct layeredCase_t {
		const char *name;
		int type;
		textureFormat_t format;
		int width;
		int height;
		int depth;
		int levels;
	};
	// Depth means slices for a volume and layers for an array. The level counts must not exceed
	// what the size allows: 8x8x8 has four levels, 8, 4, 2 and 1.
	static const layeredCase_t cases[] = {
		{"volume RGBA8 8x8x8, 4 levels", TT_3D, FMT_RGBA8, 8, 8, 8, 4},
		{"volume LUM8 6x5x3", TT_3D, FMT_LUM8, 6, 5, 3, 1},
		{"volume RGBA16F 4x4x4, 3 levels", TT_3D, FMT_RGBA16F, 4, 4, 4, 3},
		{"volume DXT1 8x8x4, 2 levels", TT_3D, FMT_DXT1, 8, 8, 4, 2},
		{"array RGBA8 8x8, 5 layers, 4 levels", TT_2D_ARRAY, FMT_RGBA8, 8, 8, 5, 4},
		{"array RGBA16F 7x3, 2 layers", TT_2D_ARRAY, FMT_RGBA16F, 7, 3, 2, 1},
		{"array DXT1 8x8, 3 layers, 2 levels", TT_2D_ARRAY, FMT_DXT1, 8, 8, 3, 2},
	};
	if (globalImages == nullptr || common == nullptr) {
		return;
	}
	int run = 0;
	int passed = 0;
	for (int k = 0; k < static_cast<int>(sizeof(cases) / sizeof(cases[0])); k++) {
		const layeredCase_t &c = cases[k];
		const int block = BytesPerBlockForFormat(c.format);
		if (block > 0 && !ImageTools_GetCompressionCaps().dxt) {
			common->Printf("testLayeredImages: %s: skipped, this renderer samples no S3TC\n", c.name);
			continue;
		}
		if (c.type == TT_3D && !R_ImageFormatAllowedInVolume(c.format)) {
			common->Printf("testLayeredImages: %s: skipped, this renderer holds no such volume\n", c.name);
			continue;
		}
		run++;
		kaImageOpts opts;
		opts.textureType = c.type;
		opts.format = c.format;
		opts.colorFormat = CFM_DEFAULT;
		opts.width = c.width;
		opts.height = c.height;
		opts.depth = c.depth;
		opts.numLevels = c.levels;
		// The index gives each case a name of its own, as internal "_" names match whatever
		// parameters a request brings.
		kaImage *image = globalImages->ScratchImage(va("_testLayeredImage%d", k), &opts, TF_NEAREST, TR_CLAMP,
		                                            TD_DEFAULT);
		if (image == nullptr || !image->IsLoaded()) {
			common->Printf("testLayeredImages: %s: FAILED, not allocated\n", c.name);
			continue;
		}
		int identical = 0;
		for (int level = 0; level < c.levels; level++) {
			const int w = std::max(c.width >> level, 1);
			const int h = std::max(c.height >> level, 1);
			// A volume halves its depth with each level while an array keeps all its layers: the
			// 8x8x4 volume has 2 slices at level 1, the five-layer array still has 5 layers at
			// level 3.
			const int layers = c.type == TT_3D ? std::max(c.depth >> level, 1) : c.depth;
			// Block formats round up to whole 4x4 blocks, so levels smaller than a block still
			// take one. Other formats count bits per pixel: 7x3 in RGBA16F is 7 * 3 * 64 / 8 = 168
			// bytes.
			const size_t layerBytes = block > 0 ? static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * block
			                                    : static_cast<size_t>(w) * h * BitsForFormat(c.format) / 8;
			std::vector<uint8_t> uploaded(layerBytes * layers);
			// The start value differs by case and level, and the step of 37 is odd, so the
			// sequence runs through all 256 values before repeating. Case 0 at level 1 starts 101,
			// 138, 175.
			int s = (k * 11 + level * 101) % 256;
			for (size_t j = 0; j < uploaded.size(); j++) {
				const int layer = static_cast<int>(j / layerBytes);
				// The layer term keeps layers apart. An 8x8 RGBA8 layer is 256 bytes, exactly one
				// full cycle of s, so without it all layers would be identical and a mix-up
				// between them would go unnoticed.
				uint8_t value = static_cast<uint8_t>((layer * 53 + s) % 256);
				// Half floats with an exponent of all ones would be Inf or NaN and need not survive.
				if (c.format == FMT_RGBA16F && (j & 1) != 0) {
					// Odd bytes are the high halves of little-endian half floats. The mask clears
					// the sign and the top exponent bit, so the exponent stays at 15 or below and
					// never reaches 31.
					value &= 0x3f;
				}
				uploaded[j] = value;
				s = (s + 37) % 256;
			}
			for (int layer = 0; layer < layers; layer++) {
				image->SubImageUpload(level, 0, 0, layer, w, h, uploaded.data() + layerBytes * layer);
			}
			std::vector<uint8_t> readBack;
			kaStr reason;
			if (!image->ReadLevelBytes(level, readBack)) {
				reason = "no readback";
			} else if (readBack.size() != uploaded.size() || readBack != uploaded) {
				// A wrong size is reported by the two counts alone; equal counts get the note that
				// the contents differ. An empty reason therefore means the level matched.
				reason = va("%d bytes read, %d expected%s", static_cast<int>(readBack.size()),
				            static_cast<int>(uploaded.size()),
				            readBack.size() == uploaded.size() ? ", contents differ" : "");
			}
			if (reason.Length() == 0) {
				identical++;
			} else {
				common->Printf("  level %d (%dx%dx%d): %s\n", level, w, h, layers, reason.c_str());
			}
		}
		// Gives up the image's storage before the next case allocates its own.
		image->PurgeImage();
		const bool allPassed = identical == c.levels;
		if (allPassed) {
			passed++;
		}
		common->Printf("testLayeredImages: %s: %d of %d levels identical bit for bit, %s\n", c.name, identical,
		               c.levels, allPassed ? "passed" : "FAILED");
	}
	common->Printf("testLayeredImages: %d of %d cases passed%s\n", passed, run, passed == run ? "" : ", FAILED");
}

/*
==============================================================
	Reloads and the memory report
==============================================================
*/

void kaImageManager::ReloadImages(bool all) {
	// A refusal by the policy leaves all images and the probe cache as they were.
	if (!R_ImagePolicyOperationAllowed()) {
		return;
	}
	R_SetDDSProbeCacheActive(false);
	for (kaImage *image : images) {
		if (R_ImagePolicyShouldReload(image)) {
			image->Reload(all);
		}
	}
}

// Brings images that came from the generated cache back from their sources, and drops loading
// screens instead of reloading them. A failure is counted and the loop goes on. The result is true
// when nothing failed, even if there was nothing to do, and false when the policy refuses the
// operation.
bool kaImageManager::ReloadGeneratedCacheImages() {
	if (!R_ImagePolicyOperationAllowed()) {
		return false;
	}
	R_SetDDSProbeCacheActive(false);
	int reloaded = 0;
	int evicted = 0;
	int failed = 0;
	for (kaImage *image : images) {
		if (!image->IsLoaded()) {
			continue;
		}
		// Tested before the cache flag, so a loading screen that came from the cache is purged and
		// not reloaded.
		if (CommandStartsWithIcase(image->GetName(), "guis/assets/generated/loadscreens/")) {
			image->PurgeImage();
			if (!image->IsLoaded()) {
				evicted++;
			} else {
				if (common != nullptr) {
					common->Warning("Could not evict loading background %s", image->GetName());
				}
				failed++;
			}
		} else if (image->loadedFromGeneratedCache) {
			image->Reload(true);
			// The flag is read again after the reload: if it is still set, the image was served
			// from the cache once more, which counts as a failure.
			if (image->loadedFromGeneratedCache) {
				if (common != nullptr) {
					common->Warning("Could not reload cached image %s from its source", image->GetName());
				}
				failed++;
			} else {
				reloaded++;
			}
		}
	}
	if (common != nullptr) {
		// Both extra parts stay empty at zero, so the line may read "Reloaded 1 cached image from
		// pure content; evicted 2 loading backgrounds".
		const kaStr evictedText =
			evicted > 0 ? kaStr(va("; evicted %d loading background%s", evicted, evicted == 1 ? "" : "s")) : kaStr();
		const kaStr failedText = failed > 0 ? kaStr(va("; %d could not be reloaded", failed)) : kaStr();
		common->Printf("Reloaded %d cached image%s from pure content%s%s\n", reloaded, reloaded == 1 ? "" : "s",
		               evictedText.c_str(), failedText.c_str());
	}
	return failed == 0;
}

// Writes one line per registered image, ordered by the size comparator, with its storage size,
// reference count and name, then the total. If the file cannot be opened, it returns early and
// leaves imageAssetsTotal untouched.
void kaImageManager::PrintMemInfo(MemInfo_t *memInfo) {
	if (memInfo == nullptr || fileSystem == nullptr) {
		return;
	}
	// The name goes through the file system, which refuses paths that leave fs_savepath.
	kaFile *file = fileSystem->OpenFileWrite((memInfo->filebase + "_images.txt").c_str(), "fs_savepath");
	if (file == nullptr) {
		return;
	}
	std::vector<sortedImage_t> sorted(static_cast<size_t>(images.Num()));
	for (int i = 0; i < images.Num(); i++) {
		sorted[static_cast<size_t>(i)].image = images[i];
		sorted[static_cast<size_t>(i)].index = i;
		sorted[static_cast<size_t>(i)].weight = images[i]->StorageSize();
	}
	if (sorted.size() > 1) {
		std::qsort(sorted.data(), sorted.size(), sizeof(sortedImage_t), R_QsortImageSizes);
	}
	long long total = 0;
	for (const sortedImage_t &entry : sorted) {
		file->Printf("%14lld %3i %s\n", static_cast<long long>(entry.weight), entry.image->refCount,
		             entry.image->GetName());
		total += entry.weight;
	}
	// The sum is kept in 64 bits and clamped for the int field: 3221225472 bytes are stored as
	// 2147483647, while the file gets the full number.
	memInfo->imageAssetsTotal = static_cast<int>(total > 2147483647LL ? 2147483647LL : total);
	file->Printf("\nTotal image bytes allocated: %lld\n", total);
	fileSystem->CloseFile(file);
}
