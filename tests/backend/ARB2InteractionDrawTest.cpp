// ARB2 interaction drawing over the recording layer: the chain's program pair, units and arrays, the
// per-interaction parameters with their cache, packed and plain surfaces, the rescue warning and
// the start-up breadcrumb, the route choice; the packed interaction batches (prefix and partition
// paths) and the state restore after the interaction pass; the receivers' vertex caches.

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "lib/text/CmdArgs.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/NullDeclManager.h"

#include "BackEndFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using envLoad_t = std::vector<double>; // target, index, x, y, z, w

// from is an index into the recorded calls, the same numbering Find and FindNamed return, so a
// draw's position can be passed in to see only what was loaded after it. Loads come back in call
// order, from both the vertex and the fragment target.
std::vector<envLoad_t> EnvLoads(size_t from = 0) {
	std::vector<envLoad_t> out;
	const recGLCalls calls = recGL::Calls();
	for (size_t i = from; i < calls.size(); i++) {
		const recGLCall_t &c = calls[i];
		if (std::string(c.name) == "glProgramEnvParameter4fARB") {
			out.push_back({c.Number(0), c.Number(1), c.Number(2), c.Number(3), c.Number(4), c.Number(5)});
		}
	}
	return out;
}

// The last load of one parameter, or empty.
envLoad_t LastLoad(GLenum target, int index) {
	// A parameter that was never loaded stays an empty vector. SameLoad compares sizes first, so
	// an expectation against it fails instead of reading past its end.
	envLoad_t last;
	for (const envLoad_t &l : EnvLoads()) {
		if (l[0] == target && l[1] == index) {
			last = l;
		}
	}
	return last;
}

// Counts calls in the half-open range from from up to but not including to; the default end covers
// the whole recording.
int CountNamed(const char *name, size_t from = 0, size_t to = SIZE_MAX) {
	const recGLCalls calls = recGL::Calls();
	int n = 0;
	for (size_t i = from; i < calls.size() && i < to; i++) {
		n += std::string(calls[i].name) == name ? 1 : 0;
	}
	return n;
}

// Index of the first call at or after from that matches, or npos.
size_t Find(const recGLCall_t &want, size_t from = 0) {
	const recGLCalls calls = recGL::Calls();
	// A start at or past the end, npos included, runs no step and gives npos. A search that
	// continues from a failed one therefore fails too.
	for (size_t i = from; i < calls.size(); i++) {
		if (calls[i] == want) {
			return i;
		}
	}
	return std::string::npos;
}

// Matches the name alone, for calls whose arguments don't matter to the test, such as the position
// of a draw.
size_t FindNamed(const char *name, size_t from = 0) {
	const recGLCalls calls = recGL::Calls();
	for (size_t i = from; i < calls.size(); i++) {
		if (std::string(calls[i].name) == name) {
			return i;
		}
	}
	return std::string::npos;
}

std::vector<int64_t> ActiveUnits(size_t from = 0) {
	std::vector<int64_t> out;
	const recGLCalls calls = recGL::Calls();
	for (size_t i = from; i < calls.size(); i++) {
		if (std::string(calls[i].name) == "glActiveTextureARB") {
			// Stored relative to GL_TEXTURE0_ARB, so the expectations read as plain unit numbers.
			// Tests subtract the sizes of two such lists, each taken from a different start, to
			// count the selections between two positions.
			out.push_back(calls[i].Int(0) - GL_TEXTURE0_ARB);
		}
	}
	return out;
}

// One packed mesh of numBatches batches of three vertexes and one triangle each, over one draw
// vertex buffer with every interaction stream.
struct packedMesh_t {
	// tri points into the other three members: the mesh inside model, the indexes and the palette.
	// A built mesh must stay where it is and outlive each surface that refers to it; a copy would
	// still point into the first one.
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	std::vector<int> indexes;
	std::vector<float> palette;

	moMD5RMesh &Mesh() { return model.meshes[0]; }
	moMD5RVertexBufferDesc &Buffer() { return model.vertexBuffers[0]; }

	// The format picks the skinning streams: 0 has none, 1 has blend indexes, 2 has blend indexes
	// and four weights. With paletteEntries 0 the triangles carry no palette at all.
	void Build(int format, int numBatches, int paletteEntries) {
		const int total = 3 * numBatches;
		moMD5RVertexFormatDesc desc;
		desc.hasPosition = true;
		desc.positionDimension = 3;
		desc.hasNormal = desc.hasTangent = desc.hasBinormal = desc.hasDiffuseColor = true;
		desc.hasTexCoord[0] = true;
		desc.texCoordDimension[0] = 2;
		desc.hasBlendIndex = format >= 1;
		desc.hasBlendWeight = format == 2;
		desc.numBlendWeights = format == 2 ? 4 : 0;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, desc, total);
		// Each stream the format declares gets one element per vertex. The contents don't matter
		// here, since the tests look at recorded calls and not at vertex values.
		vb.positions.SetNum(total);
		vb.normals.SetNum(total);
		vb.tangents.SetNum(total);
		vb.binormals.SetNum(total);
		vb.texCoords[0].SetNum(total);
		vb.diffuseColors.SetNum(total);
		// The blend arrays stay empty when the format lacks them, so the arrays agree with the
		// flags set in desc.
		vb.blendIndices.SetNum(format >= 1 ? total : 0);
		vb.blendWeights.SetNum(format == 2 ? total : 0);
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(ib, 3 * numBatches);
		moMD5RMesh &mesh = model.meshes.Alloc();
		// Batch and buffer lookups start at the mesh, so it needs its way back to the model. Its
		// buffer references are indexes, all 0, because the model holds one vertex and one index
		// buffer.
		mesh.model = &model;
		mesh.drawVertexBuffer = mesh.drawIndexBuffer = 0;
		mesh.shadowVertexBuffer = mesh.shadowIndexBuffer = mesh.silTraceVertexBuffer = mesh.silTraceIndexBuffer = 0;
		for (int b = 0; b < numBatches; b++) {
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.numTransforms = 1;
			batch.hasDrawGeometry = true;
			// Batch b owns three vertexes and one triangle, both starting at 3 * b. Batch 2, for
			// example, gets {6, 3, 6, 1}: vertexes 6 to 8 and the indexes from 6 on.
			batch.drawGeometry = {3 * b, 3, 3 * b, 1};
			for (int c = 0; c < 3; c++) {
				ib.indices[3 * b + c] = 3 * b + c;
			}
		}
		mesh.numDrawIndices = 3 * numBatches;
		mesh.numDrawVerts = total;
		palette.resize(size_t(16 * paletteEntries));
		for (int e = 0; e < paletteEntries; e++) {
			for (int f = 0; f < 16; f++) {
				// Each value names its place: entry 2 starts with 200 and its float 5 is 205.
				// PaletteEntries divides by 100 to tell which entry a recorded load came from.
				palette[size_t(16 * e + f)] = float(100 * e + f);
			}
		}
		tri.numVerts = total;
		tri.packedMeshRef = &mesh;
		// Zero entries give a null pointer, which is the unskinned case, and not a pointer to an
		// empty palette.
		tri.skinToModelTransforms = paletteEntries > 0 ? palette.data() : nullptr;
		tri.numSkinToModelTransforms = paletteEntries;
		// The batch prefix, then each batch's triangle in buffer numbering.
		std::vector<int> counts(size_t(numBatches), 3);
		// For two batches the result is counts {3, 3} and list {0, 1, 2, 3, 4, 5}, stored as eight
		// integers of which tri.numIndexes reports six.
		std::vector<int> list;
		for (int b = 0; b < numBatches; b++) {
			for (int c = 0; c < 3; c++) {
				list.push_back(3 * b + c);
			}
		}
		SetIndexes(counts, list);
	}
	// The prefix counts (none: a plain index list) in front of the list, and spare room after it.
	void SetIndexes(const std::vector<int> &counts, const std::vector<int> &list, int spare = 0) {
		indexes = counts;
		indexes.insert(indexes.end(), list.begin(), list.end());
		indexes.resize(indexes.size() + size_t(spare), 0);
		// numIndexes counts the list alone. The capacity counts everything stored, so the
		// difference tells how much room there is for batch counts: counts {3, 3} with six indexes
		// give 6 and 8.
		tri.numIndexes = int(list.size());
		tri.indexCapacity = int(indexes.size());
		// Taken again on each call, because filling the vector can move its storage.
		tri.indexes = indexes.data();
	}
};

