// Packed MD5R drawing over the recording layer: the format choice, the stream binds, the can-draw
// test, the batch draws with their palette slices, and the depth, fog and shadow passes.

#include <cstring>
#include <tuple>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/view/FogTexGen.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One batch for Build to lay out; batches take their vertexes and indexes one after another in
// list order.
struct packedBatch_t {
	int numTransforms;
	int numVerts;
	int numTris;
};

// One packed mesh over one vertex buffer (draw and shadow lists alike) and one draw index buffer,
// drawn as one surface of one space of one view.
struct packedScene_t {
	// After Build the members point at each other (surf at tri and space, the mesh at model) and
	// the back end points at view and light, so a built scene must stay at its address and outlive
	// the draws made with it.
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
	viewDef_s view;
	viewLight_s light;
	// Backing store for tri.skinToModelTransforms, so resizing it after Build would leave that
	// pointer stale.
	std::vector<float> palette;
	// Backing store for tri.indexes once UsePairTable has run.
	std::vector<int> shadowIndexes;

	moMD5RMesh &Mesh() { return model.meshes[0]; }
	moMD5RVertexBufferDesc &Buffer() { return model.vertexBuffers[0]; }
	moMD5RIndexBufferDesc &Indexes() { return model.indexBuffers[0]; }

	// Palette entry e holds 100 e + its float number, so a loaded row names its entry.
	void Build(int format, const std::vector<packedBatch_t> &batches, int paletteEntries) {
		int total = 0;
		for (const packedBatch_t &b : batches) {
			total += b.numVerts;
		}
		moMD5RVertexFormatDesc desc;
		desc.hasPosition = true;
		desc.positionDimension = 3;
		desc.hasNormal = desc.hasTangent = desc.hasBinormal = true;
		desc.hasTexCoord[0] = true;
		desc.texCoordDimension[0] = 2;
		// Format 0 has no skinning stream, 1 has blend indices, and 2 has blend indices and four
		// weights; these are the values RB_ARB2_GetMD5RVertexFormatIndex is expected to find
		// again.
		desc.hasBlendIndex = format >= 1;
		desc.hasBlendWeight = format == 2;
		desc.numBlendWeights = format == 2 ? 4 : 0;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, desc, total);
		// The counts must match the flags above, because the format choice looks at how many
		// vertexes a stream covers as well as at whether it is declared.
		vb.blendIndices.SetNum(format >= 1 ? total : 0);
		vb.blendWeights.SetNum(format == 2 ? total : 0);
		for (int i = 0; i < total; i++) {
			vb.positions[i] = kaVec4(float(i), float(i % 3), 1.0f, 1.0f);
			vb.normals[i] = vb.tangents[i] = vb.binormals[i] = kaVec3(0.0f, 0.0f, 1.0f);
			vb.texCoords[0][i] = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
			if (format >= 1) {
				vb.blendIndices[i] = 0;
			}
			if (format == 2) {
				vb.blendWeights[i] = kaVec4(1.0f, 0.0f, 0.0f, 0.0f);
			}
		}
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		// These are indexes into the model's buffer lists, so 0 names the one buffer allocated
		// above and does not mean "none".
		mesh.drawVertexBuffer = mesh.shadowVertexBuffer = mesh.silTraceVertexBuffer = 0;
		mesh.drawIndexBuffer = mesh.silTraceIndexBuffer = 0;
		std::vector<int> indexes;
		int first = 0;
		for (const packedBatch_t &b : batches) {
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.numTransforms = b.numTransforms;
			batch.hasDrawGeometry = batch.hasShadowGeometry = true;
			batch.drawGeometry = {first, b.numVerts, int(indexes.size()), b.numTris};
			// The shadow list shares the draw vertexes but starts with no indexes; a shadow test
			// supplies them through UsePairTable or by filling these fields itself.
			batch.shadowGeometry = {first, b.numVerts, 0, 0};
			for (int t = 0; t < b.numTris; t++) {
				for (int c = 0; c < 3; c++) {
					// Indexes are absolute in the vertex buffer and wrap inside their batch, which
					// the can-draw test demands. A second batch of 5 vertexes and 3 triangles
					// after one of 4 gets 4 5 6, 5 6 7, 6 7 8.
					indexes.push_back(first + (t + c) % b.numVerts);
				}
			}
			first += b.numVerts;
		}
		// The index buffer can be sized only now, since its length is the sum over the batches.
		R_MD5R_InitIndexBufferDesc(ib, int(indexes.size()));
		for (size_t i = 0; i < indexes.size(); i++) {
			ib.indices[int(i)] = indexes[i];
		}
		mesh.numDrawIndices = int(indexes.size());
		mesh.numDrawVerts = total;

