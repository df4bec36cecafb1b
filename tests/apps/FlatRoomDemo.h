#pragma once

// The built demo copied with loose files over its packs, flat enough that every lit texel is the
// light's own arithmetic: the reference ray cast (fixtures/classic/room_reference.py) draws it too.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace dedProcess {

inline std::string FlatRoomRead(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

inline void FlatRoomWrite(const std::string &path, const std::string &text) {
	std::ofstream out(path, std::ios::binary);
	out << text;
}

// Flat colours make every lit texel the light's own arithmetic: no texture detail, no bump, no
// specular; the area portal still splits the rooms; the arch casts no shadow, as in the demo; the
// east room's PBR panel wall is the plain wall.
inline const char flatMaterials[] = "textures/demo/floor\n{\n\tdiffusemap textures/flat/floor\n\tbumpmap _flat\n}\n\n"
                             "textures/demo/wall\n{\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n\n"
                             "textures/demo/pbr_panel\n{\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n\n"
                             "textures/demo/ceiling\n{\n\tdiffusemap textures/flat/ceiling\n\tbumpmap _flat\n}\n\n"
                             "textures/demo/arch\n{\n\tnoShadows\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n\n"
                             "textures/demo/areaportal\n{\n\tqer_editorimage textures/flat/wall\n\tareaportal\n}\n";

// White inside the light's box; zero-clamped so that outside it the light gives nothing. The
// file's other lights, which the renderer looks up too, are as flat.
inline const char flatLight[] = "\n{\n\tlightFalloffImage lights/flat\n\t{\n\t\tmap lights/flat\n\t\tcolored\n\t\tzeroClamp\n\t}\n}\n";
inline const std::string flatLights = std::string("lights/defaultPointLight") + flatLight + "\nlights/defaultProjectedLight" +
                               flatLight + "\nlights/demo/round" + flatLight;

// The dividing wall's segment south of the first doorway (x 504..520, y 0..192), in view of the
// default start: with the perforated wall it is of this material, a flat diffuse stage cut by an
// alpha test on a checkerboard of 8-texel squares (64 x 64, so a square is 4 units of the wall).
inline const char perforatedWallBrush[] = "// primitive 14\n";
inline const char perforatedMaterial[] = "textures/demo/grate";
inline const char perforatedImage[] = "textures/flat/grate.tga";
inline const char perforatedMaterialText[] =
    "\ntextures/demo/grate\n{\n\t{\n\t\tblend diffusemap\n\t\tmap textures/flat/grate\n\t\talphaTest 0.5\n\t}\n"
    "\tbumpmap _flat\n}\n";

// The second light made a projected one at half strength: high in the west room, south of the
// default start and outside its view, its frustum (about 48 degrees square, its falloff ending at the
// target's plane, beyond the east wall) lights most of the room and, through the first doorway, a
// shaft of the middle room's floor beside the dividing wall's shadow. The whole view lies in front
// of the light, so that cascades fitted to the view's slices see no point behind it.
inline const char flatRoomSecondLight[] = "\"origin\" \"768 256 224\"\n\"light_radius\" \"384 384 256\"\n";
inline const char projectedSecondLight[] = "\"origin\" \"200 100 240\"\n\"light_target\" \"1680 600 -720\"\n"
                                           "\"light_right\" \"291.2 -815.3 0\"\n\"light_up\" \"305.1 109 802.8\"\n"
                                           "\"_color\" \"0.5 0.5 0.5\"\n";

// The map text with the player start moved: start is the new "origin" and "angle" lines' text.
inline void MoveDemoStart(std::string &map, const std::string &start) {
	const std::string from = "\"origin\" \"128 256 40\"\n\"angle\" \"0\"";
	const size_t at = map.find(from);
	EXPECT_NE(at, std::string::npos);
	if (at != std::string::npos) {
		map.replace(at, from.size(), start);
	}
}

// Makes the compiled world of maps/demo.map again, next to it.
inline void MakeDemoWorld(const std::string &maps) {
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_world.py") + " " +
	                                      ShellQuote(maps) + " " + ShellQuote(maps + "/demo.map"));
	EXPECT_EQ(made.status, 0) << made.out;
}

