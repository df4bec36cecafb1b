// The light grids' files against lightgrid_files.py (struct and zlib): the text file, the atlases,
// the pack up to its payloads and the settings hash byte for byte; the readers' acceptance rules;
// and the staged commit on a scratch save path.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "lib/memory/Heap.h"
#include "lib/storage/RootedPath.h"
#include "lib/text/Lexer.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/images/Image.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The script that computes the expected bytes on its own; Oracle runs it with a command word and
// paths.
const std::string oracle = std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/lightgrid_files.py";

// A world of areas only: what the files read and write of one.
class AreaWorld : public kaRenderWorldLocal {
public:
	// FreeWorld drops whatever the base constructor set up before the areas are counted and
	// allocated. The block arrives as raw cleared memory, so placement new has to construct each
	// area in it before its bounds or grid are touched. SetupAreaRefs comes last because it needs
	// the area count and array in place. With 0 areas nothing is allocated.
	explicit AreaWorld(int areas) {
		FreeWorld();
		numPortalAreas = areas;
		if (areas > 0) {
			portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * size_t(areas)));
			for (int i = 0; i < areas; i++) {
				new (&portalAreas[i]) portalArea_s();
				portalAreas[i].areaNum = i;
				portalAreas[i].areaBounds.Clear();
			}
		}
		SetupAreaRefs();
	}
	// The index isn't checked; it must be from 0 to numPortalAreas - 1.
	LightGrid &Grid(int area) { return portalAreas[area].areaLightGrid; }
};

// One probe as the test tables spell it. State 0 is invalid and 1 to 4 are valid; SetGrid counts 2
// and 4 as relocated, 3 and 4 as near solid.
struct point_t {
	int state;
	float x, y, z, mean, meanSquared;
};

// Fills a grid the way a finished bake would leave it, counters included. The size of points isn't
// compared with cx * cy * cz, so the caller must pass one entry per lattice cell, x running
// fastest, then y, then z.
void SetGrid(LightGrid &g, int area, kaVec3 origin, kaVec3 spacing, int cx, int cy, int cz,
             const std::vector<point_t> &points) {
	// Has to come first: the three counters below are added to with +=, so they need to start from
	// a cleared grid.
	g.Clear();
	g.area = area;
	g.lightGridOrigin = origin;
	g.lightGridSize = spacing;
	g.lightGridBounds[0] = cx;
	g.lightGridBounds[1] = cy;
	g.lightGridBounds[2] = cz;
	g.lightGridPoints.SetNum(int(points.size()));
	for (size_t i = 0; i < points.size(); i++) {
		lightGridPoint_t &p = g.lightGridPoints[int(i)];
		p.state = uint8_t(points[i].state);
		p.position = kaVec3(points[i].x, points[i].y, points[i].z);
		p.meanDistance = points[i].mean;
		p.meanDistanceSquared = points[i].meanSquared;
		// A comparison adds 0 or 1. States 1, 2, 3, 4 of area 0 give 4 valid, 2 relocated and 2
		// near solid; states 0, 1, 0, 2, 0, 3 of area 2 give 3, 1 and 1.
		g.validPoints += points[i].state != 0;
		g.relocatedPoints += points[i].state == 2 || points[i].state == 4;
		g.nearSolidPoints += points[i].state == 3 || points[i].state == 4;
	}
	g.totalPoints = int(points.size());
}

// Area 0 a 2 x 2 x 1 lattice of every valid state, one probe at its lattice position, one moved by
// the full range along +x, one along -x; area 1 empty bounds; area 2 a 3 x 1 x 2 lattice with three
// invalid probes.
void FillThreeAreas(AreaWorld &w) {
	// Invalid probes carry these preset distances, as does the first probe of area 0, so the
	// encoders are also run on values that no measurement produced.
	const float P = LIGHTGRID_MEAN_DISTANCE_PRESET, P2 = LIGHTGRID_MEAN_DISTANCE_SQUARED_PRESET;
	w.portalAreas[0].areaBounds = kaBounds(kaVec3(-10, -10, -10), kaVec3(100, 100, 50));
	// With a spacing of 64, probe 1 belongs at x = 64 and stands at 112, which is 48 along +x.
	// Probe 2 belongs at (0, 64, 0) and stands 48 along -x. Probe 3 is moved by (10.5, -3.25, 7),
	// a part of the range on all three axes.
	SetGrid(w.Grid(0), 0, kaVec3(0, 0, 0), kaVec3(64, 64, 128), 2, 2, 1,
	        {{1, 0, 0, 0, P, P2},
	         {2, 64 + 48, 0, 0, 1000.25f, 1234567.0f},
	         {3, -48, 64, 0, 17.5f, 306.25f},
	         {4, 64 + 10.5f, 64 - 3.25f, 7.0f, 2048.0f, 4194304.0f}});
	w.Grid(1).Clear();
	w.Grid(1).area = 1;
	w.portalAreas[2].areaBounds = kaBounds(kaVec3(200, 0, 0), kaVec3(400, 40, 300));
	// The spacing of 64.5 puts the columns at 256, 320.5 and 385, so fractions have to survive the
	// text form. Entries 0 to 2 are the lower layer and 3 to 5 the upper one at z = 128; entry 3
	// was moved from (256, 0, 128) to (256, 20, 130).
	SetGrid(w.Grid(2), 2, kaVec3(256, 0, 0), kaVec3(64.5f, 64, 128), 3, 1, 2,
	        {{0, 256, 0, 0, P, P2},
	         {1, 320.5f, 0, 0, 100.0f, 20000.0f},
	         {0, 385, 0, 0, P, P2},
	         {2, 256, 20, 130, 300.0f, 90000.0f},
	         {0, 320.5f, 0, 128, P, P2},
	         {3, 385, 0, 128, 4096.5f, 16777216.0f}});
	// The extension is kept here on purpose: the writers and the settings hash have to derive
	// their own file names from it.
	w.worldName = "maps/lgtest.map";
}

// Per probe one irradiance mean, the same over its whole tile.
std::vector<float> IrradianceMeans(const LightGrid &g, std::vector<std::vector<float>> &perProbe) {
	// Both the atlas builder and the JSON for the script get their colours from here, so the two
	// sides start from equal numbers. They depend on the probe index alone: probe 0 is (0, 255,
	// 127.5) and probe 5 is (51.25, 102.5, 127.5). Up to index 8 they stay within 0 to 255; at
	// index 9 green would be -19.5. Invalid probes get a colour too, which the builder has to turn
	// black.
	std::vector<float> tiles;
	perProbe.clear();
	const int tile = g.probeSize * g.probeSize;
	for (int p = 0; p < g.lightGridPoints.Num(); p++) {
		const std::vector<float> rgb = {10.25f * p, 255.0f - 30.5f * p, 127.5f};
		perProbe.push_back(rgb);
		// Repeats the colour for probeSize * probeSize texels, so a probe's tile is one contiguous
		// run of three floats a texel.
		for (int t = 0; t < tile; t++) {
			tiles.insert(tiles.end(), rgb.begin(), rgb.end());
		}
	}
	return tiles;
}

// Nine significant digits are enough to bring any finite float back bit for bit, so the script
// works on the same values as the C++ code. An infinity or NaN would not be valid JSON.
std::string Num(float v) {
	char text[64];
	std::snprintf(text, sizeof(text), "%.9g", double(v));
	return text;
}

std::string Vec(const kaVec3 &v) { return "[" + Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "]"; }