		// An entry is 16 floats although just its first 12, three rows of four, are expected as
		// loads. Entry 2's middle row is 204 to 207.
		palette.resize(size_t(16 * paletteEntries));
		for (int e = 0; e < paletteEntries; e++) {
			for (int f = 0; f < 16; f++) {
				palette[size_t(16 * e + f)] = float(100 * e + f);
			}
		}
		tri.numVerts = total;
		tri.numIndexes = int(indexes.size());
		tri.packedMeshRef = &mesh;
		// With no entries the pointer is set to null explicitly instead of relying on what an
		// empty vector's data() returns.
		tri.skinToModelTransforms = paletteEntries > 0 ? palette.data() : nullptr;
		tri.numSkinToModelTransforms = paletteEntries;
		surf.triangles = &tri;
		surf.entity = &space;
		for (int i = 0; i < 16; i++) {
			// Elements 0, 5, 10 and 15 are the diagonal, so this is an identity projection.
			view.projectionMat[i] = (i % 5 == 0) ? 1.0f : 0.0f;
		}
		// The draw functions read the view and the light from the back end, so the scene built
		// last is the one they see.
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
	}

	// The shadow volume's own index list: one (uncapped, capped) pair per batch, then each batch's
	// capped indexes (its uncapped ones first).
	void UsePairTable(const std::vector<std::pair<int, int>> &counts) {
		// Build must have run, with at least as many batches as there are pairs. {3, 9} and {6,
		// 12} give a table of 4 ints followed by 9 + 12 indexes, 25 ints in all.
		shadowIndexes.clear();
		for (const auto &[uncapped, capped] : counts) {
			shadowIndexes.push_back(uncapped);
			shadowIndexes.push_back(capped);
		}
		int total = 0;
		for (size_t b = 0; b < counts.size(); b++) {
			const moMD5RGeometrySpec &g = Mesh().primBatches[int(b)].shadowGeometry;
			for (int i = 0; i < counts[b].second; i++) {
				// The index wraps inside the batch's vertex range, so a capped count may exceed
				// the batch's vertex count.
				shadowIndexes.push_back(g.firstVertex + i % g.numVertices);
			}
			total += counts[b].second;
		}
		// The pointer is taken after the last push_back, since growing the vector can move its
		// storage.
		tri.indexes = shadowIndexes.data();
		// numIndexes counts the capped indexes without the table, while indexCapacity includes it:
		// 21 against 25 in the example above. The surplus is the room for the table.
		tri.numIndexes = total;
		tri.indexCapacity = int(shadowIndexes.size());
	}
};

// SetUp puts the program table and the prepared-draw globals into a known state, and the static
// helpers turn the recorded GL calls into plain vectors that compare exactly. A test usually
// builds a scene, clears the recording, calls one function and compares.
class PackedMD5RTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		R_ResetARBProgramTableForTest();
		// After the reset the programs these tests use are marked valid by hand. The bound ids
		// checked below come from this list, and a test reaches a fallback by clearing an entry's
		// flag again.
		for (uint32_t id : {5u, 24u, 25u, 26u, 42u, 43u, 44u, 45u, 46u, 47u}) {
			R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, id)->valid = true;
		}
		tr.backEndRenderer = BACKEND_ARB2;
		// A null surface and index -1 mean that nothing is prepared. These are globals, so a
		// surface left by an earlier test would otherwise divert draws here.
		g_packedStageSurf = g_packedDirectDrawSurf = nullptr;
		g_packedStageVertexFormatIndex = g_packedDirectDrawVertexFormatIndex = -1;
	}
	void TearDown() override {
		// The prepared surface lives in a scene on the test's stack and is gone by now, so the
		// pointers must not survive the test.
		g_packedStageSurf = g_packedDirectDrawSurf = nullptr;
		R_ResetARBProgramTableForTest();
		// Reset here and not in the test, so a failed ASSERT that returns early cannot leave the
		// setting on for later tests.
		r_singleTriangle.SetBool(false);
		std::memset(static_cast<void *>(fogTexGenPlanes), 0, sizeof(fogTexGenPlanes));
		BackEndTest::TearDown();
	}

	// (index, x, y, z, w) of every environment parameter load, in order.
	static std::vector<std::vector<double>> EnvLoads() {
		std::vector<std::vector<double>> out;
		for (const recGLCall_t &c : recGL::Named("glProgramEnvParameter4fARB")) {
			// Loads for another target would mix into the list unnoticed, so the target is checked
			// here and left out of the result.
			EXPECT_EQ(c.Int(0), GL_VERTEX_PROGRAM_ARB);
			out.push_back({c.Number(1), c.Number(2), c.Number(3), c.Number(4), c.Number(5)});
		}
		return out;
	}
	// The rows a palette entry gives parameters first..first+2.
	static std::vector<std::vector<double>> EntryRows(int first, int entry) {
		std::vector<std::vector<double>> out;
		for (int r = 0; r < 3; r++) {
			// EntryRows(3, 2) gives parameter 3 with 200 to 203, 4 with 204 to 207 and 5 with 208
			// to 211.
			const double b = 100.0 * entry + 4 * r;
			out.push_back({double(first + r), b, b + 1, b + 2, b + 3});
		}
		return out;
	}
	// Every glDrawElements as (count, first index pointer).
	static std::vector<std::pair<int64_t, const void *>> Draws() {
		std::vector<std::pair<int64_t, const void *>> out;
		for (const recGLCall_t &c : recGL::Named("glDrawElements")) {
			EXPECT_EQ(c.Int(0), GL_TRIANGLES);
			EXPECT_EQ(c.Int(2), GL_UNSIGNED_INT);
			// The last argument is kept as a raw pointer, so tests can tell which array, and which
			// offset in it, a draw reads from.
			out.emplace_back(c.Int(1), c.Arg(3).p);
		}
		return out;
	}
	static std::vector<int64_t> BoundVertexPrograms() {
		std::vector<int64_t> out;
		for (const recGLCall_t &c : recGL::Named("glBindProgramARB")) {
			// Binds of other targets are skipped, but id 0 is kept, so a trailing 0 shows that the
			// program was unbound.
			if (c.Int(0) == GL_VERTEX_PROGRAM_ARB) {
				out.push_back(c.Int(1));
			}
		}
		return out;
	}
};