// Sets up one lit surface that is ready to draw: a light with one stage, a material with bump,
// diffuse and specular stages, and three vertexes in client memory. The back end's globals point
// at members of the fixture, so they hold only while a test runs.
class ARB2InteractionDrawTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// The numbers are fixed roles in the tests: 1 is the light stage, 2 bump, 3 diffuse, 4
		// specular, 5 the falloff, and 6 a second light stage that some cases add.
		for (int id = 1; id <= 6; id++) {
			images[id] = registry.AllocImage(("img" + std::to_string(id)).c_str());
		}
		savedFileSystem = fileSystem;
		// The fixture puts no files into fs, so a program reload during a test finds no program
		// text. The former pointer goes back in TearDown.
		fileSystem = &fs;
		glConfig.hasVertexPrograms = glConfig.hasFragmentPrograms = true;
		glConfig.hasGlsl = false;
		R_ResetARBProgramTableForTest();
		for (uint32_t id : {1u, 10u, 19u, 21u, 22u, 23u}) {
			// Marking the entries valid lets the chain bind them without loading any text. Vertex
			// 1 goes with fragment 11, vertex 10 with fragment 14, and vertex 21 serves packed
			// surfaces of format 0.
			R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, id)->valid = true;
		}
		for (uint32_t id : {11u, 14u, 20u}) {
			R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, id)->valid = true;
		}
		// True means the start-up line was already written, so it stays out of the output of tests
		// that don't ask for it.
		g_firstARB2InteractionHandoffBreadcrumb = true;
		g_interactionShaderRescueWarned = false;
		g_interactionVertexProgramColorMode = INTERACTION_COLOR_MODE_PACKED;

		// Stages name their colours by register index. With 1 everywhere a stage leaves the colour
		// unchanged, and the exceptions below stand out in the loaded parameters.
		lightRegisters.assign(8, 1.0f);
		surfaceRegisters.assign(8, 1.0f);
		surfaceRegisters[2] = 0.5f; // the specular stage's colour
		surfaceRegisters[3] = 0.0f; // a stage condition that is off
		MaterialBuilder(lightMaterial).AddStage(images[1]);
		MaterialBuilder(surfaceMaterial).AddStage(images[2], STAGE_BUMP);
		shaderStage_t &diffuse = MaterialBuilder(surfaceMaterial).AddStage(images[3], STAGE_DIFFUSE);
		// Inverse modulation is what produces the -1 and 1 in the vertex colour parameters the
		// tests expect.
		diffuse.vertexColor = VERTEX_COLOR_INVERSE_MODULATE;
		shaderStage_t &specular = MaterialBuilder(surfaceMaterial).AddStage(images[4], STAGE_SPECULAR);
		// Only red, green and blue use the 0.5 register. Alpha keeps the stage's own register, so
		// the two can be told apart in fragment parameter 1.
		for (int i = 0; i < 3; i++) {
			specular.colorRegisters[i] = 2;
		}
		specular.vertexColor = VERTEX_COLOR_INVERSE_MODULATE;
		light.lightMaterial = &lightMaterial;
		light.registers = lightRegisters.data();
		light.attenuationImage = images[5];
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.lightScale = 1.0f;
		// This depth function must show up in the state bits of the chain, so the tests can tell
		// that it is passed through.
		backEnd.depthFunc = GLS_DEPTH_EQUAL;

		verts.resize(3);
		// With client memory the array pointers given to GL are real addresses in verts, which the
		// tests compute as base plus offset. verts must not be resized after this, or the cache
		// would point at freed storage.
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		cache.size = int(sizeof(kaDrawVert) * verts.size());
		plainIndexes = {0, 1, 2};
		plainTri.numVerts = 3;
		plainTri.numIndexes = 3;
		plainTri.indexes = plainIndexes.data();
		plainTri.vertexCacheEntry = &cache;
		Surface(plain, &plainTri);
	}
	void TearDown() override {
		// The materials own the stages the builder added, and those must be released before the
		// fixture's members go away.
		lightMaterial.FreeData();
		surfaceMaterial.FreeData();
		R_ResetARBProgramTableForTest();
		g_firstARB2InteractionHandoffBreadcrumb = false;
		g_interactionShaderRescueWarned = false;
		g_interactionVertexProgramColorMode = INTERACTION_COLOR_MODE_PACKED;
		g_appleGL21AutomaticInteractionPath = false;
		// These counters, like the flags above and the cvars below, are shared by the whole
		// process. A value left behind would change what the next test sees.
		for (int &count : g_appleGL21RouteCounts) {
			count = 0;
		}
		r_useRedundantStateFiltering.SetBool(true);
		r_testARBProgram.SetBool(false);
		r_enhancedMaterials.SetBool(false);
		fileSystem = savedFileSystem;
		BackEndImagesTest::TearDown();
	}

