// A loaded map's light grids on a copy of the demo over the real file system (the save path's
// "basevlq" and a lower "tzbase"): the search through pack and loose files with its rejections,
// the load policy and its receipt, the in-memory pack's life and each chunk's upload format on the
// recording layer of images. Grids are laid out by the world itself, written with the engine's own
// writers and packed with its pack writer.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "lib/Lib.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/grid/lightgrid/LightGridLoad.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/grid/LightGridDemoWorld.h"
#include "support/LocalFileSystemTest.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/RecordingImageStorage.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using lightGridDemoWorld::Bytes;
using lightGridDemoWorld::GetI32;
using lightGridDemoWorld::Put;
using lightGridDemoWorld::PutI32;

class LightGridLoadTest : public LightGridDemoWorldTest {
protected:
	LightGridLoadTest() : LightGridDemoWorldTest("lightgrid-load") {}

	void SetUp() override {
		LightGridDemoWorldTest::SetUp();
		savedEpoch = rm_displayModuleEpoch;
		rm_displayModuleEpoch = 3;
	}

	void TearDown() override {
		LightGridDemoWorldTest::TearDown();
		rm_displayModuleEpoch = savedEpoch;
	}

	// The demo's grids as the world lays them out, every probe valid, in the loose form below the
	// save path: "amb" one irradiance everywhere, full visibility, probes at their lattice points;
	// with pack, also the pack made from them.
	void WriteFixture(bool pack) {
		ASSERT_TRUE(world.InitFromMap("maps/demo")) << Said();
		for (int i = 0; i < world.numPortalAreas; i++) {
			LightGrid &grid = world.portalAreas[i].areaLightGrid;
			grid.SetupGrid(world.portalAreas[i].areaBounds, &world, LIGHTGRID_DEFAULT_SIZE, i, world.numPortalAreas,
			               LIGHTGRID_MAX_PROBES, false);
			for (int p = 0; p < grid.lightGridPoints.Num(); p++) {
				lightGridPoint_t &point = grid.lightGridPoints[p];
				point.state = LGPS_VALID;
				const int coord[3] = {p % grid.lightGridBounds[0],
				                      (p / grid.lightGridBounds[0]) % grid.lightGridBounds[1],
				                      p / (grid.lightGridBounds[0] * grid.lightGridBounds[1])};
				for (int k = 0; k < 3; k++) {
					point.position[k] = grid.lightGridOrigin[k] + float(coord[k]) * grid.lightGridSize[k];
				}
			}
			grid.validPoints = grid.lightGridPoints.Num();
			grid.relocatedPoints = grid.nearSolidPoints = 0;
			if (grid.lightGridPoints.Num() < 1) {
				continue;
			}
			const std::vector<float> means(size_t(grid.lightGridPoints.Num()) * grid.probeSize * grid.probeSize * 3,
			                               0.2f * 255.0f);
			const kaStr mapBase = LightGrid_MapBaseName("maps/demo");
			for (int kind = 1; kind <= 3; kind++) {
				std::vector<uint8_t> rgb;
				int width = 0, height = 0;
				if (kind == LIGHTGRID_CHUNK_IRRADIANCE) {
					LightGrid_BuildIrradianceAtlas(grid, means.data(), rgb, width, height);
				} else if (kind == LIGHTGRID_CHUNK_VISIBILITY) {
					LightGrid_BuildVisibilityAtlas(grid, rgb, width, height);
				} else {
					LightGrid_BuildProbePositionAtlas(grid, rgb, width, height);
				}
				kaFile *file = fsl.OpenFileWrite(LightGrid_AtlasPath(mapBase.c_str(), i, kind).c_str(), "fs_savepath");
				ASSERT_NE(file, nullptr);
				EXPECT_TRUE(LightGrid_WriteTGA24Header(file, width, height) &&
				            LightGrid_WriteRGBRowsAsTGA(file, rgb.data(), width, height));
				fsl.CloseFile(file);
			}
		}
		world.WriteLightGridsToFile("maps/demo");
		if (pack) {
			lightGridBakeFileStats_s stats;
			ASSERT_TRUE(LightGrid_WriteLightGridPackFile(&world, "maps/demo", stats, false));
		}
		areas = world.numPortalAreas;
		world.InitFromMap("");
		Common().Clear();
	}

public:
	std::string Root() const { return root; }
	std::string PackPath() const { return base + "/maps/demo.lightgridpack"; }
	std::string PackBytes() const { return Bytes(PackPath()); }
	// Where the directory starts: after the header and every area record.
	size_t DirectoryAt(const std::string &pack) const {
		size_t at = LIGHTGRID_PACK_HEADER_SIZE;
		const int count = GetI32(pack, 20);
		for (int a = 0; a < count; a++) {
			at += 4 * 4 + 12 + 12 + 12 + 8 + size_t(GetI32(pack, at + 4)) * LIGHTGRID_PACK_POINT_SIZE;
		}
		return at;
	}
	// Field f (area, kind, format, width, height, offset, size) of directory entry i.
	size_t EntryField(const std::string &pack, int i, int f) const {
		return DirectoryAt(pack) + size_t(i) * LIGHTGRID_PACK_DIRECTORY_ENTRY_SIZE + size_t(f) * 4;
	}