TEST_F(PackedMD5RTest, FormatIndexFollowsTheSkinningStreams) {
	// A stream counts when it is declared and covers all eight vertexes; weights that count
	// without indices give -1. So indices 3 with weights 8 gives -1, while indices 8 with weights
	// 3 drops the weights and gives 1.
	struct formatCase_t {
		bool hasIndex;
		int indexes;
		bool hasWeight;
		int weights;
		int expected;
	};
	// Eight vertexes; a stream's count says how many of them it covers.
	const formatCase_t cases[] = {
	    {false, 0, false, 0, 0}, {false, 0, true, 8, -1}, {false, 0, true, 3, 0}, {true, 8, false, 0, 1},
	    {true, 3, false, 0, 0},  {true, 8, true, 8, 2},   {true, 3, true, 8, -1}, {true, 8, true, 3, 1},
	};
	for (const formatCase_t &c : cases) {
		moMD5RVertexBufferDesc vb;
		vb.numVertices = 8;
		vb.vertexFormat.hasBlendIndex = c.hasIndex;
		vb.vertexFormat.hasBlendWeight = c.hasWeight;
		vb.blendIndices.SetNum(c.indexes);
		vb.blendWeights.SetNum(c.weights);
		EXPECT_EQ(RB_ARB2_GetMD5RVertexFormatIndex(vb), c.expected)
		    << c.hasIndex << " " << c.indexes << " " << c.hasWeight << " " << c.weights;
	}
}

TEST_F(PackedMD5RTest, BindingPointsTheArraysAtTheStreams) {
	// An absent or swizzled position is bound with 3 components whatever its dimension says;
	// otherwise the dimension is held to 2 to 4, so 1 becomes 2 and 9 becomes 4.
	struct sizeCase_t {
		bool hasPosition;
		bool swizzled;
		int dimension;
		int expected;
	};
	const sizeCase_t sizes[] = {{false, false, 4, 3}, {true, true, 4, 3}, {true, false, 1, 2},
	                            {true, false, 4, 4},  {true, false, 9, 4}, {true, false, 3, 3}};
	for (const sizeCase_t &c : sizes) {
		packedScene_t scene;
		scene.Build(2, {{1, 4, 2}}, 1);
		moMD5RVertexBufferDesc &vb = scene.Buffer();
		vb.vertexFormat.hasPosition = c.hasPosition;
		vb.vertexFormat.positionSwizzled = c.swizzled;
		vb.vertexFormat.positionDimension = c.dimension;
		recGL::Clear();
		EXPECT_TRUE(RB_ARB2_BindPackedMD5RDrawVertexData(vb, 0));
		// The filter also names the attribute enable, so the match proves that format 0 turns on
		// no skinning array although the buffer carries both streams.
		EXPECT_EQ(recGL::Named({"glVertexPointer", "glEnableVertexAttribArrayARB"}),
		          (recGLCalls{{"glVertexPointer", {c.expected, GL_FLOAT, 16, vb.positions.Ptr()}}}));
	}
	packedScene_t scene;
	scene.Build(2, {{1, 4, 2}}, 1);
	const moMD5RVertexBufferDesc &vb = scene.Buffer();
	recGL::Clear();
	// The format argument decides and not the buffer: the weights exist here too, but format 1
	// leaves attribute 5 alone.
	RB_ARB2_BindPackedMD5RDrawVertexData(vb, 1);
	EXPECT_EQ(recGL::Named({"glEnableVertexAttribArrayARB", "glVertexAttribPointerARB"}),
	          (recGLCalls{{"glEnableVertexAttribArrayARB", {1}},
	                      {"glVertexAttribPointerARB", {1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, vb.blendIndices.Ptr()}}}));
	recGL::Clear();
	RB_ARB2_BindPackedMD5RDrawVertexData(vb, 2);
	// The blend indices are four normalized bytes, so the program sees each as its value over 255;
	// the weights are plain floats.
	EXPECT_EQ(recGL::Named({"glEnableVertexAttribArrayARB", "glVertexAttribPointerARB"}),
	          (recGLCalls{{"glEnableVertexAttribArrayARB", {1}},
	                      {"glVertexAttribPointerARB", {1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, vb.blendIndices.Ptr()}},
	                      {"glEnableVertexAttribArrayARB", {5}},
	                      {"glVertexAttribPointerARB", {5, 4, GL_FLOAT, GL_FALSE, 16, vb.blendWeights.Ptr()}}}));
	recGL::Clear();
	RB_ARB2_UnbindPackedMD5RStageVertexData();
	// The unbind takes no format and disables a fixed set of attributes, including ones the bind
	// above never enabled.
	EXPECT_EQ(recGL::Named("glDisableVertexAttribArrayARB"),
	          (recGLCalls{{"glDisableVertexAttribArrayARB", {1}},
	                      {"glDisableVertexAttribArrayARB", {2}},
	                      {"glDisableVertexAttribArrayARB", {5}},
	                      {"glDisableVertexAttribArrayARB", {6}},
	                      {"glDisableVertexAttribArrayARB", {7}},
	                      {"glDisableVertexAttribArrayARB", {8}}}));
}

