// The submit plan: index sources, fallbacks, texture slots, the weapon projection and the screen
// bounds, and the sort against tests/fixtures/modern/submit_sort_reference.py; the self-test with
// the library unavailable, with ready programs, and with its sort broken.

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "renderer/images/Image.h"
#include "renderer/modern/plan/PlanFixture.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace planFixture;

// All cases go to the script in one call and the answers come back one per case in the same order,
// which the callers rely on when they index answers by case.
std::vector<std::string> Oracle(const char *mode, const std::vector<std::string> &cases) {
	return OracleLines("modern/submit_sort_reference.py", mode, cases);
}

// Chains the draw plan into the submit plan. Commands point at draw plan entries, and those at
// packets of the frame, so a test must keep the frame alive while it follows these pointers.
class SubmitPlanTest : public PlanTest {
protected:
	// Plans the frame through both plans.
	const kaModernGLSubmitPlan &Submit(const kaScenePacketFrame &frame) {
		Plan(frame);
		submit->Build(*plan);
		return *submit;
	}
};

TEST_F(SubmitPlanTest, ADrawPlanThatIsNotReadyLeavesEverythingToTheClassicPath) {
	const kaMaterial *m = s.Material();
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {{RPC_DEPTH, s.Surface(m)}});
	Prepare(*frame);
	Plan(*frame);
	// The same plan object was just built with programs ready. Building it again without the
	// library must replace that result, so the submit plan can't pick up entries from before.
	SetLibrary(false);
	kaModernGLDrawPlan &notReady = *plan;
	notReady.Build(*frame, *graph);
	EXPECT_FALSE(submit->Build(notReady));
	EXPECT_STREQ(submit->Stats().status, "draw-plan-unavailable");
	EXPECT_EQ(submit->Stats().fallbacks, notReady.Stats().plannedDraws);
	EXPECT_EQ(submit->NumCommands(), 0);
}

// Where each command's indexes come from.
TEST_F(SubmitPlanTest, IndexesComeFromTheCacheOrAreUploaded) {
	const kaMaterial *m = s.Material();
	// Made without an index entry, then given a temporary one with buffer 13, since Tri itself
	// makes static entries only. The third packet below has no entry at all, just CPU indexes, and
	// so takes the upload path.
	srfTriangles_s *temp = s.Tri(11, 0);
	temp->indexCacheEntry = s.Cache(13, true, VCS_TEMPORARY);
	std::unique_ptr<kaScenePacketFrame> frame = Frame(
	    s.View(), {{RPC_DEPTH, s.Surface(m)}, {RPC_DEPTH, s.Surface(m, temp)}, {RPC_DEPTH, s.Surface(m, s.Tri(11, 0))}});
	Prepare(*frame);
	Submit(*frame);
	ASSERT_EQ(submit->NumCommands(), 3);
	EXPECT_STREQ(submit->Stats().status, "ready");
	const modernGLSubmitCommand_s *byPacket[3] = {};
	for (int i = 0; i < 3; i++) {
		// The submit plan may reorder commands, so each is filed under its packet index before the
		// checks, which are written in packet order.
		byPacket[submit->Command(i).entry->packetIndex] = &submit->Command(i);
	}
	EXPECT_EQ(byPacket[0]->indexBuffer, 12u);
	EXPECT_EQ(byPacket[1]->indexBuffer, 13u);
	EXPECT_EQ(byPacket[2]->indexBuffer, 0u);
	EXPECT_TRUE(byPacket[2]->indexUpload);
	EXPECT_EQ(byPacket[2]->uploadIndexes, frame->GeometryRecord(2).cpuIndexes);
	for (const modernGLSubmitCommand_s *c : byPacket) {
		EXPECT_EQ(c->indexBytes, 12);
		EXPECT_EQ(c->vertexBuffer, 11u);
		EXPECT_EQ(c->vertexStride, 64);
		EXPECT_EQ(c->indexType, 0x1405);
		EXPECT_FALSE(c->indexUpload && c->uploadIndexes == nullptr);
	}
	EXPECT_EQ(submit->Stats().cachedIndexCommands, 2);
	EXPECT_EQ(submit->Stats().uploadIndexCommands, 1);
	EXPECT_EQ(submit->Stats().indexedCommands, 3);
	EXPECT_EQ(submit->Stats().depthCommands, 3);
	EXPECT_EQ(submit->Stats().recordedCommandsValid, 1);
}

