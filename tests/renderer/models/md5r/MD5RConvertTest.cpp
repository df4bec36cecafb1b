// Conversions to packed models: the demo figure and generated MD5 meshes against md5r_convert.py
// (every buffer, mesh, batch, palette and edge), their instances against the MD5 model's on both
// skinning paths, the demo crates against the oracle's static conversion, the model manager's
// conversions, and the edge cases as one table.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/md5r/MD5RRandomJoint.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ModelTestServices.h"
#include "support/ConsoleSystems.h"
#include "support/DemoMapModels.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The script is run in three modes below: "generate" writes MD5 meshes into a directory, while
// "md5" and "static" read a dump made here and print the packed form they expect, line for line in
// the layout of ConvPrintPacked. A change to either dump or to that layout needs the same change
// in the script.
const std::string convOracleScript = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5r_convert.py";
const std::string convDemoPak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";

// Nine significant digits are enough to bring any finite float back unchanged, so the text adds no
// error of its own. Whole values lose their point (1.0f prints as "1"), which is why ConvSameLine
// looks for a point or exponent in either token.
std::string ConvG(float v) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", double(v));
	return text;
}

// A name as one word of the oracle's texts.
std::string ConvName(const char *name) {
	// A null or empty name becomes "-" and blanks become underscores, so a name takes exactly one
	// token and the fields after it keep their places.
	std::string out = name != nullptr && name[0] != '\0' ? name : "-";
	for (char &c : out) {
		if (c == ' ' || c == '\t') {
			c = '_';
		}
	}
	return out;
}

// The converted model in the oracle's text form.
void ConvPrintPacked(const moRenderModelMD5R &model, std::vector<std::string> &lines) {
	// Read through the getters and not the model's own lists: a model converted from a world keeps
	// its own lists empty and hands out the shared ones, as StaticEdgeCases checks.
	const kaList<moMD5RVertexBufferDesc> &vbs = model.GetVertexBuffers();
	const kaList<moMD5RIndexBufferDesc> &ibs = model.GetIndexBuffers();
	const kaList<silEdge_t> &edges = model.GetSilhouetteEdges();
	std::ostringstream head;
	head << "model " << model.Name() << " " << vbs.Num() << " " << ibs.Num() << " " << edges.Num() << " "
	     << model.meshes.Num();
	lines.push_back(head.str());
	for (int i = 0; i < vbs.Num(); i++) {
		const moMD5RVertexBufferDesc &vb = vbs[i];
		const moMD5RVertexFormatDesc &f = vb.vertexFormat;
		// The three basis vectors are printed under a single flag, and only when all of them are
		// there. The vertex loop below tests the same flag, so the header line and the vertex
		// lines agree on how many numbers follow.
		const bool basis = f.hasNormal && f.hasTangent && f.hasBinormal;
		std::ostringstream fmt;
		fmt << "vb " << i << " " << vb.numVertices << " " << f.positionDimension << " " << int(f.hasBlendIndex) << " "
		    << int(f.hasBlendWeight) << " " << int(basis) << " " << int(f.hasDiffuseColor) << " "
		    << (f.hasTexCoord[0] ? f.texCoordDimension[0] : 0);
		lines.push_back(fmt.str());
		for (int v = 0; v < vb.numVertices; v++) {
			std::string l = "v";
			const kaVec4 &p = vb.positions[v];
			for (float c : {p.x, p.y, p.z, p.w}) {
				l += " " + ConvG(c);
			}
			// Optional fields follow in the order of the flags on the "vb" line. The blend indices
			// are one packed word printed as an integer, so the comparison takes them exactly,
			// with no tolerance.
			if (f.hasBlendIndex) {
				l += " " + std::to_string(vb.blendIndices[v]);
			}
			if (f.hasBlendWeight) {
				const kaVec4 &w = vb.blendWeights[v];
				for (float c : {w.x, w.y, w.z, w.w}) {
					l += " " + ConvG(c);
				}
			}
			if (basis) {
				for (const kaVec3 *vec : {&vb.normals[v], &vb.tangents[v], &vb.binormals[v]}) {
					for (int k = 0; k < 3; k++) {
						l += " " + ConvG((*vec)[k]);
					}
				}
			}
			if (f.hasDiffuseColor) {
				l += " " + std::to_string(vb.diffuseColors[v]);
			}
			if (f.hasTexCoord[0]) {
				l += " " + ConvG(vb.texCoords[0][v].x) + " " + ConvG(vb.texCoords[0][v].y);
			}
			lines.push_back(l);
		}
	}
	for (int i = 0; i < ibs.Num(); i++) {
		std::string l = "ib " + std::to_string(i) + " " + std::to_string(ibs[i].numIndices);
		for (int x : ibs[i].indices) {
			l += " " + std::to_string(x);
		}
		lines.push_back(l);
	}
	for (const silEdge_t &e : edges) {
		lines.push_back("e " + std::to_string(e.plane1) + " " + std::to_string(e.plane2) + " " +
		                std::to_string(e.vert1) + " " + std::to_string(e.vert2));
	}
	for (int m = 0; m < model.meshes.Num(); m++) {
		const moMD5RMesh &mesh = model.meshes[m];
		std::ostringstream l;
		l << "mesh " << m << " " << ConvName(mesh.materialName.c_str()) << " " << mesh.silTraceVertexBuffer << " "
		  << mesh.silTraceIndexBuffer << " " << mesh.drawVertexBuffer << " " << mesh.drawIndexBuffer << " "
		  << mesh.shadowVertexBuffer << " " << mesh.shadowIndexBuffer << " " << mesh.surfaceId << " "
		  << mesh.levelOfDetail << " " << mesh.primBatches.Num();
		lines.push_back(l.str());
		std::string b = "bounds";
		for (int k = 0; k < 6; k++) {
			// Six numbers from two corners: k / 3 picks the corner and k % 3 the axis, so k = 4 is
			// the y of the second corner.
			b += " " + ConvG(mesh.bounds[k / 3][k % 3]);
		}
		lines.push_back(b);
		std::ostringstream p;
		p << "profile " << mesh.numSilTraceVerts << " " << mesh.numSilTraceIndices << " " << mesh.numSilTraceTris << " "
		  << mesh.numSilEdges << " " << mesh.numDrawVerts << " " << mesh.numDrawIndices << " " << mesh.numDrawTris << " "
		  << mesh.numTransforms;
		lines.push_back(p.str());
		for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			std::ostringstream l2;
			// The stored count is printed ahead of the list itself, so a count that disagrees with
			// the length of the list shows up as a differing line.
			l2 << "batch " << batch.numTransforms;
			for (int j : batch.transforms) {
				l2 << " " << j;
			}
			// All three ranges are printed whether or not the batch has that geometry; the has
			// flags come after them. The numbers of an absent geometry must therefore match the
			// oracle too.
			for (const moMD5RGeometrySpec *g : {&batch.silTraceGeometry, &batch.drawGeometry, &batch.shadowGeometry}) {
				l2 << " ; " << g->firstVertex << " " << g->numVertices << " " << g->firstIndex << " " << g->numPrimitives;
			}
			l2 << " ; " << int(batch.hasSilTraceGeometry) << " " << int(batch.hasDrawGeometry) << " "
			   << int(batch.hasShadowGeometry) << " ; " << batch.firstSilEdge << " " << batch.numSilEdges;
			lines.push_back(l2.str());
		}
	}
}