TEST_F(PackedMD5RTest, CanDrawChecksEveryBatchAgainstItsBuffers) {
	struct canDrawCase_t {
		const char *what;
		// The lambdas capture nothing, so they convert to plain function pointers. Each case
		// changes a freshly built scene, so changes do not add up.
		void (*change)(packedScene_t &);
		// The expected answers for format 0 and format 1. They differ where just the transforms or
		// the palette are at fault, since unskinned drawing needs neither.
		bool unskinned;
		bool skinned;
	};
	const canDrawCase_t cases[] = {
	    {"as built", [](packedScene_t &) {}, true, true},
	    {"not packed", [](packedScene_t &s) { s.tri.packedMeshRef = nullptr; }, false, false},
	    {"mesh index count differs", [](packedScene_t &s) { s.tri.numIndexes += 3; }, false, false},
	    {"no batches", [](packedScene_t &s) { s.Mesh().primBatches.Clear(); }, false, false},
	    {"index buffer count differs", [](packedScene_t &s) { s.Indexes().numIndices -= 1; }, false, false},
	    {"index buffer empty", [](packedScene_t &s) { s.Indexes().numIndices = 0; }, false, false},
	    {"no draw list", [](packedScene_t &s) { s.Mesh().primBatches[1].hasDrawGeometry = false; }, false, false},
	    {"negative first vertex", [](packedScene_t &s) { s.Mesh().primBatches[0].drawGeometry.firstVertex = -1; },
	     false, false},
	    {"vertexes past the buffer", [](packedScene_t &s) { s.Mesh().primBatches[1].drawGeometry.numVertices = 6; },
	     false, false},
	    {"indexes past the buffer", [](packedScene_t &s) { s.Mesh().primBatches[1].drawGeometry.numPrimitives = 4; },
	     false, false},
	    {"an index outside its batch", [](packedScene_t &s) { s.Indexes().indices[0] = 4; }, false, false},
	    {"26 transforms", [](packedScene_t &s) { s.Mesh().primBatches[1].numTransforms = 26; }, true, false},
	    {"25 transforms", [](packedScene_t &s) {
		     // The limit itself is still allowed. The palette must then hold 1 + 25 = 26 entries,
		     // so its count is raised too, or the case would fail for that reason instead.
		     s.Mesh().primBatches[1].numTransforms = 25;
		     s.tri.numSkinToModelTransforms = 26;
	     }, true, true},
	    // The first batch's 0 counts as 1: 1 + 2 entries needed.
	    {"palette one short", [](packedScene_t &s) { s.tri.numSkinToModelTransforms = 2; }, true, false},
	    {"no palette", [](packedScene_t &s) { s.tri.skinToModelTransforms = nullptr; }, true, false},
	};
	for (const canDrawCase_t &c : cases) {
		packedScene_t scene;
		// This gives 9 vertexes and 15 indexes. The second batch starts at vertex 4 and index 6,
		// so 6 vertexes would reach 10 and 4 triangles would reach 18; index value 4 lies outside
		// the first batch's 0 to 3.
		scene.Build(1, {{0, 4, 2}, {2, 5, 3}}, 3);
		c.change(scene);
		EXPECT_EQ(RB_ARB2_CanDrawPackedMD5RStageBatches(&scene.surf, 0), c.unskinned) << c.what;
		EXPECT_EQ(RB_ARB2_CanDrawPackedMD5RStageBatches(&scene.surf, 1), c.skinned) << c.what;
	}
	EXPECT_FALSE(RB_ARB2_CanDrawPackedMD5RStageBatches(nullptr, 0));
}

