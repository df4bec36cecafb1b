// The motion vectors and the camera motion blur on the real context (Mesa's llvmpipe) with the
// demo's programs. The velocity image of a box that turned and moved between two frames, seen by a
// camera that moved too, equals motion_ref.py's motion of each visible pixel's point (reconstructed
// from the scene depth) within 0.05 pixels with alpha 1, and is 0 elsewhere; a posed surface with
// previous positions likewise. Temporal mode marks a new entity reactive and owns it the next frame,
// with the ownership counters of the table; motion-blur mode gives the still weapon zero motion with
// ownership, draws no world surface and answers false when it drew nothing; a surface without
// caches leaves the record incomplete; the GL state after the pass is the clean-up's. The blur of a
// 2-degree yaw over vertical bars widens each edge by the reprojected displacement times the
// shutter scale, and the debug view shows the vectors.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/MotionBlur.h"
#include "renderer/draw/post/MotionVectors.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderModels.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace motionvectorsdisplay {

const char mvScenario[] = "VELMOR_MOTION_VECTORS_DISPLAY_SCENARIO";
const int MV_W = 320, MV_H = 240;
// The eye-space flip of the renderer's world model-view: x forward, y left, z up to GL's eye axes.
const float FLIP[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

std::string MvReference() { return std::string(VELMOR_FIXTURES_DIR) + "/draw/motion_ref.py"; }

std::string MvDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void WriteFloats(const std::string &path, const std::vector<float> &values) {
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// A rotation of degrees about z, then a move by (x, y, z): a model matrix in the renderer's storage.
void Placement(float degrees, float x, float y, float z, float out[16]) {
	const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
	const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
	std::memcpy(out, m, sizeof(m));
}

// The world-to-eye matrix of an eye at (x, y, z) looking along +x.
void EyeAt(float x, float y, float z, float out[16]) {
	float move[16];
	Placement(0.0f, -x, -y, -z, move);
	myGlMultMatrix(move, FLIP, out);
}

// The box [-1, 1] cubed, a moving entity (index 3) with a drawn opaque two-sided material.
struct mvBox_t : displaytest::casterSurface_t {
	kaMaterial material;
	std::vector<float> previous; // three per vertex
	vertCache_s previousCache{};
	kaRenderEntityLocal def;

	mvBox_t() {
		const float lo[3] = {-1.0f, -1.0f, -1.0f}, hi[3] = {1.0f, 1.0f, 1.0f};
		displaytest::Box(*this, lo, hi);
		Finish();
		MaterialBuilder builder(material);
		builder.AddStage();
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 2.0f;
		material.cullType = CULL_TWO_SIDED;
		def.index = 3;
		def.parms.hModel = nullptr;
		entity.def = &def;
		surf.surfMaterial = &material;
	}
	~mvBox_t() { material.FreeData(); }
	// Previous positions: the current ones moved by (dx, dy, dz) in the box's own space.
	void Posed(float dx, float dy, float dz) {
		previous.clear();
		for (const kaDrawVert &v : verts) {
			previous.insert(previous.end(), {v.xyz.x + dx, v.xyz.y + dy, v.xyz.z + dz});
		}
		previousCache.clientMemory = reinterpret_cast<uint8_t *>(previous.data());
		surf.previousPositions = &previousCache;
	}
};

// The scene's depth of the box alone (window depth cleared to 1), as the depth fill leaves it, then
// copied into "_currentDepth"; the window's depth rows come back for the reference.
std::vector<float> FillDepth(const viewDef_s &view, const mvBox_t &box) {
	RB_SetDefaultGLState();
	kaRenderTexture::BindNull();
	glViewport(0, 0, MV_W, MV_H);
	glScissor(0, 0, MV_W, MV_H);
	GL_State(0);
	glEnable(GL_DEPTH_TEST);
	glClearColor(0, 0, 0, 0);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	float projection[16];
	const bool weapon = box.entity.depthHackInView;
	R_GetDepthHackProjectionMatrix(&view, weapon, 0.0f, projection);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(weapon ? projection : view.projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadMatrixf(box.entity.modelViewMat);
	glDepthRange(0.0, weapon ? 0.5 : 1.0);
	glDisable(GL_CULL_FACE);
	vertexCache.BindArrayBuffer(0);
	glEnableClientState(GL_VERTEX_ARRAY);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), &box.verts[0].xyz);
	RB_DrawElementsWithCounters(&box.tri);
	glDepthRange(0.0, 1.0);
	glFinish();
	std::vector<float> depth(static_cast<size_t>(MV_W * MV_H));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, MV_W, MV_H, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	backEnd.currentRenderTargets[0] = nullptr;
	RB_CaptureCurrentDepthImage(MV_W, MV_H);
	return depth;
}

std::vector<float> ReadVelocity() {
	std::vector<float> pixels(static_cast<size_t>(MV_W * MV_H * 4));
	EXPECT_NE(rbMotionVectorRenderTexture, nullptr);
	if (rbMotionVectorRenderTexture == nullptr || !rbMotionVectorRenderTexture->MakeCurrent()) {
		return pixels;
	}
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, MV_W, MV_H, GL_RGBA, GL_FLOAT, pixels.data());
	kaRenderTexture::BindNull();
	return pixels;
}