// Geometry the draw plan would refuse, let through by clearing its flags, to reach the submit
// plan's own checks.
TEST_F(SubmitPlanTest, CommandsWithoutBuffersOrIndexesAllFallBack) {
	const kaMaterial *m = s.Material();
	// An index entry without a buffer name, then the same without a vertex buffer, then geometry
	// with neither CPU indexes nor an index entry.
	srfTriangles_s *unnamed = s.Tri(11, 0, false);
	unnamed->indexCacheEntry = s.Cache(0, true);
	srfTriangles_s *bare = s.Tri(0, 0, false);
	bare->indexCacheEntry = s.Cache(0, true);
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {{RPC_DEPTH, s.Surface(m, unnamed)},
	                                                             {RPC_DEPTH, s.Surface(m, bare)},
	                                                             {RPC_DEPTH, s.Surface(m, s.Tri(11, 0, false))}});
	Prepare(*frame);
	for (int i = 0; i < 3; i++) {
		// The frame gives read-only access, so the cast is needed to edit its records. It has to
		// be done before Submit, as the draw plan would refuse these draws with their flags still
		// set.
		const_cast<scenePacketGeometryRecord_s &>(frame->GeometryRecord(i)).fallbackFlags = 0;
	}
	Submit(*frame);
	ASSERT_EQ(plan->NumEntries(), 3);
	const modernGLSubmitPlanStats_s &st = submit->Stats();
	EXPECT_STREQ(st.status, "all-fallback");
	// Ready says that the build went through, not that there is anything to draw: the plan is
	// ready here with no commands.
	EXPECT_TRUE(st.ready);
	EXPECT_EQ(st.fallbacks, 3);
	// One draw can raise several counters. These four add up to 7 for three fallbacks; the draw
	// named bare, for one, has neither a vertex buffer nor a usable index buffer.
	EXPECT_EQ(st.earlyGeometryFallbacks, 1);
	EXPECT_EQ(st.missingIndexSources, 2);
	EXPECT_EQ(st.missingVertexBuffers, 1);
	EXPECT_EQ(st.zeroBufferNames, 3);
	EXPECT_EQ(submit->NumCommands(), 0);
}

TEST_F(SubmitPlanTest, TextureSlotsTakeBindingsOrTheIntrinsicImages) {
	kaImage flat("_flat"), black("_black"), white("_white"), fallback("_default");
	flat.texnum = 31;
	black.texnum = 32;
	white.texnum = 33;
	fallback.texnum = 34;
	kaImageManager images;
	images.flatNormalMap = &flat;
	images.blackImage = &black;
	images.whiteImage = &white;
	images.defaultImage = &fallback;
	// Points at a local, so it has to be cleared again before the function returns. The checks
	// here are EXPECTs, which carry on after a failure, so the clearing at the end is reached.
	globalImages = &images;
	modernGLSubmitCommand_s c{};
	const struct {
		int semantic;
		uint32_t handle;
	} fallbacks[] = {{MRTS_BUMP, 31},          {MRTS_SPECULAR, 32},     {MRTS_EMISSIVE, 32},
	                 {MRTS_DIFFUSE, 33},       {MRTS_PBR_METALLIC, 33}, {MRTS_PBR_ROUGHNESS, 33},
	                 {MRTS_PBR_AO, 33}};
	for (const auto &f : fallbacks) {
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 4, nullptr, f.semantic);
		EXPECT_EQ(c.textureHandles[4], f.handle) << f.semantic;
		EXPECT_EQ(c.textureTableIndexes[4], -1);
	}
	// The fallback goes in two steps: an unloaded flat image gives way to the default image,
	// handle 34, and once that isn't loaded either the slot gets handle 0.
	flat.texnum = kaImage::TEXTURE_NOT_LOADED;
	white.texnum = 0;
	R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 1, nullptr, MRTS_BUMP);
	EXPECT_EQ(c.textureHandles[1], 34u);
	fallback.texnum = kaImage::TEXTURE_NOT_LOADED;
	R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 1, nullptr, MRTS_BUMP);
	EXPECT_EQ(c.textureHandles[1], 0u);

	materialResourceTextureBinding_s binding{};
	binding.textureName = 77;
	binding.array = true;
	binding.arrayLayer = 5;
	R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 0, &binding, MRTS_DIFFUSE);
	EXPECT_EQ(c.textureHandles[0], 77u);
	EXPECT_EQ(c.textureTableIndexes[0], 5);
	// The array flag alone isn't enough: with a layer of -1 the slot's table index goes back from
	// 5 to -1.
	binding.arrayLayer = -1;
	R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 0, &binding, MRTS_DIFFUSE);
	EXPECT_EQ(c.textureTableIndexes[0], -1);
	images.flatNormalMap = images.blackImage = images.whiteImage = images.defaultImage = nullptr;
	globalImages = nullptr;
}