TEST_F(PackedMD5RTest, DirectBatchesLoadTheirPaletteSlicesAndCountTheirDraws) {
	packedScene_t scene;
	scene.Build(1, {{0, 4, 2}, {2, 5, 3}}, 3);
	// Preparation stores the surface and its format in globals. The draw below receives just the
	// triangles and finds the batches through them.
	ASSERT_TRUE(RB_ARB2_PreparePackedMD5RDirectDraw(&scene.surf));
	EXPECT_EQ(g_packedDirectDrawSurf, &scene.surf);
	EXPECT_EQ(g_packedDirectDrawVertexFormatIndex, 1);
	recGL::Clear();
	RB_DrawElementsWithCounters(&scene.tri);

	// A joint count of 0 still takes one entry: parameters 0-2 from entry 0, then 0-5 from 1 and 2.
	std::vector<std::vector<double>> expected = EntryRows(0, 0);
	for (const auto &rows : {EntryRows(0, 1), EntryRows(3, 2)}) {
		expected.insert(expected.end(), rows.begin(), rows.end());
	}
	// Both batches load from parameter 0 upward, so the second overwrites the first's rows. The
	// loads must therefore sit between the draws.
	EXPECT_EQ(EnvLoads(), expected);
	const int *indexes = scene.Indexes().indices.Ptr();
	// The second draw starts 6 indexes in, after the first batch's two triangles.
	EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{6, indexes}, {9, indexes + 6}}));
	// Two calls, 6 + 9 indexes and 4 + 5 vertexes.
	EXPECT_EQ(backEnd.pc.c_drawElements, 2);
	EXPECT_EQ(backEnd.pc.c_drawIndexes, 15);
	EXPECT_EQ(backEnd.pc.c_drawVertexes, 9);
	// Another surface is not drawn by batches.
	srfTriangles_s other = scene.tri;
	// The copy has the same contents, packed mesh included, and the preparation is still in force,
	// so the refusal comes from comparing the address of the triangles.
	EXPECT_FALSE(RB_ARB2_DrawPreparedPackedMD5RDirectBatches(&other));
	RB_ARB2_ClearPreparedPackedMD5RDirectDraw();
	EXPECT_EQ(g_packedDirectDrawSurf, nullptr);
	EXPECT_EQ(g_packedDirectDrawVertexFormatIndex, -1);
}

TEST_F(PackedMD5RTest, SingleTriangleDrawsThreeIndexesABatchAndCountsThemAll) {
	packedScene_t scene;
	scene.Build(0, {{1, 4, 2}, {1, 5, 3}, {1, 3, 1}}, 0);
	r_singleTriangle.SetBool(true);
	ASSERT_TRUE(RB_ARB2_PreparePackedMD5RDirectDraw(&scene.surf));
	recGL::Clear();
	RB_DrawElementsWithCounters(&scene.tri);
	const int *indexes = scene.Indexes().indices.Ptr();
	// Each draw still starts at its own batch's first index, 0, 6 and 15, though it is cut to one
	// triangle.
	EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{3, indexes}, {3, indexes + 6}, {3, indexes + 15}}));
	// The counter takes the full 6 + 9 + 3 indexes, not the 9 that were submitted.
	EXPECT_EQ(backEnd.pc.c_drawIndexes, 18);
	// Unskinned batches load no palette.
	EXPECT_TRUE(EnvLoads().empty());
}

TEST_F(PackedMD5RTest, SkinnedSurfacesBeyondThePaletteFallBackToTheOrdinaryDraw) {
	for (int variant = 0; variant < 2; variant++) {
		packedScene_t scene;
		// Variant 0 has a large enough palette (1 + 26 = 27) but a batch above 25 transforms;
		// variant 1 stays under the limit but needs 1 + 3 = 4 entries and has 3. Each hits one
		// limit alone.
		scene.Build(2, {{1, 4, 2}, {variant == 0 ? 26 : 3, 5, 3}}, variant == 0 ? 27 : 3);
		EXPECT_FALSE(RB_ARB2_PreparePackedMD5RDirectDraw(&scene.surf)) << variant;
		EXPECT_FALSE(RB_ARB2_PreparePackedMD5RProgramStageDraw(&scene.surf)) << variant;
		int indexes[15] = {};
		// The ordinary draw reads the triangles' own index array, which Build does not set.
		scene.tri.indexes = indexes;
		recGL::Clear();
		RB_DrawElementsWithCounters(&scene.tri);
		EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{15, indexes}})) << variant;
	}
}

