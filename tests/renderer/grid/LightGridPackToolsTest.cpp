// The match checks a batch bake asks and the two pack tools, on copies of the demo map's compiled
// world over the real file system (the save path's "basevlq" and a lower "tzbase"), with loose
// outputs from make_grid_fixture.py and its hash from lightgrid_files.py.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLightGrid.h"
#include "engine/files/File.h"
#include "lib/Lib.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/grid/lightgrid/LightGridLoad.h"
#include "renderer/grid/lightgrid/LightGridPackTools.h"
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
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using lightGridDemoWorld::Bytes;
using lightGridDemoWorld::GetI32;
using lightGridDemoWorld::Put;
using lightGridDemoWorld::PutI32;

// The text carries the command word as well as its arguments, as a console line does, because the
// handlers look for the map name after that word: "lightGridPackLoose" alone is the case of no map
// given.
void Command(void (*command)(const kaCmdArgs &), const char *text) {
	kaCmdArgs args;
	args.TokenizeString(text, false);
	command(args);
}

// Shared steps for the tests below: make loose fixture outputs, run a console command on them,
// then compare the lines it printed and the files it left. The fixture's one world is loaded and
// unloaded by the tests themselves, so a test that loads a map has to consider what is on disk at
// that moment.
class LightGridPackToolsTest : public LightGridDemoWorldTest {
protected:
	LightGridPackToolsTest() : LightGridDemoWorldTest("lightgrid-pack-tools") {}

	void SetUp() override {
		LightGridDemoWorldTest::SetUp();
		// Both settings change what the pack test command reports and one test below switches
		// them, so each test starts from the same values.
		cvarSystem->SetCVarBool("r_lightGridPreload", false);
		cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", false);
	}

	// The loose outputs of the demo map in the game folder dir, from the fixture script (every probe
	// valid at its lattice point, which is quick to write); returns what it printed.
	std::string MakeLoose(const std::string &dir, const std::vector<std::string> &extra) {
		std::vector<std::string> args = {dir, "--at-lattice"};
		args.insert(args.end(), extra.begin(), extra.end());
		// A failing script is recorded with its output but does not stop the test here; the
		// callers see it through missing files or a hash of 0.
		const CommandResult made =
		    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/make_grid_fixture.py", args);
		EXPECT_EQ(made.status, 0) << made.out;
		return made.out;
	}
	// The settings hash the fixture script wrote for the demo map in the save path.
	uint32_t MakeDemo(const std::vector<std::string> &extra = {"--stats"}) {
		const std::string out = MakeLoose(base, extra);
		// "settings " is nine characters, so the eight hexadecimal digits start at at + 9:
		// "settings 1234abcd" gives 0x1234abcd. Output without the word gives 0, which a caller
		// can tell from a real hash.
		const size_t at = out.find("settings ");
		return at == std::string::npos ? 0u : uint32_t(std::stoul(out.substr(at + 9, 8), nullptr, 16));
	}
	int ValidProbes() {
		EXPECT_TRUE(world.InitFromMap("maps/demo"));
		int valid = 0;
		// The sum runs over the areas as the map load filled them from the files on disk, which
		// makes it an independent figure for the valid_probes the pack command prints.
		for (int i = 0; i < world.numPortalAreas; i++) {
			valid += world.portalAreas[i].areaLightGrid.validPoints;
		}
		// Loading the empty name lets go of the map again, so that the command run next does not
		// find it still held by the fixture's world.
		world.InitFromMap("");
		return valid;
	}
	bool Has(const std::string &text) { return Said().find(text) != std::string::npos; }
	// The lines of the output that start with prefix.
	std::vector<std::string> Lines(const char *prefix) {
		std::vector<std::string> lines;
		const std::string out = Common().Output();
		size_t at = 0;
		while (at < out.size()) {
			// A last line without a newline runs to the end of the output; at then becomes size +
			// 1 and the loop ends.
			size_t end = out.find('\n', at);
			if (end == std::string::npos) {
				end = out.size();
			}
			const std::string line = out.substr(at, end - at);
			// rfind from position 0 can match at the start of the line and nowhere else. A prefix
			// also picks up longer words: "LIGHTGRID_PACK_TEST" finds the
			// "LIGHTGRID_PACK_TEST_DONE" line too, and the pack test relies on that.
			if (line.rfind(prefix, 0) == 0) {
				lines.push_back(line);
			}
			at = end + 1;
		}
		return lines;
	}
	std::string Hex(uint32_t value) {
		char text[16];
		// Eight digits padded with zeros match the printed form; a hash of 0 reads 0x00000000.
		// With the prefix and the terminator that takes 11 of the 16 bytes.
		std::snprintf(text, sizeof(text), "0x%08x", value);
		return text;
	}

};