// Describes the world, the bake options and the expected colours for the script. The key names and
// the order inside the arrays are a contract with it, so a change here needs the same change
// there. Names are inserted without escaping, so a map name must not hold quotes or backslashes.
std::string WorldJson(AreaWorld &w, const lightGridBakeOptions_s &o, bool dxt, bool stats, uint32_t hash) {
	std::string j = "{\"map\":\"" + std::string(w.worldName.c_str()) + "\",\"dxt\":" + (dxt ? "true" : "false") +
	                ",\"stats\":" + (stats ? "true" : "false") + ",\"hash\":" + std::to_string(hash) +
	                ",\"options\":{\"maxProbes\":" + std::to_string(o.maxProbes) +
	                ",\"bounces\":" + std::to_string(o.bounces) + ",\"captureSize\":" + std::to_string(o.captureSize) +
	                ",\"blends\":" + std::to_string(o.blends) + ",\"samples\":" + std::to_string(o.samples) +
	                ",\"gridSize\":[" + Num(o.gridSize[0]) + "," + Num(o.gridSize[1]) + "," + Num(o.gridSize[2]) +
	                "]},\"areas\":[";
	for (int i = 0; i < w.numPortalAreas; i++) {
		const LightGrid &g = w.Grid(i);
		const kaBounds &b = w.portalAreas[i].areaBounds;
		std::vector<std::vector<float>> amb;
		// Only the per-probe colours are wanted here; the returned tiles are dropped.
		IrradianceMeans(g, amb);
		j += std::string(i ? "," : "") + "{\"bounds\":[" + Vec(b[0]) + "," + Vec(b[1]) + "],\"area\":" +
		     std::to_string(g.area) + ",\"origin\":" + Vec(g.lightGridOrigin) + ",\"spacing\":" + Vec(g.lightGridSize) +
		     ",\"counts\":[" + std::to_string(g.lightGridBounds[0]) + "," + std::to_string(g.lightGridBounds[1]) + "," +
		     std::to_string(g.lightGridBounds[2]) + "],\"probeSize\":" + std::to_string(g.probeSize) +
		     ",\"border\":" + std::to_string(g.probeBorder) + ",\"visMax\":" + Num(g.visibilityMaxDistance) +
		     ",\"posRange\":" + Num(g.relocationMaxDistance) + ",\"points\":[";
		for (int p = 0; p < g.lightGridPoints.Num(); p++) {
			const lightGridPoint_t &pt = g.lightGridPoints[p];
			// A probe is a plain array of six numbers: state, x, y, z, mean distance, mean squared
			// distance. The std::string around the comma is needed because two C strings can't be
			// joined with +.
			j += std::string(p ? "," : "") + "[" + std::to_string(pt.state) + "," + Num(pt.position.x) + "," +
			     Num(pt.position.y) + "," + Num(pt.position.z) + "," + Num(pt.meanDistance) + "," +
			     Num(pt.meanDistanceSquared) + "]";
		}
		j += "],\"amb\":[";
		for (size_t p = 0; p < amb.size(); p++) {
			j += std::string(p ? "," : "") + "[" + Num(amb[p][0]) + "," + Num(amb[p][1]) + "," + Num(amb[p][2]) + "]";
		}
		j += "]}";
	}
	return j + "]}";
}

// Runs the script and returns its output as lines. A failing script is reported with its output
// but doesn't stop the test, so callers that index the result check its size first.
std::vector<std::string> Oracle(const std::vector<std::string> &args) {
	const CommandResult run = RunPythonFile(oracle, args);
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	size_t start = 0;
	// A newline at the very end adds no empty line, while an empty line in between is kept: "1
	// 2\nff\n" gives "1 2" and "ff". Text after the last newline counts as a line too.
	while (start < run.out.size()) {
		const size_t end = run.out.find('\n', start);
		lines.push_back(run.out.substr(start, end == std::string::npos ? std::string::npos : end - start));
		start = end == std::string::npos ? run.out.size() : end + 1;
	}
	return lines;
}

// Gives each test a scratch save path behind both file system globals, so the light-grid code
// writes to real files which the test then reads directly from disk.
class LightGridFilesTest : public LocalFileSystemTest {
protected:
	LightGridFilesTest() : LocalFileSystemTest("lgfiles") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl; // the lexer's
		// Compression is switched off to start with, so the irradiance format in a pack doesn't
		// depend on the machine. The pack test turns it on for its second pass.
		savedDxt = glConfig.hasDxtCompression;
		glConfig.hasDxtCompression = false;
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		glConfig.hasDxtCompression = savedDxt;
		// Restored here as well as in the commit test, so a replaced rename can't reach later
		// tests if that test ends early.
		LightGrid_CommitRename = velmor::RenameFileBelowRoot;
	}
	// The folder on disk that a relative name such as "maps/lgtest.lightgrid" lands in when
	// written through fileSystem. The closing slash is part of the result.
	std::string Base() const { return save + "/base/"; }
	// Every call overwrites the same world.json, so an earlier returned path then leads to the
	// newest description. Run the script for one description before making the next. The fixture's
	// options are included, so change them before the call.
	std::string Json(AreaWorld &w, bool dxt = false, bool stats = false, uint32_t hash = 0) {
		const std::string path = root + "/world.json";
		WriteFile(path, WorldJson(w, options, dxt, stats, hash));
		return path;
	}
	// Every atlas of every area with valid probes, as the bake writes them.
	void WriteAtlases(AreaWorld &w) {
		// Kinds 1, 2 and 3 are "amb", "vis" and "pos", the same numbers as in a pack's chunk
		// directory. An ASSERT that fails in here leaves only this helper; the calling test goes
		// on.
		for (int i = 0; i < w.numPortalAreas; i++) {
			const LightGrid &g = w.Grid(i);
			// Area 1 has no valid probe and so gets no files, which is why the tests below look at
			// areas 0 and 2 only.
			if (g.validPoints < 1) {
				continue;
			}
			std::vector<std::vector<float>> perProbe;
			const std::vector<float> means = IrradianceMeans(g, perProbe);
			for (int kind = 1; kind <= 3; kind++) {
				std::vector<uint8_t> rgb;
				int width = 0, height = 0;
				if (kind == 1) {
					LightGrid_BuildIrradianceAtlas(g, means.data(), rgb, width, height);
				} else if (kind == 2) {
					LightGrid_BuildVisibilityAtlas(g, rgb, width, height);
				} else {
					LightGrid_BuildProbePositionAtlas(g, rgb, width, height);
				}
				// The path is built from the map name without its extension, for instance
				// env/maps/lgtest/area0_lightgrid_amb.tga.
				kaFile *f = fileSystem->OpenFileWrite(LightGrid_AtlasPath("maps/lgtest", i, kind).c_str());
				ASSERT_NE(f, nullptr);
				ASSERT_TRUE(LightGrid_WriteTGA24Header(f, width, height));
				ASSERT_TRUE(LightGrid_WriteRGBRowsAsTGA(f, rgb.data(), width, height));
				fileSystem->CloseFile(f);
			}
		}
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	bool savedDxt = false;
	lightGridBakeOptions_s options;
};