public:
	// Also resets the link: without a next argument the surface ends its chain. Call this first
	// and set nextInChain afterwards.
	void Surface(drawSurf_s &s, const srfTriangles_s *tri, const drawSurf_s *next = nullptr) {
		s.triangles = tri;
		s.entity = &space;
		s.surfMaterial = &surfaceMaterial;
		s.registers = surfaceRegisters.data();
		s.nextInChain = next;
	}

	std::map<int, kaImage *> images;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;

	kaMaterial lightMaterial, surfaceMaterial;
	std::vector<float> lightRegisters, surfaceRegisters;
	viewLight_s light;
	viewDef_s view;
	viewEntity_s space;
	std::vector<kaDrawVert> verts;
	vertCache_s cache;
	std::vector<int> plainIndexes;
	srfTriangles_s plainTri{};
	drawSurf_s plain;
};

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Equal numbers, a NaN matching a NaN.
bool SameLoad(const envLoad_t &got, const envLoad_t &want) {
	// Rejects the empty vector that LastLoad gives for a parameter that was never loaded.
	if (got.size() != want.size()) {
		return false;
	}
	for (size_t i = 0; i < got.size(); i++) {
		// The comparison is exact, with no tolerance. That works because the expected values, such
		// as 0.5 doubled to 1, are exact in floating point. The second half is needed since a NaN
		// is not equal to itself.
		if (!(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])))) {
			return false;
		}
	}
	return true;
}

TEST_F(ARB2InteractionDrawTest, ParametersUnitsAndLayoutsByCase) {
	struct edgeCase_t {
		const char *what;
		std::function<void(ARB2InteractionDrawTest &)> setUp;
		std::function<void(ARB2InteractionDrawTest &)> check;
	};
	// Declared outside the table because the first case captures it by reference and the recorded
	// surface has to stay alive until its check has run.
	packedMesh_t packed;
	packed.Build(0, 1, 0);
	drawSurf_s packedSurf;
	const edgeCase_t cases[] = {
	    {"a packed surface, then a plain one that rebuilds the plain attribute set",
	     [&](ARB2InteractionDrawTest &t) {
		     t.Surface(packedSurf, &packed.tri, &t.plain);
		     RB_ARB2_CreateDrawInteractions(&packedSurf);
	     },
	     [](ARB2InteractionDrawTest &) {
		     const size_t packedBind = Find({"glBindProgramARB", {GL_VERTEX_PROGRAM_ARB, 21}});
		     ASSERT_NE(packedBind, std::string::npos);
		     // The packed interaction's blocks go to 79-90 and its vertex colour to 91.
		     const size_t packedDraw = FindNamed("glDrawElements", packedBind);
		     ASSERT_NE(packedDraw, std::string::npos);
		     std::vector<int> packedSlots;
		     // The loads after the bind also include those of the plain surface that follows, so
		     // the loop stops after the packed interaction's own 19: seventeen vertex parameters,
		     // 75 to 91, and fragment parameters 0 and 1.
		     for (const envLoad_t &l : EnvLoads(packedBind)) {
			     packedSlots.push_back(int(l[1]));
			     if (packedSlots.size() == 19) {
				     break;
			     }
		     }
		     EXPECT_EQ(packedSlots, (std::vector<int>{75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90,
		                                             91, 0, 1}));
		     // at only moves forward, so the searches check order as well as presence: after the
		     // packed draw the packed arrays go off, then the plain ones come on, then the plain
		     // program is bound and the next draw follows.
		     size_t at = packedDraw;
		     for (GLuint a : {1u, 2u, 5u, 6u, 7u}) {
			     at = Find({"glDisableVertexAttribArrayARB", {a}}, at);
			     ASSERT_NE(at, std::string::npos) << a;
		     }
		     for (GLuint a : {8u, 9u, 10u, 11u}) {
			     at = Find({"glEnableVertexAttribArrayARB", {a}}, at);
			     ASSERT_NE(at, std::string::npos) << a;
		     }
		     at = Find({"glBindProgramARB", {GL_VERTEX_PROGRAM_ARB, 1}}, at);
		     ASSERT_NE(at, std::string::npos);
		     EXPECT_NE(FindNamed("glDrawElements", at), std::string::npos);
		     EXPECT_TRUE(SameLoad(LastLoad(GL_VERTEX_PROGRAM_ARB, 91), {GL_VERTEX_PROGRAM_ARB, 91, -1, 1, 0, 0}));
	     }},
	    {"vertex colour mode 2, packed layout",
	     [](ARB2InteractionDrawTest &t) { RB_ARB2_CreateDrawInteractions(&t.plain); },
	     [](ARB2InteractionDrawTest &) {
		     // Inverse modulation is a scale of -1 and an offset of 1, so a colour of 0.25 becomes
		     // 0.75. The packed layout puts both into the x and y of parameter 16 and leaves 17 at
		     // zero.
		     EXPECT_TRUE(SameLoad(LastLoad(GL_VERTEX_PROGRAM_ARB, 16), {GL_VERTEX_PROGRAM_ARB, 16, -1, 1, 0, 0}));
		     EXPECT_TRUE(SameLoad(LastLoad(GL_VERTEX_PROGRAM_ARB, 17), {GL_VERTEX_PROGRAM_ARB, 17, 0, 0, 0, 0}));
	     }},
	    {"vertex colour mode 2, vector layout",
	     [](ARB2InteractionDrawTest &t) {
		     g_interactionVertexProgramColorMode = INTERACTION_COLOR_MODE_VECTOR;
		     RB_ARB2_CreateDrawInteractions(&t.plain);
	     },
	     [](ARB2InteractionDrawTest &) {
		     // The vector layout spreads the same two numbers over whole parameters: the scale
		     // fills 16 and the offset fills 17.
		     EXPECT_TRUE(SameLoad(LastLoad(GL_VERTEX_PROGRAM_ARB, 16), {GL_VERTEX_PROGRAM_ARB, 16, -1, -1, -1, -1}));
		     EXPECT_TRUE(SameLoad(LastLoad(GL_VERTEX_PROGRAM_ARB, 17), {GL_VERTEX_PROGRAM_ARB, 17, 1, 1, 1, 1}));
	     }},
	    {"specular doubled into fragment env 1",
	     [](ARB2InteractionDrawTest &t) { RB_ARB2_CreateDrawInteractions(&t.plain); },
	     [](ARB2InteractionDrawTest &) {
		     // The specular register 0.5 doubled gives 1 for red, green and blue, and the alpha of
		     // 1 doubled gives 2. The diffuse colour in parameter 0 is not doubled.
		     EXPECT_TRUE(SameLoad(LastLoad(GL_FRAGMENT_PROGRAM_ARB, 1), {GL_FRAGMENT_PROGRAM_ARB, 1, 1, 1, 1, 2}));
		     EXPECT_TRUE(SameLoad(LastLoad(GL_FRAGMENT_PROGRAM_ARB, 0), {GL_FRAGMENT_PROGRAM_ARB, 0, 1, 1, 1, 1}));
	     }},
	    {"filtering on: a second equal interaction loads nothing and selects only the unit that changes",
	     [](ARB2InteractionDrawTest &t) {
		     // A second light stage makes the one surface draw twice in the same chain. The two
		     // interactions differ only in the light image, so equal parameters can be recognised
		     // as already loaded.
		     MaterialBuilder(t.lightMaterial).AddStage(t.images[6]);
		     RB_ARB2_CreateDrawInteractions(&t.plain);
	     },
	     [](ARB2InteractionDrawTest &) {
		     // One past the first draw: from here on the recording holds the second interaction
		     // and the clean-up after it.
		     const size_t second = FindNamed("glDrawElements") + 1;
		     // All loads minus those after the first draw gives what the first interaction loaded,
		     // 16 parameters.
		     EXPECT_EQ(EnvLoads(0).size() - EnvLoads(second).size(), 16u);
		     EXPECT_TRUE(EnvLoads(second).empty());
		     const size_t secondDraw = FindNamed("glDrawElements", second);
		     // Selections after the first draw minus those after the second leaves the five made
		     // in between, one each for bump, falloff, light, diffuse and specular.
		     EXPECT_EQ(ActiveUnits(second).size() - ActiveUnits(secondDraw).size(), 5u);
		     // Unit 0 was current already.
		     EXPECT_EQ(ActiveUnits().front(), 6);
	     }},
	    {"filtering off: every parameter and selection for every interaction",
	     [](ARB2InteractionDrawTest &t) {
		     MaterialBuilder(t.lightMaterial).AddStage(t.images[6]);
		     r_useRedundantStateFiltering.SetBool(false);
		     RB_ARB2_CreateDrawInteractions(&t.plain);
	     },
	     [](ARB2InteractionDrawTest &) {
		     const size_t second = FindNamed("glDrawElements") + 1;
		     // With filtering off the second interaction sends all 16 parameters again, although
		     // their values are the same.
		     EXPECT_EQ(EnvLoads(second).size(), 16u);
		     const size_t secondDraw = FindNamed("glDrawElements", second);
		     EXPECT_EQ(ActiveUnits(second).size() - ActiveUnits(secondDraw).size(), 5u);
		     // Unit 0 is selected even though it is current, where the filtered run starts with
		     // unit 6.
		     EXPECT_EQ(ActiveUnits().front(), 0);
	     }},
	    {"a NaN component reloads every time",
	     [](ARB2InteractionDrawTest &t) {
		     MaterialBuilder(t.lightMaterial).AddStage(t.images[6]);
		     // The cached value is compared with the new one, and a NaN never equals itself. The
		     // parameter holding the light origin is therefore sent for both interactions, while
		     // the others are still recognised as loaded.
		     t.light.globalOrigin.x = float(NaN);
		     RB_ARB2_CreateDrawInteractions(&t.plain);
	     },
	     [](ARB2InteractionDrawTest &) {
		     const size_t second = FindNamed("glDrawElements") + 1;
		     const std::vector<envLoad_t> again = EnvLoads(second);
		     // Exactly one load in the second interaction: parameter 4, which carries the NaN. One
		     // odd component must not make the rest reload.
		     ASSERT_EQ(again.size(), 1u);
		     EXPECT_EQ(again[0][1], 4);
		     EXPECT_TRUE(std::isnan(again[0][2]));
	     }},
	};
	for (const edgeCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		recGL::Reset();
		// The stages must be freed before a new material is assigned over the old one. Starting
		// over here removes the second light stage a previous case may have added.
		lightMaterial.FreeData();
		lightMaterial = kaMaterial();
		MaterialBuilder(lightMaterial).AddStage(images[1]);
		light.globalOrigin.Zero();
		r_useRedundantStateFiltering.SetBool(true);
		g_interactionVertexProgramColorMode = INTERACTION_COLOR_MODE_PACKED;
		// The expected unit lists begin from unit 0. Without this, the first selection would
		// depend on where the previous case stopped.
		backEnd.currentTextureUnit = 0;
		c.setUp(*this);
		c.check(*this);
	}
}