struct mvCheck_t {
	int owned = 0, stray = 0;
	double worst = 1e9, alpha = 1e9;
};

// motion_ref.py over the velocity image and the depth with the two object-to-clip products.
mvCheck_t Check(const std::string &dir, const std::vector<float> &velocity, const std::vector<float> &depth,
                const float current[16], const float previous[16]) {
	WriteFloats(dir + "/velocity.f32", velocity);
	WriteFloats(dir + "/depth.f32", depth);
	{
		std::ofstream out(dir + "/case.txt");
		out.precision(9);
		out << "width " << MV_W << "\nheight " << MV_H << "\ncurrent";
		for (int i = 0; i < 16; i++) {
			out << " " << current[i];
		}
		out << "\nprevious";
		for (int i = 0; i < 16; i++) {
			out << " " << previous[i];
		}
		out << "\n";
	}
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(MvReference()) + " velocity " + ShellQuote(dir));
	EXPECT_EQ(run.status, 0) << run.out;
	mvCheck_t c;
	std::sscanf(run.out.c_str(), "owned=%d worst=%lf alpha=%lf stray=%d", &c.owned, &c.worst, &c.alpha, &c.stray);
	std::cout << run.out;
	return c;
}

// Counts of the velocity image's pixels.
struct mvCounts_t {
	int owned = 0, reactive = 0, moving = 0;
};
mvCounts_t Count(const std::vector<float> &v) {
	mvCounts_t c;
	for (size_t i = 0; i < v.size(); i += 4) {
		c.owned += v[i + 3] > 0.5f ? 1 : 0;
		c.reactive += v[i + 2] > 0.99f ? 1 : 0;
		c.moving += (std::fabs(v[i]) > 1e-3f || std::fabs(v[i + 1]) > 1e-3f) ? 1 : 0;
	}
	return c;
}