TEST_F(LightGridFilesTest, TheTextFileAndTheAtlasesEqualTheOraclesByteForByte) {
	AreaWorld world(3);
	FillThreeAreas(world);
	// The .map extension is replaced, not added to, so the output is maps/lgtest.lightgrid.
	world.WriteLightGridsToFile("maps/lgtest.map");
	EXPECT_NE(Common().Output().find("Wrote maps/lgtest.lightgrid"), std::string::npos);
	const std::string json = Json(world);
	Oracle({"text", json, root + "/text"});
	EXPECT_EQ(ReadFileBytes(Base() + "maps/lgtest.lightgrid"), ReadFileBytes(root + "/text"));

	// The bake's form: the statistics block after the version line.
	lightGridBakeFileStats_s stats;
	// All three areas are added, but area 1 has no points and doesn't count as baked: 2 areas
	// remain, and the 3 invalid probes are those of area 2.
	for (int i = 0; i < 3; i++) {
		LightGrid_AddAreaFileStats(stats, world.Grid(i));
	}
	stats.settingsHash = 0x0badf00d;
	EXPECT_EQ(stats.areasBaked, 2);
	EXPECT_EQ(stats.invalidProbes, 3);
	kaFile *f = fileSystem->OpenFileWrite("maps/stats.lightgrid");
	ASSERT_NE(f, nullptr);
	// Nine bytes: "LGRID 7" is seven, and two newlines follow.
	ASSERT_EQ(f->Write("LGRID 7\n\n", 9), 9);
	ASSERT_TRUE(LightGrid_WriteBakeStatsBlock(f, options, stats, &world));
	// The points of an area come directly before its visibility block, area by area. Writing all
	// the points first would hold the same data but fail the byte comparison.
	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(LightGrid_WriteLightGridBlock(f, world.Grid(i)));
		ASSERT_TRUE(LightGrid_WriteLightGridVisibilityBlock(f, world.Grid(i)));
	}
	fileSystem->CloseFile(f);
	// This rewrites world.json with the statistics switched on. The atlas calls further down read
	// that newer description through the path in json, which is fine since grids and colours are
	// the same in both.
	Oracle({"text", Json(world, false, true, stats.settingsHash), root + "/stats"});
	EXPECT_EQ(ReadFileBytes(Base() + "maps/stats.lightgrid"), ReadFileBytes(root + "/stats"));

	// The "pos" atlas as its own writer makes it; "amb" and "vis" as the bake builds them.
	f = fileSystem->OpenFileWrite("pos.tga");
	ASSERT_TRUE(LightGrid_WriteProbePositionAtlas(f, world.Grid(2)));
	fileSystem->CloseFile(f);
	Oracle({"atlas", json, "2", "pos", root + "/pos.tga"});
	EXPECT_EQ(ReadFileBytes(Base() + "pos.tga"), ReadFileBytes(root + "/pos.tga"));
	WriteAtlases(world);
	// Covers the one-layer lattice and the two-layer one, whose layers have to be laid side by
	// side.
	for (int area : {0, 2}) {
		for (const char *kind : {"amb", "vis", "pos"}) {
			const std::string ours = Base() + "env/maps/lgtest/area" + std::to_string(area) + "_lightgrid_" + kind + ".tga";
			Oracle({"atlas", json, std::to_string(area), kind, root + "/atlas.tga"});
			EXPECT_EQ(ReadFileBytes(ours), ReadFileBytes(root + "/atlas.tga")) << area << " " << kind;
		}
	}
}

TEST_F(LightGridFilesTest, ThePackEqualsTheOracleUpToItsPayloadsAndItsChunksReadBack) {
	// The save path lives through both passes, so the second one commits over the pack of the
	// first. Its checks for leftovers therefore also cover the case with an earlier final.
	for (bool dxt : {false, true}) {
		SCOPED_TRACE(dxt ? "DXT1" : "RGB565");
		glConfig.hasDxtCompression = dxt;
		AreaWorld world(3);
		FillThreeAreas(world);
		WriteAtlases(world);
		lightGridBakeFileStats_s stats;
		stats.settingsHash = 0xfeedbeef;
		// Reads the atlases just written, so WriteAtlases has to run before it. Two areas with
		// valid probes and three kinds each make the 6 chunks looked for in the output.
		ASSERT_TRUE(LightGrid_WriteLightGridPackFile(&world, "maps/lgtest.map", stats, false)) << Common().WarningLines();
		EXPECT_NE(Common().Output().find("Wrote maps/lgtest.lightgridpack (6 chunks"), std::string::npos);
		// Neither the staged name nor the name of the set-aside earlier pack may remain after a
		// good commit.
		EXPECT_FALSE(std::filesystem::exists(Base() + "maps/lgtest.lightgridpack.baking"));
		EXPECT_FALSE(std::filesystem::exists(Base() + "maps/lgtest.lightgridpack.prev"));
		const std::string pack = ReadFileBytes(Base() + "maps/lgtest.lightgridpack");
		Oracle({"packhead", Json(world, dxt, false, stats.settingsHash), root + "/head"});
		const std::string head = ReadFileBytes(root + "/head");
		// Only the front part is compared, since the script builds the header, records and
		// directory but not the image payloads. The pack must be longer, or there would be no
		// payload behind it.
		ASSERT_GT(pack.size(), head.size());
		EXPECT_EQ(pack.substr(0, head.size()), head);

		// Read into a fresh world: the two baked grids come back, the empty area stays empty.
		AreaWorld back(3);
		kaFile *f = fileSystem->OpenFileRead("maps/lgtest.lightgridpack");
		ASSERT_NE(f, nullptr);
		uint32_t hash = 0;
		kaList<lightGridPackChunkDirectory_s> chunks;
		ASSERT_TRUE(back.ReadLightGridPackRecords(f, hash, chunks));
		EXPECT_EQ(hash, 0xfeedbeefu);
		// The reader must stop exactly where the directory ends, at the first payload byte.
		EXPECT_EQ(f->Tell(), int(head.size()));
		for (int a : {0, 2}) {
			const LightGrid &want = world.Grid(a), &got = back.Grid(a);
			EXPECT_EQ(got.lightGridPoints.Num(), want.lightGridPoints.Num());
			EXPECT_EQ(got.validPoints, want.validPoints);
			EXPECT_EQ(got.relocatedPoints, want.relocatedPoints);
			EXPECT_EQ(got.nearSolidPoints, want.nearSolidPoints);
			EXPECT_EQ(got.lightGridPoints[1].position, want.lightGridPoints[1].position);
		}
		// The empty area still has a record, so its index is set although it has no points.
		EXPECT_EQ(back.Grid(1).lightGridPoints.Num(), 0);
		EXPECT_EQ(back.Grid(1).area, 1);
		ASSERT_EQ(chunks.Num(), 6);
		// The oracle's own reading of our pack: its directory, and payloads back to back after it
		// up to the end of the file.
		const std::vector<std::string> read = Oracle({"readpack", Base() + "maps/lgtest.lightgridpack"});
		ASSERT_EQ(read.size(), 1u + 3u + 6u + 1u);
		EXPECT_EQ(read[0], "header LGPK 1 7 1 feedbeef 3 6");
		EXPECT_EQ(read[2], "area 1 points 0 counts 0 0 0");
		// Starts at the end of the directory and grows by each chunk's size, so a gap or an
		// overlap fails at the chunk where it occurs. After the last one it has to equal the
		// file's length.
		int expectedOffset = int(head.size());
		for (int i = 0; i < chunks.Num(); i++) {
			const lightGridPackChunkDirectory_s &c = chunks[i];
			char line[128];
			std::snprintf(line, sizeof(line), "chunk %i %i %i %i %i %i %i", c.area, c.kind, c.format, c.width, c.height,
			              c.offset, c.size);
			EXPECT_EQ(read[size_t(4 + i)], line);
			EXPECT_EQ(c.offset, expectedOffset);
			expectedOffset += c.size;
		}
		EXPECT_EQ(read[10], "end " + std::to_string(head.size()) + " length " + std::to_string(pack.size()));
		EXPECT_EQ(size_t(expectedOffset), pack.size());
		for (int i = 0; i < chunks.Num(); i++) {
			const lightGridPackChunkDirectory_s &c = chunks[i];
			// Only the irradiance atlas follows the compression setting. The visibility and
			// position atlases hold encoded numbers and are RGBA8 in both passes.
			const int expected = c.kind == 1 ? (dxt ? FMT_DXT1 : FMT_RGB565) : FMT_RGBA8;
			EXPECT_EQ(c.format, expected);
			// Seeks by the directory's offset instead of reading on, so the offsets themselves are
			// tested. The position check after loading shows that an image takes up exactly the
			// size listed for it.
			ASSERT_EQ(f->Seek(c.offset, FS_SEEK_SET), 0);
			kaBinaryImage image;
			ASSERT_TRUE(image.LoadFromFile(f, c.size)) << i;
			EXPECT_EQ(f->Tell(), c.offset + c.size);
			EXPECT_EQ(image.textureType, BIMAGE_TYPE_2D);
			EXPECT_EQ(image.numLevels, 1);
			EXPECT_EQ(image.width, c.width);
			EXPECT_EQ(image.height, c.height);
			EXPECT_EQ(image.format, c.format);
		}
		fileSystem->CloseFile(f);
	}

	// A world whose areas were never baked: one empty record each, which reads back.
	AreaWorld unbaked(2);
	ASSERT_TRUE(LightGrid_WriteLightGridPackFile(&unbaked, "maps/unbaked", lightGridBakeFileStats_s(), false));
	// The header is 28 bytes: 4 of magic and six 4-byte integers. An area record without points is
	// 60: four integers, six floats, three integers and two floats, 15 values of 4 bytes. Two
	// areas make 28 + 120 = 148.
	EXPECT_EQ(ReadFileBytes(Base() + "maps/unbaked.lightgridpack").size(), 28u + 2 * 60u);
	kaFile *u = fileSystem->OpenFileRead("maps/unbaked.lightgridpack");
	uint32_t unbakedHash = 1;
	kaList<lightGridPackChunkDirectory_s> unbakedChunks;
	EXPECT_TRUE(unbaked.ReadLightGridPackRecords(u, unbakedHash, unbakedChunks));
	fileSystem->CloseFile(u);

	// A world without areas: the header alone, which reads back with no chunks.
	AreaWorld empty(0);
	empty.worldName = "maps/none";
	ASSERT_TRUE(LightGrid_WriteLightGridPackFile(&empty, "maps/none", lightGridBakeFileStats_s(), false));
	EXPECT_EQ(ReadFileBytes(Base() + "maps/none.lightgridpack").size(), 28u);
	kaFile *f = fileSystem->OpenFileRead("maps/none.lightgridpack");
	uint32_t hash = 1;
	kaList<lightGridPackChunkDirectory_s> chunks;
	EXPECT_TRUE(empty.ReadLightGridPackRecords(f, hash, chunks));
	EXPECT_EQ(chunks.Num(), 0);
	fileSystem->CloseFile(f);
}