TEST_F(PackedMD5RTest, StagePreparationBindsEveryStreamAndItsClearUndoesIt) {
	packedScene_t scene;
	scene.Build(2, {{2, 4, 2}}, 2);
	const moMD5RVertexBufferDesc &vb = scene.Buffer();
	// A stream that does not cover every vertex refuses the preparation.
	scene.Buffer().tangents.SetNum(3);
	EXPECT_FALSE(RB_ARB2_PreparePackedMD5RProgramStageDraw(&scene.surf));
	// vb refers to the descriptor and not to its arrays, so the pointers compared below are read
	// after this resize.
	scene.Buffer().tangents.SetNum(4);
	recGL::Clear();
	ASSERT_TRUE(RB_ARB2_PreparePackedMD5RProgramStageDraw(&scene.surf));
	EXPECT_EQ(g_packedStageSurf, &scene.surf);
	EXPECT_EQ(g_packedStageVertexFormatIndex, 2);
	EXPECT_EQ(recGL::Named({"glVertexPointer", "glTexCoordPointer", "glNormalPointer", "glVertexAttribPointerARB"}),
	          (recGLCalls{{"glVertexPointer", {3, GL_FLOAT, 16, vb.positions.Ptr()}},
	                      {"glTexCoordPointer", {2, GL_FLOAT, 16, vb.texCoords[0].Ptr()}},
	                      {"glNormalPointer", {GL_FLOAT, 12, vb.normals.Ptr()}},
	                      {"glVertexAttribPointerARB", {9, 3, GL_FLOAT, GL_FALSE, 12, vb.tangents.Ptr()}},
	                      {"glVertexAttribPointerARB", {10, 3, GL_FLOAT, GL_FALSE, 12, vb.binormals.Ptr()}},
	                      {"glVertexAttribPointerARB", {1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, vb.blendIndices.Ptr()}},
	                      {"glVertexAttribPointerARB", {5, 4, GL_FLOAT, GL_FALSE, 16, vb.blendWeights.Ptr()}}}));
	// The normal array is the one client state the preparation enables, and the clear below must
	// turn the same one off.
	EXPECT_EQ(recGL::Named("glEnableClientState"), (recGLCalls{{"glEnableClientState", {GL_NORMAL_ARRAY}}}));
	EXPECT_EQ(recGL::Named("glEnableVertexAttribArrayARB"),
	          (recGLCalls{{"glEnableVertexAttribArrayARB", {9}},
	                      {"glEnableVertexAttribArrayARB", {10}},
	                      {"glEnableVertexAttribArrayARB", {1}},
	                      {"glEnableVertexAttribArrayARB", {5}}}));

	recGL::Clear();
	RB_DrawElementsWithCounters(&scene.tri);
	// The program stage draw goes through the same entry point as the direct one, told apart by
	// which global holds the surface.
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	EXPECT_EQ(EnvLoads(), [] {
		std::vector<std::vector<double>> rows = EntryRows(0, 0);
		const auto more = EntryRows(3, 1);
		rows.insert(rows.end(), more.begin(), more.end());
		return rows;
	}());

	recGL::Clear();
	RB_ARB2_ClearPreparedPackedMD5RDraw();
	EXPECT_EQ(g_packedStageSurf, nullptr);
	std::vector<int64_t> disabled;
	for (const recGLCall_t &c : recGL::Named("glDisableVertexAttribArrayARB")) {
		disabled.push_back(c.Int(0));
	}
	// The skinning attributes go first as the fixed set, then the tangent and binormal attributes
	// 9 and 10, which the skinning unbind alone does not touch.
	EXPECT_EQ(disabled, (std::vector<int64_t>{1, 2, 5, 6, 7, 8, 9, 10}));
	EXPECT_EQ(recGL::Named("glDisableClientState"), (recGLCalls{{"glDisableClientState", {GL_NORMAL_ARRAY}}}));
}

TEST_F(PackedMD5RTest, DepthFillDrawsUnderTheFormatsProgramAndFallsBackToTheAmbientCache) {
	packedScene_t scene;
	scene.Build(1, {{1, 4, 2}}, 1);
	recGL::Clear();
	RB_ARB2_MD5R_DrawDepthElements(&scene.surf);
	// Format 1 selects program 25, and the trailing 0 unbinds it once the batches are drawn.
	EXPECT_EQ(BoundVertexPrograms(), (std::vector<int64_t>{25, 0}));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	EXPECT_EQ(recGL::Named({"glEnable", "glDisable"}),
	          (recGLCalls{{"glEnable", {GL_VERTEX_PROGRAM_ARB}}, {"glDisable", {GL_VERTEX_PROGRAM_ARB}}}));
	// The depth draw prepares and clears by itself, so a later draw of the same triangles is not
	// diverted.
	EXPECT_EQ(g_packedDirectDrawSurf, nullptr);

	// The skinned variant is invalid: without an ambient cache nothing is drawn.
	R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 25)->valid = false;
	recGL::Clear();
	RB_ARB2_MD5R_DrawDepthElements(&scene.surf);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);

	// With one, program 24 draws the unpacked vertexes; without 24 the draw goes on without a program.
	vertCache_s ambient{};
	int indexes[6] = {};
	scene.tri.vertexCacheEntry = &ambient;
	scene.tri.indexes = indexes;
	for (bool program24 : {true, false}) {
		// Program 25 stays invalid from the step above, so both rounds take the ambient path.
		R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 24)->valid = program24;
		recGL::Clear();
		RB_ARB2_MD5R_DrawDepthElements(&scene.surf);
		EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{6, indexes}})) << program24;
		// Without program 24 nothing is bound at all, not even 0.
		EXPECT_EQ(BoundVertexPrograms(), (program24 ? std::vector<int64_t>{24, 0} : std::vector<int64_t>{}));
	}
}

TEST_F(PackedMD5RTest, MVPRowsAreTheModelViewTimesTheDepthHackProjection) {
	packedScene_t scene;
	scene.Build(0, {{1, 4, 2}}, 0);
	for (int i = 0; i < 16; i++) {
		scene.space.modelViewMat[i] = float(i + 1);
		// Neither matrix is symmetric, so a transposed result or a swapped multiplication order
		// would change the rows.
		scene.view.projectionMat[i] = float((i * 7) % 5) - 2.0f;
	}
	for (float depth : {0.0f, 0.25f}) {
		scene.space.modelDepthHack = depth;
		float projection[16];
		R_GetDepthHackProjectionMatrix(&scene.view, false, depth, projection);
		float mvp[16];
		myGlMultMatrix(scene.space.modelViewMat, projection, mvp);
		recGL::Clear();
		RB_ARB2_LoadMD5RMVPMatrix(&scene.surf);
		std::vector<std::vector<double>> expected;
		for (int r = 0; r < 4; r++) {
			// The matrix is column-major, so row r is elements r, r + 4, r + 8 and r + 12.
			// Parameters 75 to 78 follow directly on the palette's 25 times 3 parameters, 0 to 74.
			expected.push_back({75.0 + r, mvp[r], mvp[4 + r], mvp[8 + r], mvp[12 + r]});
		}
		EXPECT_EQ(EnvLoads(), expected) << depth;
	}
	// With no view there is no projection to use, and both loaders must return without loading
	// anything.
	backEnd.viewDef = nullptr;
	recGL::Clear();
	RB_ARB2_LoadMD5RMVPMatrix(&scene.surf);
	RB_ARB2_LoadMD5RProjectionMatrix();
	EXPECT_TRUE(EnvLoads().empty());
}