std::vector<std::string> ConvSplitLines(const std::string &text) {
	std::vector<std::string> out;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		// Empty lines are dropped, so blank lines in the script's output do not shift the line
		// numbers the tests compare by.
		if (!line.empty()) {
			out.push_back(line);
		}
	}
	return out;
}

// Words must match exactly, numbers with a point or exponent within 1e-6 (relative past 1).
::testing::AssertionResult ConvSameLine(const std::string &got, const std::string &want) {
	std::istringstream a(got), b(want);
	std::string x, y;
	while (true) {
		const bool more = bool(a >> x);
		const bool wantMore = bool(b >> y);
		// Both lines must run out of tokens together; a line that is only a prefix of the other
		// fails here.
		if (more != wantMore) {
			return ::testing::AssertionFailure() << "got '" << got << "' want '" << want << "'";
		}
		if (!more) {
			return ::testing::AssertionSuccess();
		}
		if (x == y) {
			continue;
		}
		// One token with a point or exponent is enough to compare both as numbers, so "1" matches
		// "1.0". Plain integers such as 12 and 13 have neither and must be equal. A name may
		// contain an "e" as well, but strtod then stops before its end and the end pointer test
		// below rejects it.
		const bool numeric = y.find_first_of(".e") != std::string::npos || x.find_first_of(".e") != std::string::npos;
		char *endX = nullptr, *endY = nullptr;
		const double dx = std::strtod(x.c_str(), &endX), dy = std::strtod(y.c_str(), &endY);
		if (!numeric || *endX != '\0' || *endY != '\0' ||
		    std::fabs(dx - dy) > 1e-6 * std::max(1.0, std::fabs(dy))) {
			return ::testing::AssertionFailure() << "token '" << x << "' vs '" << y << "' in\ngot  " << got
			                                     << "\nwant " << want;
		}
	}
}

// What the oracle reads of a loaded MD5 model beside its text: topology and bind frames.
void ConvDumpMD5(std::ostream &out, const std::string &path, const kaRenderModelMD5 &md5) {
	out.precision(9);
	// The path is written next to the name so that the script can open the mesh text itself; the
	// rest of the dump holds only what the engine worked out while loading.
	out << "model " << md5.Name() << " " << path << "\n";
	for (int i = 0; i < md5.meshes.Num(); i++) {
		const kaMD5Mesh &mesh = md5.meshes[i];
		const deformInfo_s *info = mesh.deformInfo;
		out << "mesh " << i << " " << ConvName(mesh.shader->GetName()) << " " << info->numSourceVerts << " "
		    << info->numOutputVerts << "\nmirrored";
		for (int m = 0; m < info->numMirroredVerts; m++) {
			out << " " << info->mirroredVerts[m];
		}
		out << "\nindexes";
		for (int k = 0; k < info->numIndexes; k++) {
			out << " " << info->indexes[k];
		}
		out << "\nsil";
		for (int k = 0; k < info->numIndexes; k++) {
			out << " " << info->silIndexes[k];
		}
		out << "\n";
		for (int e = 0; e < info->numSilEdges; e++) {
			const silEdge_t &edge = info->silEdges[e];
			out << "edge " << edge.plane1 << " " << edge.plane2 << " " << edge.vert1 << " " << edge.vert2 << "\n";
		}
		for (int o = 0; o < info->numOutputVerts; o++) {
			out << "frame";
			for (int f = 0; f < 4; f++) {
				// There are four vectors per output vertex, stored one after the other, so vertex
				// 5 owns entries 20 to 23. Only x, y and z are written.
				const kaVec4 &v = mesh.bindFrames[4 * o + f];
				out << " " << ConvG(v.x) << " " << ConvG(v.y) << " " << ConvG(v.z);
			}
			out << "\n";
		}
		out << "end\n";
	}
	out << "endmodel\n";
}

// Finds a surface by its id and not by its position, because the MD5 instance and the packed
// instance need not list their surfaces in the same order. Gives null when no surface has the id,
// which the caller asserts against.
const modelSurface_s *ConvSurfaceWithId(const kaRenderModel &model, int id) {
	for (int s = 0; s < model.NumSurfaces(); s++) {
		if (model.Surface(s)->id == id) {
			return model.Surface(s);
		}
	}
	return nullptr;
}

// Fixture that puts a fake file system and fake material declarations behind the model code. Tests
// add files, load models from them and convert them. Materials must go through Drawn to get a
// stage, which also records them for TearDown.
class MD5RConvertTest : public LibTest {
protected:
	void SetUp() override {
		services.Install(decls, files);
		// These are the materials the loaded meshes name; "models/m", for one, is the shader
		// written by ConvStripMesh. Each gets a stage before any model is loaded.
		for (const char *name : {"models/converted/skin0", "models/converted/skin1", "models/m", "models/demo/figure",
		                         "models/demo/figure_cloth", "models/demo/crate", "textures/drawn"}) {
			Drawn(name);
		}
	}
	void TearDown() override {
		// The material data is freed while the services are still installed; they are restored
		// only afterwards.
		for (kaMaterial *m : built) {
			m->FreeData();
		}
		services.Restore();
	}
	kaMaterial &Drawn(const char *materialName) {
		kaMaterial &m = decls.Material(materialName);
		// The stage count makes repeated calls harmless: "textures/drawn" is built in SetUp and
		// asked for again in StaticEdgeCases, but gets one stage and one entry in the list, so
		// TearDown frees it once.
		if (m.GetNumStages() == 0) {
			MaterialBuilder(m).AddStage();
			built.push_back(&m);
		}
		return m;
	}
	std::unique_ptr<kaRenderModelMD5> LoadMD5(const std::string &name, const std::string &text) {
		// The time stamp is a fixed nonzero value, so a conversion that fails to carry it over is
		// noticed. EdgeCases loads all its texts under one name and so relies on a new file
		// replacing the earlier one.
		files.AddFile(name.c_str(), text, 4321);
		std::unique_ptr<kaRenderModelMD5> md5(new kaRenderModelMD5);
		md5->InitFromFile(name.c_str());
		return md5;
	}