// A weapon's projection for cl_gunfov and cl_gunfov_adjust, a model depth hack, and the aspect
// conversion, against the oracle.
TEST_F(SubmitPlanTest, TheWeaponProjectionMatchesTheOracle) {
	const float base[16] = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -6.0f, 0};
	const struct {
		const char *gunfov;
		const char *adjust;
		int width, height;
		float hack;
	} cases[] = {{"0", "1", 100, 100, 0}, {"90", "1", 640, 360, 0}, {"90", "0", 640, 360, 0}, {"200", "1", 320, 240, 0},
	             {"200", "0", 320, 240, 0}, {"20", "0", 1, 1, 0},     {"90", "1", 640, 360, 0.5f}};
	std::vector<std::string> lines;
	std::vector<std::vector<float>> got;
	viewDef_s *view = s.View();
	std::memcpy(view->projectionMat, base, sizeof(base));
	for (const auto &c : cases) {
		ScopedCVar gun(cl_gunfov, c.gunfov);
		ScopedCVar adjust(cl_gunfov_adjust, c.adjust);
		view->viewportRect = {0, 0, static_cast<int16_t>(c.width - 1), static_cast<int16_t>(c.height - 1), 0.0f, 1.0f};
		modernGLSubmitCommand_s command{};
		command.view = view;
		command.weaponDepthHack = true;
		command.modelDepthHack = c.hack;
		for (int i = 0; i < 16; i++) {
			command.modelViewMatrix[i] = (i % 5) == 0 ? 1.0f : 0.0f;
		}
		R_ModernGLSubmitCommand_BuildModelViewProjection(command);
		got.emplace_back(command.modelViewProjectionMatrix, command.modelViewProjectionMatrix + 16);
		std::ostringstream line;
		line.precision(9);
		// The fov is read back from the cvar rather than copied from the case, so if the cvar
		// alters an extreme value such as 200, the oracle works from the same number.
		line << cl_gunfov.GetFloat() << " " << c.adjust << " " << c.width << " " << c.height << " " << c.hack;
		for (float v : base) {
			line << " " << v;
		}
		lines.push_back(line.str());
		if (c.hack != 0.0f) {
			for (int i = 0; i < 16; i++) {
				// A depth hack of 0.5 may change element 14 and nothing else. As this case also
				// has a gun fov of 90, it shows that the fov doesn't touch the x and y scales when
				// a depth hack is set.
				EXPECT_EQ(command.modelViewProjectionMatrix[i] != base[i], i == 14) << i;
			}
		}
	}
	const std::vector<std::string> answers = Oracle("gun", lines);
	for (size_t i = 0; i < lines.size(); i++) {
		std::istringstream in(answers[i]);
		SCOPED_TRACE(lines[i]);
		for (int e = 0; e < 16; e++) {
			float expected = 0.0f;
			in >> expected;
			// Absolute for values up to 1 and relative above: an expected -6 allows an error of
			// 6e-5.
			EXPECT_NEAR(got[i][e], expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << e;
		}
	}

	std::vector<std::string> fovLines = {"90 4 3", "75 3 4", "0 640 480", "200 16 9", "120 0 0", "1 100000 1"};
	const std::vector<std::string> fovs = Oracle("fov", fovLines);
	for (size_t i = 0; i < fovLines.size(); i++) {
		float fov = 0, from = 0, to = 0;
		std::istringstream(fovLines[i]) >> fov >> from >> to;
		EXPECT_NEAR(R_ModernGLSubmitPlan_CalcFovForAspect(fov, from, to), std::stof(fovs[i]), 1e-4f) << fovLines[i];
	}
	// No view: no matrix.
	modernGLSubmitCommand_s none{};
	// A value is planted first, so the 0 read afterwards shows that the call cleared the matrix
	// and did not just leave it.
	none.modelViewProjectionMatrix[3] = 5.0f;
	R_ModernGLSubmitCommand_BuildModelViewProjection(none);
	EXPECT_EQ(none.modelViewProjectionMatrix[3], 0.0f);
}

