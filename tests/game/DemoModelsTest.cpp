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

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const demoModelFiles[] = {"crate.ase",         "crate.lwo",          "crate_old.lwo", "crate.md5mesh",
                                      "figure.md5mesh",    "crate_packed.md5r",  "figure_packed.md5r",
                                      "terrain.flt",       "pool.liquid",       "torch.md3",
                                      "pillar.ma"};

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

struct IffChunk {
	std::string id;
	size_t at; // of the chunk's data
	uint32_t size;
};

// The top-level chunks of an IFF form of the given type, each padded to an even size; they must
// fill the form exactly.
std::vector<IffChunk> FormChunks(const std::string &file, const char *type) {
	std::vector<IffChunk> chunks;
	EXPECT_GE(file.size(), 12u);
	if (file.size() < 12) {
		return chunks;
	}
	EXPECT_EQ(file.substr(0, 4), "FORM");
	EXPECT_EQ(BigEndian(file, 4, 4), file.size() - 8);
	EXPECT_EQ(file.substr(8, 4), type);
	size_t at = 12;
	while (at + 8 <= file.size()) {
		const uint32_t size = BigEndian(file, at + 4, 4);
		chunks.push_back({file.substr(at, 4), at + 8, size});
		at += 8 + size + (size & 1);
	}
	EXPECT_EQ(at, file.size());
	return chunks;
}

std::vector<std::string> ChunkIds(const std::vector<IffChunk> &chunks) {
	std::vector<std::string> ids;
	for (const IffChunk &chunk : chunks) {
		ids.push_back(chunk.id);
	}
	return ids;
}

// The LWO2 crate: a first layer of 24 points with 12 triangles and no larger polygon, a second
// layer of extra points, the maps, tags, envelope, clip and surface the readers are meant to meet.
TEST(DemoModelFilesTest, TheLightWaveObjectsChunksFillItsForm) {
	const std::string lwo = DemoSource("models/demo/crate.lwo");
	const std::vector<IffChunk> chunks = FormChunks(lwo, "LWO2");
	EXPECT_EQ(ChunkIds(chunks), (std::vector<std::string>{"TAGS", "LAYR", "PNTS", "BBOX", "VMAP", "VMAP", "POLS",
	                                                      "PTAG", "PTAG", "VMAD", "LAYR", "PNTS", "ENVL", "CLIP",
	                                                      "SURF"}));
	int points = 0;
	std::vector<std::string> maps;
	for (const IffChunk &chunk : chunks) {
		if (chunk.id == "PNTS") {
			EXPECT_EQ(chunk.size, points++ == 0 ? 24u * 12u : 3u * 12u);
		} else if (chunk.id == "POLS") {
			// "FACE", then per polygon its corner count and 2-byte point indexes: twelve triangles.
			ASSERT_EQ(chunk.size, 4u + 12u * 8u);
			EXPECT_EQ(lwo.substr(chunk.at, 4), "FACE");
			size_t at = chunk.at + 4;
			std::vector<uint32_t> counts;
			while (at < chunk.at + chunk.size) {
				counts.push_back(BigEndian(lwo, at, 2));
				at += 2 + 2 * counts.back();
			}
			EXPECT_EQ(counts, std::vector<uint32_t>(12, 3));
		} else if (chunk.id == "VMAP" || chunk.id == "VMAD" || chunk.id == "PTAG") {
			maps.push_back(chunk.id + " " + lwo.substr(chunk.at, 4));
		} else if (chunk.id == "SURF" || chunk.id == "TAGS") {
			EXPECT_EQ(lwo.compare(chunk.at, 18, std::string("models/demo/crate\0", 18)), 0) << chunk.id;
		}
	}
	EXPECT_EQ(maps, (std::vector<std::string>{"VMAP TXUV", "VMAP RGBA", "PTAG SURF", "PTAG SMGP", "VMAD TXUV"}));
}

// The LWOB crate: its 24 points, one surface name, 12 triangles of 2-byte corners each followed by
// a surface number, the twelfth a detail polygon of the eleventh, and the surface.
TEST(DemoModelFilesTest, TheOldLightWaveObjectsChunksFillItsForm) {
	const std::string lwo = DemoSource("models/demo/crate_old.lwo");
	const std::vector<IffChunk> chunks = FormChunks(lwo, "LWOB");
	ASSERT_EQ(ChunkIds(chunks), (std::vector<std::string>{"PNTS", "SRFS", "POLS", "SURF"}));
	EXPECT_EQ(chunks[0].size, 24u * 12u);
	EXPECT_EQ(lwo.compare(chunks[1].at, 18, std::string("models/demo/crate\0", 18)), 0);
	const IffChunk &pols = chunks[2];
	ASSERT_EQ(pols.size, 12u * 10u + 2u);
	std::vector<int> surfaces;
	size_t at = pols.at;
	while (at < pols.at + pols.size) {
		EXPECT_EQ(BigEndian(lwo, at, 2), 3u);
		surfaces.push_back(static_cast<int16_t>(BigEndian(lwo, at + 8, 2)));
		at += 10;
		if (surfaces.back() < 0) {
			surfaces.push_back(static_cast<int16_t>(BigEndian(lwo, at, 2))); // the detail count
			at += 2;
		}
	}
	EXPECT_EQ(surfaces, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, 1}));
	EXPECT_EQ(lwo.compare(chunks[3].at, 18, std::string("models/demo/crate\0", 18)), 0);
	for (const char *sub : {"COLR", "FLAG", "CTEX", "TIMG", "TVEL"}) {
		EXPECT_NE(lwo.find(sub, chunks[3].at), std::string::npos) << sub;
	}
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
	for (const char *material : {"\nmodels/demo/crate\n{", "\nmodels/demo/beam\n{", "\nmodels/demo/water\n{"}) {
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

// assimp, an outside reader, takes the LWO2 crate as written: every polygon of its first layer,
// twelve triangles, with each corner's position, texture coordinates (the per-polygon value where
// there is one) and colour; the second layer's points make no mesh. assimp refuses LWOB files, so
// crate_old.lwo has no outside check here.
TEST(DemoModelFilesTest, AssimpReadsTheLightWaveObjectAsWritten) {
	ScopedTempDir scratch("demo-crate-lwo-assimp");
	// Run from its file: it takes assimp's dump reader from its neighbour.
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/lwo_assimp.py",
	                                        {DemoSourcePath("models/demo/crate.lwo"), scratch.Path()});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "layer crate 12 polygons: positions texcoords colours\nlayer extra 0 polygons\n");
}