	// Instances of both with the same random joints: the same triangles, corner by corner.
	void ExpectSameInstances(kaRenderModelMD5 &md5, moRenderModelMD5R &packed, std::mt19937 &rng, bool wantDirect) {
		renderEntity_s ent;
		// The entity is a plain record cleared to zero; the axis has to be set afterwards, since
		// an all-zero matrix would be no rotation at all.
		std::memset(static_cast<void *>(&ent), 0, sizeof(ent));
		ent.axis = mat3_identity;
		// The entity only points at these matrices, so the vector is declared before both
		// instances and outlives them.
		std::vector<kaJointMat> joints(size_t(md5.NumJoints()));
		for (kaJointMat &m : joints) {
			// The generator is passed by reference and keeps running, so each model gets a
			// different pose, while the fixed seed in the test makes every run repeat the same
			// ones.
			m = MD5RRandomJoint(rng);
		}
		ent.jointMats = joints.data();
		ent.jointCount = int(joints.size());
		std::unique_ptr<kaRenderModel> a(md5.InstantiateDynamicModel(&ent, nullptr, nullptr, 0xFFFFFFBFu));
		std::unique_ptr<kaRenderModel> b(packed.InstantiateDynamicModel(&ent, nullptr, nullptr, 0xFFFFFFBFu));
		ASSERT_NE(a, nullptr);
		ASSERT_NE(b, nullptr);
		// An instance surface carries the number of its mesh as its id, in both kinds of model,
		// and that pairs them up here.
		for (int m = 0; m < md5.meshes.Num(); m++) {
			const modelSurface_s *sa = ConvSurfaceWithId(*a, m);
			const modelSurface_s *sb = ConvSurfaceWithId(*b, m);
			ASSERT_NE(sa, nullptr);
			ASSERT_NE(sb, nullptr);
			const srfTriangles_s *ta = sa->geometry;
			const srfTriangles_s *tb = sb->geometry;
			ASSERT_NE(ta, nullptr);
			ASSERT_NE(tb, nullptr);
			EXPECT_EQ(tb->packedMeshRef != nullptr, wantDirect) << "mesh " << m;
			ASSERT_EQ(ta->numIndexes, tb->numIndexes);
			// Compared through the index lists because the vertex numbers differ: a packed mesh
			// repeats a vertex for each batch that draws it. The order of triangles and corners
			// has to be the same in both, though.
			for (int i = 0; i < ta->numIndexes; i++) {
				const kaVec3 &pa = ta->verts[ta->indexes[i]].xyz;
				const kaVec3 &pb = tb->verts[tb->indexes[i]].xyz;
				for (int k = 0; k < 3; k++) {
					// The tolerance is absolute up to 1 and relative beyond it: a coordinate of 50
					// may differ by 0.005. The packed weights are stored differently and summed in
					// another order, so exact equality is not asked for.
					ASSERT_NEAR(pa[k], pb[k], 1e-4f * std::max(1.0f, std::fabs(pa[k])))
					    << "mesh " << m << " corner " << i << " axis " << k;
				}
			}
		}
	}

	// Members are destroyed in reverse order, so the console systems come first here to outlive
	// the declarations, the files and the services.
	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	FakeFileSystem files;
	std::vector<kaMaterial *> built;
	ModelTestServices services;
};

// ---- Against the oracle ----