TEST_F(ARB2InteractionDrawTest, AChainBindsThePairUnitsAndArraysAndLeavesTheGLClean) {
	RB_ARB2_CreateDrawInteractions(&plain);
	// The light is added to what is in the frame buffer, one to one, only where the depth matches,
	// and depth itself is not written.
	EXPECT_EQ(backEnd.glStateBits, GLS_DEPTH_EQUAL | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE);
	const size_t vp = Find({"glBindProgramARB", {GL_VERTEX_PROGRAM_ARB, 1}});
	const size_t fp = Find({"glBindProgramARB", {GL_FRAGMENT_PROGRAM_ARB, 11}});
	ASSERT_NE(vp, std::string::npos);
	ASSERT_NE(fp, std::string::npos);
	EXPECT_LT(vp, fp);
	EXPECT_EQ(CountNamed("glDrawElements"), 1);
	const size_t draw = FindNamed("glDrawElements");
	// The units of the chain, then bump, falloff, light, diffuse, specular, then the clean-up's 6..1.
	// Unit 0 is current at the start, so only unit 6 is selected before them.
	EXPECT_EQ(ActiveUnits(), (std::vector<int64_t>{6, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0}));
	const kaDrawVert *base = verts.data();
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(base);
	// 64 is the stride of one vertex, and the number after bytes is the element's offset in it.
	// The pointers are compared as addresses, so a wrong base or offset fails here.
	EXPECT_NE(Find({"glVertexAttribPointerARB", {8, 2, GL_FLOAT, GL_FALSE, 64, bytes + 56}}), std::string::npos);
	EXPECT_NE(Find({"glVertexAttribPointerARB", {11, 3, GL_FLOAT, GL_FALSE, 64, bytes + 16}}), std::string::npos);
	EXPECT_NE(Find({"glColorPointer", {4, GL_UNSIGNED_BYTE, 64, bytes + 12}}), std::string::npos);
	EXPECT_NE(Find({"glVertexPointer", {3, GL_FLOAT, 64, bytes}}), std::string::npos);
	// Nothing stays on past the chain.
	for (GLuint a : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
		// Searched from the draw on, so a disable made during set-up doesn't count. The list
		// includes 1, 2, 5, 6 and 7, used by packed surfaces, though this chain drew none.
		EXPECT_NE(Find({"glDisableVertexAttribArrayARB", {a}}, draw), std::string::npos) << a;
	}
	EXPECT_NE(Find({"glDisableClientState", {GL_COLOR_ARRAY}}, draw), std::string::npos);
	EXPECT_NE(Find({"glDisable", {GL_VERTEX_PROGRAM_ARB}}, draw), std::string::npos);
	EXPECT_NE(Find({"glDisable", {GL_FRAGMENT_PROGRAM_ARB}}, draw), std::string::npos);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	// Both must go back to these values after the chain, since they tell RB_ARB2_DrawInteraction
	// to take the packed path for a surface.
	EXPECT_EQ(g_packedInteractionSurf, nullptr);
	EXPECT_EQ(g_packedInteractionVertexFormatIndex, -1);

	// The test pair feeds the origins to fragment 2 and 3 too; the simple pair never draws packed.
	recGL::Reset();
	r_testARBProgram.SetBool(true);
	// Three different components, so a swapped or dropped one shows up in the fragment parameter
	// checked below.
	light.globalOrigin.Set(1.0f, 2.0f, 3.0f);
	RB_ARB2_CreateDrawInteractions(&plain);
	EXPECT_NE(Find({"glBindProgramARB", {GL_VERTEX_PROGRAM_ARB, 10}}), std::string::npos);
	EXPECT_NE(Find({"glBindProgramARB", {GL_FRAGMENT_PROGRAM_ARB, 14}}), std::string::npos);
	EXPECT_TRUE(SameLoad(LastLoad(GL_FRAGMENT_PROGRAM_ARB, 2), {GL_FRAGMENT_PROGRAM_ARB, 2, 1, 2, 3, 0}));
	EXPECT_TRUE(SameLoad(LastLoad(GL_FRAGMENT_PROGRAM_ARB, 3), {GL_FRAGMENT_PROGRAM_ARB, 3, 0, 0, 0, 1}));
}

