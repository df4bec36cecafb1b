// The demo's model files and model entities: what the script writes, what the packs carry, and
// where the map puts them.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/DemoWorld.h"
#include "lib/geometry/Bounds.h"
#include "lib/mapfile/MapFile.h"
#include "lib/strings/Str.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

const char *const demoModelFiles[] = {"crate.ase", "crate.lwo"};

TEST(DemoModelFilesTest, CommittedFilesAreWhatTheScriptWrites) {
	ScopedTempDir out("demo-models");
	const CommandResult run = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_models.py", {out.Path()});
	ASSERT_EQ(run.status, 0) << run.out;
	for (const char *name : demoModelFiles) {
		const std::string written = ReadFileBytes(out.Path() + "/" + name);
		ASSERT_FALSE(written.empty()) << name;
		EXPECT_TRUE(written == DemoSource(std::string("models/demo/") + name))
		    << name << " is out of date: run /usr/bin/python3 demo/make_demo_models.py";
	}
}

uint32_t BigEndian(const std::string &bytes, size_t at, int size) {
	uint32_t value = 0;
	for (int i = 0; i < size; i++) {
		value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
	}
	return value;
}

size_t Occurrences(const std::string &text, const std::string &what) {
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// The LightWave object is one IFF form whose chunks, each padded to an even size, fill it exactly;
// its points, triangles and surface are the crate's.
TEST(DemoModelFilesTest, TheLightWaveObjectsChunksFillItsForm) {
	const std::string lwo = DemoSource("models/demo/crate.lwo");
	ASSERT_GE(lwo.size(), 12u);
	EXPECT_EQ(lwo.substr(0, 4), "FORM");
	EXPECT_EQ(BigEndian(lwo, 4, 4), lwo.size() - 8);
	EXPECT_EQ(lwo.substr(8, 4), "LWO2");
	std::vector<std::string> chunks;
	size_t at = 12;
	while (at + 8 <= lwo.size()) {
		const std::string id = lwo.substr(at, 4);
		const uint32_t size = BigEndian(lwo, at + 4, 4);
		chunks.push_back(id);
		if (id == "PNTS") {
			EXPECT_EQ(size, 24u * 12u);
		} else if (id == "POLS") {
			// "FACE", then a corner count of 3 and three 2-byte point indexes per triangle.
			ASSERT_EQ(size, 4u + 12u * 8u);
			for (int t = 0; t < 12; t++) {
				EXPECT_EQ(BigEndian(lwo, at + 12 + t * 8, 2), 3u) << "triangle " << t;
			}
		} else if (id == "SURF" || id == "TAGS") {
			EXPECT_EQ(lwo.compare(at + 8, 18, std::string("models/demo/crate\0", 18)), 0) << id;
		}
		at += 8 + size + (size & 1);
	}
	EXPECT_EQ(at, lwo.size());
	EXPECT_EQ(chunks, (std::vector<std::string>{"TAGS", "LAYR", "PNTS", "BBOX", "VMAP", "POLS", "PTAG", "SURF"}));
}

// The scene export declares what its lists hold: two objects of material 0, the second in a group
// with one animation frame that repeats its mesh, colours on the first. Its bitmap lies in the
// base game's folder, so the material it names is the one the demo declares.
TEST(DemoModelFilesTest, TheSceneExportsListsHoldWhatTheyDeclare) {
	const std::string ase = DemoSource("models/demo/crate.ase");
	EXPECT_EQ(ase.rfind("*3DSMAX_ASCIIEXPORT", 0), 0u);
	// Counts are per object and once more for the frame.
	const std::pair<const char *, size_t> lists[] = {
	    {"*MESH_NUMVERTEX 12\n", 3},  {"*MESH_VERTEX ", 36},      {"*MESH_NUMFACES 6\n", 3},
	    {"*MESH_FACE ", 18},           {"*MESH_NUMTVERTEX 12\n", 3}, {"*MESH_TVERT ", 36},
	    {"*MESH_NUMTVFACES 6\n", 3},  {"*MESH_TFACE ", 18},       {"*MESH_FACENORMAL ", 18},
	    {"*MESH_VERTEXNORMAL ", 54},  {"*MESH_NUMCVERTEX 4\n", 1}, {"*MESH_VERTCOL ", 4},
	    {"*MESH_NUMCVFACES 6\n", 1},  {"*MESH_CFACE ", 6},        {"*GEOMOBJECT {", 2},
	    {"*MATERIAL_REF 0\n", 2},     {"*GROUP \"", 1},           {"*MESH_ANIMATION {", 1},
	    {"*MESH {", 3},
	};
	for (const auto &[text, count] : lists) {
		EXPECT_EQ(Occurrences(ase, text), count) << text;
	}
	EXPECT_NE(ase.find("*BITMAP \"C:\\velmor\\tzbase\\models\\demo\\crate.tga\"\n"), std::string::npos);
	for (const char *transform : {"*UVW_U_OFFSET 0.5000\n", "*UVW_V_OFFSET 0.2500\n", "*UVW_U_TILING 2.0000\n",
	                              "*UVW_V_TILING 4.0000\n"}) {
		EXPECT_EQ(Occurrences(ase, transform), 1u) << transform;
	}
	EXPECT_EQ(Occurrences(ase, "{"), Occurrences(ase, "}"));
	const std::string materials = DemoSource("materials/models.mtr");
	for (const char *material : {"\nmodels/demo/crate\n{", "\nmodels/demo/beam\n{"}) {
		EXPECT_NE(materials.find(material), std::string::npos) << material;
	}
}

// assimp, an outside reader, takes the scene export as written: the material's bitmap and texture
// transform, and for each object its faces in the file's corner order with their positions,
// texture vertexes, normals and colours, each face winding along its normal.
TEST(DemoModelFilesTest, AssimpReadsTheSceneExportAsWritten) {
	ScopedTempDir scratch("demo-crate-assimp");
	const std::vector<std::string> lines =
	    PythonLines(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/models/ase_assimp.py"),
	                {DemoSourcePath("models/demo/crate.ase"), scratch.Path()});
	EXPECT_EQ(lines, (std::vector<std::string>{
	                     "material \"crate\" \"C:\\velmor\\tzbase\\models\\demo\\crate.tga\" 0.5 0.25 2 4 0",
	                     "object crate_front 6 faces: positions normals texcoords colours winding",
	                     "object crate_back 6 faces: positions normals texcoords winding",
	                 }));
}

// The built demo install carries the model files and their materials as they are in the source.
TEST(DemoModelFilesTest, TheRuntimePackCarriesTheModelsAndTheirMaterials) {
	const CommandResult listed =
	    RunPython("import sys, zipfile\n"
	              "pak = zipfile.ZipFile(sys.argv[1])\n"
	              "for name in sys.argv[3:]:\n"
	              "    same = pak.read(name) == open(sys.argv[2] + '/' + name, 'rb').read()\n"
	              "    print(name, 'same' if same else 'differs')\n",
	              {std::string(VELMOR_BINARY_DIR) + "/demo/basevlq/pak0.pk4", DemoSourcePath(""),
	               "models/demo/crate.ase", "models/demo/crate.lwo", "materials/models.mtr"});
	ASSERT_EQ(listed.status, 0) << listed.out;
	EXPECT_EQ(listed.out, "models/demo/crate.ase same\nmodels/demo/crate.lwo same\nmaterials/models.mtr same\n");
}

// Each model entity stands in the open space of its room, the crates on or above its floor: their
// boxes turned by their yaw, as the default cube and as the crate their files hold, and both ends
// of the beam.
TEST(DemoMapModelsTest, TheModelEntitiesStandInTheirRooms) {
	FakeFileSystem files;
	ScopedFileSystem useFiles(files);
	files.AddFile("maps/demo.map", DemoSource("maps/demo.map"));
	kaMapFile map;
	ASSERT_TRUE(map.Parse("maps/demo.map"));
	struct Expected {
		const char *model;
		int room; // index into demoOpenSpace
	};
	const Expected expected[] = {{"models/demo/crate.ase", 0}, {"models/demo/crate.lwo", 2}, {"_BEAM", 4}};
	size_t found = 0;
	for (int i = 0; i < map.GetNumEntities(); i++) {
		const kaDict &args = map.GetEntity(i)->epairs;
		const kaKeyValue *model = args.FindKey("model");
		if (model == nullptr) {
			continue;
		}
		const std::string name = model->Value().c_str();
		ASSERT_LT(found, std::size(expected)) << name;
		const Expected &want = expected[found++];
		EXPECT_EQ(name, want.model);
		const DemoBox &room = demoOpenSpace[want.room];
		kaVec3 origin;
		args.GetVector("origin", "0 0 0", origin);
		std::vector<kaBounds> boxes;
		if (name == "_BEAM") {
			kaVec3 end;
			for (int k = 0; k < 3; k++) {
				args.GetFloat(va("shaderParm%d", 8 + k), "0", end[k]);
			}
			boxes.push_back(kaBounds(origin, origin));
			boxes.push_back(kaBounds(end, end));
		} else {
			float yaw = 0.0f;
			args.GetFloat("angle", "0", yaw);
			const float turned = std::fabs(std::cos(yaw * 0.017453292f)) + std::fabs(std::sin(yaw * 0.017453292f));
			for (float half : {8.0f, 16.0f}) {
				const kaVec3 reach(half * turned, half * turned, half);
				boxes.push_back(kaBounds(origin - reach, origin + reach));
			}
		}
		for (const kaBounds &box : boxes) {
			for (int k = 0; k < 3; k++) {
				EXPECT_GE(box[0][k], room.mins[k]) << name << " axis " << k;
				EXPECT_LE(box[1][k], room.maxs[k]) << name << " axis " << k;
			}
		}
	}
	EXPECT_EQ(found, std::size(expected));
}

} // namespace