TEST_F(MD5RConvertTest, MD5MeshesConvertAsTheOracleSays) {
	ScopedTempDir dir("md5r-convert");
	// The count given here must match the loop below, which expects files named 000 to 299. The
	// arguments are fixed, so that a failure can be repeated.
	const CommandResult gen = RunPythonFile(convOracleScript, {"generate", dir.Path(), "300", "19119"});
	ASSERT_EQ(gen.status, 0) << gen.out;

	// The demo figure takes index 0, so generated file 000 is model 1 and gets the name
	// "models/gen1.md5mesh".
	std::vector<std::string> paths = {convDemoPak + "models/demo/figure.md5mesh"};
	for (int i = 0; i < 300; i++) {
		char name[16];
		std::snprintf(name, sizeof(name), "/%03d.md5mesh", i);
		paths.push_back(dir.Path() + name);
	}
	// Each source is kept beside its conversion until the end of the test: the packed models are
	// first printed for the oracle and later posed against their sources.
	struct Converted {
		std::unique_ptr<kaRenderModelMD5> md5;
		std::unique_ptr<moRenderModelMD5R> packed;
	};
	std::vector<Converted> models;
	const std::string dump = dir.Path() + "/dump.txt";
	int splitMeshes = 0, singleWeightMeshes = 0, negativeFirstWeights = 0;
	{
		// The block around this stream ends before the script is started, which closes the file;
		// otherwise the script could read a dump whose last part is still in the buffer.
		std::ofstream out(dump);
		for (size_t i = 0; i < paths.size(); i++) {
			const std::string name = i == 0 ? "models/demo/figure.md5mesh" : "models/gen" + std::to_string(i) + ".md5mesh";
			Converted c;
			c.md5 = LoadMD5(name, ReadFileBytes(paths[i]));
			ASSERT_FALSE(c.md5->IsDefaultModel()) << paths[i];
			c.packed.reset(new moRenderModelMD5R);
			ASSERT_TRUE(c.packed->InitFromMD5Model(*c.md5)) << paths[i];
			EXPECT_EQ(c.packed->source, MD5R_SOURCE_MD5);
			EXPECT_EQ(c.packed->Timestamp(), c.md5->Timestamp());
			EXPECT_FALSE(c.packed->metadataOnly);
			EXPECT_FALSE(c.packed->partiallyDecoded);
			EXPECT_EQ(c.packed->NumJoints(), c.md5->NumJoints());
			ConvDumpMD5(out, paths[i], *c.md5);
			for (const moMD5RMesh &mesh : c.packed->meshes) {
				// The comparison adds 0 or 1. Meshes are counted here and for the missing weights,
				// but single vertices for the negative first weights.
				splitMeshes += mesh.primBatches.Num() > 1;
				for (const moMD5RPrimBatch &batch : mesh.primBatches) {
					// No batch may use more than 25 joints; a mesh that needs more is split into
					// several batches. The 30 joint case in EdgeCases traces where the split
					// falls.
					EXPECT_LE(batch.transforms.Num(), 25);
				}
				const moMD5RVertexBufferDesc &d = c.packed->vertexBuffers[mesh.drawVertexBuffer];
				// A draw buffer leaves the weights out when each vertex hangs on one joint. Its
				// weight list is then empty and the loop below adds nothing for it.
				singleWeightMeshes += !d.vertexFormat.hasBlendWeight;
				for (const kaVec4 &w : d.blendWeights) {
					// A negative first weight is no error: its sign stores the handedness of the
					// binormal, as a case in EdgeCases checks.
					negativeFirstWeights += w.x < 0.0f;
				}
			}
			models.push_back(std::move(c));
		}
	}
	// The generator reaches the cases that matter.
	EXPECT_GT(splitMeshes, 20);
	EXPECT_GT(singleWeightMeshes, 20);
	EXPECT_GT(negativeFirstWeights, 0);

	const CommandResult run = RunPythonFile(convOracleScript, {"md5", dump});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::vector<std::string> want = ConvSplitLines(run.out);
	std::vector<std::string> got;
	for (const Converted &c : models) {
		ConvPrintPacked(*c.packed, got);
	}
	// The line counts are asserted first, because the loop indexes both lists with one counter.
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++) {
		ASSERT_TRUE(ConvSameLine(got[i], want[i])) << "line " << i;
	}

	// Posed with random joints, the packed model draws what the MD5 model draws, on the direct path
	// and, with a material that keeps it off the packed buffers, through the template.
	std::mt19937 rng(119);
	for (size_t i = 0; i < models.size(); i++) {
		SCOPED_TRACE(paths[i]);
		ExpectSameInstances(*models[i].md5, *models[i].packed, rng, true);
	}
	for (const char *name : {"models/converted/skin0", "models/converted/skin1", "models/demo/figure", "models/demo/figure_cloth"}) {
		// The flag on the material keeps surfaces off the packed buffers, so the same converted
		// models now take the template path without being converted again.
		decls.Material(name).pbr.hasPBR = true;
	}
	// Every third model, the figure at index 0 among them: with 301 models that is 101. The last
	// argument is now false, so a surface that still refers to its packed mesh fails.
	for (size_t i = 0; i < models.size(); i += 3) {
		SCOPED_TRACE(paths[i]);
		ExpectSameInstances(*models[i].md5, *models[i].packed, rng, false);
	}
	for (const char *name : {"models/converted/skin0", "models/converted/skin1", "models/demo/figure", "models/demo/figure_cloth"}) {
		decls.Material(name).pbr.hasPBR = false;
	}
}

// The oracle's view of a static model: its surfaces as they stand.
void ConvDumpStatic(std::ostream &out, const kaRenderModelStatic &model) {
	out.precision(9);
	out << "static " << model.Name() << "\n";
	for (int s = 0; s < model.NumSurfaces(); s++) {
		const modelSurface_s &surface = *model.Surface(s);
		const srfTriangles_s *tri = surface.geometry;
		const bool collision =
		    surface.shader != nullptr && (surface.shader->GetSurfaceFlags() & MATERIAL_SURF_COLLISION) != 0;
		out << "surface " << ConvName(surface.shader != nullptr ? surface.shader->GetName() : nullptr) << " " << int(collision)
		    << "\n";
		// A surface without geometry or material is reduced to its header and "end", so the
		// surfaces still line up with those of the model.
		if (tri != nullptr && surface.shader != nullptr) {
			for (int v = 0; v < tri->numVerts; v++) {
				const kaDrawVert &dv = tri->verts[v];
				out << "v";
				for (const kaVec3 *vec : {&dv.xyz, &dv.normal, &dv.tangents[0], &dv.tangents[1]}) {
					for (int k = 0; k < 3; k++) {
						out << " " << ConvG((*vec)[k]);
					}
				}
				unsigned int word = 0;
				// The four colour bytes are taken as one word in the machine's own byte order, the
				// form in which the packed colours are printed too. On a little-endian machine the
				// bytes 255 0 0 255 give 4278190335.
				std::memcpy(&word, dv.color, 4);
				out << " " << word << " " << ConvG(dv.st.x) << " " << ConvG(dv.st.y) << "\n";
			}
			out << "indexes";
			for (int i = 0; i < tri->numIndexes; i++) {
				out << " " << tri->indexes[i];
			}
			out << "\n";
			for (int e = 0; e < tri->numSilEdges; e++) {
				const silEdge_t &edge = tri->silEdges[e];
				out << "edge " << edge.plane1 << " " << edge.plane2 << " " << edge.vert1 << " " << edge.vert2 << "\n";
			}
			out << "bounds";
			for (int k = 0; k < 6; k++) {
				out << " " << ConvG(tri->bounds[k / 3][k % 3]);
			}
			out << "\n";
		}
		out << "end\n";
	}
	// A second "end", after the one that closes the last surface, closes the model; the dump holds
	// one model after another.
	out << "end\n";
}

TEST_F(MD5RConvertTest, DemoCratesConvertAsTheOracleSays) {
	ScopedTempDir dir("md5r-convert-static");
	const std::string dump = dir.Path() + "/static.txt";
	std::vector<std::unique_ptr<kaRenderModelStatic>> sources;
	std::vector<std::unique_ptr<moRenderModelMD5R>> packed;
	{
		std::ofstream out(dump);
		// The same conversion is fed by two different loaders. Both models go into one dump, and
		// the packed models are printed in the same order below.
		for (const char *name : {"models/demo/crate.lwo", "models/demo/crate.ase"}) {
			files.AddFile(name, ReadFileBytes(convDemoPak + name), 55);
			std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
			model->InitFromFile(name);
			ASSERT_FALSE(model->IsDefaultModel()) << name;
			std::unique_ptr<moRenderModelMD5R> p(new moRenderModelMD5R);
			ASSERT_TRUE(p->InitFromStaticModel(*model, MD5R_SOURCE_STATIC)) << name;
			EXPECT_EQ(p->source, MD5R_SOURCE_STATIC);
			EXPECT_TRUE(p->IsReloadable());
			EXPECT_EQ(p->Timestamp(), model->Timestamp());
			// One mesh per surface holds here because no crate surface is left out; with a drawn
			// and a collision surface in one model the counts differ, as StaticEdgeCases shows.
			EXPECT_EQ(p->meshes.Num(), model->NumSurfaces());
			// Drawn from the packed buffers: every surface links back to its mesh.
			ASSERT_EQ(p->NumSurfaces(), p->meshes.Num());
			for (int s = 0; s < p->NumSurfaces(); s++) {
				EXPECT_NE(p->Surface(s)->geometry->packedMeshRef, nullptr);
			}
			ConvDumpStatic(out, *model);
			sources.push_back(std::move(model));
			packed.push_back(std::move(p));
		}
	}
	const CommandResult run = RunPythonFile(convOracleScript, {"static", dump});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::vector<std::string> want = ConvSplitLines(run.out);
	std::vector<std::string> got;
	for (const auto &p : packed) {
		ConvPrintPacked(*p, got);
	}
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++) {
		ASSERT_TRUE(ConvSameLine(got[i], want[i])) << "line " << i;
	}
}