// The view of the whole window, with a world space of its own.
void MvView(viewDef_s &view, viewEntity_s &worldSpace) {
	view.viewportRect = {0, 0, MV_W - 1, MV_H - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.entities = &worldSpace;
}

void VelocityScenario(FakeCommon &common) {
	cvarSystem->SetCVarBool("r_motionBlurObjectVectors", true);
	ScopedTempDir dir("motion-vectors-display");
	viewDef_s view{};
	viewEntity_s worldSpace{};
	MvView(view, worldSpace);
	view.request.fovX = 90.0f;
	view.request.fovY = 73.74f;
	const float n = 1.0f, f = 1000.0f;
	view.projectionMat[0] = 1.0f;
	view.projectionMat[5] = 4.0f / 3.0f;
	view.projectionMat[10] = -(f + n) / (f - n);
	view.projectionMat[11] = -1.0f;
	view.projectionMat[14] = -2.0f * f * n / (f - n);
	EyeAt(0.0f, 0.0f, 0.0f, view.worldEntity.modelViewMat);
	backEnd.viewDef = &view;
	backEnd.frameCount = 40;

	mvBox_t box;
	float model[16], previousModel[16];
	Placement(20.0f, 8.0f, 0.5f, 0.3f, model);
	Placement(14.0f, 8.0f, 0.9f, 0.1f, previousModel);
	std::memcpy(box.entity.modelMat, model, sizeof(model));
	myGlMultMatrix(model, view.worldEntity.modelViewMat, box.entity.modelViewMat);
	drawSurf_s *list[1] = {&box.surf};
	ASSERT_EQ(R_ScenePackets_TemporalSurfaceMotion(&box.surf), RB_SURFACE_MOTION_RIGID);

	// The previous camera stood 0.4 to the right and a little lower.
	rbMotionBlurViewState_t previous;
	ASSERT_TRUE(RB_BuildMotionBlurViewState(previous, MV_W, MV_H));
	EyeAt(0.0f, -0.4f, -0.2f, previous.worldModelViewMatrix);
	kaList<rbMotionBlurEntityHistory_t> history;
	rbMotionBlurEntityHistory_t record{};
	record.entityIndex = box.def.index;
	std::memcpy(record.modelMatrix, previousModel, sizeof(previousModel));
	history.Append(record);
	kaList<rbMotionBlurEntityHistory_t> none;

	float current[16], previousProduct[16], tmp[16];
	myGlMultMatrix(box.entity.modelViewMat, view.projectionMat, current);
	myGlMultMatrix(previousModel, previous.worldModelViewMatrix, tmp);
	myGlMultMatrix(tmp, previous.projectionMatrix, previousProduct);

	// Rigid, in motion-blur mode.
	{
		SCOPED_TRACE("rigid");
		const std::vector<float> depth = FillDepth(view, box);
		motionBlurStats_s &stats = R_TemporalPresentation_MotionBlurStats();
		const int rigidBefore = stats.ownership[0];
		bool complete = false;
		ASSERT_TRUE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, history,
		                                        RB_MOTION_VECTOR_MOTION_BLUR, &complete))
		    << common.WarningLines();
		EXPECT_TRUE(complete);
		EXPECT_EQ(stats.ownership[0], rigidBefore + 1);
		// The clean-up's state, as GL reports it.
		GLint program = -1, unit = -1;
		GLfloat range[2] = {-1, -1};
		GLboolean mask[4] = {};
		glGetIntegerv(GL_CURRENT_PROGRAM, &program);
		glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
		glGetFloatv(GL_DEPTH_RANGE, range);
		glGetBooleanv(GL_COLOR_WRITEMASK, mask);
		EXPECT_EQ(program, 0);
		EXPECT_EQ(unit, GL_TEXTURE0);
		// The back end's "no texture": texturing off on the unit.
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
		EXPECT_EQ(range[0], 0.0f);
		EXPECT_EQ(range[1], 1.0f);
		EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
		EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		GLint framebuffer = -1;
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
		EXPECT_EQ(framebuffer, 0);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const mvCheck_t c = Check(dir.Path(), ReadVelocity(), depth, current, previousProduct);
		EXPECT_GT(c.owned, 2000);
		EXPECT_LE(c.worst, 0.05);
		EXPECT_LE(c.alpha, 0.0);
		EXPECT_EQ(c.stray, 0);
	}

	// Posed: the previous positions sit 0.3 lower and 0.2 back in the box's own space.
	{
		SCOPED_TRACE("posed");
		box.Posed(-0.2f, 0.0f, -0.3f);
		ASSERT_EQ(R_ScenePackets_TemporalSurfaceMotion(&box.surf), RB_SURFACE_MOTION_POSED);
		const std::vector<float> depth = FillDepth(view, box);
		ASSERT_TRUE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, history,
		                                        RB_MOTION_VECTOR_MOTION_BLUR, nullptr));
		float shift[16], shifted[16];
		Placement(0.0f, -0.2f, 0.0f, -0.3f, shift);
		myGlMultMatrix(shift, previousProduct, shifted);
		const mvCheck_t c = Check(dir.Path(), ReadVelocity(), depth, current, shifted);
		EXPECT_GT(c.owned, 2000);
		EXPECT_LE(c.worst, 0.05);
		EXPECT_EQ(c.stray, 0);
		box.surf.previousPositions = nullptr;
	}

	// Temporal mode: new this frame it is reactive and unowned; the next frame it owns its motion.
	{
		SCOPED_TRACE("temporal");
		const std::vector<float> depth = FillDepth(view, box);
		bool complete = false;
		ASSERT_TRUE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, none,
		                                        RB_MOTION_VECTOR_TEMPORAL, &complete));
		mvCounts_t counts = Count(ReadVelocity());
		EXPECT_EQ(counts.owned, 0);
		EXPECT_EQ(counts.moving, 0);
		EXPECT_GT(counts.reactive, 2000);
		temporalOwnershipStats_s own = R_TemporalPresentation_OwnershipStats();
		EXPECT_EQ(own.frame, backEnd.frameCount);
		EXPECT_EQ(own.reactive, 1);
		EXPECT_EQ(own.rigid + own.posed + own.weapon + own.missed, 0);
		EXPECT_TRUE(own.complete);
		backEnd.frameCount++;
		ASSERT_TRUE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, history,
		                                        RB_MOTION_VECTOR_TEMPORAL, &complete));
		const std::vector<float> velocity = ReadVelocity();
		counts = Count(velocity);
		EXPECT_EQ(counts.reactive, 0);
		own = R_TemporalPresentation_OwnershipStats();
		EXPECT_EQ(own.rigid, 1);
		EXPECT_EQ(own.reactive + own.posed + own.weapon + own.missed, 0);
		const mvCheck_t c = Check(dir.Path(), velocity, depth, current, previousProduct);
		EXPECT_EQ(c.owned, counts.owned);
		EXPECT_LE(c.worst, 0.05);
		// Without caches the surface is missed and the record incomplete.
		box.tri.vertexCacheEntry = nullptr;
		ASSERT_TRUE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, history,
		                                        RB_MOTION_VECTOR_TEMPORAL, &complete));
		EXPECT_FALSE(complete);
		own = R_TemporalPresentation_OwnershipStats();
		EXPECT_EQ(own.missed, 1);
		EXPECT_FALSE(own.complete);
		EXPECT_EQ(Count(ReadVelocity()).reactive, 0);
		box.tri.vertexCacheEntry = &box.ambient;
	}

	// Motion-blur mode: the weapon without history keeps zero motion with ownership.
	{
		SCOPED_TRACE("still weapon");
		box.entity.depthHackInView = true;
		const std::vector<float> depth = FillDepth(view, box);
		motionBlurStats_s &stats = R_TemporalPresentation_MotionBlurStats();
		const int stillBefore = stats.ownership[3];
		ASSERT_TRUE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, none,
		                                        RB_MOTION_VECTOR_MOTION_BLUR, nullptr));
		const mvCounts_t counts = Count(ReadVelocity());
		EXPECT_GT(counts.owned, 2000);
		EXPECT_EQ(counts.moving, 0);
		EXPECT_EQ(stats.ownership[3], stillBefore + 1);
		box.entity.depthHackInView = false;
	}

	// A world surface is never drawn, and a motion-blur pass that drew nothing answers false.
	{
		SCOPED_TRACE("world surface");
		FillDepth(view, box);
		FakeRenderModelBase worldModel;
		box.def.modelIsStaticWorld = true;
		box.def.parms.hModel = &worldModel;
		ASSERT_EQ(R_ScenePackets_TemporalSurfaceMotion(&box.surf), RB_SURFACE_MOTION_NONE);
		EXPECT_FALSE(RB_RenderMotionVectorBuffer(list, 1, previous, MV_W, MV_H, globalImages->currentDepthImage, history,
		                                         RB_MOTION_VECTOR_MOTION_BLUR, nullptr));
		EXPECT_FALSE(rbMotionVectorImageValid);
		const mvCounts_t counts = Count(ReadVelocity());
		EXPECT_EQ(counts.owned + counts.moving + counts.reactive, 0);
		box.def.parms.hModel = nullptr;
		box.def.modelIsStaticWorld = false;
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	backEnd.viewDef = nullptr;
}