// The west room's floor (the first brush) made of a material that sorts as a decal: a
// filter stage of mid grey with a polygon offset and nothing else, so the classic decal path and the
// clustered one both draw it, over the black the frame starts from.
inline const char decalFloorMaterial[] = "textures/demo/stain";
inline const char decalFloorMaterialText[] =
    "\ntextures/demo/stain\n{\n\tsort decal\n\tpolygonOffset 1\n\tnoShadows\n\ttranslucent\n"
    "\t{\n\t\tblend filter\n\t\tmap textures/flat/stain\n\t}\n}\n";

// The built demo copied with loose files over its packs: the map's world brushes, player start and
// three lights only (its compiled world made again), flat surfaces and a flat point light; with
// perforatedWall one wall segment of the perforated material; with projectedLight the second light
// is projectedSecondLight.
inline std::string FlatRoomDemo(const ScopedTempDir &dir, bool turnedWest, bool perforatedWall = false,
                                bool projectedLight = false, bool decalFloor = false) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string game = base + "/basevlq";
	for (const char *folder : {"/maps", "/materials", "/textures/flat", "/lights"}) {
		std::filesystem::create_directories(game + folder);
	}
	std::string map = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	// Entities 1-4 are the start and the lights; the models come after.
	const size_t models = map.find("// entity 5\n");
	EXPECT_NE(models, std::string::npos);
	map.resize(models);
	if (turnedWest) {
		MoveDemoStart(map, "\"origin\" \"448 256 40\"\n\"angle\" \"180\"");
	}
	if (perforatedWall) {
		const size_t from = map.find(perforatedWallBrush);
		const size_t to = map.find("// primitive ", from + 1);
		EXPECT_NE(from, std::string::npos);
		EXPECT_NE(to, std::string::npos);
		const std::string wall = "\"textures/demo/wall\"";
		for (size_t at = map.find(wall, from); at != std::string::npos && at < to; at = map.find(wall, at)) {
			map.replace(at, wall.size(), std::string("\"") + perforatedMaterial + "\"");
		}
	}
	if (projectedLight) {
		const size_t at = map.find(flatRoomSecondLight);
		EXPECT_NE(at, std::string::npos);
		map.replace(at, std::strlen(flatRoomSecondLight), projectedSecondLight);
	}
	if (decalFloor) {
		// The first brush is the west room's floor; a brush is of one material.
		const size_t from = map.find("// primitive 0\n"), to = map.find("// primitive 1\n");
		EXPECT_NE(from, std::string::npos);
		EXPECT_NE(to, std::string::npos);
		const std::string floor = "\"textures/demo/floor\"";
		for (size_t at = map.find(floor, from); at != std::string::npos && at < to; at = map.find(floor, at)) {
			map.replace(at, floor.size(), std::string("\"") + decalFloorMaterial + "\"");
		}
	}
	FlatRoomWrite(game + "/maps/demo.map", map);
	FlatRoomWrite(game + "/materials/demo.mtr", std::string(flatMaterials) +
	                                                (perforatedWall ? perforatedMaterialText : "") +
	                                                (decalFloor ? decalFloorMaterialText : ""));
	FlatRoomWrite(game + "/materials/lights.mtr", flatLights);
	const std::vector<std::string> written = PythonLines(R"(
import sys
from PIL import Image
game = sys.argv[1]
for name, colour in (("floor", (100, 110, 120)), ("wall", (120, 100, 90)), ("ceiling", (90, 120, 100))):
    Image.new("RGB", (8, 8), colour).save(game + "/textures/flat/" + name + ".tga")
Image.new("RGB", (64, 64), (255, 255, 255)).save(game + "/lights/flat.tga")
Image.new("RGB", (8, 8), (128, 128, 128)).save(game + "/textures/flat/stain.tga")
# The wall's colour, opaque on the even squares of an 8-texel checkerboard and clear on the odd.
grate = Image.new("RGBA", (64, 64), (120, 100, 90, 255))
for y in range(64):
    for x in range(64):
        if (x // 8 + y // 8) % 2:
            grate.putpixel((x, y), (120, 100, 90, 0))
grate.save(game + "/textures/flat/grate.tga")
print("written")
)",
	                                                     {game});
	EXPECT_EQ(written, std::vector<std::string>{"written"});
	MakeDemoWorld(game + "/maps");
	return base;
}