// ---- Edge cases ----

// One mesh over NUM joints: a strip of triangles whose vertex v weighs joint v % NUM alone (or, with
// two weights, also joint (v + 1) % NUM).
std::string ConvStripMesh(int numJoints, int numTris, bool twoWeights, int firstVertexWeights = 0) {
	std::ostringstream t;
	t << "MD5Version 10\ncommandline \"\"\nnumJoints " << numJoints << "\nnumMeshes 1\njoints {\n";
	for (int j = 0; j < numJoints; j++) {
		// The joints form a chain: joint 0 has parent -1 and each later one hangs on the joint
		// before it, placed one unit further along x.
		t << "\t\"j" << j << "\" " << (j - 1) << " ( " << j << " 0 0 ) ( 0 0 0 )\n";
	}
	t << "}\nmesh {\n\tshader \"models/m\"\n\tnumverts " << numTris + 2 << "\n";
	const int perVertex = twoWeights ? 2 : 1;
	// Vertex 0 may take extra weights of its own, weighing nothing.
	const int extra = firstVertexWeights > perVertex ? firstVertexWeights - perVertex : 0;
	for (int v = 0; v < numTris + 2; v++) {
		const int count = v == 0 ? perVertex + extra : perVertex;
		const int first = v == 0 ? 0 : v * perVertex + extra;
		t << "\tvert " << v << " ( " << (v % 2) << " " << (v / 2) * 0.1 << " ) " << first << " " << count << "\n";
	}
	t << "\tnumtris " << numTris << "\n";
	for (int i = 0; i < numTris; i++) {
		// Odd triangles swap their first two corners so that the whole strip faces one way:
		// triangle 0 is 0 1 2 and triangle 1 is 2 1 3, and they run along their shared edge in
		// opposite directions.
		if (i % 2 == 0) {
			t << "\ttri " << i << " " << i << " " << i + 1 << " " << i + 2 << "\n";
		} else {
			t << "\ttri " << i << " " << i + 1 << " " << i << " " << i + 2 << "\n";
		}
	}
	t << "\tnumweights " << (numTris + 2) * perVertex + extra << "\n";
	for (int k = 0; k < extra; k++) {
		t << "\tweight " << k << " " << (k + 1) % numJoints << " 0.0 ( 0 0 0 )\n";
	}
	for (int v = 0; v < numTris + 2; v++) {
		for (int k = 0; k < perVertex; k++) {
			const int joint = (v + k) % numJoints;
			// The larger share comes first. The handedness case in EdgeCases counts on the order
			// 0.75, 0.25 when it reads the weights back.
			t << "\tweight " << v * perVertex + k + extra << " " << joint << " " << (twoWeights ? (k == 0 ? 0.75 : 0.25) : 1.0)
			  << " ( 0 " << v * 0.5 << " " << (v % 3) << " )\n";
		}
	}
	t << "}\n";
	return t.str();
}