// assimp, an outside reader, poses the MD5 meshes' vertexes in the bind pose where the tests' own
// reader does, on the demo's crate and figure and on generated files of one to eight joints and one
// to four weights a vertex (its triangles wound the other way).
TEST(DemoModelFilesTest, AssimpPosesTheMD5MeshesWhereTheIndependentReaderDoes) {
	ScopedTempDir scratch("demo-md5-assimp");
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/models/md5_assimp.py";
	const CommandResult demo = RunPythonFile(script, {scratch.Path(), DemoSourcePath("models/demo/crate.md5mesh"),
	                                                  DemoSourcePath("models/demo/figure.md5mesh")});
	EXPECT_EQ(demo.status, 0);
	EXPECT_EQ(demo.out, "crate.md5mesh 1 meshes 12 faces: positions\nfigure.md5mesh 2 meshes 32 faces: positions\n");
	const CommandResult generated = RunPythonFile(script, {scratch.Path(), "--generated", "200", "136"});
	EXPECT_EQ(generated.status, 0) << generated.out;
	EXPECT_EQ(generated.out.find("mismatch"), std::string::npos) << generated.out;
	EXPECT_EQ(Occurrences(generated.out, " faces: positions\n"), 200u) << generated.out;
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
	               "models/demo/crate.ase", "models/demo/crate.lwo", "models/demo/crate_old.lwo",
	               "models/demo/crate.md5mesh", "models/demo/figure.md5mesh", "models/demo/crate_packed.md5r",
	               "models/demo/figure_packed.md5r", "models/demo/terrain.flt",
	               "models/demo/pool.liquid", "models/demo/torch.md3", "materials/models.mtr"});
	ASSERT_EQ(listed.status, 0) << listed.out;
	EXPECT_EQ(listed.out, "models/demo/crate.ase same\nmodels/demo/crate.lwo same\nmodels/demo/crate_old.lwo same\n"
	                      "models/demo/crate.md5mesh same\nmodels/demo/figure.md5mesh same\n"
	                      "models/demo/crate_packed.md5r same\nmodels/demo/figure_packed.md5r same\n"
	                      "models/demo/terrain.flt same\nmodels/demo/pool.liquid same\nmodels/demo/torch.md3 same\nmaterials/models.mtr same\n");
}

// Each model entity stands in the open space of its room, the crates on or above its floor: their
// boxes turned by their yaw, as the default cube and as the crate their files hold, both ends of
// the beam, the figure's bind-pose box (its cloth hangs 12 units out on -x, its head is 64 up) and
// the pool's bounds, the torch's and the pillar's column.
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
	const Expected expected[] = {{"models/demo/crate.ase", 0},     {"models/demo/crate.lwo", 2},
	                             {"_BEAM", 4},                     {"models/demo/crate.md5mesh", 0},
	                             {"models/demo/figure.md5mesh", 4}, {"models/demo/crate_packed.md5r", 0},
	                             {"models/demo/figure_packed.md5r", 4}, {"models/demo/terrain.flt", 0},
	                             {"models/demo/pool.liquid", 2},
	                             {"models/demo/torch.md3", 4},
	                             {"models/demo/pillar.ma", 4}};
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
		} else if (name == "models/demo/terrain.flt") {
			// The hill's 12 x 12 raised samples run from the origin along +x and -y, 24 units high.
			boxes.push_back(kaBounds(origin + kaVec3(0, -110, 0), origin + kaVec3(110, 0, 24)));
		} else if (name == "models/demo/pool.liquid") {
			// The grid's 256 units from its origin, and ten drop heights of 4 above and below.
			boxes.push_back(kaBounds(origin + kaVec3(0, 0, -40), origin + kaVec3(256, 256, 40)));
		} else if (name == "models/demo/pillar.ma") {
			// The column turned 45 degrees and leaning, 80 units high from the floor.
			boxes.push_back(kaBounds(origin + kaVec3(-13, -13, 0), origin + kaVec3(13, 13, 80)));
		} else if (name == "models/demo/figure.md5mesh" || name == "models/demo/figure_packed.md5r") {
			boxes.push_back(kaBounds(origin + kaVec3(-12, -8, 0), origin + kaVec3(8, 8, 64)));
		} else if (name == "models/demo/torch.md3") {
			// Its flame's square on the handle, and the tip 56 units up.
			boxes.push_back(kaBounds(origin + kaVec3(-3, -3, 0), origin + kaVec3(3, 3, 56)));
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

}  // namespace VELMOR_FILE_SCOPE