TEST_F(LightGridFilesTest, TheSettingsHashEqualsTheOraclesForTheOptionsAloneAndWithTheWorld) {
	AreaWorld world(3);
	FillThreeAreas(world);
	// Values changed from the defaults, one integer and one fraction, before Json copies the
	// options. Both sides would otherwise agree even if an option were ignored.
	options.maxProbes = 999;
	options.gridSize[1] = 80.5f;
	// The hash over a world takes in files found by its map name, so they must exist before either
	// side computes it.
	WriteFile(Base() + "maps/lgtest.map", "// the map source\n{ }\n");
	WriteFile(Base() + "maps/lgtest.proc", "mapProcFile003\n");
	const std::vector<std::string> lines = Oracle({"hash", Json(world), Base()});
	ASSERT_EQ(lines.size(), 2u);
	char text[16];
	// Without a world the hash covers the options alone. Eight hex digits with leading zeros match
	// the script's form, so the comparison can be made as text.
	std::snprintf(text, sizeof(text), "%08x", LightGrid_CalculateBakeSettingsHash(options, nullptr));
	EXPECT_EQ(lines[0], std::string("options ") + text);
	const uint32_t withWorld = LightGrid_CalculateBakeSettingsHash(options, &world);
	std::snprintf(text, sizeof(text), "%08x", withWorld);
	EXPECT_EQ(lines[1], std::string("world ") + text);
	// A changed compiled world changes it.
	WriteFile(Base() + "maps/lgtest.proc", "mapProcFile003 \n");
	// One added space in the compiled world is enough, with the options and the grids unchanged.
	EXPECT_NE(LightGrid_CalculateBakeSettingsHash(options, &world), withWorld);
}

TEST_F(LightGridFilesTest, TexelEncodingsKeepTheirEndsAndInvalidTilesStayBlack) {
	AreaWorld world(3);
	FillThreeAreas(world);
	struct row_t {
		int area, probe;
		uint8_t rgb[3];
	} rows[] = {
	    {0, 0, {128, 128, 128}}, // at its lattice position
	    {0, 1, {255, 128, 128}}, // the full range along +x
	    {0, 2, {2, 128, 128}},   // the full range along -x
	    {2, 0, {128, 128, 128}}, // an invalid probe is encoded too
	};
	// The offset from the lattice position is what gets encoded, with 128 for no offset. The ends
	// are uneven: the full range of 48 gives 255 along +x but 2 along -x.
	for (const row_t &r : rows) {
		uint8_t rgb[3];
		LightGrid_EncodeProbePosition(world.Grid(r.area), r.probe, rgb);
		// Wrapped in vectors so that a mismatch prints all three bytes and not just two pointers.
		EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>(r.rgb, r.rgb + 3)) << r.area << " " << r.probe;
	}
	// Offsets beyond the range are clamped to the same ends as -1 and 1.
	EXPECT_EQ(LightGrid_EncodePositionComponent(-2.0), 2);
	EXPECT_EQ(LightGrid_EncodePositionComponent(2.0), 255);
	uint8_t vis[3];
	// The preset distances are the far end of the visibility encoding, so an unmeasured probe
	// comes out white in all three channels.
	LightGrid_EncodeVisibilityTexel(LIGHTGRID_MEAN_DISTANCE_PRESET, LIGHTGRID_MEAN_DISTANCE_SQUARED_PRESET, vis);
	EXPECT_EQ(std::vector<uint8_t>(vis, vis + 3), std::vector<uint8_t>({255, 255, 255}));
	// Round half to even after +0.5: 0 and 1.5 stay 0 and 2, 0.5 goes to 1.
	EXPECT_EQ(LightGrid_QuantizeByte(0.0), 0);
	EXPECT_EQ(LightGrid_QuantizeByte(0.5), 1);
	EXPECT_EQ(LightGrid_QuantizeByte(1.5), 2);
	// Values outside a byte are clamped before the conversion; plain truncation would turn 900
	// into 132.
	EXPECT_EQ(LightGrid_QuantizeByte(-3.0), 0);
	EXPECT_EQ(LightGrid_QuantizeByte(900.0), 255);

	const LightGrid &g = world.Grid(2);
	std::vector<std::vector<float>> perProbe;
	const std::vector<float> means = IrradianceMeans(g, perProbe);
	std::vector<uint8_t> amb, visAtlas;
	int w = 0, h = 0;
	LightGrid_BuildIrradianceAtlas(g, means.data(), amb, w, h);
	LightGrid_BuildVisibilityAtlas(g, visAtlas, w, h);
	// The layers lie side by side, so a 3 x 1 x 2 lattice of 16-texel tiles is 16 * 3 * 2 = 96
	// wide and 16 * 1 high.
	EXPECT_EQ(w, 16 * 6);
	EXPECT_EQ(h, 16);
	for (int probe = 0; probe < 6; probe++) {
		// Splitting the index this way works because the lattice is one probe deep along y.
		const int x = probe % 3, z = probe / 3;
		// Byte offset of the texel at column 5, row 7 of the tile, inside its 2-texel border. For
		// probe 4, x = 1 and z = 1, so the column is 16 * 4 + 5 = 69 and the offset (7 * 96 + 69)
		// * 3 = 2223.
		const size_t texel = (size_t(7) * w + size_t(16 * (x + 3 * z) + 5)) * 3;
		const bool black = g.lightGridPoints[probe].state == 0;
		for (const std::vector<uint8_t> *atlas : {&amb, &visAtlas}) {
			// All three channels have to be zero. Probe 0 is invalid and had the colour (0, 255,
			// 127.5), so a builder that copied it would be caught here.
			const bool zero = (*atlas)[texel] == 0 && (*atlas)[texel + 1] == 0 && (*atlas)[texel + 2] == 0;
			EXPECT_EQ(zero, black) << probe;
		}
	}
}