TEST_F(MD5RConvertTest, EdgeCases) {
	// One row of the table. The text must load as an MD5 model; damage then changes the loaded
	// data, which allows states the text is not used to describe. converts is the result expected
	// of the conversion, and check may be null when there is nothing to look at afterwards.
	struct Case {
		const char *name;
		std::string text;
		std::function<void(kaRenderModelMD5 &)> damage; // applied to the loaded MD5 model
		bool converts;
		std::function<void(const moRenderModelMD5R &, const kaRenderModelMD5 &)> check;
	};
	auto none = [](kaRenderModelMD5 &) {};
	// weightIndex holds two numbers per weight: the joint as a multiple of 48, then a mark on the
	// last weight of a vertex. So 4 * 48 names joint 4 where only 0 to 3 exist. Marking weight 0
	// of a two-weight mesh ends vertex 0 early and leaves two weights over at the end. Clearing
	// the mark of weight 3, the last one, leaves the last vertex without an end.
	const std::vector<Case> cases = {
	    {"every vertex on one weight", ConvStripMesh(4, 6, false), none, true,
	     [](const moRenderModelMD5R &p, const kaRenderModelMD5 &) {
		     const moMD5RMesh &mesh = p.meshes[0];
		     const moMD5RVertexBufferDesc &d = p.vertexBuffers[mesh.drawVertexBuffer];
		     const moMD5RVertexBufferDesc &s = p.vertexBuffers[mesh.shadowVertexBuffer];
		     EXPECT_FALSE(d.vertexFormat.hasBlendWeight);
		     EXPECT_EQ(d.blendWeights.Num(), 0);
		     EXPECT_EQ(s.vertexFormat.positionDimension, 3);
		     EXPECT_FALSE(s.vertexFormat.hasBlendWeight);
		     // Each draw vertex gives two shadow vertices in a row: draw vertex 3 becomes 6 and 7.
		     // They share the low three bytes of the blend index, and the top byte tells them
		     // apart, 255 on the even one and 0 on the odd one.
		     ASSERT_EQ(s.numVertices, 2 * d.numVertices);
		     for (int v = 0; v < s.numVertices; v++) {
			     EXPECT_EQ(s.blendIndices[v] >> 24, (v % 2) == 0 ? 255u : 0u) << v;
			     EXPECT_EQ(s.blendIndices[v] & 0xFFFFFFu, d.blendIndices[v / 2] & 0xFFFFFFu) << v;
			     EXPECT_EQ(s.positions[v].w, 1.0f);
		     }
	     }},
	    {"a vertex with five weights", ConvStripMesh(6, 4, false),
	     [](kaRenderModelMD5 &md5) {
		     // Vertex 0 takes the weights of vertices 0 to 4.
		     kaMD5Mesh &mesh = md5.meshes[0];
		     // Clearing the end marks of weights 0 to 3 lets vertex 0 run on to weight 4, whose
		     // mark still stands. That makes five weights, one more than a packed vertex has room
		     // for.
		     for (int w = 0; w < 4; w++) {
			     mesh.weightIndex[2 * w + 1] = 0;
		     }
	     },
	     false, nullptr},
	    {"a weight joint outside the model", ConvStripMesh(4, 2, false),
	     [](kaRenderModelMD5 &md5) { md5.meshes[0].weightIndex[2 * 1] = 4 * 48; }, false, nullptr},
	    {"weights left after the last vertex", ConvStripMesh(4, 2, true),
	     [](kaRenderModelMD5 &md5) { md5.meshes[0].weightIndex[2 * 0 + 1] = 1; }, false, nullptr},
	    {"weights running out before the last vertex", ConvStripMesh(4, 2, false),
	     [](kaRenderModelMD5 &md5) { md5.meshes[0].weightIndex[2 * 3 + 1] = 0; }, false, nullptr},
	    {"30 joints split before the 26th", ConvStripMesh(30, 28, false), none, true,
	     [](const moRenderModelMD5R &p, const kaRenderModelMD5 &) {
		     const moMD5RMesh &mesh = p.meshes[0];
		     ASSERT_EQ(mesh.primBatches.Num(), 2);
		     // Triangles 0..22 reach joints 0..24; triangle 23 would bring joint 25.
		     EXPECT_EQ(mesh.primBatches[0].drawGeometry.numPrimitives, 23);
		     EXPECT_EQ(mesh.primBatches[1].drawGeometry.firstIndex, 3 * 23);
		     EXPECT_EQ(mesh.primBatches[0].transforms.Num(), 25);
		     const moMD5RVertexBufferDesc &d = p.vertexBuffers[mesh.drawVertexBuffer];
		     // Vertices 23 and 24 are drawn by both batches, each copy with its own batch's slot.
		     EXPECT_EQ(d.numVertices, 25 + 7);
		     int copies = 0;
		     for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			     for (int k = 0; k < batch.drawGeometry.numVertices; k++) {
				     const int W = batch.drawGeometry.firstVertex + k;
				     // The low byte is a slot in the batch's own joint list, not a joint of the
				     // model. The same joint can sit in different slots in two batches, so it has
				     // to be looked up through batch.transforms.
				     const int slot = int(d.blendIndices[W] & 0xFF);
				     ASSERT_LT(slot, batch.transforms.Num());
				     const int joint = batch.transforms[slot];
				     copies += joint == 23 || joint == 24;
			     }
		     }
		     // This mesh has one vertex per joint, so joints 23 and 24 turn up once in each of the
		     // two batches: four in all.
		     EXPECT_EQ(copies, 4);
	     }},
	    {"an edge between two batches goes to both", ConvStripMesh(30, 28, false), none, true,
	     [](const moRenderModelMD5R &p, const kaRenderModelMD5 &md5) {
		     const moMD5RMesh &mesh = p.meshes[0];
		     ASSERT_EQ(mesh.primBatches.Num(), 2);
		     const deformInfo_s *info = md5.meshes[0].deformInfo;
		     bool crossing = false;
		     for (int e = 0; e < info->numSilEdges; e++) {
			     const silEdge_t &edge = info->silEdges[e];
			     // The planes are triangle numbers, and batch 0 holds triangles 0 to 22. An edge
			     // crosses when its two triangles fall on different sides of 23. The tests against
			     // 28, the triangle count, leave out edges that have no second triangle.
			     crossing |= (edge.plane1 < 23) != (edge.plane2 < 23) && edge.plane2 < 28 && edge.plane1 < 28;
		     }
		     ASSERT_TRUE(crossing);
		     for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			     int outside = 0;
			     for (int e = 0; e < batch.numSilEdges; e++) {
				     // Packed edges count triangles and vertices from the start of their batch. A
				     // plane2 equal to the batch's triangle count means that no triangle of this
				     // batch lies on the other side, which is why plane2 may reach the count and
				     // plane1 may not.
				     const silEdge_t &edge = p.silhouetteEdges[batch.firstSilEdge + e];
				     EXPECT_LT(edge.plane1, batch.drawGeometry.numPrimitives);
				     EXPECT_LE(edge.plane2, batch.drawGeometry.numPrimitives);
				     EXPECT_LT(edge.vert1, batch.drawGeometry.numVertices);
				     EXPECT_LT(edge.vert2, batch.drawGeometry.numVertices);
				     outside += edge.plane2 == batch.drawGeometry.numPrimitives;
			     }
			     EXPECT_GT(outside, 0);
		     }
	     }},
	    {"an edge vertex with no corner in its batch", ConvStripMesh(4, 4, false),
	     [](kaRenderModelMD5 &md5) {
		     deformInfo_s *info = md5.meshes[0].deformInfo;
		     ASSERT_GT(info->numSilEdges, 0);
		     // The number of output vertices is one past the last valid vertex, so no triangle
		     // corner can supply this edge vertex and the conversion has to refuse the mesh.
		     info->silEdges[0].vert1 = info->numOutputVerts;
	     },
	     false, nullptr},
	    {"binormal handedness in the first weight's sign", ConvStripMesh(4, 6, true), none, true,
	     [](const moRenderModelMD5R &p, const kaRenderModelMD5 &) {
		     const moMD5RVertexBufferDesc &d = p.vertexBuffers[p.meshes[0].drawVertexBuffer];
		     ASSERT_TRUE(d.vertexFormat.hasBlendWeight);
		     for (int v = 0; v < d.numVertices; v++) {
			     const kaVec4 &w = d.blendWeights[v];
			     // The first weight is negative exactly when the binormal points the same way as
			     // the cross product of normal and tangent.
			     const bool along = d.binormals[v] * d.normals[v].Cross(d.tangents[v]) > 0.0f;
			     EXPECT_EQ(w.x < 0.0f, along) << v;
			     // The fourth weight is what the other three leave of 1, with the sign of the
			     // first taken off: 0.75 and 0.25 leave 0. R_MD5R_InfluenceWeights must give the
			     // first weight back as positive 0.75 whatever its stored sign.
			     EXPECT_NEAR(w.w, 1.0f - (std::fabs(w.x) + w.y + w.z), 1e-6f);
			     float influence[4];
			     R_MD5R_InfluenceWeights(d, v, influence);
			     EXPECT_NEAR(influence[0], 0.75f, 1e-6f);
			     EXPECT_NEAR(influence[1], 0.25f, 1e-6f);
			     EXPECT_NEAR(influence[2], 0.0f, 1e-6f);
			     EXPECT_NEAR(influence[3], 0.0f, 1e-6f);
		     }
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case loads its model afresh, so damage done by one case cannot reach the next. The
		// text itself must load, so that a refusal below comes from the conversion.
		std::unique_ptr<kaRenderModelMD5> md5 = LoadMD5("models/edge.md5mesh", c.text);
		ASSERT_FALSE(md5->IsDefaultModel());
		c.damage(*md5);
		moRenderModelMD5R packed;
		ASSERT_EQ(packed.InitFromMD5Model(*md5), c.converts);
		if (c.check) {
			c.check(packed, *md5);
		}
	}
}