TEST_F(ARB2InteractionDrawTest, APolygonOffsetMaterialOffsetsOnlyItsDraw) {
	surfaceMaterial.materialFlags |= MTL_POLYGON_OFFSET;
	surfaceMaterial.polygonOffset = 2.0f;
	RB_ARB2_CreateDrawInteractions(&plain);
	const size_t on = Find({"glEnable", {GL_POLYGON_OFFSET_FILL}});
	ASSERT_NE(on, std::string::npos);
	// The slope factor is 0, so the whole offset comes from the constant units. A negative value
	// moves the surface towards the viewer.
	EXPECT_NE(Find({"glPolygonOffset", {0.0, -1200.0}}, on), std::string::npos);
	EXPECT_LT(on, FindNamed("glDrawElements"));
	// Looked for after the draw: an offset left on would also shift the surfaces drawn next.
	EXPECT_NE(Find({"glDisable", {GL_POLYGON_OFFSET_FILL}}, FindNamed("glDrawElements")), std::string::npos);
}

TEST_F(ARB2InteractionDrawTest, APairThatDoesNotBindWarnsOnceUntilTheProgramsReload) {
	R_ResetARBProgramTableForTest();
	Common().Clear();
	// The reload finds no files, so the entries are left without a valid program. The messages it
	// writes are cleared next, so the count below sees only the warnings of the chains.
	R_ReloadARBPrograms_f(kaCmdArgs());
	Common().Clear();
	recGL::Reset();
	RB_ARB2_CreateDrawInteractions(&plain);
	RB_ARB2_CreateDrawInteractions(&plain);
	const std::string rescue = "ARB interaction rescue mode active: skipping interaction rendering because required "
	                           "programs are invalid (interaction.vfp: ";
	const auto count = [&] {
		int n = 0;
		for (const std::string &w : Common().warnings) {
			n += w.find(rescue) != std::string::npos ? 1 : 0;
		}
		return n;
	};
	// Two chains were skipped but only one warning came out, because the first one sets a flag
	// that silences the rest.
	EXPECT_EQ(count(), 1) << Common().WarningLines();
	// The message gives a reason for both programs of the pair, so the name has to appear a second
	// time after the comma.
	EXPECT_NE(Common().WarningLines().find(", interaction.vfp: "), std::string::npos) << Common().WarningLines();
	EXPECT_EQ(CountNamed("glDrawElements"), 0);
	EXPECT_EQ(Find({"glEnable", {GL_FRAGMENT_PROGRAM_ARB}}), std::string::npos);

	// A reload clears the flag even when the programs fail again, so the next skipped chain warns
	// once more.
	R_ReloadARBPrograms_f(kaCmdArgs());
	Common().Clear();
	RB_ARB2_CreateDrawInteractions(&plain);
	EXPECT_EQ(count(), 1) << Common().WarningLines();
	RB_ARB2_CreateDrawInteractions(&plain);
	EXPECT_EQ(count(), 1) << Common().WarningLines();
	// The recording was not reset since the first chain, so this covers all four of them.
	EXPECT_EQ(CountNamed("glDrawElements"), 0);
}

TEST_F(ARB2InteractionDrawTest, TheFirstChainAfterStartUpRecordsItsPhaseOnce) {
	g_firstARB2InteractionHandoffBreadcrumb = false;
	Common().Clear();
	// An empty chain hands nothing over, so it must not use up the one-time line.
	const drawSurf_s *none = nullptr;
	RB_ARB2_CreateDrawInteractions(none);
	EXPECT_FALSE(g_firstARB2InteractionHandoffBreadcrumb);
	RB_ARB2_CreateDrawInteractions(&plain);
	RB_ARB2_CreateDrawInteractions(&plain);
	const std::string line = "renderer startup phase: first ARB2 interaction handoff";
	const std::string out = Common().Output();
	// The first and the last match are at the same place when the line appears once, but also when
	// it is missing, since both are then npos. The next check rules that out.
	EXPECT_EQ(out.find(line), out.rfind(line)) << out;
	EXPECT_NE(out.find(line), std::string::npos) << out;
	RB_ResetARB2InteractionHandoffBreadcrumb();
	Common().Clear();
	RB_ARB2_CreateDrawInteractions(&plain);
	EXPECT_NE(Common().Output().find(line), std::string::npos);
}