TEST_F(PackedMD5RTest, FogLoadsTheLocalPlanesWithTheirOffsets) {
	packedScene_t scene;
	scene.Build(0, {{1, 4, 2}}, 0);
	// The space sits at (10, 0, 0): a plane's distance grows by its normal's x times 10.
	scene.space.modelMat[12] = 10.0f;
	fogTexGenPlanes[0] = kaPlane(1.0f, 0.0f, 0.0f, 2.0f);
	// The nines would show up in the loads if this plane were used; parameter 94 is expected to be
	// a constant instead.
	fogTexGenPlanes[1] = kaPlane(9.0f, 9.0f, 9.0f, 9.0f);
	fogTexGenPlanes[2] = kaPlane(0.5f, 0.0f, 0.0f, 1.0f);
	fogTexGenPlanes[3] = kaPlane(0.0f, 0.0f, 1.0f, 3.0f);
	recGL::Clear();
	RB_ARB2_MD5R_DrawBasicFog(&scene.surf);
	EXPECT_EQ(BoundVertexPrograms(), (std::vector<int64_t>{45, 0}));
	std::vector<std::vector<double>> fog;
	for (const std::vector<double> &load : EnvLoads()) {
		// Parameters below 93 are not the fog's own and are left out.
		if (load[0] >= 93) {
			fog.push_back(load);
		}
	}
	// Plane 0 gives 10 + 2 + 0.5 = 12.5. Plane 2 goes to parameter 95 with 5 + 1 + 0.5078125 =
	// 6.5078125. Plane 3 goes to 96 without an offset, its normal having no x.
	EXPECT_EQ(fog, (std::vector<std::vector<double>>{{93, 1, 0, 0, 12.5},
	                                                 {94, 0, 0, 0, 0.5},
	                                                 {95, 0.5, 0, 0, 6.5078125},
	                                                 {96, 0, 0, 1, 3}}));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
}

TEST_F(PackedMD5RTest, ShadowPairTableDrawsCappedOrUncappedCountsAndAdvancesByTheCapped) {
	for (bool capped : {true, false}) {
		packedScene_t scene;
		scene.Build(0, {{1, 4, 2}, {1, 6, 4}}, 0);
		scene.UsePairTable({{3, 9}, {6, 12}});
		// The counters add up over draws, so the second round needs them cleared.
		backEnd.pc = {};
		recGL::Clear();
		// 21 is the triangles' full index count and selects the capped counts; 9 is the sum of the
		// uncapped ones, 3 + 6.
		RB_ARB2_MD5R_DrawShadowElements(&scene.surf, capped ? 21 : 9);
		// The indexes start after the table of two pairs.
		const int *first = scene.tri.indexes + 4;
		if (capped) {
			EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{9, first}, {12, first + 9}}));
			EXPECT_EQ(backEnd.pc.c_shadowIndexes, 21);
		} else {
			// The second batch starts 9 indexes in here as well: the uncapped indexes are the
			// front part of the capped block, so the step stays the capped count.
			EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{3, first}, {6, first + 9}}));
			EXPECT_EQ(backEnd.pc.c_shadowIndexes, 9);
		}
		EXPECT_EQ(backEnd.pc.c_shadowElements, 2);
		EXPECT_EQ(backEnd.pc.c_shadowVertexes, 10);
		EXPECT_EQ(BoundVertexPrograms(), (std::vector<int64_t>{42, 0}));
	}
}