// Boxes through random projections: screen and depth bounds, the near-plane and frustum marks.
TEST_F(SubmitPlanTest, TheScreenBoundsMatchTheOracle) {
	// The seed is fixed, and mt19937 gives the same numbers with every standard library. The
	// modulo below keeps it that way, as the results of the library's own distributions may differ
	// between implementations.
	std::mt19937 random(1101);
	auto uniform = [&](float lo, float hi) {
		return lo + (hi - lo) * static_cast<float>(random() % 4096) / 4096.0f;
	};
	const kaMaterial *m = s.Material();
	std::vector<std::string> lines;
	std::vector<modernGLSubmitCommand_s> got;
	for (int round = 0; round < 6; round++) {
		viewDef_s *view = s.View();
		const int width = 64 + static_cast<int>(random() % 1200), height = 48 + static_cast<int>(random() % 700);
		view->viewportRect = {0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1), 0.0f, 1.0f};
		// A perspective projection looking down -z.
		const float f = uniform(0.6f, 2.5f);
		// Clip z is -z - 2 and w is -z. The near plane, where clip z equals -w, is therefore at z
		// = -1, and a point at z = -2 gets a normalised depth of 0. There is no far plane: that
		// depth only nears 1 as the distance grows.
		const float proj[16] = {f * height / width, 0, 0, 0, 0, f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -2.0f, 0};
		std::memcpy(view->projectionMat, proj, sizeof(proj));
		std::vector<Packet> packets;
		for (int i = 0; i < 400; i++) {
			srfTriangles_s *tri = s.Tri();
			// Each seventh box has its centre between -3 and 1, around the near plane; the rest
			// are spread from -60 to 20, so some lie behind the eye. The space's own shift comes
			// on top.
			const float cx = uniform(-30, 30), cy = uniform(-30, 30), cz = uniform(-3, 1) * (i % 7 == 0 ? 1 : 20);
			const float e = uniform(0.05f, 8.0f);
			tri->bounds[0] = kaVec3(cx - e, cy - e * 0.5f, cz - e);
			tri->bounds[1] = kaVec3(cx + e, cy + e, cz + e * 0.25f);
			viewEntity_s *space = s.Space();
			space->modelViewMat[12] = uniform(-4, 4);
			space->modelViewMat[13] = uniform(-4, 4);
			space->modelViewMat[14] = uniform(-10, 0);
			packets.push_back({RPC_DEPTH, s.Surface(m, tri, space)});
		}
		std::unique_ptr<kaScenePacketFrame> frame = Frame(view, packets);
		Prepare(*frame);
		Submit(*frame);
		ASSERT_EQ(submit->NumCommands(), 400);
		std::vector<const modernGLSubmitCommand_s *> byPacket(400);
		for (int i = 0; i < 400; i++) {
			byPacket[submit->Command(i).entry->packetIndex] = &submit->Command(i);
		}
		for (int i = 0; i < 400; i++) {
			const modernGLSubmitCommand_s &c = *byPacket[i];
			ASSERT_TRUE(c.boundsCandidate);
			ASSERT_TRUE(c.boundsComputed);
			EXPECT_FALSE(c.complexDraw);
			EXPECT_EQ(c.gpuCullable, c.screenBoundsValid);
			const scenePacketGeometryRecord_s &g = *c.entry->packet->geometry;
			std::ostringstream line;
			line.precision(9);
			line << width << " " << height;
			// The matrix sent is the one the command holds, so this compares the bounds step
			// alone; an error in the matrix product itself wouldn't show here.
			for (float v : c.modelViewProjectionMatrix) {
				line << " " << v;
			}
			for (float v : g.bounds) {
				line << " " << v;
			}
			lines.push_back(line.str());
			// Stored by value, because the next round builds the same submit plan anew. The copy's
			// pointers into this round's plan and frame go stale, so the comparison below reads
			// its plain values only.
			got.push_back(c);
		}
	}
	const std::vector<std::string> answers = Oracle("bounds", lines);
	int crossing = 0, culled = 0, valid = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const modernGLSubmitCommand_s &c = got[i];
		std::istringstream in(answers[i]);
		int cross = 0, cull = 0, b[4] = {}, v = 0;
		float d0 = 0, d1 = 0;
		in >> cross >> cull >> b[0] >> b[1] >> b[2] >> b[3] >> v >> d0 >> d1;
		SCOPED_TRACE(lines[i]);
		ASSERT_EQ(c.crossesNearPlane, cross != 0);
		ASSERT_EQ(c.frustumCulled, cull != 0);
		for (int k = 0; k < 4; k++) {
			ASSERT_EQ(c.screenBounds[k], b[k]) << k;
		}
		ASSERT_EQ(c.screenBoundsValid, v != 0);
		EXPECT_NEAR(c.depthBounds[0], d0, 1e-5f);
		EXPECT_NEAR(c.depthBounds[1], d1, 1e-5f);
		if (cross) {
			EXPECT_FALSE(c.gpuCullable);
			EXPECT_EQ(c.screenBounds[2], -1);
		}
		crossing += cross;
		culled += cull;
		valid += v;
	}
	// The cases reach every outcome.
	EXPECT_GT(crossing, 50);
	// Guards the random cases themselves: if a change to the ranges above left one outcome rare
	// among the 2400 boxes, the comparison would say little about it.
	EXPECT_GT(culled, 50);
	EXPECT_GT(valid, 50);
}