TEST_F(ARB2InteractionDrawTest, TheRouteGoesToGLSLOnlyWhereItCanAndCountsTheAppleRoute) {
	// A material program built in this video generation; its chains are those that bind it.
	const glslProgramRecord_s savedMaterial = g_materialInteractionProgram;
	g_materialInteractionProgram.program = 77;
	// A program counts as usable only while its generation equals the current restart count, so
	// the made-up record has to carry that number.
	g_materialInteractionProgram.generation = tr.videoRestartCount;
	g_materialInteractionProgram.loaded = true;
	const auto glslChains = [] {
		int n = 0;
		// 77 stands for the material program alone, so binds of 0 or of other programs are not
		// counted.
		for (const recGLCall_t &c : recGL::Named("glUseProgramObjectARB")) {
			n += c.Int(0) == 77 ? 1 : 0;
		}
		return n;
	};
	// Without GLSL the chain is the ARB2 path's; the PBR path is offered it first.
	drawSurf_s second;
	Surface(second, &plainTri);
	plain.nextInChain = &second;
	// Static, so the lambda can write to it without a capture.
	static const drawSurf_s *offered = nullptr;
	glPBRHooks.chainHasOwned = [](const drawSurf_s *chain) {
		offered = chain;
		// Declining the chain lets it go on to the other routes.
		return false;
	};
	RB_DrawMaterialInteractions(&plain);
	glPBRHooks = glPBRHooks_s{};
	EXPECT_EQ(CountNamed("glDrawElements"), 2);
	EXPECT_EQ(glslChains(), 0);
	EXPECT_EQ(offered, &plain);

	// Enhanced materials send an eligible chain whole to GLSL.
	glConfig.hasGlsl = true;
	r_enhancedMaterials.SetBool(true);
	recGL::Reset();
	RB_DrawMaterialInteractions(&plain);
	// One bind for two draws shows that the chain went over as a whole and not surface by surface.
	EXPECT_EQ(glslChains(), 1);
	EXPECT_EQ(CountNamed("glDrawElements"), 2);
	EXPECT_EQ(Find({"glEnable", {GL_FRAGMENT_PROGRAM_ARB}}), std::string::npos) << "no ARB2 fallback";
	// A surface that is not eligible (no index) sends the whole chain to ARB2.
	srfTriangles_s empty = plainTri;
	// Only the copy loses its indexes. plain still uses plainTri and stays eligible by itself, so
	// the second surface alone decides the route.
	empty.numIndexes = 0;
	second.triangles = &empty;
	recGL::Reset();
	RB_DrawMaterialInteractions(&plain);
	EXPECT_EQ(glslChains(), 0);
	EXPECT_NE(Find({"glEnable", {GL_FRAGMENT_PROGRAM_ARB}}), std::string::npos);
	second.triangles = &plainTri;

	// The Apple route: each surface alone, counted; a packed one falls back to ARB2.
	packedMesh_t packed;
	packed.Build(0, 1, 0);
	drawSurf_s packedSurf;
	Surface(packedSurf, &packed.tri);
	plain.nextInChain = &packedSurf;
	g_appleGL21AutomaticInteractionPath = true;
	recGL::Reset();
	RB_DrawMaterialInteractions(&plain);
	EXPECT_EQ(glslChains(), 1);
	// Of the two surfaces, plain is drawn by GLSL and the packed one falls back. The fallback
	// counts twice, once in the total and once under its reason, and the custom GLSL reason stays
	// at 0.
	EXPECT_EQ(g_appleGL21RouteCounts[APPLE_GL21_ROUTE_GLSL_DRAWS], 1);
	EXPECT_EQ(g_appleGL21RouteCounts[APPLE_GL21_ROUTE_ARB_FALLBACKS], 1);
	EXPECT_EQ(g_appleGL21RouteCounts[APPLE_GL21_ROUTE_PACKED_OR_NO_GEOMETRY_FALLBACKS], 1);
	EXPECT_EQ(g_appleGL21RouteCounts[APPLE_GL21_ROUTE_CUSTOM_GLSL_FALLBACKS], 0);

	// The filtered form draws each chosen surface alone.
	g_appleGL21AutomaticInteractionPath = false;
	glConfig.hasGlsl = false;
	recGL::Reset();
	plain.nextInChain = &second;
	// Only second ends the chain plain -> second, so the filter picks one surface out of two.
	RB_DrawMaterialInteractionsFiltered(&plain, [](const drawSurf_s *s) { return s->nextInChain == nullptr; });
	EXPECT_EQ(CountNamed("glDrawElements"), 1);
	g_materialInteractionProgram = savedMaterial;
}

// The packed batches draw after the chain's set-up bound the packed arrays; these call the batch
// draw directly with the palette rows a skinning variant asks for.
class PackedInteractionBatchesTest : public ARB2InteractionDrawTest {
protected:
	drawInteraction_t Interaction(packedMesh_t &mesh) {
		// The interaction points at packedSurf, a member, and that in turn at mesh.tri. A second
		// call redirects an interaction made earlier, and the mesh must outlive the draw.
		Surface(packedSurf, &mesh.tri);
		drawInteraction_t din{};
		din.surface = &packedSurf;
		return din;
	}
	static std::vector<int64_t> DrawCounts() {
		std::vector<int64_t> out;
		for (const recGLCall_t &c : recGL::Named("glDrawElements")) {
			// Argument 1 of glDrawElements is the index count.
			out.push_back(c.Int(1));
		}
		return out;
	}
	// The first palette row (parameter 0) of each load, as the palette entry it names.
	static std::vector<int> PaletteEntries() {
		std::vector<int> out;
		for (const envLoad_t &l : EnvLoads()) {
			if (l[1] == 0) {
				// The first float of entry e is 100 * e, so a load starting with 200 means entry
				// 2. Loads of the other rows are skipped by the parameter test above.
				out.push_back(int(l[2]) / 100);
			}
		}
		return out;
	}
	drawSurf_s packedSurf;
};