TEST_F(LightGridPackToolsTest, TheChecksMatchOnlyOutputsBakedWithTheseOptionsForThisMapAndSayWhy) {
	const uint32_t current = MakeDemo();
	ASSERT_NE(current, 0u);
	// Each variant is baked into its own folder under root, and its .lightgrid alone is copied
	// into the map folder under the variant's name. The demo map's own files stay as MakeDemo left
	// them, and the path in each message tells which variant was read.
	for (const auto &[dir, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
	         {"v5", {"--version", "5"}}, {"other", {"--stats-hash", "1234abcd"}}, {"bare", {}}}) {
		MakeLoose(root + "/" + dir, extra);
		Put(base + "/maps/" + dir + ".lightgrid", Bytes(root + "/" + dir + "/maps/demo.lightgrid"));
	}
	Command(R_LightGridPackLoose_f, "lightGridPackLoose demo");
	const std::string pack = Bytes(base + "/maps/demo.lightgridpack");
	ASSERT_GT(pack.size(), size_t(LIGHTGRID_PACK_HEADER_SIZE));
	// Each copy spoils one header field, so each reaches a different refusal: byte 0 belongs to
	// the file's identification, offset 16 holds the settings hash and offset 20 the area count,
	// which goes from 3 to 4.
	std::string badHeader = pack, moreAreas = pack, otherHash = pack;
	badHeader[0] = 'X';
	PutI32(moreAreas, 20, GetI32(pack, 20) + 1);
	PutI32(otherHash, 16, 0x0badf00d);
	Put(base + "/maps/badheader.lightgridpack", badHeader);
	Put(base + "/maps/moreareas.lightgridpack", moreAreas);
	Put(base + "/maps/otherhash.lightgridpack", otherHash);

	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	// The rows marked as matching rest on this: default options on the loaded map must hash to
	// what the fixture script wrote. If the two drift apart, this line fails first and explains
	// the rest.
	EXPECT_EQ(LightGrid_CalculateBakeSettingsHash(lightGridBakeOptions_s(), &world), current);
	struct row_t {
		bool pack;
		const char *path;
		bool matches;
		std::string line; // empty: silent
	};
	// The two checks differ on a file that does not exist: a missing loose file is reported like
	// one without a header, while a missing pack is refused without a word.
	const row_t rows[] = {
	    {false, "maps/demo.lightgrid", true, ""},
	    {false, "maps/none.lightgrid", false, "bakeLightGrids: maps/none.lightgrid has no v7 bake settings header; rebuilding"},
	    {false, "maps/bare.lightgrid", false, "bakeLightGrids: maps/bare.lightgrid has no v7 bake settings header; rebuilding"},
	    {false, "maps/v5.lightgrid", false,
	     "bakeLightGrids: maps/v5.lightgrid uses light-grid cache version 5; rebuilding for version 7"},
	    {false, "maps/other.lightgrid", false,
	     "bakeLightGrids: maps/other.lightgrid settings hash changed (file 0x1234abcd, current " + Hex(current) +
	         "); rebuilding"},
	    {true, "maps/demo.lightgridpack", true, ""},
	    {true, "maps/none.lightgridpack", false, ""},
	    {true, "maps/badheader.lightgridpack", false,
	     "bakeLightGrids: maps/badheader.lightgridpack has no valid light-grid pack header; rebuilding"},
	    {true, "maps/moreareas.lightgridpack", false,
	     "bakeLightGrids: maps/moreareas.lightgridpack area count changed (file 4, current 3); rebuilding"},
	    {true, "maps/otherhash.lightgridpack", false,
	     "bakeLightGrids: maps/otherhash.lightgridpack settings hash changed (file 0x0badf00d, current " +
	         Hex(current) + "); rebuilding"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.path);
		// Cleared for each row, so the comparison below sees the lines of this one call.
		Common().Clear();
		const lightGridBakeOptions_s options;
		const bool matches = row.pack ? R_LightGridPackFileMatchesBakeOptions(row.path, options, &world)
		                              : R_LightGridFileMatchesBakeOptions(row.path, options, &world);
		EXPECT_EQ(matches, row.matches);
		if (row.line.empty()) {
			EXPECT_TRUE(Lines("bakeLightGrids").empty()) << Said();
		} else {
			// Comparing with a list of one line also fails when a check gives a second reason
			// after the first.
			EXPECT_EQ(Lines("bakeLightGrids"), std::vector<std::string>{row.line}) << Said();
		}
	}
}