// Static and world models: the collision rule, the sky rule and the shared lists.
srfTriangles_s *ConvQuad(float z) {
	// Builds a unit square at height z, facing up. The counts are set by hand after the vertices
	// and indexes are filled in, and the bounds are taken last because they are computed from both
	// the positions and the vertex count.
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 4);
	R_AllocStaticTriSurfIndexes(tri, 6);
	const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int v = 0; v < 4; v++) {
		tri->verts[v].Clear();
		tri->verts[v].xyz.Set(corners[v][0], corners[v][1], z);
		tri->verts[v].normal.Set(0, 0, 1);
		tri->verts[v].st.Set(corners[v][0], corners[v][1]);
		tri->verts[v].color[0] = tri->verts[v].color[3] = 255;
	}
	const int indexes[6] = {0, 1, 2, 0, 2, 3};
	std::memcpy(tri->indexes, indexes, sizeof(indexes));
	tri->numVerts = 4;
	tri->numIndexes = 6;
	R_BoundTriSurf(tri);
	return tri;
}

// Makes one square per material, with the position in the list as its id and its height. A
// material may appear more than once.
std::unique_ptr<kaRenderModelStatic> ConvStaticModel(const char *name, const std::vector<const kaMaterial *> &materials) {
	std::unique_ptr<kaRenderModelStatic> model(new kaRenderModelStatic);
	model->InitEmpty(name);
	for (size_t i = 0; i < materials.size(); i++) {
		modelSurface_s surface;
		surface.id = int(i);
		surface.shader = materials[i];
		surface.geometry = ConvQuad(float(i));
		model->AddSurface(surface);
	}
	model->FinishSurfaces(false);
	return model;
}

TEST_F(MD5RConvertTest, StaticEdgeCases) {
	kaMaterial &collision = Drawn("textures/collision");
	collision.surfaceFlags |= MATERIAL_SURF_COLLISION;
	const kaMaterial *drawn = &Drawn("textures/drawn");
	// Nothing sets the portalSky flag on this material, so it can count as sky only through its
	// name. The flagged material further down is the opposite case.
	const kaMaterial *sky = &Drawn("textures/smf/PORTAL_SKY");

	{
		SCOPED_TRACE("a drawn and a collision surface");
		auto model = ConvStaticModel("models/a.ase", {&collision, drawn});
		moRenderModelMD5R p;
		ASSERT_TRUE(p.InitFromStaticModel(*model, MD5R_SOURCE_STATIC));
		ASSERT_EQ(p.meshes.Num(), 1);
		EXPECT_EQ(p.meshes[0].material, drawn);
		// The drawn surface had id 1 in the source. The collision surface before it was dropped,
		// so the mesh is numbered anew from 0.
		EXPECT_EQ(p.meshes[0].surfaceId, 0);
		EXPECT_FALSE(p.hasSky);
	}
	{
		SCOPED_TRACE("collision surfaces only");
		auto model = ConvStaticModel("models/b.ase", {&collision, &collision});
		moRenderModelMD5R p;
		ASSERT_TRUE(p.InitFromStaticModel(*model, MD5R_SOURCE_STATIC));
		// Collision surfaces are left out only when there is something drawn beside them; with
		// nothing else in the model both are kept.
		EXPECT_EQ(p.meshes.Num(), 2);
	}
	{
		SCOPED_TRACE("the default model");
		kaRenderModelStatic model;
		model.InitEmpty("models/c.ase");
		model.MakeDefaultModel();
		moRenderModelMD5R p;
		EXPECT_FALSE(p.InitFromStaticModel(model, MD5R_SOURCE_STATIC));
	}
	{
		SCOPED_TRACE("a static model with a sky material is no sky model");
		auto model = ConvStaticModel("models/d.ase", {sky});
		moRenderModelMD5R p;
		ASSERT_TRUE(p.InitFromStaticModel(*model, MD5R_SOURCE_STATIC));
		EXPECT_FALSE(p.hasSky);
	}

	// World models: one set of lists, numbered model after model; the sky by material name, flag
	// or texture generation.
	kaList<moMD5RVertexBufferDesc> vbs;
	kaList<moMD5RIndexBufferDesc> ibs;
	kaList<silEdge_t> edges;
	auto first = ConvStaticModel("_area0", {drawn, drawn});
	auto second = ConvStaticModel("_area1", {drawn, sky, drawn});
	kaMaterial &flagged = Drawn("textures/flagged");
	flagged.portalSky = true;
	auto third = ConvStaticModel("_area2", {&flagged});
	moRenderModelMD5R a, b, c;
	// Each conversion appends to the lists, so the order of the calls decides the numbers: the
	// first model takes buffers 0 and 1, the second 2 to 4 and the third 5, six in all.
	ASSERT_TRUE(a.InitFromProcWorldStaticModel(*first, vbs, ibs, edges));
	ASSERT_TRUE(b.InitFromProcWorldStaticModel(*second, vbs, ibs, edges));
	ASSERT_TRUE(c.InitFromProcWorldStaticModel(*third, vbs, ibs, edges));
	EXPECT_EQ(vbs.Num(), 6);
	EXPECT_EQ(ibs.Num(), 6);
	EXPECT_EQ(&b.GetVertexBuffers(), &vbs);
	EXPECT_EQ(a.vertexBuffers.Num(), 0);
	ASSERT_EQ(b.meshes.Num(), 3);
	for (int m = 0; m < 3; m++) {
		EXPECT_EQ(b.meshes[m].drawVertexBuffer, 2 + m);
		EXPECT_EQ(b.meshes[m].drawIndexBuffer, 2 + m);
		EXPECT_EQ(b.meshes[m].surfaceId, m);
	}
	EXPECT_EQ(c.meshes[0].drawVertexBuffer, 5);
	EXPECT_FALSE(a.hasSky);
	EXPECT_TRUE(b.hasSky);
	EXPECT_TRUE(b.HasProcSky());
	EXPECT_TRUE(c.hasSky);
	// The buffers belong to the world's lists and not to the model, and such a model reports that
	// it cannot be reloaded by itself.
	EXPECT_FALSE(a.IsReloadable());
	EXPECT_EQ(b.source, MD5R_SOURCE_PROC_WORLD);
	EXPECT_EQ(b.NumSurfaces(), 3);
}