TEST_F(PackedMD5RTest, ShadowIndexBufferServesWhenThereIsNoPairTable) {
	packedScene_t scene;
	scene.Build(1, {{1, 4, 2}, {2, 6, 4}}, 3);
	// The draw index buffer doubles as the shadow list: capped = all triangles, uncapped one fewer.
	moMD5RMesh &mesh = scene.Mesh();
	mesh.shadowIndexBuffer = 0;
	for (moMD5RPrimBatch &batch : mesh.primBatches) {
		batch.shadowGeometry.firstIndex = batch.drawGeometry.firstIndex;
		batch.shadowGeometry.numPrimitives = batch.drawGeometry.numPrimitives;
		// shadowListExtra0 holds the uncapped triangle count, next to the capped one in
		// numPrimitives.
		batch.shadowListExtra0 = batch.drawGeometry.numPrimitives - 1;
	}
	int unusedIndexes[18] = {};
	// None of these is drawn; the expected pointers lie in the packed index buffer.
	scene.tri.indexes = unusedIndexes;
	const int *indexes = scene.Indexes().indices.Ptr();
	recGL::Clear();
	RB_ARB2_MD5R_DrawShadowElements(&scene.surf, 6);
	// 6 is not the full count of 18, so the uncapped triangles are drawn: (2 - 1) * 3 = 3 and (4 -
	// 1) * 3 = 9.
	EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{3, indexes}, {9, indexes + 6}}));
	// Each batch's slice of the palette, entry 0 for the first and 1-2 for the second.
	std::vector<std::vector<double>> palette;
	for (const std::vector<double> &load : EnvLoads()) {
		// Parameters 0 to 74 are the palette; the matrix and origin loads above them are skipped.
		if (load[0] < 75) {
			palette.push_back(load);
		}
	}
	std::vector<std::vector<double>> expected = EntryRows(0, 0);
	for (const auto &rows : {EntryRows(0, 1), EntryRows(3, 2)}) {
		expected.insert(expected.end(), rows.begin(), rows.end());
	}
	EXPECT_EQ(palette, expected);

	// A batch whose capped count is below its uncapped one ends the loop before it.
	mesh.primBatches[1].shadowListExtra0 = 5;
	recGL::Clear();
	RB_ARB2_MD5R_DrawShadowElements(&scene.surf, 6);
	EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{3, indexes}}));
}

TEST_F(PackedMD5RTest, ShadowDrawRestoresTheShadowPassProgram) {
	for (bool programsOn : {true, false}) {
		packedScene_t scene;
		scene.Build(0, {{1, 4, 2}}, 0);
		scene.UsePairTable({{3, 6}});
		if (programsOn) {
			// Set before the recording is cleared, so that the state is in place but this call is
			// not in the list.
			glEnable(GL_VERTEX_PROGRAM_ARB);
		} else {
			glDisable(GL_VERTEX_PROGRAM_ARB);
		}
		recGL::Clear();
		RB_ARB2_MD5R_DrawShadowElements(&scene.surf, 6);
		// With programs on, the draw hands back program 5, which the rest of the shadow pass
		// relies on; with them off it leaves 0 bound.
		EXPECT_EQ(BoundVertexPrograms(), (std::vector<int64_t>{42, programsOn ? 5 : 0})) << programsOn;
		EXPECT_EQ(glIsEnabled(GL_VERTEX_PROGRAM_ARB) == GL_TRUE, programsOn);
		EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	}
}

TEST_F(PackedMD5RTest, ShadowWithoutAnIndexSourceFallsBackToTheShadowCache) {
	packedScene_t scene;
	scene.Build(0, {{1, 4, 2}}, 0);
	int indexes[6] = {0, 1, 2, 2, 1, 3};
	scene.tri.indexes = indexes;
	scene.tri.numIndexes = 6;
	scene.tri.indexCapacity = 6; // no room for a pair table; no shadow index buffer either
	recGL::Clear();
	RB_ARB2_MD5R_DrawShadowElements(&scene.surf, 6);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);

	vertCache_s shadowCache{};
	scene.tri.shadowCacheEntry = &shadowCache;
	// With index buffers off, the draw is expected to read straight from the array above.
	r_useIndexBuffers.SetInteger(0);
	recGL::Clear();
	RB_ARB2_MD5R_DrawShadowElements(&scene.surf, 6);
	EXPECT_EQ(Draws(), (std::vector<std::pair<int64_t, const void *>>{{6, indexes}}));
	EXPECT_EQ(backEnd.pc.c_shadowElements, 1);
	EXPECT_EQ(backEnd.pc.c_shadowIndexes, 6);
	// Program 42 is bound and released twice within this one call, although a single draw results.
	EXPECT_EQ(BoundVertexPrograms(), (std::vector<int64_t>{42, 0, 42, 0}));
	// TearDown does not reset this setting, so the test puts it back itself.
	r_useIndexBuffers.SetInteger(1);
}

TEST_F(PackedMD5RTest, LightAndViewOriginsAreInTheSurfacesSpace) {
	packedScene_t scene;
	scene.Build(0, {{1, 4, 2}}, 0);
	scene.space.modelMat[12] = 1.0f;
	scene.space.modelMat[13] = 2.0f;
	scene.light.globalOrigin = kaVec3(11.0f, 2.0f, 3.0f);
	scene.view.request.origin = kaVec3(1.0f, 12.0f, 5.0f);
	// The shadow draw needs an index source, and the pair table is the one used here.
	scene.UsePairTable({{3, 6}});
	recGL::Clear();
	RB_ARB2_MD5R_DrawShadowElements(&scene.surf, 6);
	RB_ARB2_LoadMD5RLocalViewOrigin(&scene.surf);
	std::vector<std::vector<double>> origins;
	for (const std::vector<double> &load : EnvLoads()) {
		// Parameter 79 comes from the shadow draw and 80 from the view origin loader.
		if (load[0] == 79 || load[0] == 80) {
			origins.push_back(load);
		}
	}
	// The space sits at (1, 2, 0), so the light is at (11 - 1, 2 - 2, 3) and the view at (1 - 1,
	// 12 - 2, 5). The light is loaded with w 0 and the view with w 1.
	EXPECT_EQ(origins, (std::vector<std::vector<double>>{{79, 10, 0, 3, 0}, {80, 0, 10, 5, 1}}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