// Turns bytes into a readable file without touching the disk. The write must come before
// MakeReadOnly, which hands the same bytes to the reader. The caller deletes the result.
kaFile_Memory *MemoryFile(const std::string &bytes) {
	kaFile_Memory *f = new kaFile_Memory("mem");
	f->Write(bytes.data(), int(bytes.size()));
	f->MakeReadOnly();
	return f;
}

// Appends raw 4-byte values in host order, with no padding or count, so lengths can be worked out
// from the number of values.
std::string Ints(std::initializer_list<int32_t> values) {
	std::string out;
	for (int32_t v : values) {
		out.append(reinterpret_cast<const char *>(&v), 4);
	}
	return out;
}

// The float counterpart of Ints, so the two can be joined field by field into a record.
std::string Floats(std::initializer_list<float> values) {
	std::string out;
	for (float v : values) {
		out.append(reinterpret_cast<const char *>(&v), 4);
	}
	return out;
}

TEST_F(LightGridFilesTest, PackReadersRefuseWhatTheRulesRefuse) {
	// Magic, three version numbers, a fixed hash, the area count and the chunk count, 28 bytes in
	// all. The rows change one field at a time from a good header. Two areas allow up to 2 * 3 = 6
	// chunks, so 6 is accepted and 7 is not.
	const auto header = [](const char *magic, int v0, int v1, int v2, int areas, int chunks) {
		return std::string(magic, 4) + Ints({v0, v1, v2, 0x1234, areas, chunks});
	};
	struct row_t {
		std::string bytes;
		bool valid;
	} headers[] = {
	    {header("LGPK", 1, 7, 1, 2, 6), true},
	    {header("LGPK", 1, 7, 1, 2, 7), false}, // more than three chunks an area
	    {header("LGPX", 1, 7, 1, 2, 0), false},
	    {header("LGPK", 2, 7, 1, 2, 0), false},
	    {header("LGPK", 1, 6, 1, 2, 0), false},
	    {header("LGPK", 1, 7, 0, 2, 0), false},
	    {header("LGPK", 1, 7, 1, -1, 0), false},
	    {header("LGPK", 1, 7, 1, 2, -1), false},
	    {header("LGPK", 1, 7, 1, 2, 0).substr(0, 27), false}, // short
	};
	for (const row_t &r : headers) {
		kaFile_Memory *f = MemoryFile(r.bytes);
		// Every output pointer may be null; the reader still has to judge the header.
		EXPECT_EQ(LightGrid_ReadPackHeader(f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), r.valid);
		delete f;
	}
	EXPECT_FALSE(LightGrid_ReadPackHeader(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

	// One area record of a 1 x 1 x 1 lattice, its fields changed one at a time.
	const auto record = [](int area, int count, int probeSize, int border, int cx, int cy, int cz) {
		// Field order is area, point count, probe size, border, origin, spacing, lattice counts,
		// and at last the visibility maximum and relocation range. That is 60 bytes before the
		// points.
		std::string r = Ints({area, count, probeSize, border}) + Floats({0, 0, 0, 64, 64, 128}) + Ints({cx, cy, cz}) +
		                Floats({4096, 48});
		// A point is one state byte and five floats, 21 bytes. At most 4 are written, so a row
		// claiming 16385 points stays small, and a negative count writes none.
		for (int i = 0; i < count && i < 4; i++) {
			r += std::string(1, '\1') + Floats({1, 2, 3, 4, 5});
		}
		return r;
	};
	// The limits are tested one step past: area 1 in a world of one area, 16385 points, a probe
	// size of 2049, a border as wide as the probe. A count of zero is accepted only with lattice
	// counts that are all zero or all positive, so 0 x 1 x 0 fails. The huge lattice would
	// multiply to about 2 to the power 93. The last row is cut at 60 bytes, just before its
	// points.
	struct recordRow_t {
		std::string record;
		bool valid;
	} records[] = {
	    {record(0, 1, 16, 2, 1, 1, 1), true},
	    {record(0, 0, 16, 2, 0, 0, 0), true},     // an empty-bounds area
	    {record(0, 0, 16, 2, 2, 1, 1), true},     // a lattice without points
	    {record(1, 1, 16, 2, 1, 1, 1), false},    // past the world's areas
	    {record(-1, 1, 16, 2, 1, 1, 1), false},
	    {record(0, 16385, 16, 2, 1, 1, 1), false},
	    {record(0, -1, 16, 2, 1, 1, 1), false},
	    {record(0, 1, 0, 2, 1, 1, 1), false},
	    {record(0, 1, 2049, 2, 1, 1, 1), false},
	    {record(0, 1, 16, -1, 1, 1, 1), false},
	    {record(0, 1, 16, 16, 1, 1, 1), false},
	    {record(0, 1, 16, 2, 0, 1, 1), false},
	    {record(0, 0, 16, 2, 0, 1, 0), false},
	    {record(0, 2, 16, 2, 1, 1, 1), false},    // more points than the lattice
	    {record(0, 1, 16, 2, 0x7fffffff, 0x7fffffff, 0x7fffffff), false}, // a product past 64 bits
	    {record(0, 4, 16, 2, 2, 2, 1).substr(0, 60), false}, // short points
	};
	for (const recordRow_t &r : records) {
		// A new world for each row, so a grid read by an accepted row can't affect the next.
		AreaWorld world(1);
		// The header is a valid one for one area and no chunks, so a refusal can come only from
		// the record. The pointer difference printed on failure is the row's index.
		kaFile_Memory *f = MemoryFile(header("LGPK", 1, 7, 1, 1, 0) + r.record);
		uint32_t hash = 0;
		kaList<lightGridPackChunkDirectory_s> chunks;
		EXPECT_EQ(world.ReadLightGridPackRecords(f, hash, chunks), r.valid) << &r - records;
		delete f;
	}
}

// An 18-byte TGA header for uncompressed 24-bit colour, without an ID field or colour map. Sizes
// are stored low byte first: 16385 becomes 1 and 64. A descriptor of 0x20 means the top row is
// stored first, 0 the bottom row.
std::string TgaHeader(int width, int height, uint8_t descriptor) {
	std::string h(18, '\0');
	h[2] = 2;
	h[12] = char(width & 255);
	h[13] = char(width >> 8);
	h[14] = char(height & 255);
	h[15] = char(height >> 8);
	h[16] = 24;
	h[17] = char(descriptor);
	return h;
}

TEST_F(LightGridFilesTest, TheAtlasReaderTakesBothRowOrdersAndRefusesBadHeaders) {
	// Two rows of one pixel: red stored first, then blue.
	const std::string rows = std::string("\0\0\xff", 3) + std::string("\xff\0\0", 3);
	// Stored pixels are blue, green, red, so "00 00 ff" is red. The strings are given a length
	// because they contain zero bytes. The fourth case loses one byte of pixel data or more in its
	// claim against the real size, and topRed is only looked at for rows that are valid.
	struct row_t {
		std::string bytes;
		bool valid;
		uint8_t topRed;
	} cases[] = {
	    {TgaHeader(1, 2, 0x20) + rows, true, 255}, // top first: red on top
	    {TgaHeader(1, 2, 0x00) + rows, true, 0},   // bottom first: blue on top
	    {TgaHeader(1, 2, 0x20) + rows.substr(0, 5), false, 0},
	    {TgaHeader(16385, 1, 0x20) + std::string(16385 * 3, '\0'), false, 0},
	    {TgaHeader(1, 0, 0x20), false, 0},
	    {TgaHeader(16384, 16384, 0x20) + "xy", false, 0}, // claims 805 MB in 20 bytes
	};
	for (const row_t &c : cases) {
		WriteFile(Base() + "env/t.tga", c.bytes);
		int w = 0, h = 0;
		int64_t stamp = 0;
		// Returns four bytes a pixel with the top row first, whatever order was stored. The caller
		// owns the pixels and frees them with Mem_Free.
		uint8_t *pixels = LightGrid_ReadBakedTGA("env/t.tga", &w, &h, &stamp);
		EXPECT_EQ(pixels != nullptr, c.valid) << &c - cases;
		if (pixels != nullptr) {
			EXPECT_EQ(w, 1);
			EXPECT_EQ(h, 2);
			EXPECT_EQ(pixels[0], c.topRed);
			// The file has no alpha, so the reader fills it in as opaque.
			EXPECT_EQ(pixels[3], 255);
			EXPECT_GT(stamp, 0);
			Mem_Free(pixels);
		} else {
			// The stamp went in as 0, so -1 shows that the reader sets it on failure too.
			EXPECT_EQ(stamp, -1);
		}
	}
	// The oracle reads the bottom-up file top-first as well.
	WriteFile(Base() + "env/t.tga", TgaHeader(1, 2, 0x00) + rows);
	// The first line is the size, then one line of hex colours for each row: blue above red.
	EXPECT_EQ(Oracle({"readtga", Base() + "env/t.tga"}), std::vector<std::string>({"1 2", "0000ff", "ff0000"}));
	// Byte 2, 1 and 16 are checked too.
	for (int at : {0, 1, 2, 16}) {
		// Starts from the file that was accepted above and raises a single byte by one: an ID
		// length of 1, a colour map, image type 3, or 25 bits a pixel.
		std::string bytes = TgaHeader(1, 2, 0x20) + rows;
		bytes[size_t(at)] = char(bytes[size_t(at)] + 1);
		WriteFile(Base() + "env/t.tga", bytes);
		int w = 0, h = 0;
		EXPECT_EQ(LightGrid_ReadBakedTGA("env/t.tga", &w, &h, nullptr), nullptr) << at;
	}
	// A link planted in the save path is not followed, and an atlas there is not taken as existing.
	WriteFile(root + "/outside.tga", TgaHeader(1, 2, 0x20) + rows);
	std::filesystem::create_directories(Base() + "env/maps/l");
	// The target is a well-formed atlas, so the refusal below is due to the link and not to the
	// contents.
	std::filesystem::create_symlink(root + "/outside.tga", Base() + "env/maps/l/area0_lightgrid_amb.tga");
	int w = 0, h = 0;
	EXPECT_EQ(LightGrid_ReadBakedTGA("env/maps/l/area0_lightgrid_amb.tga", &w, &h, nullptr), nullptr);
	EXPECT_FALSE(LightGrid_SavePathAtlasExists("maps/l", 0, 1));
	// A single byte is no image, yet it counts as existing: this check looks for a regular file
	// and doesn't read it. Kind 3 was not written and so is not found.
	WriteFile(Base() + "env/maps/l/area0_lightgrid_vis.tga", "x");
	EXPECT_TRUE(LightGrid_SavePathAtlasExists("maps/l", 0, 2));
	EXPECT_FALSE(LightGrid_SavePathAtlasExists("maps/l", 0, 3));
}

// Clears both outputs before the call, so a refused block is seen with hash 0 and not with the
// previous row's value. The header version is read but not passed on.
bool StatsHash(const std::string &text, int &version, uint32_t &hash) {
	kaLexer lexer(text.c_str(), int(text.size()), "stats", LIGHTGRID_STATS_LEXER_FLAGS);
	int header = 0;
	version = 0;
	hash = 0;
	return LightGrid_ReadBakeStatsHash(lexer, &version, &header, &hash);
}

TEST_F(LightGridFilesTest, TheStatisticsBlockReadsOnlyAWholeHashOfAVersionSevenFile) {
	// A whole points block placed before the statistics, or alone, to show that the reader skips
	// over it.
	const std::string points = "lightGridPoints {\n\t0 0 16 2\n\t( 0 0 0 )\n\t( 64 64 128 )\n\t0 0 0\n}\n";
	// The two fields may come in either order with unknown keys between them, and the hash is hex
	// with or without 0x. Refused are a trailing letter, nine digits, a header version that is
	// absent or not 1, an unclosed block and a file of version 6. The file version is reported
	// even for refused rows, so it is compared each time, the hash only where one was read.
	struct row_t {
		std::string text;
		bool read;
		uint32_t hash;
		int version;
	} rows[] = {
	    {"LGRID 7\n" + points + "lightGridBakeStats {\n headerVersion 1\n settingsHash 0x1234abcd\n}\n", true,
	     0x1234abcd, 7},
	    {"lgrid 7 lightGridBakeStats { settingsHash 0xFFFFFFFF map \"x\" headerVersion 1 }", true, 0xffffffff, 7},
	    {"LGRID 7 lightGridBakeStats { headerVersion 1 settingsHash 1234abcd }", true, 0x1234abcd, 7},
	    {"LGRID 7 lightGridBakeStats { headerVersion 1 settingsHash 0x1234abcdz }", false, 0, 7},
	    {"LGRID 7 lightGridBakeStats { headerVersion 1 settingsHash 0x123456789 }", false, 0, 7},
	    {"LGRID 7 lightGridBakeStats { headerVersion 2 settingsHash 0x1 }", false, 0, 7},
	    {"LGRID 7 lightGridBakeStats { settingsHash 0x1 }", false, 0, 7},
	    {"LGRID 7 lightGridBakeStats { headerVersion 1 settingsHash 0x1", false, 0, 7},
	    {"LGRID 6 lightGridBakeStats { headerVersion 1 settingsHash 0x1 }", false, 0, 6},
	    {"LGRID 7\n" + points, false, 0, 7},
	};
	for (const row_t &r : rows) {
		int version = 0;
		uint32_t hash = 0;
		EXPECT_EQ(StatsHash(r.text, version, hash), r.read) << r.text;
		EXPECT_EQ(version, r.version) << r.text;
		if (r.read) {
			EXPECT_EQ(hash, r.hash) << r.text;
		}
	}
	// Through the search path; a damaged file is only unreadable.
	WriteFile(Base() + "maps/s.lightgrid", "LGRID 7 lightGridBakeStats { headerVersion 1 settingsHash 0xabc }");
	int version = 0, header = 0;
	uint32_t hash = 0;
	EXPECT_TRUE(LightGrid_ReadFileBakeStatsHash("maps/s.lightgrid", &version, &header, &hash));
	EXPECT_EQ(hash, 0xabcu);
	// The string is never closed, so the lexer meets an error in the middle of the block. It has
	// to end as a plain false, the same as for a file that doesn't exist.
	WriteFile(Base() + "maps/bad.lightgrid", "LGRID 7 lightGridBakeStats { headerVersion 1 \"unterminated");
	EXPECT_FALSE(LightGrid_ReadFileBakeStatsHash("maps/bad.lightgrid", &version, &header, &hash));
	EXPECT_FALSE(LightGrid_ReadFileBakeStatsHash("maps/missing.lightgrid", &version, &header, &hash));
}

// Holds the warnings as a copy, since the next ParseText clears the shared ones.
struct parse_t {
	bool parsed;
	std::string warnings;
};

// Parses one text with only its own warnings recorded. The name given to both lexer and parser
// appears in the expected messages, so changing it breaks the table below.
parse_t ParseText(FakeCommon &common, AreaWorld &world, const std::string &text) {
	common.Clear();
	kaLexer lexer(text.c_str(), int(text.size()), "maps/t.lightgrid", LIGHTGRID_LEXER_FLAGS);
	const bool parsed = world.ParseLightGridFile(lexer, "maps/t.lightgrid");
	return {parsed, common.WarningLines()};
}

TEST_F(LightGridFilesTest, TheTextReaderKeepsItsRulesAndRefusesLyingCounts) {
	// The layout string is area, point count, probe size and border; counts are the lattice's
	// three sizes. Both are text, so a row can hold values which no writer would produce.
	const auto points = [](const std::string &layout, const std::string &counts, const std::string &body) {
		return "lightGridPoints {\n\t" + layout + "\n\t( 0 0 0 )\n\t( 64 64 128 )\n\t" + counts + "\n" + body + "}\n";
	};
	// The second point has a further group of four numbers after its position. The reader has to
	// get past it and still take (4, 5, 6) as the position.
	const std::string two = "\t1 ( 1 2 3 )\n\t2 ( 4 5 6 ) ( 9 9 9 9 )\n";
	// An empty warning demands silence, not just any result, so a refused file can still be
	// required to stay quiet. Versions 3 and 7 are accepted, 2 and 8 refused. The lattice -2 x -1
	// x 1 has the product 2, equal to the point count, so the signs must be checked and not the
	// product alone. Three times 2147483647 is there to overflow a careless product.
	struct row_t {
		std::string text;
		bool parsed;
		const char *warning; // "" for none
	} rows[] = {
	    {"LGRID 7\n" + points("0 2 16 2", "2 1 1", two), true, ""},
	    {"LGRID 3\n" + points("0 2 16 2", "2 1 1", two), true, ""},
	    {"LGRID 2\n", false, "maps/t.lightgrid has unsupported light-grid version 2"},
	    {"LGRID 8\n", false, "maps/t.lightgrid has unsupported light-grid version 8"},
	    {"LGRIDX 7\n", false, "maps/t.lightgrid is not a light-grid file"},
	    {"LGRID", false, "maps/t.lightgrid is missing a version token"},
	    {"LGRID 7\n" + points("3 2 16 2", "2 1 1", two), false, ""}, // another build's areas: silent
	    {"LGRID 7\n" + points("-1 2 16 2", "2 1 1", two), false, "ParseLightGridPoints: bad area index -1"},
	    {"LGRID 7\n" + points("0 -2 16 2", "2 1 1", two), false, "ParseLightGridPoints: bad numLightGridPoints -2"},
	    {"LGRID 7\n" + points("0 2000000000 16 2", "2 1 1", two), false,
	     "ParseLightGridPoints: bad numLightGridPoints 2000000000"},
	    {"LGRID 7\n" + points("0 16385 16 2", "2 1 1", two), false, "ParseLightGridPoints: bad numLightGridPoints 16385"},
	    {"LGRID 7\n" + points("0 2 0 2", "2 1 1", two), false, "ParseLightGridPoints: bad probe layout 0 2"},
	    {"LGRID 7\n" + points("0 2 16 -1", "2 1 1", two), false, "ParseLightGridPoints: bad probe layout 16 -1"},
	    {"LGRID 7\n" + points("0 2 4096 2", "2 1 1", two), false, "ParseLightGridPoints: bad probe layout 4096 2"},
	    {"LGRID 7\n" + points("0 2 16 16", "2 1 1", two), false, "ParseLightGridPoints: bad probe layout 16 16"},
	    {"LGRID 7\n" + points("0 2 16 2", "3 1 1", two), false, "points for a lattice of 3 x 1 x 1"},
	    {"LGRID 7\n" + points("0 2 16 2", "-2 -1 1", two), false, "points for a lattice of -2 x -1 x 1"},
	    {"LGRID 7\n" + points("0 2 16 2", "2147483647 2147483647 2147483647", two), false, "points for a lattice"},
	    {"LGRID 7\nlightGridVisibility { -1 0 0 }", false, "ParseLightGridVisibility: bad area index -1"},
	    {"LGRID 7\nlightGridVisibility { 0 -3 0 }", false, "ParseLightGridVisibility: bad numLightGridPoints -3"},
	    {"LGRID 7\nlightGridVisibility { 9 0 0 }", false, ""},
	    {"LGRID 7\nfoo", false, "kaRenderWorldLocal::LoadLightGridFile: bad token \"foo\""},
	    {"LGRID 7\nlightGridBakeStats { anything 1 2 } ", true, ""},
	};
	for (const row_t &r : rows) {
		// Three areas, so index 3 is the first one outside and counts as another build's, while -1
		// is an error with a warning.
		AreaWorld world(3);
		const parse_t result = ParseText(Common(), world, r.text);
		EXPECT_EQ(result.parsed, r.parsed) << r.text << "\n" << result.warnings;
		if (r.warning[0] == '\0') {
			EXPECT_EQ(result.warnings, "") << r.text;
		} else {
			// The table holds only the telling part of a message, so a match anywhere in the
			// warnings is enough.
			EXPECT_NE(result.warnings.find(r.warning), std::string::npos) << r.text << "\n" << result.warnings;
		}
	}

	// Visibility pairs past the points are read and dropped; a maximum of 0 reads as 4096.
	AreaWorld world(3);
	const parse_t result = ParseText(Common(), world,
	                                 "LGRID 7\n" + points("1 2 16 2", "2 1 1", two) +
	                                     "lightGridVisibility { 1 3 0 10 100 20 400 30 900 }\n");
	ASSERT_TRUE(result.parsed) << result.warnings;
	// The block names area 1, 3 pairs and a maximum of 0, then (10, 100), (20, 400) and (30, 900).
	// The grid has two points, so point 1 takes the second pair and the third has no owner.
	const LightGrid &g = world.Grid(1);
	EXPECT_EQ(g.visibilityMaxDistance, 4096.0f);
	ASSERT_EQ(g.lightGridPoints.Num(), 2);
	EXPECT_EQ(g.lightGridPoints[1].meanDistance, 20.0f);
	EXPECT_EQ(g.lightGridPoints[1].meanDistanceSquared, 400.0f);
	EXPECT_EQ(g.lightGridPoints[1].state, 2);
	EXPECT_EQ(g.lightGridPoints[1].position, kaVec3(4, 5, 6));
	EXPECT_EQ(g.validPoints, 2);
	// The counters are worked out from the states while reading: 1 and 2 are both valid, and only
	// 2 is relocated.
	EXPECT_EQ(g.relocatedPoints, 1);
	EXPECT_EQ(g.totalPoints, 2);
	EXPECT_EQ(g.area, 1);
}

// Our own writer's text reads back as the grids it was written from.
TEST_F(LightGridFilesTest, TheWrittenTextReadsBackAsItsGrids) {
	AreaWorld world(3);
	FillThreeAreas(world);
	// Given without an extension, the name leads to the same file as maps/lgtest.map does in the
	// first test.
	world.WriteLightGridsToFile("maps/lgtest");
	const std::string text = ReadFileBytes(Base() + "maps/lgtest.lightgrid");
	AreaWorld back(3);
	const parse_t result = ParseText(Common(), back, text);
	ASSERT_TRUE(result.parsed) << result.warnings;
	for (int a = 0; a < 3; a++) {
		const LightGrid &want = world.Grid(a), &got = back.Grid(a);
		// Must stop the test on a mismatch, because the loop below uses the count of one grid to
		// index the other. Area 1 passes with 0 on both sides.
		ASSERT_EQ(got.lightGridPoints.Num(), want.lightGridPoints.Num());
		for (int p = 0; p < got.lightGridPoints.Num(); p++) {
			EXPECT_EQ(got.lightGridPoints[p].position, want.lightGridPoints[p].position);
			EXPECT_EQ(got.lightGridPoints[p].state, want.lightGridPoints[p].state);
			// Positions have to come back exactly, while this value may differ by up to four units
			// in the last place.
			EXPECT_FLOAT_EQ(got.lightGridPoints[p].meanDistanceSquared, want.lightGridPoints[p].meanDistanceSquared);
		}
		EXPECT_EQ(got.validPoints, want.validPoints);
		EXPECT_EQ(got.lightGridSize, want.lightGridSize);
	}
}

// Follows one file name through a first commit, a replacement and a refused rename, and then tries
// paths that lead out of the save path. The steps build on each other: the final left by one is
// the earlier final of the next.
TEST_F(LightGridFilesTest, ACommitReplacesTheFinalWholeOrLeavesItAsItWas) {
	// Writes the staged file and pairs it with its final name. The name has to end in ".baking",
	// whose 7 characters are cut off: maps/a.lightgridpack.baking becomes maps/a.lightgridpack.
	const auto stage = [&](const std::string &name, const std::string &bytes) {
		WriteFile(Base() + name, bytes);
		lightGridStagedWrite_s w;
		w.stagedPath = name.c_str();
		w.finalPath = name.substr(0, name.size() - 7).c_str(); // without ".baking"
		return w;
	};
	// No earlier final.
	EXPECT_TRUE(LightGrid_CommitStagedOutputFile(stage("maps/a.lightgridpack.baking", "new")));
	EXPECT_EQ(ReadFileBytes(Base() + "maps/a.lightgridpack"), "new");
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/a.lightgridpack.prev"));
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/a.lightgridpack.baking"));
	// An earlier final.
	EXPECT_TRUE(LightGrid_CommitStagedOutputFile(stage("maps/a.lightgridpack.baking", "newer")));
	EXPECT_EQ(ReadFileBytes(Base() + "maps/a.lightgridpack"), "newer");
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/a.lightgridpack.prev"));
	// A refused rename leaves the earlier final as it was.
	LightGrid_CommitRename = [](const std::string &, const std::string &, const std::string &, bool) { return EACCES; };
	// With every rename failing, "newer" from the step before must still be in place under its own
	// name, and not stranded under ".prev".
	EXPECT_FALSE(LightGrid_CommitStagedOutputFile(stage("maps/a.lightgridpack.baking", "lost")));
	EXPECT_EQ(ReadFileBytes(Base() + "maps/a.lightgridpack"), "newer");
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/a.lightgridpack.prev"));
	EXPECT_TRUE(Common().Warned(
	    "bakeLightGrids: failed to commit staged output maps/a.lightgridpack.baking -> maps/a.lightgridpack"));
	LightGrid_CommitRename = velmor::RenameFileBelowRoot;

	// A staged name that links out of the save path, and a final folder that does.
	WriteFile(root + "/outside/victim", "outside");
	std::filesystem::create_symlink(root + "/outside/victim", Base() + "maps/link.baking");
	// Filled in by hand, since stage would write its bytes through the link.
	lightGridStagedWrite_s linked;
	linked.stagedPath = "maps/link.baking";
	linked.finalPath = "maps/link";
	EXPECT_FALSE(LightGrid_CommitStagedOutputFile(linked));
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/link"));
	std::filesystem::create_directory_symlink(root + "/outside", Base() + "out");
	WriteFile(Base() + "maps/v.baking", "mine");
	// Here the staged file is an ordinary one and the final name passes through a linked folder to
	// a file that exists. That file may be neither replaced nor set aside as ".prev", and the
	// staged file stays where it was.
	lightGridStagedWrite_s folder;
	folder.stagedPath = "maps/v.baking";
	folder.finalPath = "out/victim";
	EXPECT_FALSE(LightGrid_CommitStagedOutputFile(folder));
	EXPECT_EQ(ReadFileBytes(root + "/outside/victim"), "outside");
	EXPECT_FALSE(std::filesystem::exists(root + "/outside/victim.prev"));
	EXPECT_EQ(ReadFileBytes(Base() + "maps/v.baking"), "mine");

	// Names that climb out of the save path are refused, whichever side holds them.
	WriteFile(save + "/up.baking", "up");
	// The first pair climbs on the staged side, to a file that does exist, so its absence can't be
	// the reason for the refusal. The second climbs two levels on the final side and would land at
	// root + "/up". Its staged file is still there from the step before.
	for (const auto &names : {std::pair<const char *, const char *>{"../up.baking", "maps/up"},
	                          std::pair<const char *, const char *>{"maps/v.baking", "../../up"}}) {
		lightGridStagedWrite_s climbing;
		climbing.stagedPath = names.first;
		climbing.finalPath = names.second;
		EXPECT_FALSE(LightGrid_CommitStagedOutputFile(climbing)) << names.first << " " << names.second;
	}
	EXPECT_EQ(ReadFileBytes(save + "/up.baking"), "up");
	EXPECT_FALSE(std::filesystem::exists(root + "/up"));
	int w = 0, h = 0;
	EXPECT_EQ(LightGrid_ReadBakedTGA("../up.baking", &w, &h, nullptr), nullptr);

	// The refused commits left this file in place, so there is something to remove.
	LightGrid_RemoveStagedOutputFile("maps/v.baking");
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/v.baking"));
}

TEST_F(LightGridFilesTest, AFailedPackWriteDeletesItsStagedFileAndKeepsTheFinal) {
	AreaWorld world(3);
	FillThreeAreas(world);
	WriteAtlases(world);
	// Plain text in place of a pack: it shows byte for byte whether the failed write touched the
	// final.
	WriteFile(Base() + "maps/lgtest.lightgridpack", "earlier");
	std::filesystem::remove(Base() + "env/maps/lgtest/area2_lightgrid_vis.tga");
	// With the last argument false, each atlas of a baked area is required, so one absent file
	// fails the whole pack.
	EXPECT_FALSE(LightGrid_WriteLightGridPackFile(&world, "maps/lgtest.map", lightGridBakeFileStats_s(), false));
	EXPECT_TRUE(Common().Warned("LightGrid pack: failed to read env/maps/lgtest/area2_lightgrid_vis.tga from the save path"))
	    << Common().WarningLines();
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/lgtest.lightgridpack.baking"));
	EXPECT_EQ(ReadFileBytes(Base() + "maps/lgtest.lightgridpack"), "earlier");

	// An atlas whose size changed since the grid was laid out.
	WriteAtlases(world);
	// Replaces a good atlas with one of 3 x 1 texels. Area 0 is a 2 x 2 x 1 lattice with one texel
	// a probe, so 2 x 2 is expected. The file itself is well formed, and only the comparison with
	// the grid can refuse it.
	kaFile *f = fileSystem->OpenFileWrite("env/maps/lgtest/area0_lightgrid_pos.tga");
	// Three pixels of three bytes each.
	std::vector<uint8_t> rgb(3 * 3, 9);
	LightGrid_WriteTGA24Header(f, 3, 1);
	LightGrid_WriteRGBRowsAsTGA(f, rgb.data(), 3, 1);
	fileSystem->CloseFile(f);
	EXPECT_FALSE(LightGrid_WriteLightGridPackFile(&world, "maps/lgtest.map", lightGridBakeFileStats_s(), false));
	EXPECT_TRUE(Common().Warned(
	    "LightGrid pack: env/maps/lgtest/area0_lightgrid_pos.tga dimensions changed while packing (3x1, expected 2x2)"));
	EXPECT_FALSE(std::filesystem::exists(Base() + "maps/lgtest.lightgridpack.baking"));

	// Packing loose files: a missing "vis" leaves out that entry, a missing "amb" the whole area.
	std::filesystem::remove(Base() + "env/maps/lgtest/area0_lightgrid_pos.tga");
	std::filesystem::remove(Base() + "env/maps/lgtest/area2_lightgrid_amb.tga");
	// With the last argument true, absent files are tolerated. Area 0 has lost "pos" and keeps its
	// other two; area 2 still has "vis" and "pos" on disk, but without "amb" neither is packed.
	ASSERT_TRUE(LightGrid_WriteLightGridPackFile(&world, "maps/lgtest.map", lightGridBakeFileStats_s(), true))
	    << Common().WarningLines();
	kaFile *pack = fileSystem->OpenFileRead("maps/lgtest.lightgridpack");
	AreaWorld back(3);
	uint32_t hash = 0;
	kaList<lightGridPackChunkDirectory_s> chunks;
	ASSERT_TRUE(back.ReadLightGridPackRecords(pack, hash, chunks));
	fileSystem->CloseFile(pack);
	// Two chunks remain, kinds 1 and 2 of area 0. The count stops the test if it is wrong, because
	// the entries are indexed next.
	ASSERT_EQ(chunks.Num(), 2);
	EXPECT_EQ(chunks[0].area, 0);
	EXPECT_EQ(chunks[0].kind, 1);
	EXPECT_EQ(chunks[1].kind, 2);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