	bool Has(const char *text) { return Common().Output().find(text) != std::string::npos || Common().Warned(text); }
	// Images outlive a map in the registry; a load that is to upload again starts without them.
	void Reload() {
		world.InitFromMap("");
		images.PurgeAllImages();
		Common().Clear();
		ASSERT_TRUE(world.InitFromMap("maps/demo")) << Said();
	}
	bool AnyPackedRef() const {
		for (int i = 0; i < world.numPortalAreas; i++) {
			const LightGrid &g = world.portalAreas[i].areaLightGrid;
			if (g.packedIrradiance.IsValid() || g.packedVisibility.IsValid() || g.packedProbePosition.IsValid()) {
				return true;
			}
		}
		return false;
	}
	int UsableAreas() const {
		int n = 0;
		for (int i = 0; i < world.numPortalAreas; i++) {
			n += world.portalAreas[i].areaLightGrid.IsUsable() ? 1 : 0;
		}
		return n;
	}
	bool LooseImages() const {
		for (int i = 0; i < world.numPortalAreas; i++) {
			const LightGrid &g = world.portalAreas[i].areaLightGrid;
			if (g.irradianceImage == nullptr || std::strncmp(g.irradianceImage->GetName(), "env/maps/demo/", 14) != 0) {
				return false;
			}
		}
		return world.numPortalAreas > 0;
	}
	renderLightGridLoadReceipt_s Receipt(uint64_t *serialOut = nullptr) {
		renderLightGridLoadReceipt_s receipt = {};
		uint64_t serial = 0, epoch = 0;
		EXPECT_TRUE(R_RendererModule_QueryLightGridLoad(receipt, serial, epoch));
		if (serialOut != nullptr) {
			*serialOut = serial;
		}
		return receipt;
	}
	// A running renderer over the recording layer of images.
	void Run(bool dxt, bool bptc) {
		glConfig.isInitialized = true;
		glConfig.hasDxtCompression = dxt;
		glConfig.hasBptc = bptc;
	}

	int areas = 0;
	uint64_t savedEpoch = 0;
};