TEST_F(LightGridPackToolsTest, PackLooseWritesThePackOfTheLooseOutputsOrSaysWhyNot) {
	// One argument too few and one too many. The loose outputs are made first, so a command that
	// went ahead regardless would have something to pack, and the file check would show it.
	for (const char *text : {"lightGridPackLoose", "lightGridPackLoose demo other"}) {
		SCOPED_TRACE(text);
		MakeDemo();
		Common().Clear();
		Command(R_LightGridPackLoose_f, text);
		EXPECT_EQ(Common().Output(), "usage: lightGridPackLoose <map>\n");
		EXPECT_FALSE(std::filesystem::exists(base + "/maps/demo.lightgridpack"));
	}

	// hashed tells whether the outputs carry a settings hash; without one the pack records 0.
	// chunks is the number of atlases packed: three areas with three kinds each make 9, and
	// leaving out one "vis" atlas makes 8.
	struct row_t {
		const char *name;
		std::vector<std::string> fixture;
		bool hashed;
		int chunks;
	};
	const row_t rows[] = {
	    {"with statistics", {"--stats"}, true, 9},
	    {"without statistics", {}, false, 9},
	    {"one vis atlas missing", {"--stats", "--no-vis", "1"}, true, 8},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// The atlases of the row before must go, or the row with a missing "vis" atlas would still
		// find the old one. Removing the pack as well means the one read below was written by this
		// row's command.
		std::filesystem::remove_all(base + "/env");
		std::filesystem::remove(base + "/maps/demo.lightgridpack");
		const uint32_t hash = MakeDemo(row.fixture);
		// The command has to load the map in a world of its own; the count is compared again
		// afterwards to show that this world was given back.
		const int worldsBefore = tr.worlds.Num();
		const int valid = ValidProbes();
		ASSERT_GT(valid, 0);
		Common().Clear();
		Command(R_LightGridPackLoose_f, "lightGridPackLoose demo");
		const std::string line = "LIGHTGRID_PACK_LOOSE maps/demo packed settings=" + Hex(row.hashed ? hash : 0) +
		                         " valid_probes=" + std::to_string(valid);
		EXPECT_EQ(Lines("LIGHTGRID_PACK_LOOSE"), std::vector<std::string>{line}) << Said();
		const std::string pack = Bytes(base + "/maps/demo.lightgridpack");
		ASSERT_GT(pack.size(), size_t(LIGHTGRID_PACK_HEADER_SIZE));
		// The header must agree with the printed line: the hash at offset 16 and the number of
		// chunks at offset 24.
		EXPECT_EQ(uint32_t(GetI32(pack, 16)), row.hashed ? hash : 0u);
		EXPECT_EQ(GetI32(pack, 24), row.chunks);
		EXPECT_EQ(tr.worlds.Num(), worldsBefore);
	}

	// Maps that do not load, including names that climb out or are absolute: refused by the file
	// system's own checks, and nothing is written outside the save path.
	Put(base + "/maps/broken.proc", proc);
	// What the climbing names would reach were they followed.
	Put(save + "/demo.proc", proc);
	// With both the map and its grid present at the climbed-to place, a refusal there comes from
	// the name and not from a file that happens to be absent.
	Put(save + "/demo.lightgrid", Bytes(base + "/maps/demo.lightgrid"));
	// The version line is right but the contents do not fit the demo geometry. The map itself
	// loads, so the reason must be the grid and not map-load.
	Put(base + "/maps/broken.lightgrid", "LGRID 7\nlightGridPoints {\n 0 1 16 2\n}\n");
	// The printed names also show how an argument is turned into a map name: an extension is
	// dropped, backslashes become slashes, and "maps/" goes in front unless the name already
	// starts with it. "/maps/demo" starts with a slash, so it becomes "maps//maps/demo".
	const struct {
		const char *text;
		const char *line;
	} refusals[] = {
	    {"nomap", "LIGHTGRID_PACK_LOOSE maps/nomap failed reason=map-load"},
	    {"maps/broken.map",
	     "LIGHTGRID_PACK_LOOSE maps/broken failed reason=no-loose-grid (maps/broken.lightgrid does not fit this map)"},
	    {"../../demo", "LIGHTGRID_PACK_LOOSE maps/../../demo failed reason=map-load"},
	    {"/maps/demo", "LIGHTGRID_PACK_LOOSE maps//maps/demo failed reason=map-load"},
	    {"..\\..\\demo", "LIGHTGRID_PACK_LOOSE maps/../../demo failed reason=map-load"},
	};
	for (const auto &refusal : refusals) {
		SCOPED_TRACE(refusal.text);
		Common().Clear();
		// The quotes keep dots, slashes and backslashes together as one argument; split into
		// several, the name would end in the usage line instead.
		Command(R_LightGridPackLoose_f, (std::string("lightGridPackLoose \"") + refusal.text + "\"").c_str());
		EXPECT_EQ(Lines("LIGHTGRID_PACK_LOOSE"), std::vector<std::string>{refusal.line}) << Said();
	}
	// The walk covers the whole temporary tree, not just the map folder, so a pack written through
	// a climbing name would turn up wherever it landed. The one allowed pack is left from the last
	// row above.
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
		const std::string path = entry.path().string();
		if (path.find("lightgridpack") != std::string::npos) {
			EXPECT_EQ(path, base + "/maps/demo.lightgridpack");
		}
	}
}