// Vertical bars, 20 pixels white then 20 black, over the whole window at the far depth (the sky:
// a turn moves every pixel by the same angle).
void DrawBars() {
	RB_SetDefaultGLState();
	kaRenderTexture::BindNull();
	glViewport(0, 0, MV_W, MV_H);
	glEnable(GL_SCISSOR_TEST);
	glClearDepth(1.0);
	for (int x = 0; x < MV_W; x += 20) {
		const float level = (x / 20) % 2 == 0 ? 1.0f : 0.0f;
		glScissor(x, 0, 20, MV_H);
		glClearColor(level, level, level, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	}
	glScissor(0, 0, MV_W, MV_H);
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderCopied = 0;
	backEnd.currentDepthCopied = 0;
}

std::vector<float> ReadWindow() {
	std::vector<float> pixels(static_cast<size_t>(MV_W * MV_H * 4));
	kaRenderTexture::BindNull();
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, MV_W, MV_H, GL_RGBA, GL_FLOAT, pixels.data());
	return pixels;
}

// The camera at time turned yaw degrees about z, a 60-degree view.
void Turned(viewDef_s &view, int time, float yaw) {
	const float a = yaw * 3.14159265f / 180.0f;
	view.request.time = time;
	view.request.axis = kaMat3(kaVec3(std::cos(a), std::sin(a), 0.0f), kaVec3(-std::sin(a), std::cos(a), 0.0f),
	                           kaVec3(0.0f, 0.0f, 1.0f));
	float turn[16], world[16];
	Placement(-yaw, 0.0f, 0.0f, 0.0f, turn);
	myGlMultMatrix(turn, FLIP, world);
	std::memcpy(view.worldEntity.modelViewMat, world, sizeof(world));
}