// One hand-made command of the sort's tests: the fields the sort reads.
struct sortCommand_s {
	// Text writes these fields in this order and the script reads them by position, so a new field
	// has to be added to the struct, to Text and to the script together.
	int world, view, weapon, complex, blend, pipeline, pass;
	uint32_t program;
	int material;
	uint32_t vbo;
	int voffset;
	uint32_t ibo;
	int itype, stride, state, s[4], indexed;
};

std::string Text(const std::vector<sortCommand_s> &list) {
	std::ostringstream out;
	for (const sortCommand_s &c : list) {
		out << c.world << " " << c.view << " " << c.weapon << " " << c.complex << " " << c.blend << " " << c.pipeline
		    << " " << c.pass << " " << c.program << " " << c.material << " " << c.vbo << " " << c.voffset << " " << c.ibo
		    << " " << c.itype << " " << c.stride << " " << c.state << " " << c.s[0] << " " << c.s[1] << " " << c.s[2]
		    << " " << c.s[3] << " " << c.indexed << ";";
	}
	return out.str();
}

// Sorts the list as the plan does (its batch counters counted first) and prints it as the oracle.
std::string Sorted(const std::vector<sortCommand_s> &list) {
	// Static, so these large arrays stay off the stack. Only the entries the list uses are reset
	// on each call. A list may hold at most MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS commands, and a
	// view index must stay below 4.
	static drawPacket_s packets[MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS];
	static modernGLDrawPlanEntry_s entries[MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS];
	static viewDef_s views[4];
	std::vector<modernGLSubmitCommand_s> commands(list.size());
	for (size_t i = 0; i < list.size(); i++) {
		const sortCommand_s &l = list[i];
		packets[i] = drawPacket_s{};
		packets[i].sceneCategory = l.world ? SPC_WORLD : SPC_GUI;
		entries[i] = modernGLDrawPlanEntry_s{};
		entries[i].packet = &packets[i];
		modernGLSubmitCommand_s &c = commands[i];
		c = modernGLSubmitCommand_s{};
		c.entry = &entries[i];
		c.view = l.view >= 0 ? &views[l.view] : nullptr;
		c.weaponDepthHack = l.weapon != 0;
		c.complexDraw = l.complex != 0;
		c.blendMode = l.blend;
		c.pipeline = l.pipeline;
		c.passCategory = l.pass;
		c.program = l.program;
		c.materialTableIndex = l.material;
		c.vertexBuffer = l.vbo;
		c.vertexOffset = l.voffset;
		c.indexBuffer = l.ibo;
		c.indexType = l.itype;
		c.vertexStride = l.stride;
		c.stateBits = l.state;
		std::memcpy(c.scissor, l.s, sizeof(c.scissor));
		c.indexed = l.indexed != 0;
		c.insertionIndex = static_cast<int>(i);
	}
	modernGLSubmitPlanStats_s st{};
	R_ModernGLSubmitPlan_RebuildBatchStats(commands.data(), static_cast<int>(commands.size()), st);
	// Cleared between the two calls, so that the printed figure is the one the sort leaves and not
	// one from the count before it.
	st.stateBucketsAfter = 0;
	R_ModernGLSubmitPlan_SortCommands(commands.data(), static_cast<int>(commands.size()), st);
	std::ostringstream out;
	out << "order=";
	for (size_t i = 0; i < commands.size(); i++) {
		out << (i ? "," : "") << commands[i].insertionIndex;
	}
	out << " buckets=";
	for (size_t i = 0; i < commands.size(); i++) {
		out << (i ? "," : "") << commands[i].bucketIndex;
	}
	// The order is part of the format compared with the oracle. The first three are eligible,
	// locked and spans, which a test below picks out by prefix.
	const int counts[] = {st.sortEligible,       st.sortLocked,     st.sortSpans,     st.sortBuckets,
	                      st.sortMoved,          st.stateBucketsBefore, st.stateBucketsAfter, st.sortSaved,
	                      st.programSaved,       st.materialSaved,  st.vboSaved,      st.programChanges,
	                      st.vertexBufferChanges, st.indexBufferChanges, st.scissorChanges, st.materialChanges};
	out << " counts=";
	for (size_t i = 0; i < sizeof(counts) / sizeof(counts[0]); i++) {
		out << (i ? "," : "") << counts[i];
	}
	return out.str();
}

