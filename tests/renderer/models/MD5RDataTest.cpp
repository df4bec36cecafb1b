/*
 * Checks the in-memory records of an MD5R model without loading a model file: how meshes are
 * grouped into levels of detail, what new records contain, who owns what after a copy or move, how
 * buffer descriptors are sized, and how live models are chained. The level tests turn the grouping
 * into one line of text, which is compared with written expectations or with a Python oracle.
 * Models share one static chain, so the chain test has to allow for models that were there before
 * it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Input of one grouping: the range of each level, and for each mesh the level it asks for, where
// -1 means none.
struct LodCase {
	std::vector<float> fileRanges; // levels as a file gives them
	std::vector<int> meshLevels;
};

void FillModel(moRenderModelMD5R &model, const LodCase &c) {
	for (float range : c.fileRanges) {
		moMD5RLevelOfDetail &level = model.levelsOfDetail.Alloc();
		// The squared range is filled in too, because levels that come from a file are kept as
		// they are when the meshes are grouped.
		level.rangeEnd = range;
		level.rangeEndSquared = range * range;
	}
	for (int level : c.meshLevels) {
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.levelOfDetail = level;
	}
}

std::string FormatFloat(float f) {
	char text[64];
	// Nine significant digits are enough to tell any two floats apart, and whole values print
	// without a fraction, so 300 squared reads 90000 as in the expected lines.
	std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(f));
	return text;
}

// The grouping in the oracle's words.
std::string DescribeLods(const moRenderModelMD5R &model) {
	// The line gives the number of levels, then for each level its range, squared range, mesh
	// count and mesh indexes, and last the meshes without a level. So "want 2 50 2500 1 0 700
	// 490000 1 2 without 1 1" says that mesh 0 is in the level up to 50, mesh 2 in the level up to
	// 700, and mesh 1 in none.
	std::string out = "want " + std::to_string(model.levelsOfDetail.Num());
	for (const moMD5RLevelOfDetail &level : model.levelsOfDetail) {
		out += " " + FormatFloat(level.rangeEnd) + " " + FormatFloat(level.rangeEndSquared) + " " +
		       std::to_string(level.meshes.Num());
		for (int mesh : level.meshes) {
			out += " " + std::to_string(mesh);
		}
	}
	out += " without " + std::to_string(model.meshesWithoutLod.Num());
	for (int mesh : model.meshesWithoutLod) {
		out += " " + std::to_string(mesh);
	}
	return out;
}

LodCase ParseCase(const std::string &line) {
	// Reads a line such as "case 2 50 700 meshes 3 0 3 1": a count before each list, and white
	// space between all parts. A wrong word is reported, but reading goes on.
	std::istringstream in(line);
	std::string word;
	LodCase c;
	int count = 0;
	in >> word >> count;
	EXPECT_EQ(word, "case");
	for (int i = 0; i < count; i++) {
		float range = 0.0f;
		in >> range;
		c.fileRanges.push_back(range);
	}
	in >> word >> count;
	EXPECT_EQ(word, "meshes");
	for (int i = 0; i < count; i++) {
		int level = 0;
		in >> level;
		c.meshLevels.push_back(level);
	}
	return c;
}

std::string OracleScript() {
	return std::string(VELMOR_FIXTURES_DIR) + "/models/md5r_lod.py";
}

} // namespace

TEST(MD5RDataTest, LevelsOfDetailCases) {
	struct Expected {
		const char *what;
		LodCase input;
		std::string want;
	};
	// With no levels from the file, the highest level asked for decides how many default ones are
	// made: levels 0 and 4 give five, ending at 100, 250, 500, 1000 and 2000. Levels from the file
	// are not added to, so a mesh that asks for level 3 of two ends up without one.
	const Expected cases[] = {
	    {"every mesh without a level", {{}, {-1, -1, -1}}, "want 0 without 3 0 1 2"},
	    {"no meshes keeps the file's levels", {{300.0f}, {}}, "want 1 300 90000 0 without 0"},
	    {"levels 0 and 4 make five default levels",
	     {{}, {0, 4}},
	     "want 5 100 10000 1 0 250 62500 0 500 250000 0 1000 1000000 0 2000 4000000 1 1 without 0"},
	    {"a mesh beyond the file's two levels",
	     {{50.0f, 700.0f}, {0, 3, 1}},
	     "want 2 50 2500 1 0 700 490000 1 2 without 1 1"},
	};
	for (const Expected &c : cases) {
		SCOPED_TRACE(c.what);
		moRenderModelMD5R model;
		FillModel(model, c.input);
		model.BuildLevelsOfDetail();
		EXPECT_EQ(DescribeLods(model), c.want);
		// A second build regroups rather than appending.
		model.BuildLevelsOfDetail();
		EXPECT_EQ(DescribeLods(model), c.want);
	}
}

// A level read from a file sizes no table: default levels stop at 32, and the mesh that asked for
// more is drawn at every distance.
TEST(MD5RDataTest, HugeLevelMakesOnlyThirtyTwoDefaultLevels) {
	moRenderModelMD5R model;
	// Level 31 is the last that fits in 32 levels and 32 the first that does not, so meshes 0 and
	// 3 are left without a level while 1 and 2 are placed.
	FillModel(model, {{}, {2000000000, 4, 31, 32}});
	model.BuildLevelsOfDetail();
	ASSERT_EQ(model.levelsOfDetail.Num(), MD5R_MAX_DEFAULT_LODS);
	// From level 2 on each default range doubles, starting at 500, so level 31 ends at 500 times 2
	// to the power 29. A float holds that exactly, which allows the plain comparison.
	EXPECT_EQ(model.levelsOfDetail[31].rangeEnd, 500.0f * static_cast<float>(1 << 29));
	EXPECT_EQ(model.levelsOfDetail[4].meshes.Num(), 1);
	EXPECT_EQ(model.levelsOfDetail[31].meshes.Num(), 1);
	ASSERT_EQ(model.meshesWithoutLod.Num(), 2);
	EXPECT_EQ(model.meshesWithoutLod[0], 0);
	EXPECT_EQ(model.meshesWithoutLod[1], 3);
}

TEST(MD5RDataTest, LevelsOfDetailMatchOracle) {
	// PythonLines is given the script's text, not its path. For 600 cases two lines each are
	// expected, the input and then the oracle's answer.
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(OracleScript()), {"random", "19116", "600"});
	ASSERT_EQ(lines.size(), 1200u);
	int mismatches = 0;
	// Steps over pairs of lines and stops after five mismatches, so a general error does not flood
	// the log.
	for (size_t i = 0; i + 1 < lines.size() && mismatches < 5; i += 2) {
		moRenderModelMD5R model;
		FillModel(model, ParseCase(lines[i]));
		model.BuildLevelsOfDetail();
		const std::string got = DescribeLods(model);
		if (got != lines[i + 1]) {
			mismatches++;
			ADD_FAILURE() << lines[i] << "\n oracle: " << lines[i + 1] << "\n ours:   " << got;
		}
	}
}

TEST(MD5RDataTest, ConstructedRecords) {
	// A const object without an initialiser compiles only if the type sets up its own members, so
	// these are the values a record has before any loader touches it. The -1 in levelOfDetail
	// matters to the grouping, which reads it as no level.
	const moMD5RMesh mesh;
	EXPECT_EQ(mesh.model, nullptr);
	EXPECT_EQ(mesh.material, nullptr);
	EXPECT_EQ(mesh.levelOfDetail, -1);
	EXPECT_EQ(mesh.surfaceIndex, -1);
	EXPECT_EQ(mesh.surfaceId, 0);
	for (int ref : {mesh.silTraceVertexBuffer, mesh.silTraceIndexBuffer, mesh.drawVertexBuffer, mesh.drawIndexBuffer,
	                mesh.shadowVertexBuffer, mesh.shadowIndexBuffer}) {
		EXPECT_EQ(ref, -1);
	}
	EXPECT_TRUE(mesh.bounds.IsCleared());
	// Cleared bounds are inside out, with a huge minimum and a huge negative maximum, so the first
	// point added sets both ends.
	EXPECT_EQ(mesh.bounds[0].x, 1e30f);
	EXPECT_EQ(mesh.bounds[1].z, -1e30f);
	EXPECT_EQ(mesh.deformInfo, nullptr);
	EXPECT_EQ(mesh.gpuSkinningFallback, 4);
	EXPECT_EQ(mesh.primBatches.GetGrowthStep(), 16);

	const moMD5RPrimBatch batch;
	EXPECT_EQ(batch.numTransforms, 1);
	EXPECT_FALSE(batch.hasDrawGeometry);

	const moMD5RIndexBufferDesc indexBuffer;
	EXPECT_EQ(indexBuffer.bitDepth, 32);
	EXPECT_EQ(indexBuffer.indices.Num(), 0);

	moMD5RVertexFormatDesc a;
	const moMD5RVertexFormatDesc b;
	EXPECT_FALSE(b.hasPosition);
	EXPECT_EQ(b.positionType, 0);
	EXPECT_EQ(a, b);
	// Only the size of the last texture set changes, not the flag that says whether the set is
	// present. Equality therefore has to compare the sizes of absent sets as well.
	a.texCoordDimension[6] = 2;
	EXPECT_FALSE(a == b);

	moRenderModelMD5R model;
	EXPECT_EQ(model.version, 0);
	EXPECT_EQ(model.source, MD5R_SOURCE_FILE);
	EXPECT_FALSE(model.metadataOnly || model.partiallyDecoded || model.hasSky);
	EXPECT_EQ(model.sharedVertexBuffers, nullptr);
	EXPECT_EQ(model.meshes.GetGrowthStep(), 16);
}

TEST(MD5RDataTest, AccessorsChooseSharedLists) {
	// Declared before the model so that they outlive it, since the model only points at them.
	// Their sizes of 3, 2 and 5 tell them apart from the model's own lists.
	kaList<moMD5RVertexBufferDesc> worldVerts;
	kaList<moMD5RIndexBufferDesc> worldIndexes;
	kaList<silEdge_t> worldEdges;
	worldVerts.SetNum(3);
	worldIndexes.SetNum(2);
	worldEdges.SetNum(5);
	moRenderModelMD5R model;
	model.vertexBuffers.SetNum(1);
	EXPECT_EQ(&model.GetVertexBuffers(), &model.vertexBuffers);
	EXPECT_EQ(&model.GetIndexBuffers(), &model.indexBuffers);
	EXPECT_EQ(&model.GetSilhouetteEdges(), &model.silhouetteEdges);
	// Once a shared list is set it wins over the model's own, even though vertexBuffers has an
	// entry.
	model.sharedVertexBuffers = &worldVerts;
	model.sharedIndexBuffers = &worldIndexes;
	model.sharedSilhouetteEdges = &worldEdges;
	EXPECT_EQ(model.GetVertexBuffers().Num(), 3);
	EXPECT_EQ(model.GetIndexBuffers().Num(), 2);
	EXPECT_EQ(model.GetSilhouetteEdges().Num(), 5);
}

TEST(MD5RDataTest, MeshCopyIsDeepButSharesDeformInfo) {
	moRenderModelMD5R model;
	moMD5RMesh &source = model.meshes.Alloc();
	source.model = &model;
	source.materialName = "textures/packed";
	source.levelOfDetail = 2;
	source.deformInfo = R_AllocDeformInfo(3, 3, 3, 0, 0, 0, false);
	ASSERT_NE(source.deformInfo, nullptr);
	source.templateVerts.SetNum(3);
	// Batch b gets the transforms b and b + 10, so each value checked below names its batch and
	// place: 11 can only be the second transform of batch 1.
	for (int b = 0; b < 2; b++) {
		moMD5RPrimBatch &batch = source.primBatches.Alloc();
		batch.numTransforms = 2;
		batch.transforms.Append(b);
		batch.transforms.Append(b + 10);
		batch.drawGeometry.numPrimitives = 7 + b;
	}

	moMD5RMesh copy;
	copy = source;
	EXPECT_EQ(copy.deformInfo, source.deformInfo);
	EXPECT_EQ(copy.model, &model);
	EXPECT_EQ(copy.materialName, "textures/packed");
	EXPECT_EQ(copy.levelOfDetail, 2);
	EXPECT_EQ(copy.templateVerts.Num(), 3);
	ASSERT_EQ(copy.primBatches.Num(), 2);
	EXPECT_EQ(copy.primBatches[1].drawGeometry.numPrimitives, 8);
	ASSERT_EQ(copy.primBatches[1].transforms.Num(), 2);
	EXPECT_EQ(copy.primBatches[1].transforms[1], 11);
	// Palettes are the copy's own.
	EXPECT_NE(copy.primBatches[0].transforms.Ptr(), source.primBatches[0].transforms.Ptr());
	// Changing the copy must leave the source at 0; a shared array would show 99 in both.
	copy.primBatches[0].transforms[0] = 99;
	EXPECT_EQ(source.primBatches[0].transforms[0], 0);

	const moMD5RMesh constructed(source);
	EXPECT_EQ(constructed.deformInfo, source.deformInfo);
	EXPECT_EQ(constructed.primBatches[0].transforms[1], 10);

	moMD5RMesh moved;
	moved = std::move(copy);
	EXPECT_EQ(moved.deformInfo, source.deformInfo);
	EXPECT_EQ(moved.primBatches[0].transforms[0], 99);

	// Growing the mesh list moves the meshes into a new array; the record stays with its mesh.
	deformInfo_s *const info = source.deformInfo;
	// The list grows in steps of 16, so going from 1 mesh to 41 forces it to move its contents
	// more than once.
	for (int i = 0; i < 40; i++) {
		model.meshes.Alloc();
	}
	EXPECT_EQ(model.meshes[0].deformInfo, info);
	EXPECT_EQ(model.meshes[0].primBatches[1].transforms[0], 1);
	// The copies go without freeing the record; the model frees it once when it goes.
}

// A model frees each deform record once, even when a producer left a copy in the list beside its
// source (the sanitizer build sees a double free or a leak).
TEST(MD5RDataTest, ModelFreesEachDeformRecordOnce) {
	auto model = std::make_unique<moRenderModelMD5R>();
	moMD5RMesh &first = model->meshes.Alloc();
	first.deformInfo = R_AllocDeformInfo(3, 3, 3, 0, 0, 0, false);
	ASSERT_NE(first.deformInfo, nullptr);
	// Taken out of the list first, so that Append is not handed a reference into the array it may
	// have to move. This copy also outlives the model and still holds the freed record's address,
	// so destroying a mesh must not touch the record.
	const moMD5RMesh copy = model->meshes[0];
	model->meshes.Append(copy);
	// A second record with a single owner, so that the list has three meshes but two records, and
	// freeing just the first would leave a leak.
	model->meshes.Alloc().deformInfo = R_AllocDeformInfo(4, 4, 6, 0, 0, 0, false);
	model.reset();
}

TEST(MD5RDataTest, VertexBufferCopyAndMove) {
	moMD5RVertexFormatDesc format;
	format.hasPosition = true;
	format.positionDimension = 3;
	format.hasTexCoord[3] = true;
	format.texCoordDimension[3] = 2;
	moMD5RVertexBufferDesc source;
	// This sizes the lists, so it has to come before any element is written: positions gets 4
	// entries, and so does texture set 3, the one set named in the format.
	R_MD5R_InitVertexBufferDesc(source, format, 4);
	source.positions[2] = kaVec4(1.0f, 2.0f, 3.0f, 1.0f);
	source.texCoords[3][1] = kaVec4(0.5f, 0.25f, 0.0f, 0.0f);
	// Set after the call above, which resets the flag.
	source.soa = true;

	const moMD5RVertexBufferDesc copy(source);
	EXPECT_TRUE(copy.soa);
	EXPECT_EQ(copy.vertexFormat, format);
	ASSERT_EQ(copy.positions.Num(), 4);
	EXPECT_EQ(copy.positions[2], kaVec4(1.0f, 2.0f, 3.0f, 1.0f));
	EXPECT_NE(copy.positions.Ptr(), source.positions.Ptr());
	EXPECT_EQ(copy.texCoords[3][1].y, 0.25f);

	moMD5RVertexBufferDesc moved;
	moved = std::move(source);
	EXPECT_EQ(moved.numVertices, 4);
	EXPECT_EQ(moved.texCoords[3].Num(), 4);
	EXPECT_EQ(moved.positions[2].z, 3.0f);
}

TEST(MD5RDataTest, InitVertexBufferDescSizesItsLists) {
	struct Case {
		const char *what;
		// A plain function pointer, which is enough because the lambdas below capture nothing.
		void (*shape)(moMD5RVertexFormatDesc &);
		int count;
		// Entries of positions, blend indices, blend weights, normals, tangents, binormals, diffuse,
		// specular, point sizes, texture set 0, texture set 6.
		std::vector<int> want;
	};
	const Case cases[] = {
	    {"no components still sizes positions", [](moMD5RVertexFormatDesc &) {}, 5, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"every component",
	     [](moMD5RVertexFormatDesc &f) {
		     f.hasPosition = f.hasBlendIndex = f.hasBlendWeight = f.hasNormal = f.hasTangent = f.hasBinormal = true;
		     f.hasDiffuseColor = f.hasSpecularColor = f.hasPointSize = true;
		     f.hasTexCoord[0] = f.hasTexCoord[6] = true;
	     },
	     3,
	     {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
	    {"normals and the last set only",
	     [](moMD5RVertexFormatDesc &f) {
		     f.hasNormal = true;
		     f.hasTexCoord[6] = true;
	     },
	     2,
	     {2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 2}},
	    {"no vertices",
	     [](moMD5RVertexFormatDesc &f) {
		     f.hasPosition = f.hasNormal = true;
	     },
	     0,
	     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		moMD5RVertexFormatDesc format;
		c.shape(format);
		// A used descriptor: everything of it is reset first.
		moMD5RVertexBufferDesc desc;
		// Left over on purpose: the flags must be cleared, and lists of 9 must shrink to the
		// count, or to 0 where the format does not name them.
		desc.soa = desc.metadataOnly = true;
		desc.normals.SetNum(9);
		desc.tangents.SetNum(9);
		desc.loadVertexFormat.hasPointSize = true;
		R_MD5R_InitVertexBufferDesc(desc, format, c.count);
		EXPECT_EQ(desc.numVertices, c.count);
		EXPECT_TRUE(desc.systemMemory && desc.videoMemory && desc.hasVertexFormat && desc.hasLoadVertexFormat);
		EXPECT_FALSE(desc.soa || desc.metadataOnly);
		EXPECT_EQ(desc.vertexFormat, format);
		EXPECT_EQ(desc.loadVertexFormat, format);
		const std::vector<int> got = {desc.positions.Num(), desc.blendIndices.Num(), desc.blendWeights.Num(),
		                              desc.normals.Num(), desc.tangents.Num(), desc.binormals.Num(),
		                              desc.diffuseColors.Num(), desc.specularColors.Num(), desc.pointSizes.Num(),
		                              desc.texCoords[0].Num(), desc.texCoords[6].Num()};
		EXPECT_EQ(got, c.want);
		// With no vertices there is no last element to look at.
		if (c.count > 0) {
			EXPECT_EQ(desc.positions[c.count - 1], kaVec4(0.0f, 0.0f, 0.0f, 0.0f));
		}
		// No case asks for sets 1 to 5, so they must stay empty; this catches a set sized under
		// the wrong index.
		for (int set = 1; set < 6; set++) {
			EXPECT_EQ(desc.texCoords[set].Num(), 0);
		}
	}
}

TEST(MD5RDataTest, InitIndexBufferDesc) {
	moMD5RIndexBufferDesc desc;
	// A used descriptor again: both the 16 and the 40 entries have to be replaced by the call.
	desc.bitDepth = 16;
	desc.indices.SetNum(40);
	R_MD5R_InitIndexBufferDesc(desc, 6);
	EXPECT_EQ(desc.numIndices, 6);
	EXPECT_EQ(desc.bitDepth, 32);
	EXPECT_TRUE(desc.systemMemory && desc.videoMemory);
	EXPECT_EQ(desc.indices.Num(), 6);
	R_MD5R_InitIndexBufferDesc(desc, 0);
	EXPECT_EQ(desc.indices.Num(), 0);
	// A negative count is kept in numIndices while the list is left empty, so here the two do not
	// agree.
	R_MD5R_InitIndexBufferDesc(desc, -3);
	EXPECT_EQ(desc.numIndices, -3);
	EXPECT_EQ(desc.indices.Num(), 0);
}

TEST(MD5RDataTest, TypeTableSearchIgnoresCase) {
	// The whole name has to match apart from case. The code of "int" is 0, so a result of 0 is a
	// real type, and only the return value says whether the name was found.
	const struct {
		const char *name;
		int code;
	} cases[] = {
	    {"ushortn", 0x1000c},       {"USHORTN", 0x1000c}, {"DEC_10_11_11N", 0x10014}, {"dec_10_11_11n", 0x10014},
	    {"Float", 0x80},            {"fLOAT", 0x80},      {"int", 0},                 {"Float16", 0x10000},
	    {"DEC_11_11_10N", 0x10018}, {"color", 0x10004},
	};
	for (const auto &c : cases) {
		int type = -7;
		EXPECT_TRUE(R_MD5R_FindDataType(c.name, type)) << c.name;
		EXPECT_EQ(type, c.code) << c.name;
	}
	for (const char *unknown : {"", "Float32", "UShortN ", "Dec_10_11_11NN", "Half"}) {
		// No entry expected in this test has the value -7, so finding it afterwards shows that a
		// failed search leaves the output alone.
		int type = -7;
		EXPECT_FALSE(R_MD5R_FindDataType(unknown, type)) << unknown;
		EXPECT_EQ(type, -7);
	}
	int type = -7;
	EXPECT_FALSE(R_MD5R_FindDataType(nullptr, type));
	// Codes are distinct, so a code names one type.
	for (int i = 0; i < MD5R_NUM_DATA_TYPES; i++) {
		// Starting at i + 1 compares each pair once and no entry with itself.
		for (int j = i + 1; j < MD5R_NUM_DATA_TYPES; j++) {
			EXPECT_NE(dataTypeNames[i].code, dataTypeNames[j].code);
		}
	}
}

TEST(MD5RDataTest, ChainHoldsLiveModelsNewestFirst) {
	// Each constructor puts its model at the head of the static chain, so after these three it
	// runs c, b, a and then whatever was there before.
	auto a = std::make_unique<moRenderModelMD5R>();
	auto b = std::make_unique<moRenderModelMD5R>();
	auto c = std::make_unique<moRenderModelMD5R>();
	ASSERT_EQ(moRenderModelMD5R::modelList, c.get());
	EXPECT_EQ(c->next, b.get());
	EXPECT_EQ(b->next, a.get());
	// The model that headed the chain before this test, or null. The last check compares with it,
	// so the test does not need an empty chain.
	moRenderModelMD5R *const older = a->next;

	// Takes out the middle model, so the link from c has to be led past it to a.
	b.reset();
	EXPECT_EQ(moRenderModelMD5R::modelList, c.get());
	EXPECT_EQ(c->next, a.get());

	// The head itself, and a model the chain no longer holds.
	EXPECT_EQ(moRenderModelMD5R::RemoveFromList(*c), a.get());
	EXPECT_EQ(c->next, nullptr);
	EXPECT_EQ(moRenderModelMD5R::modelList, a.get());
	EXPECT_EQ(moRenderModelMD5R::RemoveFromList(*c), nullptr);
	EXPECT_EQ(moRenderModelMD5R::modelList, a.get());
	// Destroying an unlinked model leaves the chain alone.
	c.reset();
	EXPECT_EQ(moRenderModelMD5R::modelList, a.get());
	a.reset();
	EXPECT_EQ(moRenderModelMD5R::modelList, older);
}

}  // namespace VELMOR_FILE_SCOPE