TEST_F(LightGridPackToolsTest, PackTestReportsEachMapAsAMapLoadWouldTakeIt) {
	MakeDemo();
	Command(R_LightGridPackLoose_f, "lightGridPackLoose demo");
	const std::string pack = Bytes(base + "/maps/demo.lightgridpack");
	ASSERT_FALSE(pack.empty());
	// A loose-only copy, a pack in the lower folder under a map in the save path, a damaged pack.
	Put(base + "/maps/loose.proc", proc);
	// The atlases are found by map name, so the copy needs both its own .lightgrid and its own
	// folder under env/maps.
	Put(base + "/maps/loose.lightgrid", Bytes(base + "/maps/demo.lightgrid"));
	std::filesystem::copy(base + "/env/maps/demo", base + "/env/maps/loose");
	Put(base + "/maps/layered.proc", proc);
	Put(root + "/install/tzbase/maps/layered.lightgridpack", pack);
	// The count of 4 areas against the map's 3 makes the load refuse this pack, which is why its
	// line shows no chunks at all.
	std::string damaged = pack;
	PutI32(damaged, 20, GetI32(pack, 20) + 1);
	Put(base + "/maps/damaged.proc", proc);
	Put(base + "/maps/damaged.lightgridpack", damaged);

	// These lines are the same in all rows below, since none of them depends on the renderer. The
	// totals add up: 1 accepted, 2 rejected and 1 loose-only make 4 tested.
	const std::vector<std::string> others = {
	    "LIGHTGRID_PACK_TEST maps/damaged rejected reason=pack-load areas=3 chunks=0/0",
	    "LIGHTGRID_PACK_TEST maps/layered rejected reason=layered-below-map",
	    "LIGHTGRID_PACK_TEST maps/loose loose-only metadata=fits",
	    "LIGHTGRID_PACK_TEST_DONE tested=4 accepted=1 rejected=2 loose_only=1",
	};
	// The demo line varies with three switches. Decoding is reported as gpu just when the renderer
	// runs, S3TC is there and software decoding is off; with the renderer stopped nothing is made
	// resident, hence 0/0.
	struct row_t {
		const char *name;
		bool running;
		bool dxt;
		bool soft;
		const char *demo;
	};
	const row_t rows[] = {
	    {"renderer stopped", false, false, false,
	     "LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=9/9 resident=0/0 decode=software"},
	    {"no S3TC", true, false, false,
	     "LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=9/9 resident=3/3 decode=software"},
	    {"S3TC", true, true, false, "LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=9/9 resident=3/3 decode=gpu"},
	    {"S3TC, software decode", true, true, true,
	     "LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=9/9 resident=3/3 decode=software"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		glConfig.isInitialized = row.running;
		glConfig.hasDxtCompression = row.dxt;
		cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", row.soft);
		// A preloading map load makes the loose-only map's atlases resident as well.
		cvarSystem->SetCVarBool("r_lightGridPreload", row.running);
		ScopedRecordingImageStorage storage;
		Common().Clear();
		Command(R_LightGridPackTest_f, "lightGridPackTest");
		std::vector<std::string> expected = {row.demo};
		expected.insert(expected.end(), others.begin(), others.end());
		// The maps with packs first, then the loose-only one, each once ("demo" has both).
		std::vector<std::string> lines = Lines("LIGHTGRID_PACK_TEST");
		// Has to stop the test on a mismatch, because the next line indexes the fourth entry.
		ASSERT_EQ(lines.size(), expected.size()) << Said();
		// Three maps have packs and fill places 0 to 2, so the loose-only map comes at 3 and the
		// totals at 4. The order among the three is left open, so both lists are sorted before
		// they are compared.
		EXPECT_EQ(lines[3], others[2]);
		std::sort(lines.begin(), lines.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(lines, expected) << Said();
		EXPECT_TRUE(Has("Ignoring maps/layered.lightgridpack: maps/layered comes from a game directory above it"));
		// Nothing it made resident stays so.
		for (int area = 0; area < 3; area++) {
			// The names cover the demo pack's images and the loose atlases of the other two maps.
			// A name with no image behind it must count as not resident too.
			for (const char *kind : {"amb", "vis", "pos"}) {
				const std::string suffix = "area" + std::to_string(area) + "_lightgrid_" + kind;
				for (const std::string &name :
				     {"_lightgridpack/maps/demo/" + suffix, "env/maps/loose/" + suffix, "env/maps/layered/" + suffix}) {
					EXPECT_FALSE(LightGrid_ImageResident(images.GetImage(name.c_str()))) << name;
				}
			}
		}
		// Without this the loop above could pass for the loose map simply because its images were
		// never created. With the renderer stopped there is nothing to require.
		EXPECT_TRUE(!row.running || images.GetImage("env/maps/loose/area0_lightgrid_amb") != nullptr);
	}

	// From here on images should become resident by explicit request, not because a map load
	// preloads them; the last check on the map in play depends on that.
	cvarSystem->SetCVarBool("r_lightGridPreload", false);

	// A pack made without one "vis" atlas lists only the chunks it holds, and every one binds.
	std::filesystem::remove_all(base + "/env");
	MakeDemo({"--stats", "--no-vis", "1"});
	Command(R_LightGridPackLoose_f, "lightGridPackLoose demo");
	glConfig.isInitialized = true;
	ScopedRecordingImageStorage storage;
	Common().Clear();
	// Both arguments name the same map, and it is tested once. The 8/8 chunks beside 3/3 resident
	// show that an area without its "vis" atlas still becomes resident.
	Command(R_LightGridPackTest_f, "lightGridPackTest demo maps/demo.map");
	EXPECT_EQ(Lines("LIGHTGRID_PACK_TEST"),
	          (std::vector<std::string>{
	              "LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=8/8 resident=3/3 decode=software",
	              "LIGHTGRID_PACK_TEST_DONE tested=1 accepted=1 rejected=0 loose_only=0"}))
	    << Said();

	// A map in play keeps what it made resident; the rest the test made resident is purged again.
	kaRenderWorldLocal *playing = static_cast<kaRenderWorldLocal *>(tr.AllocRenderWorld());
	ASSERT_TRUE(playing->InitFromMap("maps/demo"));
	// Area 0 is made resident by the world in play before the command runs, while area 1 is
	// touched by the command alone. Afterwards the first must still be resident and the second
	// must not.
	ASSERT_TRUE(playing->EnsureLightGridAreaImages(0));
	Common().Clear();
	Command(R_LightGridPackTest_f, "lightGridPackTest demo");
	EXPECT_TRUE(Has("LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=8/8 resident=3/3")) << Said();
	EXPECT_TRUE(LightGrid_PackedImagesAreResident(playing->portalAreas[0].areaLightGrid));
	EXPECT_FALSE(LightGrid_ImageResident(playing->portalAreas[1].areaLightGrid.irradianceImage));
	playing->InitFromMap("");
	tr.FreeRenderWorld(playing);

	// A named map that is not installed.
	Common().Clear();
	// A map asked for by name counts as tested and rejected even if it has no .proc, so the
	// mistake shows in the totals.
	Command(R_LightGridPackTest_f, "lightGridPackTest nomap");
	EXPECT_EQ(Lines("LIGHTGRID_PACK_TEST"),
	          (std::vector<std::string>{"LIGHTGRID_PACK_TEST maps/nomap rejected reason=no-map (maps/nomap.proc is not installed)",
	                                    "LIGHTGRID_PACK_TEST_DONE tested=1 accepted=0 rejected=1 loose_only=0"}))
	    << Said();
}

TEST_F(LightGridPackToolsTest, ABatchBakeSkipsAMapWhosePackMatches) {
	// The hash a bake with the default options records: of the lattices the map lays out.
	MakeDemo({});
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	for (int a = 0; a < world.numPortalAreas; a++) {
		portalArea_s &area = world.portalAreas[a];
		// Laid afresh over the loaded data, so that the hash covers the lattices a bake would lay
		// out and not what the fixture file stored.
		area.areaLightGrid.SetupGrid(area.areaBounds, &world, LIGHTGRID_DEFAULT_SIZE, a, world.numPortalAreas,
		                             LIGHTGRID_MAX_PROBES, false);
	}
	char hash[16];
	// No 0x prefix here: the same eight digits go to the script as an argument, and the check
	// below adds the prefix itself.
	std::snprintf(hash, sizeof(hash), "%08x", LightGrid_CalculateBakeSettingsHash(lightGridBakeOptions_s(), &world));
	world.InitFromMap("");
	// The second run writes the outputs again with the hash just computed, which is what makes
	// them match a default bake.
	MakeDemo({"--stats-hash", hash});
	Command(R_LightGridPackLoose_f, "lightGridPackLoose demo");
	ASSERT_TRUE(Has(std::string("LIGHTGRID_PACK_LOOSE maps/demo packed settings=0x") + hash)) << Said();
	const std::string packPath = base + "/maps/demo.lightgridpack";
	// Older than now, so that a rewrite would show.
	const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
	// The atlases are included, since a bake that did not skip could rewrite them and leave the
	// pack alone.
	std::vector<std::string> outputs = {packPath, base + "/maps/demo.lightgrid"};
	for (const auto &entry : std::filesystem::directory_iterator(base + "/env/maps/demo")) {
		outputs.push_back(entry.path().string());
	}
	for (const std::string &path : outputs) {
		std::filesystem::last_write_time(path, old);
	}

	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	kaRenderSystem *savedRender = renderSystem;
	kaRenderWorldLocal *savedPrimary = tr.primaryWorld;
	// The session code reaches the map through these two globals, so they point at the test's
	// world for one call. They are restored before the checks, and nothing in between can leave
	// the test early.
	renderSystem = &tr;
	tr.primaryWorld = &world;
	Common().Clear();
	// Skipping counts as success, so the result alone would not tell it from a real bake; the
	// message and the file times do.
	const bool baked = Session_BakeLightGridCurrentMap(lightGridBakeOptions_s(), false);
	tr.primaryWorld = savedPrimary;
	renderSystem = savedRender;
	EXPECT_TRUE(baked);
	EXPECT_TRUE(Has("bakeLightGrids: skipping demo because packed or loose light-grid outputs already exist for 3 "
	                "baked area(s)\n"))
	    << Said();
	// Exactly one line means that the checks gave no reason to rebuild before the skip was
	// announced.
	EXPECT_TRUE(Lines("bakeLightGrids").size() == 1) << Said();
	for (const std::string &path : outputs) {
		EXPECT_EQ(std::filesystem::last_write_time(path), old) << path;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