void BlurScenario(FakeCommon &common) {
	cvarSystem->SetCVarBool("r_motionBlurObjectVectors", false);
	cvarSystem->SetCVarFloat("r_motionBlurStrength", 1.0f);
	cvarSystem->SetCVarFloat("r_motionBlurMaxPixels", 64.0f);
	cvarSystem->SetCVarInteger("r_motionBlurSamples", 16);
	cvarSystem->SetCVarBool("r_motionBlurDebug", false);
	ScopedTempDir dir("motion-blur-display");

	viewDef_s view{};
	viewEntity_s worldSpace{};
	MvView(view, worldSpace);
	view.request.fovX = 60.0f;
	view.request.fovY = 46.83f;
	const float p0 = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
	view.projectionMat[0] = p0;
	view.projectionMat[5] = p0 * 4.0f / 3.0f;
	view.projectionMat[10] = -1.002f;
	view.projectionMat[11] = -1.0f;
	view.projectionMat[14] = -2.002f;
	backEnd.viewDef = &view;
	backEnd.frameCount = 10;
	// How far a 2-degree turn moves the centre of the window.
	const double displacement = std::tan(2.0 * 3.14159265 / 180.0) * p0 * 0.5 * MV_W;

	const struct {
		const char *name;
		const char *shutterMsec;
		double k;
	} rows[] = {{"the motion of one frame", "0", 1.0}, {"a shutter of half the frame interval", "8", 0.5}};
	rbMotionBlurFirstPassReported = false;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		cvarSystem->SetCVarString("r_motionBlurShutterMsec", row.shutterMsec);
		RB_ResetMotionBlurHistory();
		const motionBlurStats_s before = R_TemporalPresentation_MotionBlurStats();
		for (int frame = 0; frame < 3; frame++) {
			backEnd.frameCount++;
			Turned(view, 1000 + 16 * frame, 2.0f * float(frame));
			DrawBars();
			RB_STD_MotionBlur();
		}
		const motionBlurStats_s &after = R_TemporalPresentation_MotionBlurStats();
		EXPECT_EQ(after.drawn, before.drawn + 2);
		EXPECT_NEAR(after.shutterScale, row.k, 1e-6);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		WriteFloats(dir.Path() + "/window.f32", ReadWindow());
		std::ostringstream args;
		args << " blurwidth " << ShellQuote(dir.Path() + "/window.f32") << " " << MV_W << " " << MV_H << " "
		     << displacement * row.k << " 16";
		const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(MvReference()) + args.str());
		ASSERT_EQ(run.status, 0) << run.out;
		std::cout << run.out;
		int edges = 0;
		double measured = 0, model = 0, full = 0;
		std::sscanf(run.out.c_str(), "edges=%d measured=%lf model=%lf full=%lf", &edges, &measured, &model, &full);
		EXPECT_GE(edges, 20);
		// The gather is a box along the motion: its 10-90 % width is the model's, and the rows
		// change over the whole displacement times k.
		EXPECT_NEAR(measured, model, 1.0);
		EXPECT_NEAR(full, displacement * row.k, 1.0);
		EXPECT_NEAR(after.centerPixelsSum - before.centerPixelsSum, 2.0 * displacement, 0.01);
	}
	const std::string out = common.Output();
	EXPECT_NE(out.find("OpenGL: first motion blur pass drew (camera only)\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("OpenGL: first motion blur pass drew", out.find("first motion blur pass drew") + 1),
	          std::string::npos)
	    << out;

	// The debug view shows the vectors: the motion's length over the radius in blue.
	{
		SCOPED_TRACE("debug");
		cvarSystem->SetCVarBool("r_motionBlurDebug", true);
		cvarSystem->SetCVarString("r_motionBlurShutterMsec", "0");
		RB_ResetMotionBlurHistory();
		for (int frame = 0; frame < 2; frame++) {
			Turned(view, 2000 + 16 * frame, 2.0f * float(frame));
			DrawBars();
			RB_STD_MotionBlur();
		}
		const std::vector<float> window = ReadWindow();
		const float *centre = &window[4 * (static_cast<size_t>(MV_H / 2) * MV_W + MV_W / 2)];
		EXPECT_NEAR(centre[2], displacement / 64.0, 0.02);
		cvarSystem->SetCVarBool("r_motionBlurDebug", false);
	}

	// With object vectors, a moving box's velocity image is used and the first pass says so.
	{
		SCOPED_TRACE("object vectors");
		cvarSystem->SetCVarBool("r_motionBlurObjectVectors", true);
		rbMotionBlurFirstPassReported = false;
		common.Clear();
		RB_ResetMotionBlurHistory();
		mvBox_t box;
		drawSurf_s *list[1] = {&box.surf};
		view.surfaces = list;
		view.surfaceCount = 1;
		for (int frame = 0; frame < 2; frame++) {
			Turned(view, 3000 + 16 * frame, 0.0f);
			float model[16];
			Placement(10.0f * float(frame), 8.0f, 0.2f * float(frame), 0.0f, model);
			std::memcpy(box.entity.modelMat, model, sizeof(model));
			myGlMultMatrix(model, view.worldEntity.modelViewMat, box.entity.modelViewMat);
			DrawBars();
			FillDepth(view, box);
			backEnd.currentDepthCopied = 0;
			RB_STD_MotionBlur();
		}
		EXPECT_TRUE(rbMotionVectorImageValid);
		EXPECT_NE(common.Output().find("OpenGL: first motion blur pass drew (with object vectors)\n"), std::string::npos)
		    << common.Output();
		view.surfaces = nullptr;
		view.surfaceCount = 0;
	}
	backEnd.viewDef = nullptr;
}

} // namespace motionvectorsdisplay