TEST_F(PackedInteractionBatchesTest, PrefixAndPartitionPathsByCase) {
	struct batchCase_t {
		const char *what;
		int numBatches;
		std::vector<int> transforms;
		int paletteEntries;
		int paletteRows;
		std::vector<int> prefix; // empty: no prefix
		std::vector<int> list;
		bool result;
		std::vector<int64_t> draws;
		std::vector<int> palette;
	};
	// The counts are used only when they add up to the index count. In the case with {0, 0, 0, 1,
	// 2, 0, 3, 4, 5} the first three would read as counts with sum 0, not 9, so triangles are
	// sorted by batch: two for batch 0, one for batch 1, giving draws of 6 and 3. Each batch moves
	// the palette on by its transforms, even when it draws nothing, so {3, 0, 3} uses entries 0
	// and 2.
	const batchCase_t cases[] = {
	    {"prefix, one batch each", 2, {1, 1}, 2, 1, {3, 3}, {0, 1, 2, 3, 4, 5}, true, {3, 3}, {0, 1}},
	    {"prefix count 0 draws nothing but advances the palette", 3, {1, 1, 1}, 3, 1, {3, 0, 3},
	     {0, 1, 2, 6, 7, 8}, true, {3, 3}, {0, 2}},
	    {"transform count 0 counts as one", 2, {0, 1}, 2, 1, {3, 3}, {0, 1, 2, 3, 4, 5}, true, {3, 3}, {0, 1}},
	    {"a prefix not adding up runs the partition path", 3, {1, 1, 1}, 3, 1, {}, {0, 0, 0, 1, 2, 0, 3, 4, 5}, true,
	     {6, 3}, {0, 1}},
	    {"partition: a triangle crossing batches fails", 2, {1, 1}, 2, 1, {}, {0, 1, 3, 3, 4, 5}, false, {}, {}},
	    {"partition: only the third index inside fails", 2, {1, 1}, 2, 1, {}, {3, 4, 0, 0, 1, 2}, false, {}, {}},
	    {"partition: not whole triangles fails", 1, {1}, 1, 1, {}, {0, 1, 2, 0}, false, {}, {}},
	    {"26 transforms fail with palette rows", 1, {26}, 30, 1, {3}, {0, 1, 2}, false, {}, {}},
	    {"26 transforms draw without", 1, {26}, 0, 0, {3}, {0, 1, 2}, true, {3}, {}},
	    // A failure anywhere is found before the first draw: the caller then draws the whole surface.
	    {"a palette too short fails", 2, {1, 2}, 2, 1, {3, 3}, {0, 1, 2, 3, 4, 5}, false, {}, {}},
	    {"prefix: a third batch of 26 transforms draws nothing", 3, {1, 1, 26}, 40, 1, {3, 3, 3},
	     {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, {}, {}},
	    {"partition: a third batch of 26 transforms draws nothing", 3, {1, 1, 26}, 40, 1, {},
	     {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, {}, {}},
	    {"partition: a crossing triangle after good batches draws nothing", 3, {1, 1, 1}, 3, 1, {},
	     {0, 1, 2, 3, 4, 5, 6, 7, 2}, false, {}, {}},
	    {"prefix indexes outside the buffer fail", 1, {1}, 1, 1, {3}, {0, 1, 7}, false, {}, {}},
	};
	for (const batchCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		recGL::Reset();
		packedMesh_t mesh;
		mesh.Build(1, c.numBatches, c.paletteEntries);
		for (int b = 0; b < c.numBatches; b++) {
			// Replaces the one transform per batch that Build set. The palette keeps its own size,
			// so a case can ask for more entries than there are: transforms {1, 2} need 3, and 2
			// are there.
			mesh.Mesh().primBatches[b].numTransforms = c.transforms[size_t(b)];
		}
		// Room for a prefix behind a plain list, so only its counts decide.
		mesh.SetIndexes(c.prefix, c.list, c.prefix.empty() ? c.numBatches : 0);
		const drawInteraction_t din = Interaction(mesh);
		// The counter is not reset between the cases, so only its growth is compared.
		const int drawsBefore = backEnd.pc.c_drawElements;
		EXPECT_EQ(RB_ARB2_DrawPackedMD5RInteractionBatches(&din, c.paletteRows), c.result);
		// For the failing cases the list is empty: the batches are checked before the first is
		// drawn, since the caller redraws the whole surface and light is additive, so a batch
		// drawn twice would be too bright.
		EXPECT_EQ(DrawCounts(), c.draws);
		EXPECT_EQ(backEnd.pc.c_drawElements - drawsBefore, int(c.draws.size()));
		EXPECT_EQ(PaletteEntries(), c.palette);
	}
}

TEST_F(PackedInteractionBatchesTest, ASurfaceWhosePackedBatchesFailIsLitOnceByTheOrdinaryDraw) {
	packedMesh_t mesh;
	mesh.Build(1, 3, 40);
	// With palette rows in use 26 transforms are too many for one batch, and only the last of
	// three has them. The first two would be drawable, which is what makes a late check visible.
	mesh.Mesh().primBatches[2].numTransforms = 26;
	drawInteraction_t din = Interaction(mesh);
	// Set by hand to what a chain sets when it binds the arrays of a packed surface of format 1,
	// since this test calls the interaction draw directly.
	g_packedInteractionSurf = &packedSurf;
	g_packedInteractionVertexFormatIndex = 1;
	RB_ARB2_DrawInteraction(&din);
	// Only the ordinary draw of all nine indexes, those behind the batch counts: no batch was drawn
	// packed before the failure.
	const recGLCalls draws = recGL::Named("glDrawElements");
	ASSERT_EQ(DrawCounts(), (std::vector<int64_t>{9}));
	// The recorded pointer leads into mesh.indexes. Reading 0 first, and not 3, proves that the
	// draw starts behind the three batch counts.
	const int *drawn = static_cast<const int *>(draws[0].Arg(3).p);
	EXPECT_EQ(std::vector<int>(drawn, drawn + 9), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

	// An index past the packed buffer's nine vertexes: GL would fetch past the client arrays, so
	// nothing is drawn.
	mesh.indexes[3 + 8] = 9;
	recGL::Reset();
	RB_ARB2_DrawInteraction(&din);
	EXPECT_EQ(DrawCounts(), (std::vector<int64_t>{}));
	// TearDown does not reset these two, so the test does it before mesh goes away.
	g_packedInteractionSurf = nullptr;
	g_packedInteractionVertexFormatIndex = -1;
}

TEST_F(PackedInteractionBatchesTest, ThePartitionPathRebasesEachBatchsTrianglesIntoTheBuffer) {
	packedMesh_t mesh;
	mesh.Build(0, 3, 0);
	// The geometry numbers batch 0's vertexes 0-2, the empty batch 1 owns none, batch 2's are 3-5
	// and sit at 10 in the buffer; the index list mixes the batches.
	mesh.Buffer().numVertices = 16;
	mesh.Buffer().positions.SetNum(16);
	mesh.Mesh().primBatches[1].drawGeometry = {3, 0, 3, 0};
	mesh.Mesh().primBatches[2].drawGeometry.firstVertex = 10;
	// Without counts the partition path runs. Triangle 0, 1, 2 belongs to batch 0 and the two
	// others to batch 2, though one stands before and one after it in the list.
	mesh.SetIndexes({}, {5, 4, 3, 0, 1, 2, 3, 5, 4});
	const drawInteraction_t din = Interaction(mesh);
	ASSERT_TRUE(RB_ARB2_DrawPackedMD5RInteractionBatches(&din, 0));
	const recGLCalls draws = recGL::Named("glDrawElements");
	ASSERT_EQ(draws.size(), 2u);
	// Both draws are read only after the function has returned, so the second batch must not
	// overwrite the rebased indexes of the first.
	const int *first = static_cast<const int *>(draws[0].Arg(3).p);
	const int *second = static_cast<const int *>(draws[1].Arg(3).p);
	ASSERT_EQ(draws[0].Int(1), 3);
	ASSERT_EQ(draws[1].Int(1), 6);
	EXPECT_EQ(std::vector<int>(first, first + 3), (std::vector<int>{0, 1, 2}));
	// Each index loses the batch's first geometry number and gains its place in the buffer: 5 - 3
	// + 10 = 12. The order inside a triangle is kept, which preserves its facing.
	EXPECT_EQ(std::vector<int>(second, second + 6), (std::vector<int>{12, 11, 10, 10, 12, 11}));
}

TEST_F(ARB2InteractionDrawTest, TheRestorePutsBackUnitsArraysProgramsAndStencil) {
	// Units are cleaned from the highest used one down to 0. That is the last existing unit or 6,
	// whichever is lower: four units start at 3, sixteen at 6. Unit 0 is selected even when it is
	// already current, as the case with one unit shows.
	for (const auto &[units, expect] : std::vector<std::pair<int, std::vector<int64_t>>>{
	         {4, {3, 2, 1, 0}}, {16, {6, 5, 4, 3, 2, 1, 0}}, {1, {0}}}) {
		SCOPED_TRACE(units);
		recGL::Reset();
		glConfig.maxTextureUnits = units;
		backEnd.currentTextureUnit = 0;
		RB_ARB2_RestoreInteractionState(false);
		EXPECT_EQ(ActiveUnits(), expect);
	}
	glConfig.maxTextureUnits = 16;
	// Compares the whole list, so a second stencil call would fail as well. The recording is that
	// of the last pass, with one texture unit, so this part of the restore does not depend on the
	// number of units.
	EXPECT_EQ(recGL::Named("glStencilFunc"), (recGLCalls{{"glStencilFunc", {GL_ALWAYS, 128, 255}}}));
	for (GLuint a : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
		EXPECT_NE(Find({"glDisableVertexAttribArrayARB", {a}}), std::string::npos) << a;
	}
	EXPECT_NE(Find({"glBindProgramARB", {GL_VERTEX_PROGRAM_ARB, 0}}), std::string::npos);
	EXPECT_NE(Find({"glBindProgramARB", {GL_FRAGMENT_PROGRAM_ARB, 0}}), std::string::npos);
	EXPECT_NE(Find({"glEnableClientState", {GL_TEXTURE_COORD_ARRAY}}), std::string::npos);
	EXPECT_EQ(backEnd.currentSpace, nullptr);
	// Makes the next state change go to GL in full instead of being filtered against bits the
	// interaction pass left behind.
	EXPECT_TRUE(backEnd.forceGlState);

	// The bypass records its phase once per start-up.
	g_arb2InteractionBypassStateBreadcrumb = false;
	Common().Clear();
	RB_ARB2_RestoreInteractionState(true);
	RB_ARB2_RestoreInteractionState(true);
	const std::string line = "renderer startup phase: ARB2 interaction bypass state restored";
	const std::string out = Common().Output();
	EXPECT_NE(out.find(line), std::string::npos) << out;
	EXPECT_EQ(out.find(line), out.rfind(line));
	EXPECT_TRUE(g_arb2InteractionBypassStateBreadcrumb);
	g_arb2InteractionBypassStateBreadcrumb = false;
}

TEST_F(ARB2InteractionDrawTest, ReceiverVertexCachesBorrowTheBaseGeometrysAndEligibilityRefusesPacked) {
	srfTriangles_s base = plainTri;
	base.gpuSkinned = false;
	srfTriangles_s clipped{};
	clipped.numIndexes = 3;
	clipped.indexes = plainIndexes.data();
	clipped.sourceSurface = &base;
	drawSurf_s s;
	Surface(s, &clipped);
	// The clipped triangles have no vertex cache of their own yet, so they are refused until the
	// call below lends them one.
	EXPECT_FALSE(RB_SurfaceEligibleForStockGLSLInteraction(&s));
	// A value that is neither null nor a real address, so the checks show that the call writes v.
	// It is never read through.
	const kaDrawVert *v = reinterpret_cast<const kaDrawVert *>(1);
	ASSERT_TRUE(RB_GLSLPrepareInteractionVertexCache(&s, v));
	EXPECT_EQ(v, verts.data());
	EXPECT_EQ(clipped.vertexCacheEntry, &cache);
	EXPECT_TRUE(RB_SurfaceEligibleForStockGLSLInteraction(&s));

	// A light's triangles lend the base's vertexes: when the base frees and rebuilds its cache (a
	// dynamic model instantiated again), the next draw takes the new handle, never the freed one.
	clipped.verts = base.verts;
	// The copy has the same contents at a different address, so the check below can tell the new
	// handle from the old one.
	vertCache_s rebuilt = cache;
	base.vertexCacheEntry = &rebuilt;
	ASSERT_TRUE(RB_GLSLPrepareInteractionVertexCache(&s, v));
	EXPECT_EQ(clipped.vertexCacheEntry, &rebuilt);
	clipped.verts = nullptr;

	// The borrowed handle brings its companion flag: vertexes the GPU poses stay marked as such.
	srfTriangles_s posed{};
	posed.numIndexes = 3;
	posed.indexes = plainIndexes.data();
	posed.sourceSurface = &base;
	base.gpuSkinned = true;
	Surface(s, &posed);
	ASSERT_TRUE(RB_GLSLPrepareInteractionVertexCache(&s, v));
	EXPECT_EQ(posed.vertexCacheEntry, &rebuilt);
	// The flag comes from base together with the handle. Without it the stock receiver would
	// accept the surface and draw the vertexes without posing them.
	EXPECT_TRUE(posed.gpuSkinned);
	EXPECT_FALSE(RB_SurfaceEligibleForStockGLSLInteraction(&s));
	base.gpuSkinned = false;

	// Nothing to make a cache from.
	srfTriangles_s bare{};
	Surface(s, &bare);
	EXPECT_FALSE(RB_GLSLPrepareInteractionVertexCache(&s, v));
	// On failure the output is set to null, so a pointer left from the previous surface can't be
	// used by mistake.
	EXPECT_EQ(v, nullptr);
	EXPECT_FALSE(RB_GLSLPrepareInteractionVertexCache(nullptr, v));

	// Packed geometry, or geometry cut from it, is not the stock receiver's.
	packedMesh_t packed;
	packed.Build(0, 1, 0);
	// With a vertex cache present, the packed mesh reference is the reason left for the refusal.
	packed.tri.vertexCacheEntry = &cache;
	Surface(s, &packed.tri);
	EXPECT_FALSE(RB_SurfaceEligibleForStockGLSLInteraction(&s));
	// clipped was accepted above with its borrowed cache. Only its source changes here, so the
	// refusal shows that the source geometry is looked at too.
	clipped.sourceSurface = &packed.tri;
	Surface(s, &clipped);
	EXPECT_FALSE(RB_SurfaceEligibleForStockGLSLInteraction(&s));
	EXPECT_FALSE(RB_SurfaceEligibleForStockGLSLInteraction(nullptr));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