// Every occurrence of from in text replaced by to; from must occur.
inline void FlatRoomReplaceAll(std::string &text, const std::string &from, const std::string &to) {
	int replaced = 0;
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
		text.replace(at, from.size(), to);
		replaced++;
	}
	EXPECT_GT(replaced, 0) << from;
}

// The flat copy with its floor given a specular map, so that the floor needs the classic lighting
// accumulator (a flat diffuse material the forward pass lights by itself). The accumulator takes a
// view only when every interaction surface draws its whole command, so the three lights reach over
// the whole map at a third of their strength and the materials cast no shadows: no light culls a
// triangle away and no channel saturates.
inline std::string SpecularFloorRoomDemo(const ScopedTempDir &dir) {
	const std::string base = FlatRoomDemo(dir, false);
	const std::string materials = base + "/basevlq/materials/demo.mtr";
	std::string text = FlatRoomRead(materials);
	FlatRoomReplaceAll(text, "diffusemap textures/flat/floor\n",
	                   "diffusemap textures/flat/floor\n\tspecularmap textures/flat/floor\n");
	FlatRoomReplaceAll(text, "\n{\n\tdiffusemap", "\n{\n\tnoShadows\n\tdiffusemap");
	FlatRoomWrite(materials, text);
	const std::string mapPath = base + "/basevlq/maps/demo.map";
	std::string map = FlatRoomRead(mapPath);
	FlatRoomReplaceAll(map, "\"light_radius\" \"384 384 256\"",
	                   "\"light_radius\" \"2048 2048 2048\"\n\"_color\" \"0.3 0.3 0.3\"");
	FlatRoomWrite(mapPath, map);
	return base;
}

// A reference's comparison of a window dump (or a screenshot), from its line "compare unmasked=N
// withinT=N worst=N": the pixels compared, those within its tolerance T per channel, the largest
// difference (-1 each while no such line was printed), and the reference's whole output.
struct roomComparison_t {
	long unmasked = -1;
	long within = -1;
	int worst = -1;
	std::string text;
};

inline roomComparison_t ParseComparison(const std::string &out, const char *format) {
	roomComparison_t comparison;
	comparison.text = out;
	for (const std::string &line : SplitLines(out)) {
		std::sscanf(line.c_str(), format, &comparison.unmasked, &comparison.within, &comparison.worst);
	}
	return comparison;
}

// room_reference.py's, within 2.
inline roomComparison_t ParseRoomComparison(const std::string &out) {
	return ParseComparison(out, "compare unmasked=%ld within2=%ld worst=%d");
}

// The lit room's bounds: at least leastUnmasked pixels compared, within 2 per channel on all but 1%
// of them (the light's interpolated vector and the blends' rounding), within 8 on every one.
inline void ExpectRoomMatches(const roomComparison_t &comparison, long leastUnmasked) {
	EXPECT_GE(comparison.unmasked, leastUnmasked) << comparison.text;
	EXPECT_GE(comparison.within * 100, comparison.unmasked * 99) << comparison.text;
	EXPECT_GE(comparison.worst, 0) << comparison.text;
	EXPECT_LE(comparison.worst, 8) << comparison.text;
}

// The lines of out that start with prefix, in order.
inline std::vector<std::string> LinesStarting(const std::string &out, const std::string &prefix) {
	std::vector<std::string> found;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind(prefix, 0) == 0) {
			found.push_back(line);
		}
	}
	return found;
}

// The comparison with scaling_reference.py's picture: of the ray cast at the scene size ("--scene
// WxH MAP DEMO") or of a window of that size ("--scene-image XWD --window WxH"), upscaled by filter.
inline roomComparison_t ScalingCompareWith(const std::string &source, const std::string &filter,
                                           const std::string &dump) {
	const CommandResult result =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/scaling_reference.py") +
	               " " + source + " --filter " + filter + " --compare " + ShellQuote(dump) + " 2>&1");
	return ParseComparison(result.out, "compare unmasked=%ld within3=%ld worst=%d");
}

} // namespace dedProcess