// Random lists over few distinct values (so keys tie and buckets merge), spans broken by locked
// commands, other views and passes; programs above 2^31 in some, which only an unsigned compare
// orders right.
TEST_F(SubmitPlanTest, TheSortMatchesTheOracleOnRandomLists) {
	std::mt19937 random(258);
	auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
	std::vector<std::string> cases, got;
	for (int round = 0; round < 3000; round++) {
		// Round 0 fills the plan to its limit, each tenth round after it has up to 400 commands
		// and the others up to 24.
		const int count = round == 0 ? MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS : 1 + pick(round % 10 == 0 ? 400 : 24);
		const bool high = round % 5 == 0;
		std::vector<sortCommand_s> list(count);
		for (sortCommand_s &c : list) {
			c.world = pick(10) != 0;
			c.view = pick(12) == 0 ? -1 : pick(2);
			c.weapon = pick(20) == 0;
			c.complex = pick(15) == 0;
			c.blend = pick(10) == 0 ? 2 : 0;
			const int pipelines[] = {1, 4, 8, 1, 4, 8, 2, 10};
			c.pipeline = pipelines[pick(8)];
			c.pass = pick(6) == 0 ? RPC_DEPTH : RPC_AMBIENT;
			c.program = (high && pick(2) ? 0x80000000u : 0u) + 100 + static_cast<uint32_t>(pick(3));
			// Mostly 0 to 2; one in eight falls to between -5 and -3, so negative indexes are
			// sorted too.
			c.material = pick(3) - (pick(8) == 0 ? 5 : 0);
			c.vbo = (high && pick(2) ? 0xF0000000u : 0u) + static_cast<uint32_t>(pick(2));
			c.voffset = pick(2) * 64;
			c.ibo = static_cast<uint32_t>(pick(3));
			c.itype = 0x1405;
			c.stride = 64;
			c.state = pick(4) == 0 ? 0x100 : 0;
			for (int &v : c.s) {
				v = pick(6) == 0 ? pick(3) : 0;
			}
			c.indexed = pick(4) != 0;
		}
		cases.push_back(Text(list));
		got.push_back(Sorted(list));
	}
	const std::vector<std::string> answers = Oracle("sort", cases);
	for (size_t i = 0; i < cases.size(); i++) {
		ASSERT_EQ(got[i], answers[i]) << cases[i];
	}
}