// A model that says it came from the generated cache.
class ConvCachedMD5 : public kaRenderModelMD5 {
public:
	void MarkDecodedFromCache() { decodedFromGeneratedCache = true; }
};

// A converted model keeps its source's time stamp and cache origin, and a reload converts the
// source again; a source that no longer loads leaves the default model.
TEST_F(MD5RConvertTest, AConvertedModelReloadsFromItsSource) {
	files.AddFile("models/demo/figure.md5mesh", ReadFileBytes(convDemoPak + "models/demo/figure.md5mesh"), 31);
	ConvCachedMD5 md5;
	md5.InitFromFile("models/demo/figure.md5mesh");
	ASSERT_FALSE(md5.IsDefaultModel());
	// Set before the conversion, since that is when the packed model takes the flag over.
	md5.MarkDecodedFromCache();
	moRenderModelMD5R packed;
	ASSERT_TRUE(packed.InitFromMD5Model(md5));
	EXPECT_TRUE(packed.DecodedFromGeneratedCache());
	EXPECT_EQ(packed.Timestamp(), 31);
	const int meshes = packed.meshes.Num();
	const int vertexBuffers = packed.vertexBuffers.Num();
	// The reload works from the packed model's name, which is still that of the MD5 file; the md5
	// object plays no part in it. The counts saved above show that the second conversion gives as
	// many meshes and buffers as the first.
	packed.PurgeModel();
	EXPECT_FALSE(packed.IsLoaded());
	packed.LoadModel();
	EXPECT_TRUE(packed.IsLoaded());
	EXPECT_FALSE(packed.IsDefaultModel());
	EXPECT_EQ(packed.source, MD5R_SOURCE_MD5);
	EXPECT_EQ(packed.meshes.Num(), meshes);
	EXPECT_EQ(packed.vertexBuffers.Num(), vertexBuffers);
	EXPECT_EQ(packed.NumJoints(), md5.NumJoints());

	files.AddFile("models/demo/crate.lwo", ReadFileBytes(convDemoPak + "models/demo/crate.lwo"), 32);
	kaRenderModelStatic crate;
	crate.InitFromFile("models/demo/crate.lwo");
	moRenderModelMD5R packedCrate;
	ASSERT_TRUE(packedCrate.InitFromStaticModel(crate, MD5R_SOURCE_STATIC));
	// The same round trip for a static source: the reload has to choose the static conversion
	// again, which the source kind below confirms.
	packedCrate.PurgeModel();
	packedCrate.LoadModel();
	EXPECT_FALSE(packedCrate.IsDefaultModel());
	EXPECT_EQ(packedCrate.source, MD5R_SOURCE_STATIC);
	EXPECT_EQ(packedCrate.meshes.Num(), crate.NumSurfaces());
	EXPECT_EQ(packedCrate.NumSurfaces(), crate.NumSurfaces());

	// The source is gone: the default cube, nothing of the packed data left to skin.
	files.RemoveFile("models/demo/figure.md5mesh");
	packed.PurgeModel();
	packed.LoadModel();
	EXPECT_TRUE(packed.IsDefaultModel());
	EXPECT_EQ(packed.meshes.Num(), 0);
	EXPECT_EQ(packed.NumJoints(), 0);
}

// The model manager's conversions on a client: the figure becomes packed, a mesh that cannot be
// converted warns and stays an MD5 model, and never on a dedicated server.
TEST_F(MD5RConvertTest, TheManagerConvertsMD5MeshesOnAClient) {
	ScopedModelRegistry registry(tr.defaultMaterial);
	files.AddFile("models/demo/figure.md5mesh", ReadFileBytes(convDemoPak + "models/demo/figure.md5mesh"), 9);
	// Five weights on vertex 0: loads as MD5, cannot be packed.
	files.AddFile("models/five.md5mesh", ConvStripMesh(6, 4, false, 5), 9);
	files.AddFile("models/dedicated.md5mesh", ConvStripMesh(4, 2, false), 9);
	// Both variables are set before the first lookup, because the manager decides on the
	// conversion while it loads a model.
	cvarSystem->SetCVarString("r_convertMD5toMD5R", "1");
	cvarSystem->SetCVarString("net_serverDedicated", "0");
	// Messages logged so far are cleared, so the warning checked below can only come from this
	// lookup.
	Common().Clear();
	kaRenderModel *five = registry.models.FindModel("models/five.md5mesh");
	EXPECT_NE(dynamic_cast<kaRenderModelMD5 *>(five), nullptr);
	EXPECT_TRUE(Common().Warned("Failed to convert the MD5 'models/five.md5mesh' to an MD5R")) << Common().WarningLines();
	kaRenderModel *figure = registry.models.FindModel("models/demo/figure.md5mesh");
	ASSERT_NE(figure, nullptr);
	// The packed model stands under the name of the MD5 file, so callers find it as before, and a
	// second lookup gives the same object without converting again.
	EXPECT_NE(dynamic_cast<moRenderModelMD5R *>(figure), nullptr);
	EXPECT_STREQ(figure->Name(), "models/demo/figure.md5mesh");
	EXPECT_EQ(figure->Timestamp(), 9);
	EXPECT_EQ(registry.models.FindModel("models/demo/figure.md5mesh"), figure);

	cvarSystem->SetCVarString("net_serverDedicated", "1");
	// Conversion is still switched on here, so only the dedicated setting can keep this an MD5
	// model. The name has not been looked up before; a model already registered would simply be
	// returned.
	kaRenderModel *dedicated = registry.models.FindModel("models/dedicated.md5mesh");
	EXPECT_NE(dynamic_cast<kaRenderModelMD5 *>(dedicated), nullptr);
	cvarSystem->SetCVarString("net_serverDedicated", "0");
	cvarSystem->SetCVarString("r_convertMD5toMD5R", "0");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