TEST(MotionVectorsDisplayChild, Run) {
	const char *scenario = std::getenv(motionvectorsdisplay::mvScenario);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs only as the child of the motion vectors display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	// Both scenarios: the demo's two programs, the window's device at the scenario's size.
	FakeFileSystem fs;
	for (const char *file : {"motionblur.vs", "motionblur.fs", "motionvectors.vs", "motionvectors.fs"}) {
		fs.AddFile((std::string("glprogs/") + file).c_str(), motionvectorsdisplay::MvDemoText(file));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), motionvectorsdisplay::MV_W,
	                                            motionvectorsdisplay::MV_H))
	    << error;
	globalImages->Init();
	ASSERT_TRUE(glConfig.hasGlsl);
	cvarSystem->SetCVarBool("r_motionBlur", true);
	cvarSystem->SetCVarBool("r_useScissor", false);
	if (std::string(scenario) == "blur") {
		motionvectorsdisplay::BlurScenario(common.fake);
	} else {
		motionvectorsdisplay::VelocityScenario(common.fake);
	}
	RB_ShutdownScenePostProcess();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

TEST(DeviceBringUp, TheVelocityImageEqualsTheReferenceMotionAndOwnsWhatTheTableSays) {
	displaytest::RunChildTest(motionvectorsdisplay::mvScenario, "velocity", "MotionVectorsDisplayChild.Run");
}

TEST(DeviceBringUp, TheCameraBlurWidensBarEdgesByTheReprojectedDisplacementTimesTheShutterScale) {
	displaytest::RunChildTest(motionvectorsdisplay::mvScenario, "blur", "MotionVectorsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