TEST_F(SubmitPlanTest, EqualKeysKeepTheirOrderAndALockedCommandSplitsTheSpan) {
	const sortCommand_s same = {1, 0, 0, 0, 0, 4, RPC_AMBIENT, 100, 1, 1, 0, 1, 0x1405, 64, 0, {0, 0, 0, 0}, 1};
	sortCommand_s later = same;
	later.program = 99;
	sortCommand_s locked = same;
	locked.blend = 2;
	// Two spans: [same, same, later] and [later, same]; the locked command stays between them.
	const std::string sorted = Sorted({same, same, later, locked, later, same});
	// In the first span command 2 moves ahead of 0 and 1, which keep their order. The locked
	// command stays at 3, and in the second span 4 already precedes 5. Command 4 doesn't cross the
	// lock, though its program is lower than those of 0 and 1.
	EXPECT_EQ(sorted.substr(0, sorted.find(' ')), "order=2,0,1,3,4,5");
	EXPECT_NE(sorted.find("counts=5,1,2,"), std::string::npos) << sorted;
}

// Gives the self-tests a usable default material through the global tr. The material belongs to
// the Scene, which is destroyed with the fixture after TearDown, so tr must have its old pointer
// back by then.
class SubmitPlanSelfTest : public SubmitPlanTest {
protected:
	void SetUp() override {
		SubmitPlanTest::SetUp();
		savedDefault = tr.defaultMaterial;
		image.texnum = 9;
		// One plain stage: a loaded image, a constant condition and colours (register 22 holds 1).
		kaMaterial *material = s.Material();
		const int registers = EXP_REG_NUM_PREDEFINED + 4;
		material->registerCount = registers;
		material->expressionRegisters = static_cast<float *>(R_StaticAlloc(sizeof(float) * registers));
		for (int i = 0; i < registers; i++) {
			material->expressionRegisters[i] = 1.0f;
		}
		shaderStage_t &stage = material->stages[0];
		stage.texture.image = &image;
		// The condition and the colours share the first register past the predefined ones. Its 1
		// keeps the stage on, where 0 would switch it off.
		stage.conditionRegister = EXP_REG_NUM_PREDEFINED;
		for (int32_t &c : stage.colorRegisters) {
			c = EXP_REG_NUM_PREDEFINED;
		}
		tr.defaultMaterial = material;
	}
	void TearDown() override {
		tr.defaultMaterial = savedDefault;
		SubmitPlanTest::TearDown();
	}
	const kaMaterial *savedDefault = nullptr;
	kaImage image{"selftest"};
};

TEST_F(SubmitPlanSelfTest, BothSelfTestsStepAsideWithoutTheLibrary) {
	SetLibrary(false);
	// A true result alone doesn't show that the checks ran, since a missing library also passes;
	// the exact output tells the two cases apart.
	EXPECT_TRUE(RendererModernGLDrawPlan_RunSelfTest());
	EXPECT_TRUE(RendererModernGLSubmitPlan_RunSelfTest());
	EXPECT_EQ(Common().Output(), "RendererModernGLDrawPlan self-test passed (shader library unavailable)\n"
	                             "RendererModernGLSubmitPlan self-test passed (shader library unavailable)\n");
}

TEST_F(SubmitPlanSelfTest, BothSelfTestsPassWithReadyPrograms) {
	EXPECT_TRUE(RendererModernGLDrawPlan_RunSelfTest()) << Common().Output();
	EXPECT_TRUE(RendererModernGLSubmitPlan_RunSelfTest()) << Common().Output();
	EXPECT_NE(Common().Output().find("RendererModernGLDrawPlan self-test passed (planned=2 fallback="),
	          std::string::npos)
	    << Common().Output();
	EXPECT_NE(Common().Output().find("RendererModernGLSubmitPlan self-test passed (ready=2 fallback=0 tempIndex=2 "
	                                 "uploadIndex=2 "),
	          std::string::npos)
	    << Common().Output();
}

// Leaves the commands in the order they came in, and the bucket indexes and counters as they were.
void BrokenSort(modernGLSubmitCommand_s *, int, modernGLSubmitPlanStats_s &) {}

TEST_F(SubmitPlanSelfTest, ABrokenSortFailsTheSelfTest) {
	// Without the library the self-test otherwise passes, so the failure here shows that the sort
	// is checked even when no programs are available.
	SetLibrary(false);
	rg_modernGLSubmitPlanSelfTestSortHook = BrokenSort;
	EXPECT_FALSE(RendererModernGLSubmitPlan_RunSelfTest());
	EXPECT_EQ(Common().Output(), "RendererModernGLSubmitPlan self-test failed: sort order or lock mismatch\n");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