TEST_F(LightGridLoadTest, TheSearchTakesThePackThenTheLooseFilesAndSaysWhyItPassesAFileOver) {
	WriteFixture(true);
	const std::string good = PackBytes();
	ASSERT_GT(areas, 1);
	struct row_t {
		const char *name;
		void (*damage)(LightGridLoadTest &test, std::string &pack);
		const char *line; // what the rejection prints
		bool packed;      // the pack is taken
	};
	const row_t rows[] = {
	    {"good pack", nullptr, "used packed data", true},
	    {"pack in a lower folder",
	     [](LightGridLoadTest &t, std::string &pack) {
		     Put(t.Root() + "/install/tzbase/maps/demo.lightgridpack", pack);
		     pack.clear();
	     },
	     "Ignoring maps/demo.lightgridpack: maps/demo comes from a game directory above it, so it was baked for "
	     "another build",
	     false},
	    {"other area count", [](LightGridLoadTest &, std::string &pack) { PutI32(pack, 20, GetI32(pack, 20) + 1); },
	     "light-grid areas, but this build of maps/demo has", false},
	    {"other lattice",
	     [](LightGridLoadTest &, std::string &pack) {
		     float x = 0;
		     std::memcpy(&x, &pack[LIGHTGRID_PACK_HEADER_SIZE + 16], 4);
		     x += 8.0f;
		     std::memcpy(&pack[LIGHTGRID_PACK_HEADER_SIZE + 16], &x, 4);
	     },
	     "Ignoring maps/demo.lightgridpack: it was baked for a different build of maps/demo", false},
	    {"damaged header", [](LightGridLoadTest &, std::string &pack) { pack[0] = 'X'; },
	     "maps/demo.lightgridpack is not a valid light-grid pack", false},
	    {"bad metadata", [](LightGridLoadTest &, std::string &pack) { PutI32(pack, LIGHTGRID_PACK_HEADER_SIZE, 99); },
	     "maps/demo.lightgridpack has invalid light-grid metadata", false},
	    {"short directory", [](LightGridLoadTest &t, std::string &pack) { pack.resize(t.DirectoryAt(pack) + 10); },
	     "maps/demo.lightgridpack has an invalid light-grid chunk directory", false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		std::string pack = good;
		std::filesystem::remove(root + "/install/tzbase/maps/demo.lightgridpack");
		if (row.damage != nullptr) {
			row.damage(*this, pack);
		}
		if (pack.empty()) {
			std::filesystem::remove(PackPath());
		} else {
			Put(PackPath(), pack);
		}
		Common().Clear();
		world.InitFromMap("");
		ASSERT_TRUE(world.InitFromMap("maps/demo"));
		EXPECT_TRUE(Has(row.line)) << Said();
		EXPECT_EQ(AnyPackedRef(), row.packed);
		EXPECT_EQ(UsableAreas(), areas);
		if (!row.packed) {
			EXPECT_TRUE(Has("used loose metadata/images")) << Said();
			EXPECT_TRUE(LooseImages());
		}
		// Without a running renderer nothing is made resident.
		EXPECT_EQ(Receipt().outcome, LIGHTGRID_LOAD_RENDERER_STOPPED);
	}

	// No files at all.
	std::filesystem::remove(PackPath());
	std::filesystem::remove(base + "/maps/demo.lightgrid");
	Common().Clear();
	world.InitFromMap("");
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	EXPECT_TRUE(Has("LightGrid setup for maps/demo found no baked assets")) << Said();
	EXPECT_EQ(Receipt().outcome, LIGHTGRID_LOAD_NO_ASSETS);
	EXPECT_TRUE(Has("no-assets"));
	EXPECT_FALSE(world.AnyLightGridAvailable());
	EXPECT_EQ(UsableAreas(), 0);
}

TEST_F(LightGridLoadTest, TheGameFolderRankFollowsTheModBeforeTheBases) {
	Put(root + "/install/tzbase/maps/low.txt", "x");
	Put(base + "/maps/high.txt", "x");
	EXPECT_EQ(LightGrid_GameDirRank("maps/high.txt"), 0);
	EXPECT_EQ(LightGrid_GameDirRank("maps/low.txt"), 1);
	EXPECT_EQ(LightGrid_GameDirRank("maps/none.txt"), -1);
	// A mod listed first moves both down; "tzbase" as the mod is not listed twice.
	cvarSystem->SetCVarString("fs_game", "mymod");
	EXPECT_EQ(LightGrid_GameDirRank("maps/high.txt"), 1);
	EXPECT_EQ(LightGrid_GameDirRank("maps/low.txt"), 2);
	cvarSystem->SetCVarString("fs_game", "TZBASE");
	cvarSystem->SetCVarString("fs_game_base", "basevlq");
	EXPECT_EQ(LightGrid_GameDirRank("maps/low.txt"), 1);
}

TEST_F(LightGridLoadTest, StreamingPreloadAndThePacksLifeFollowThePolicy) {
	Run(false, false);
	ScopedRecordingImageStorage storage;
	WriteFixture(true);

	// Streamed: nothing resident, the pack read ahead.
	cvarSystem->SetCVarBool("r_lightGridPreload", false);
	uint64_t firstSerial = 0;
	Reload();
	renderLightGridLoadReceipt_s receipt = Receipt(&firstSerial);
	EXPECT_EQ(receipt.outcome, LIGHTGRID_LOAD_STREAMED);
	EXPECT_EQ(receipt.preload, 0);
	EXPECT_EQ(receipt.areaCount, areas);
	EXPECT_EQ(receipt.residentAreas, 0);
	for (int i = 0; i < world.numPortalAreas; i++) {
		EXPECT_FALSE(LightGrid_PackedImagesAreResident(world.portalAreas[i].areaLightGrid)) << i;
	}
	EXPECT_NE(world.lightGridPackFile, nullptr);
	EXPECT_TRUE(world.AnyLightGridAvailable());

	// Preloaded with purging off: every area resident and the pack let go.
	cvarSystem->SetCVarBool("r_lightGridPreload", true);
	cvarSystem->SetCVarInteger("r_lightGridResidencyFrames", 0);
	Reload();
	uint64_t serial = 0;
	receipt = Receipt(&serial);
	EXPECT_GT(serial, firstSerial);
	EXPECT_EQ(receipt.outcome, LIGHTGRID_LOAD_PRELOADED);
	EXPECT_EQ(receipt.preload, 1);
	EXPECT_EQ(receipt.residentAreas, areas);
	EXPECT_TRUE(Has("LightGrid pack maps/demo.lightgridpack released: every atlas is resident")) << Said();
	EXPECT_EQ(world.lightGridPackFile, nullptr);
	for (int i = 0; i < world.numPortalAreas; i++) {
		EXPECT_TRUE(LightGrid_PackedImagesAreResident(world.portalAreas[i].areaLightGrid)) << i;
	}

	// With purging on the pack is kept, so a purged area comes back from it.
	cvarSystem->SetCVarInteger("r_lightGridResidencyFrames", 1);
	cvarSystem->SetCVarInteger("r_lightGridReport", 1);
	Reload();
	EXPECT_FALSE(Has("released"));
	ASSERT_NE(world.lightGridPackFile, nullptr);
	LightGrid &grid = world.portalAreas[0].areaLightGrid;
	for (kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
		image->PurgeImage();
	}
	EXPECT_FALSE(LightGrid_PackedImagesAreResident(grid));
	Common().Clear();
	EXPECT_TRUE(world.EnsureLightGridAreaImages(0));
	EXPECT_TRUE(LightGrid_PackedImagesAreResident(grid));
	EXPECT_TRUE(Has("LightGrid pack: materialized area 0 images in")) << Said();

	// A null name frees the pack with the world.
	world.InitFromMap("");
	EXPECT_EQ(world.lightGridPackFile, nullptr);
}

TEST_F(LightGridLoadTest, EachChunkUploadsInTheFormatTheContextCanSample) {
	Run(true, false);
	ScopedRecordingImageStorage storage;
	WriteFixture(true); // "amb" stored as DXT1
	cvarSystem->SetCVarBool("r_lightGridPreload", true);
	cvarSystem->SetCVarInteger("r_lightGridResidencyFrames", 1);
	const std::string good = PackBytes();
	ASSERT_EQ(GetI32(good, EntryField(good, 0, 2)), FMT_DXT1);
	ASSERT_EQ(GetI32(good, EntryField(good, 0, 1)), LIGHTGRID_CHUNK_IRRADIANCE);

	for (const bool soft : {false, true}) {
		SCOPED_TRACE(soft ? "software decode" : "kept compressed");
		cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", soft);
		Reload();
		const kaImage *amb = world.portalAreas[0].areaLightGrid.irradianceImage;
		ASSERT_TRUE(LightGrid_ImageResident(amb));
		EXPECT_EQ(amb->opts.format, soft ? FMT_RGBA8 : FMT_DXT1);
	}
	cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", false);

	// BC6H without BPTC: decoded to half floats. The "vis" chunk of area 0 is replaced by a BC6H
	// record of its size appended to the pack.
	{
		std::string pack = good;
		const int width = GetI32(pack, EntryField(pack, 1, 3)), height = GetI32(pack, EntryField(pack, 1, 4));
		kaBinaryImage bc6h("bc6h");
		bc6h.textureType = BIMAGE_TYPE_2D;
		bc6h.format = FMT_BC6H_UF16;
		bc6h.width = width;
		bc6h.height = height;
		bc6h.numLevels = 1;
		std::vector<uint8_t> blocks(size_t((width + 3) / 4) * ((height + 3) / 4) * 16, 0x11);
		binaryImageLevel_t level;
		level.width = width;
		level.height = height;
		level.dataSize = int(blocks.size());
		level.data = blocks.data();
		bc6h.levelRecords.push_back(level);
		std::string record;
		ASSERT_TRUE(bc6h.WriteToMemory(0, record));
		bc6h.levelRecords.clear();
		PutI32(pack, EntryField(pack, 1, 2), FMT_BC6H_UF16);
		PutI32(pack, EntryField(pack, 1, 5), int32_t(pack.size()));
		PutI32(pack, EntryField(pack, 1, 6), int32_t(record.size()));
		pack += record;
		Put(PackPath(), pack);
		Reload();
		const kaImage *vis = world.portalAreas[0].areaLightGrid.visibilityImage;
		ASSERT_TRUE(LightGrid_ImageResident(vis));
		EXPECT_EQ(vis->opts.format, FMT_RGBA16F);
	}

	// Damaged chunks: refused one by one, the rest of the pack still loads.
	struct row_t {
		const char *name;
		int field;
		int delta;
		const char *line;
	};
	const row_t rows[] = {
	    {"record shorter than its size", 6, 4,
	     "LightGrid pack: failed to read _lightgridpack/maps/demo/area0_lightgrid_amb from maps/demo.lightgridpack"},
	    {"wrong size", 3, 4, "LightGrid pack: invalid image header for _lightgridpack/maps/demo/area0_lightgrid_amb"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		std::string pack = good;
		PutI32(pack, EntryField(pack, 0, row.field), GetI32(pack, EntryField(pack, 0, row.field)) + row.delta);
		Put(PackPath(), pack);
		Reload();
		EXPECT_TRUE(Has(row.line)) << Said();
		EXPECT_FALSE(LightGrid_ImageResident(world.portalAreas[0].areaLightGrid.irradianceImage));
		EXPECT_EQ(Receipt().outcome, LIGHTGRID_LOAD_PRELOAD_INCOMPLETE);
		EXPECT_TRUE(LightGrid_ImageResident(world.portalAreas[1].areaLightGrid.irradianceImage));
	}

	// A record whose level size does not fit its header, claiming the largest side: refused
	// before any level or decode buffer is allocated.
	{
		std::string pack = good;
		const size_t at = size_t(GetI32(pack, EntryField(pack, 0, 5)));
		const uint32_t nameLength = uint32_t(GetI32(pack, at + 8));
		const size_t fields = at + 12 + nameLength + 8;
		PutI32(pack, fields + 12, 32768);        // width
		PutI32(pack, fields + 16, 32768);        // height
		PutI32(pack, EntryField(pack, 0, 3), 32768);
		PutI32(pack, EntryField(pack, 0, 4), 32768);
		cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", true);
		Put(PackPath(), pack);
		Reload();
		EXPECT_TRUE(Has("LightGrid pack: failed to read _lightgridpack/maps/demo/area0_lightgrid_amb")) << Said();
		EXPECT_FALSE(LightGrid_ImageResident(world.portalAreas[0].areaLightGrid.irradianceImage));
	}

	// BC7 on a context without BPTC: the whole pack is refused and the loose files load.
	{
		std::string pack = good;
		PutI32(pack, EntryField(pack, 0, 2), FMT_BC7);
		Put(PackPath(), pack);
		Reload();
		EXPECT_TRUE(Has("maps/demo.lightgridpack contains BC7 light-grid chunks but this renderer does not support "
		                "BPTC texture compression"))
		    << Said();
		EXPECT_FALSE(AnyPackedRef());
		EXPECT_TRUE(LooseImages());
	}
}

TEST_F(LightGridLoadTest, BakedAtlasesAreReboundStraightFromTheSavePath) {
	Run(false, false);
	ScopedRecordingImageStorage storage;
	WriteFixture(true);
	cvarSystem->SetCVarBool("r_lightGridPreload", false);
	Reload();
	ASSERT_TRUE(AnyPackedRef());
	ASSERT_NE(world.lightGridPackFile, nullptr);
	LightGrid_UseBakedAtlases(&world);
	EXPECT_FALSE(AnyPackedRef());
	EXPECT_EQ(world.lightGridPackFile, nullptr);
	for (int i = 0; i < world.numPortalAreas; i++) {
		SCOPED_TRACE(i);
		const LightGrid &g = world.portalAreas[i].areaLightGrid;
		for (const kaImage *image : {g.irradianceImage, g.visibilityImage, g.probePositionImage}) {
			ASSERT_TRUE(LightGrid_ImageResident(image));
			EXPECT_EQ(std::strncmp(image->GetName(), "env/maps/demo/", 14), 0) << image->GetName();
		}
		// "amb" as the pack writer stores it without S3TC.
		EXPECT_EQ(g.irradianceImage->opts.format, FMT_RGB565);
		EXPECT_EQ(g.visibilityImage->opts.format, FMT_RGBA8);
		EXPECT_TRUE(g.IsUsable());
	}
	EXPECT_TRUE(world.AnyLightGridAvailable());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
