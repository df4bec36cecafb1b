// The camera motion blur and the motion vectors' bookkeeping over the recording GL layer: the
// history decisions as one table on synthetic camera states (checked against motion_ref.py), the
// shutter estimate and scale, the disable reasons, the clamped parameters, the moving-entity lists,
// the status command's lines, the velocity pass's answers when it draws nothing, and the one-time
// report of the first pass.
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "lib/text/CmdArgs.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/MotionBlur.h"
#include "renderer/draw/post/MotionVectors.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderModels.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace motionblur {

// Feeds synthetic cameras to the motion blur pass and checks what it decides, uploads and counts.
// Camera and Turn describe a view, Frame runs it through the pass and finds the decision by
// comparing the statistics before and after, and Uniform reads what was uploaded meanwhile. The
// pass keeps its history, shutter estimate and entity lists in globals, so the order of frames
// matters: a view is judged against the one before it, and a test that needs a clean start resets
// the history first. Decisions and shutter values are also compared with a separate reference
// script. A uniform's location is its index below plus 10.
const char *const UNIFORMS[] = {"invTexSize",         "viewportSize",      "currentReconstructInfo", "previousProjectInfo",
                                "depthProjection",    "currentViewOrigin", "currentViewAxis0",       "currentViewAxis1",
                                "currentViewAxis2",   "previousViewOrigin", "previousViewAxis0",     "previousViewAxis1",
                                "previousViewAxis2",  "motionBlurParams",  "motionBlurObjectParams", "Scene",
                                "DepthBuffer",        "VelocityBuffer",    "previousModelViewProjection", "motionMode"};
// SetUp saves these and TearDown restores them. The case tables set some of them directly through
// cvarSystem, so a cvar added to a table belongs in this list too.
const char *const CVARS[] = {"r_motionBlur",          "r_motionBlurStrength", "r_motionBlurMaxPixels",
                             "r_motionBlurSamples",   "r_motionBlurDebug",    "r_motionBlurObjectVectors",
                             "r_motionBlurShutterMsec", "r_jitter",           "r_skipPostProcess"};

// Keyed by uniform location and holding the latest value. Frame empties it, so after a view that
// did not draw there are no stale values to read.
std::map<int, std::vector<double>> uploads;

void GLAPIENTRY RecordUniform4fv(GLint location, GLsizei, const GLfloat *v) {
	uploads[location] = {v[0], v[1], v[2], v[3]};
}
void GLAPIENTRY RecordUniform2fv(GLint location, GLsizei, const GLfloat *v) { uploads[location] = {v[0], v[1]}; }

// Stands for the world's own static geometry, which the entity lists have to leave out although
// its entity has a valid index.
class StaticWorldModel : public FakeRenderModelBase {
public:
	bool IsStaticWorldModel() const override { return true; }
};

// motion_ref.py with those arguments and that standard input.
CommandResult Reference(const std::string &args, const std::string &input) {
	// The directory goes away with this object, so it has to outlive the command that reads the
	// input from it.
	ScopedTempDir dir("motion-ref");
	const std::string path = dir.Path() + "/input.txt";
	{
		// The inner block closes the stream, which flushes the input to disk before the command
		// opens the file.
		std::ofstream out(path);
		out << input;
	}
	// The paths are quoted but the arguments are not, so that one string such as "shutter 16.667"
	// reaches the script as two words. The -B switch keeps Python from writing bytecode next to
	// the fixtures.
	return RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/motion_ref.py") +
	                  " " + args + " < " + ShellQuote(path));
}

int Occurrences(const std::string &text, const std::string &needle) {
	int n = 0;
	// The search moves on by one character after each hit, so overlapping matches count: "aa"
	// occurs twice in "aaa".
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
		n++;
	}
	return n;
}

class MotionBlurTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		R_SelectImageStorage(&R_GLImageStorage());
		for (const char *name : CVARS) {
			saved[name] = cvarSystem->GetCVarString(name);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 3;
		// The pass keeps programs, images and history in globals. They are dropped here so the
		// test does not inherit them, and in TearDown so that nothing survives it.
		RB_ShutdownScenePostProcess();
		for (const char *name : {"motionblur", "motionvectors"}) {
			fs.AddFile((std::string("glprogs/") + name + ".vs").c_str(), "void main() {}\n");
			fs.AddFile((std::string("glprogs/") + name + ".fs").c_str(), "void main() {}\n");
		}
		for (int i = 0; i < int(sizeof(UNIFORMS) / sizeof(UNIFORMS[0])); i++) {
			recGL::State().uniformLocations[UNIFORMS[i]] = 10 + i;
		}
		glUniform4fvARB = RecordUniform4fv;
		glUniform2fvARB = RecordUniform2fv;
		glConfig.hasGlsl = true;
		glConfig.maxTextureSize = 16384;
		// The baseline is a pass that draws with the camera alone: object vectors are off, a
		// shutter of 0 leaves the motion unscaled, and jitter and the post-process switch are off
		// because either one would disable the pass.
		Set("r_motionBlur", "1");
		Set("r_motionBlurObjectVectors", "0");
		Set("r_motionBlurShutterMsec", "0");
		Set("r_jitter", "0");
		Set("r_skipPostProcess", "0");
		world.worldName = "maps/demo";
		// Both worlds carry the same map name, so the row that switches worlds shows that the
		// change of world is enough by itself.
		otherWorld.worldName = "maps/demo";
		Viewport(1920, 1080);
		view.entities = &entity;
		view.world = &world;
		Camera(0, 0.0f, 0.0f, 90.0f, 73.74f);
		backEnd.viewDef = &view;
		backEnd.frameCount = 8;
		R_TemporalPresentation_ResetMotionBlurStats();
		uploads.clear();
		Common().Clear();
	}
	void TearDown() override {
		RB_ShutdownScenePostProcess();
		R_TemporalPresentation_ResetMotionBlurStats();
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		BackEndImagesTest::TearDown();
	}

	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

public:
	// Public so that the case tables' functions can reach them.
	void Viewport(int width, int height) {
		// The rectangle's ends are inclusive, so a width of 1920 is stored as a right edge of
		// 1919, and code that needs the size adds 1 back.
		view.viewportRect = {0, 0, int16_t(width - 1), int16_t(height - 1), 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
	}
	// The camera at time, eye (x, 0, 0), turned yaw degrees about z, with that field of view.
	void Camera(int time, float x, float yaw, float fovX, float fovY) {
		view.request.time = time;
		view.request.origin = kaVec3(x, 0.0f, 0.0f);
		const float a = yaw * 3.14159265f / 180.0f;
		// The rows are the forward, left and up directions. At yaw 0 forward is +x and left is +y;
		// at yaw 90 forward is +y and left is -x.
		view.request.axis = kaMat3(kaVec3(std::cos(a), std::sin(a), 0.0f), kaVec3(-std::sin(a), std::cos(a), 0.0f),
		                           kaVec3(0.0f, 0.0f, 1.0f));
		view.request.fovX = fovX;
		view.request.fovY = fovY;
		// Clearing the matrix also sets elements 8 and 9 to zero, so the projection has no
		// sideways offset until a row adds one as jitter.
		std::memset(view.projectionMat, 0, sizeof(view.projectionMat));
		// The field of view is a full angle in degrees, so dividing by 360 gives half of it in
		// radians: 90 degrees gives 1/tan(45 degrees) = 1, and 73.74 gives about 1.333.
		view.projectionMat[0] = 1.0f / std::tan(fovX * 3.14159265f / 360.0f);
		view.projectionMat[5] = 1.0f / std::tan(fovY * 3.14159265f / 360.0f);
		view.projectionMat[10] = -0.999f;
		view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -2.0f;
	}

protected:

	// One view through the pass: the decision it counted (-1 none) and whether it drew.
	struct frame_t {
		int decision = -1;
		bool drawn = false;
	};
	frame_t Frame() {
		// A copy is needed here. The function returns a reference to the live statistics, and a
		// second reference would change along with the pass, so no difference would ever show.
		const motionBlurStats_s before = R_TemporalPresentation_MotionBlurStats();
		uploads.clear();
		recGL::Clear();
		// Noted before the pass because the back end leaves out a bind of a texture the unit
		// already holds; without this value such a pass would look as if it had bound nothing.
		unitTwoBefore = backEnd.textureUnits[2].current2DMap;
		RB_STD_MotionBlur();
		const motionBlurStats_s &after = R_TemporalPresentation_MotionBlurStats();
		frame_t f;
		// Runs over the 11 decisions in the order of DECISION_NAMES. A view should raise at most
		// one counter; if several rose, the highest index would be reported.
		for (int i = 0; i < 11; i++) {
			if (after.history[i] != before.history[i]) {
				f.decision = i;
			}
		}
		f.drawn = after.drawn != before.drawn;
		return f;
	}
	// The texture unit 2 holds after the last pass: the last one bound there since the calls were
	// cleared, else what the back end's texture cache held before (it leaves out repeated binds).
	int64_t VelocityUnitTexture() const {
		int unit = -1;
		// Starts from the texture the cache held before the pass, and a recorded bind on unit 2
		// replaces it. Binds of texture 0 are passed over.
		int64_t bound = unitTwoBefore;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glActiveTextureARB" || name == "glActiveTexture") {
				unit = int(call.Int(0) - GL_TEXTURE0);
			} else if (name == "glBindTexture" && unit == 2 && call.Int(1) != 0) {
				bound = call.Int(1);
			}
		}
		return bound;
	}
	static std::vector<double> Uniform(const char *name) {
		const auto it = uploads.find(recGL::State().uniformLocations[name]);
		// A uniform that was not uploaded gives an empty vector, so a test should check the size
		// before it indexes the result.
		return it == uploads.end() ? std::vector<double>{} : it->second;
	}

	// The state as motion_ref.py's decide reads it, with prefix "c." or "h.".
	std::string Describe(const rbMotionBlurViewState_t &s, const char *prefix) const {
		std::ostringstream out;
		// Nine significant digits are enough to bring a float back unchanged, so the script judges
		// the same values as the code, which matters for rows close to a limit.
		out.precision(9);
		const auto key = [&](const char *name) -> std::ostringstream & {
			// Each key brings its own leading space, which lets the two descriptions be joined on
			// one line without a separator.
			out << " " << prefix << name << "=";
			return out;
		};
		key("restart") << s.videoRestartCount;
		// Addresses would mean nothing to the script, so the two known worlds become 1 and 2 and
		// anything else 0.
		key("world") << (s.world == &world ? 1 : s.world == &otherWorld ? 2 : 0);
		// An empty map name is written as a dash so that the field still has a value to parse.
		key("map") << (s.mapName.Length() > 0 ? s.mapName.c_str() : "-");
		key("width") << s.width;
		key("height") << s.height;
		key("cut") << (s.cut ? 1 : 0);
		key("time") << s.time;
		key("origin") << s.origin[0] << "," << s.origin[1] << "," << s.origin[2];
		key("axis");
		for (int i = 0; i < 9; i++) {
			out << (i ? "," : "") << s.axis[i / 3][i % 3];
		}
		key("fovX") << s.fovX;
		key("fovY") << s.fovY;
		key("p0") << s.projectInfo[0];
		key("p5") << s.projectInfo[1];
		key("p8") << s.unjitteredOffset[0];
		key("p9") << s.unjitteredOffset[1];
		key("p10") << s.depthProjection[0];
		key("p14") << s.depthProjection[1];
		return out.str();
	}

public:
	FakeFileSystem fs;
	viewDef_s view;
	viewEntity_s entity;
	kaRenderWorldLocal world, otherWorld;
	std::map<std::string, std::string> saved;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	int64_t unitTwoBefore = -1;
};

// Indexed by rbMotionBlurDecision_t, so the order has to follow the enum. The same spellings are
// compared with the reference script's output.
const char *const DECISION_NAMES[] = {"usable",       "first-sample",   "video-restart", "world-changed",
                                      "viewport-changed", "explicit-cut", "time-reversed", "time-gap",
                                      "camera-still", "camera-teleport", "projection-changed"};

// The change function edits a view that already has one judged frame behind it; want is the
// decision for the edited view.
struct decisionRow_t {
	const char *name;
	bool objectVectors;
	// What changes between the two views (the second one is judged).
	void (*change)(MotionBlurTest &t, viewDef_s &view, kaRenderWorldLocal &other);
	rbMotionBlurDecision_t want;
};

// Moves the camera 16 ms on and turns it a little, as a frame of an ordinary turn does.
void Turn(viewDef_s &view, int dt) {
	// The time step may be negative, to make time run back, or 0, to turn the camera without
	// letting time pass.
	view.request.time += dt;
	// A copy of the forward vector is needed because axis[0] is overwritten before the left vector
	// is worked out from it. The turn is half a degree about z, so the up vector stays as it is.
	const kaVec3 f = view.request.axis[0];
	const float a = 0.5f * 3.14159265f / 180.0f;
	view.request.axis[0] = kaVec3(f.x * std::cos(a) - f.y * std::sin(a), f.x * std::sin(a) + f.y * std::cos(a), 0.0f);
	view.request.axis[1] = kaVec3(-view.request.axis[0].y, view.request.axis[0].x, 0.0f);
}

// Most rows turn the camera as well, because a view that does not move is answered as still before
// its projection is looked at. Neighbouring rows mark the limits: 100 ms is still usable and 101
// is a gap. The later rows let two reasons apply at once to fix which one is reported.
const decisionRow_t DECISIONS[] = {
    {"turning 16 ms later", false, [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) { Turn(v, 16); }, MB_USABLE},
    {"dt 100", false, [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) { Turn(v, 100); }, MB_USABLE},
    {"dt 101", false, [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) { Turn(v, 101); }, MB_TIME_GAP},
    {"time going back", false, [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) { Turn(v, -1); },
     MB_TIME_REVERSED},
    {"1920x1080 to 1280x720", false,
     [](MotionBlurTest &t, viewDef_s &v, kaRenderWorldLocal &) {
	     // Both sizes have the ratio 16:9, so the history survives the change of resolution.
	     Turn(v, 16);
	     t.Viewport(1280, 720);
     },
     MB_USABLE},
    {"1920x1080 to 1920x1200", false,
     [](MotionBlurTest &t, viewDef_s &v, kaRenderWorldLocal &) {
	     // The ratio goes from 16:9 to 16:10, so the previous view no longer covers the same shape
	     // and the history is refused.
	     Turn(v, 16);
	     t.Viewport(1920, 1200);
     },
     MB_VIEWPORT_CHANGED},
    {"still camera", false, [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) { v.request.time += 16; },
     MB_CAMERA_STILL},
    {"still camera, object vectors", true,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) { v.request.time += 16; }, MB_USABLE},
    {"eye 513 units on", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     v.request.time += 16;
	     v.request.origin.x += 513.0f;
     },
     MB_CAMERA_TELEPORT},
    {"field of view 0.02 wider", false,
     [](MotionBlurTest &t, viewDef_s &v, kaRenderWorldLocal &) {
	     // Camera puts the yaw back to 0 and so undoes the first turn, while the time it is given
	     // keeps the 16 ms. The last call turns once more with a step of 0 to leave the time
	     // alone.
	     Turn(v, 16);
	     t.Camera(v.request.time, 0.0f, 0.0f, 90.02f, 73.74f);
	     Turn(v, 0);
     },
     MB_PROJECTION_CHANGED},
    {"jitter alone", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 16);
	     // The offset without jitter is stored before the matrix is shifted. The comparison goes
	     // by that stored offset, so the shift of 0.002 and 0.001 is not taken for a change of
	     // projection.
	     v.hasUnjitteredOffset = true;
	     v.unjitteredOffset[0] = v.projectionMat[8];
	     v.unjitteredOffset[1] = v.projectionMat[9];
	     v.projectionMat[8] += 0.002f;
	     v.projectionMat[9] -= 0.001f;
     },
     MB_USABLE},
    {"forced update", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 16);
	     v.request.alwaysUpdate = true;
     },
     MB_EXPLICIT_CUT},
    {"same world, map name in other case", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 16);
	     // The view holds its world as const, hence the cast. The test writes the name back at the
	     // start of each row.
	     const_cast<kaRenderWorldLocal *>(v.world)->worldName = "MAPS/Demo";
     },
     MB_USABLE},
    {"same world, another map", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 16);
	     const_cast<kaRenderWorldLocal *>(v.world)->worldName = "maps/other";
     },
     MB_WORLD_CHANGED},
    {"another world", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &other) {
	     Turn(v, 16);
	     v.world = &other;
     },
     MB_WORLD_CHANGED},
    // The table's order: the first that applies wins.
    {"video restart beats a new world", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &other) {
	     Turn(v, 16);
	     v.world = &other;
	     // A global of the renderer, which the test saves before the row and restores after it.
	     tr.videoRestartCount++;
     },
     MB_VIDEO_RESTART},
    {"a new world beats the viewport", false,
     [](MotionBlurTest &t, viewDef_s &v, kaRenderWorldLocal &other) {
	     Turn(v, 16);
	     v.world = &other;
	     t.Viewport(1920, 1200);
     },
     MB_WORLD_CHANGED},
    {"the viewport beats a cut", false,
     [](MotionBlurTest &t, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 16);
	     v.request.alwaysUpdate = true;
	     t.Viewport(1920, 1200);
     },
     MB_VIEWPORT_CHANGED},
    {"a cut beats a time gap", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 500);
	     v.request.alwaysUpdate = true;
     },
     MB_EXPLICIT_CUT},
    {"a time gap beats a teleport", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 500);
	     v.request.origin.x += 1000.0f;
     },
     MB_TIME_GAP},
    {"a teleport beats a zoom", false,
     [](MotionBlurTest &t, viewDef_s &v, kaRenderWorldLocal &) {
	     // The eye jumps 1000 units and the field of view narrows in the same step, so both
	     // reasons apply and the teleport has to be the one reported.
	     t.Camera(v.request.time + 16, 1000.0f, 0.0f, 60.0f, 45.0f);
     },
     MB_CAMERA_TELEPORT},
    {"a capture's forced update is no cut", false,
     [](MotionBlurTest &, viewDef_s &v, kaRenderWorldLocal &) {
	     Turn(v, 16);
	     v.request.alwaysUpdate = true;
	     // The flag marks the view as a capture, for which the forced update is expected and does
	     // not break the history; without it the same view is an explicit cut.
	     v.temporalCapture = true;
     },
     MB_USABLE},
};

TEST_F(MotionBlurTest, TheHistoryDecisionsFollowTheTableInItsOrder) {
	std::string lines;
	std::vector<std::string> wants;
	for (const decisionRow_t &row : DECISIONS) {
		SCOPED_TRACE(row.name);
		// Empties the history so that the first view of the row is a first sample whatever the
		// previous row left behind.
		RB_ResetMotionBlurHistory();
		const int savedRestarts = tr.videoRestartCount;
		Set("r_motionBlurObjectVectors", row.objectVectors ? "1" : "0");
		Viewport(1920, 1080);
		view.world = &world;
		world.worldName = "maps/demo";
		view.request.alwaysUpdate = false;
		view.temporalCapture = false;
		view.hasUnjitteredOffset = false;
		Camera(1000, 0.0f, 10.0f, 90.0f, 73.74f);
		const frame_t first = Frame();
		EXPECT_EQ(first.decision, MB_FIRST_SAMPLE);
		EXPECT_FALSE(first.drawn);
		// Copied after the first view and before the second, which replaces the stored history
		// with its own state.
		rbMotionBlurViewState_t h = rbMotionBlurHistory;
		row.change(*this, view, otherWorld);
		rbMotionBlurViewState_t c;
		// The state is built from the changed view before the pass runs, so c and h are the same
		// pair the pass is about to judge. The size is recovered from the inclusive rectangle,
		// 1919 + 1 = 1920.
		ASSERT_TRUE(RB_BuildMotionBlurViewState(c, view.viewportRect.right + 1, view.viewportRect.top + 1));
		const frame_t second = Frame();
		// A decision of -1 means that no counter moved; the guard keeps the failure message from
		// indexing the names with it.
		EXPECT_EQ(second.decision, row.want) << DECISION_NAMES[second.decision < 0 ? 0 : second.decision];
		EXPECT_EQ(second.drawn, row.want == MB_USABLE);
		// Asks the decision function directly as well, so a failure shows whether the rule or the
		// pass around it is at fault.
		EXPECT_EQ(RB_MotionBlurDecide(c, h, true, row.objectVectors), row.want);
		lines += std::string("valid=1 objectVectors=") + (row.objectVectors ? "1" : "0") + Describe(c, "c.") +
		         Describe(h, "h.") + "\n";
		wants.push_back(DECISION_NAMES[row.want]);
		tr.videoRestartCount = savedRestarts;
	}
	// The same pairs through the reference.
	const CommandResult run = Reference("decide", lines);
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream in(run.out);
	// The script answers with one line per input line, so the answers, the wanted names and the
	// table are walked by one index.
	for (size_t i = 0; i < wants.size(); i++) {
		std::string got;
		std::getline(in, got);
		EXPECT_EQ(got, wants[i]) << DECISIONS[i].name;
	}
}

TEST_F(MotionBlurTest, EveryDecisionIsCountedAtItsIndexAndTheStatusCommandPrintsThem) {
	Camera(1000, 0.0f, 0.0f, 90.0f, 73.74f);
	Frame(); // first-sample
	Turn(view, 16);
	Frame(); // usable
	Turn(view, 16);
	Frame(); // usable
	// 200 ms is past the 100 ms limit, so this view is counted as a gap; the next one moves time
	// alone and is counted as still.
	Turn(view, 200);
	Frame(); // time-gap
	view.request.time += 16;
	Frame(); // camera-still
	const motionBlurStats_s &s = R_TemporalPresentation_MotionBlurStats();
	EXPECT_EQ(s.history[MB_USABLE], 2);
	EXPECT_EQ(s.history[MB_FIRST_SAMPLE], 1);
	EXPECT_EQ(s.history[MB_TIME_GAP], 1);
	EXPECT_EQ(s.history[MB_CAMERA_STILL], 1);
	// The counters add up to the views: 2 + 1 + 1 + 1 = 5, of which the two usable ones drew.
	EXPECT_EQ(s.mainViews, 5);
	EXPECT_EQ(s.drawn, 2);
	Common().Clear();
	kaCmdArgs args;
	args.TokenizeString("rendererMotionBlurStatus", false);
	R_TemporalPresentation_PrintMotionBlurStatus_f(args);
	EXPECT_NE(Common().Output().find("Motion blur history: usable=2 first-sample=1 video-restart=0 world-changed=0 "
	                                "viewport-changed=0 explicit-cut=0 time-reversed=0 time-gap=1 camera-still=1 "
	                                "camera-teleport=0 projection-changed=0\n"),
	          std::string::npos)
	    << Common().Output();
	EXPECT_NE(Common().Output().find("mainViews=5 drawn=2 "), std::string::npos) << Common().Output();
}

TEST_F(MotionBlurTest, TheShutterFollowsTheIntervalsAndScalesTheMotion) {
	// The scale alone.
	struct {
		// An estimate that has not been established yet gives a scale of 1 whatever the shutter
		// is.
		bool established;
		float frameMsec, shutter, k;
	} const scales[] = {{true, 33.333f, 16.667f, 0.5f}, {true, 1.0f, 16.667f, 8.0f}, {true, 33.333f, 0.0f, 1.0f},
	                    {false, 0.0f, 16.667f, 1.0f}, {true, 1000.0f, 16.667f, 0.125f}, {true, 0.0f, 1.0f, 4.0f}};
	// The scale is the shutter over the frame time, held between 0.125 and 8: 16.667 / 33.333 is
	// 0.5, a 1 ms frame would give 16.667 and stops at 8, and a 1000 ms frame stops at 0.125. A
	// shutter of 0 means no scaling. A frame time of 0 does not divide by zero; with a shutter of
	// 1 it gives 4, as 0.25 ms would.
	for (const auto &c : scales) {
		EXPECT_NEAR(RB_MotionBlurShutterScale(c.established, c.frameMsec, c.shutter), c.k, 1e-4)
		    << c.frameMsec << " " << c.shutter;
	}
	// Intervals 16 then 24 through the pass; the uploaded scale and the statistics against the reference.
	Set("r_motionBlurShutterMsec", "16.667");
	Camera(1000, 0.0f, 0.0f, 90.0f, 73.74f);
	EXPECT_EQ(Frame().decision, MB_FIRST_SAMPLE);
	// The last interval is the longest that is still usable, so all four pairs feed the estimate
	// and none resets it.
	const int intervals[] = {16, 24, 33, 100};
	std::string input;
	for (int dt : intervals) {
		input += std::to_string(dt) + "\n";
	}
	const CommandResult run = Reference("shutter 16.667", input);
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream in(run.out);
	// The first interval is taken as it stands, giving 16.667 / 16 = 1.042. By the third the
	// estimate is 19 ms and the scale 0.877, although that frame itself took 33 ms.
	for (int dt : intervals) {
		Turn(view, dt);
		const frame_t f = Frame();
		ASSERT_TRUE(f.drawn) << dt;
		int established = 0;
		double frameMsec = 0, k = 0;
		in >> established >> frameMsec >> k;
		const motionBlurStats_s &s = R_TemporalPresentation_MotionBlurStats();
		EXPECT_NEAR(s.frameMsec, frameMsec, 1e-4) << dt;
		EXPECT_NEAR(s.shutterScale, k, 1e-5) << dt;
		ASSERT_EQ(Uniform("motionBlurObjectParams").size(), 4u);
		// The third component carries the scale to the shader, so it has to agree with the figure
		// kept in the statistics.
		EXPECT_NEAR(Uniform("motionBlurObjectParams")[2], k, 1e-5) << dt;
		EXPECT_EQ(Uniform("motionBlurObjectParams")[1], 1.0) << "the camera moved";
	}
	// 16, then 16 + 8 / 8, 17 + 16 / 8 and 19 + 81 / 8.
	EXPECT_FLOAT_EQ(R_TemporalPresentation_MotionBlurStats().frameMsec, 29.125f);
	// A time gap resets the estimate: the next usable pair starts it again.
	Turn(view, 101);
	EXPECT_EQ(Frame().decision, MB_TIME_GAP);
	EXPECT_FALSE(rbMotionBlurShutter.established);
	Turn(view, 40);
	Frame();
	// The new interval is taken whole; averaged with the earlier 29.125 it would have come to
	// about 30.5.
	EXPECT_FLOAT_EQ(rbMotionBlurShutter.frameMsec, 40.0f);
	// A still camera keeps it.
	view.request.time += 20;
	EXPECT_EQ(Frame().decision, MB_CAMERA_STILL);
	EXPECT_TRUE(rbMotionBlurShutter.established);
	// The 20 ms interval does not enter the estimate, because a still view is not a usable pair.
	EXPECT_FLOAT_EQ(rbMotionBlurShutter.frameMsec, 40.0f);
}

struct disableRow_t {
	const char *reason;
	// Apply brings about the one cause being tested, and undo takes it away again before the next
	// view, which has to be accepted as a first sample.
	void (*apply)(MotionBlurTest &t, viewDef_s &view);
	void (*undo)(MotionBlurTest &t, viewDef_s &view);
};

// The reason is compared as text with what the pass records, so wording changed there has to be
// changed here. Strength and radius share one reason and so appear as two rows. The empty viewport
// puts the right edge one below the left, which makes an inclusive width of 0.
const disableRow_t DISABLES[] = {
    {"r_skipPostProcess", [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_skipPostProcess", "1"); },
     [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_skipPostProcess", "0"); }},
    {"no GLSL programs", [](MotionBlurTest &, viewDef_s &) { glConfig.hasGlsl = false; },
     [](MotionBlurTest &, viewDef_s &) { glConfig.hasGlsl = true; }},
    {"zero strength, radius or samples",
     [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_motionBlurStrength", "0"); },
     [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_motionBlurStrength", "0.45"); }},
    {"zero strength, radius or samples",
     [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_motionBlurMaxPixels", "0"); },
     [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_motionBlurMaxPixels", "10"); }},
    {"r_jitter", [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_jitter", "1"); },
     [](MotionBlurTest &, viewDef_s &) { cvarSystem->SetCVarString("r_jitter", "0"); }},
    {"motion blur program unavailable",
     [](MotionBlurTest &t, viewDef_s &) {
	     t.fs.RemoveFile("glprogs/motionblur.fs");
	     // Raising the context generation makes the pass look its program up again, so that it
	     // notices the missing file. Undo raises it once more, since the file's return has to be
	     // noticed in the same way.
	     tr.glContextGeneration++;
     },
     [](MotionBlurTest &t, viewDef_s &) {
	     t.fs.AddFile("glprogs/motionblur.fs", "void main() {}\n");
	     tr.glContextGeneration++;
     }},
    {"empty viewport", [](MotionBlurTest &, viewDef_s &v) { v.viewportRect.right = int16_t(v.viewportRect.left - 1); },
     [](MotionBlurTest &t, viewDef_s &) { t.Viewport(1920, 1080); }},
    {"degenerate projection", [](MotionBlurTest &, viewDef_s &v) { v.projectionMat[5] = 0.0f; },
     [](MotionBlurTest &, viewDef_s &v) { v.projectionMat[5] = 1.33f; }},
    {"scene or depth capture unavailable", [](MotionBlurTest &t, viewDef_s &) { t.registry.currentDepthImage = nullptr; },
     [](MotionBlurTest &t, viewDef_s &) { t.registry.currentDepthImage = t.registry.GetImage("_currentDepth"); }},
};

TEST_F(MotionBlurTest, EveryDisableReasonCountsAndStartsTheHistoryAgain) {
	for (const disableRow_t &row : DISABLES) {
		SCOPED_TRACE(row.reason);
		// Time goes back to 1000 although the previous row ended later, so the first view may be
		// refused against old history. The second, 16 ms on, is what leaves a valid history for
		// the row to lose.
		Camera(1000, 0.0f, 0.0f, 90.0f, 73.74f);
		Frame();
		Turn(view, 16);
		Frame();
		ASSERT_TRUE(rbMotionBlurHistoryValid);
		// Kept as a number because the count carries on from row to row; each row has to add
		// exactly 1.
		const int disabled = R_TemporalPresentation_MotionBlurStats().disabled;
		row.apply(*this, view);
		Turn(view, 16);
		const frame_t off = Frame();
		// Undone straight after the view, so that the view at the end of the row runs with the
		// pass enabled.
		row.undo(*this, view);
		EXPECT_FALSE(off.drawn);
		EXPECT_EQ(R_TemporalPresentation_MotionBlurStats().disabled, disabled + 1);
		EXPECT_STREQ(R_TemporalPresentation_MotionBlurStats().lastDisabled, row.reason);
		EXPECT_FALSE(rbMotionBlurHistoryValid);
		EXPECT_FALSE(rbMotionBlurShutter.established);
		Turn(view, 16);
		// A first sample proves that the history was really dropped: had it been kept, the views
		// 32 ms apart would have been usable.
		EXPECT_EQ(Frame().decision, MB_FIRST_SAMPLE);
	}
	// Off, or an explicit frustum: the history goes and nothing is counted.
	const motionBlurStats_s before = R_TemporalPresentation_MotionBlurStats();
	view.request.useFovTangents = true;
	Turn(view, 16);
	Frame();
	EXPECT_FALSE(rbMotionBlurHistoryValid);
	view.request.useFovTangents = false;
	// Runs one ordinary view to store a history again, so that switching the blur off has
	// something to drop.
	Frame();
	Set("r_motionBlur", "0");
	Turn(view, 16);
	Frame();
	EXPECT_FALSE(rbMotionBlurHistoryValid);
	EXPECT_EQ(R_TemporalPresentation_MotionBlurStats().disabled, before.disabled);
	// A subview is skipped and counted, and the main view's history stays.
	Set("r_motionBlur", "1");
	Turn(view, 16);
	Frame();
	ASSERT_TRUE(rbMotionBlurHistoryValid);
	// A subview comes between two main views, so if it dropped or replaced the history, the next
	// main view would be judged against the wrong camera.
	view.subview = true;
	Frame();
	view.subview = false;
	EXPECT_EQ(R_TemporalPresentation_MotionBlurStats().subviewSkips, before.subviewSkips + 1);
	EXPECT_TRUE(rbMotionBlurHistoryValid);
}

TEST_F(MotionBlurTest, TheParametersAreClampedAndTheDebugViewDrawsAtZeroStrength) {
	struct {
		const char *strength, *radius, *samples, *debug;
		std::vector<double> params;
	} const rows[] = {
	    {"0.45", "10", "8", "0", {0.45, 10, 8, 0}},
	    {"0.45", "100", "40", "0", {0.45, 64, 16, 0}},
	    {"3", "10", "8", "0", {2, 10, 8, 0}},
	    {"0", "10", "8", "1", {0, 10, 8, 1}},
	};
	// The second row goes past two limits at once, radius 100 to 64 and samples 40 to 16, and the
	// third past the strength limit, 3 to 2. The last has strength 0, which would normally disable
	// the pass, but the debug view still draws with it.
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.strength) + " " + row.radius + " " + row.samples + " " + row.debug);
		Set("r_motionBlurStrength", row.strength);
		Set("r_motionBlurMaxPixels", row.radius);
		Set("r_motionBlurSamples", row.samples);
		Set("r_motionBlurDebug", row.debug);
		// Each row needs two views of its own, a first sample and then a usable pair, as
		// parameters are uploaded when the pass draws.
		RB_ResetMotionBlurHistory();
		Camera(1000, 0.0f, 0.0f, 90.0f, 73.74f);
		Frame();
		Turn(view, 16);
		ASSERT_TRUE(Frame().drawn);
		const std::vector<double> got = Uniform("motionBlurParams");
		ASSERT_EQ(got.size(), 4u);
		for (int i = 0; i < 4; i++) {
			// The tolerance is for values like 0.45, which a float holds inexactly and which
			// therefore differs from the double written in the table.
			EXPECT_NEAR(got[i], row.params[i], 1e-6) << i;
		}
		// The statistics report the clamped figures and not what the cvars asked for.
		EXPECT_EQ(R_TemporalPresentation_MotionBlurStats().samples, int(row.params[2]));
		EXPECT_NEAR(R_TemporalPresentation_MotionBlurStats().maxPixels, row.params[1], 1e-6);
	}
	Set("r_motionBlurDebug", "0");
}

TEST_F(MotionBlurTest, TheFirstPassIsReportedOnceAndTheCentreMotionIsSampled) {
	// The flag is global and stays set after the first report, so it is cleared here; otherwise an
	// earlier test's pass would have used the report up.
	rbMotionBlurFirstPassReported = false;
	Camera(1000, 0.0f, 0.0f, 90.0f, 73.74f);
	Frame();
	Camera(1016, 0.0f, 2.0f, 90.0f, 73.74f);
	ASSERT_TRUE(Frame().drawn);
	Camera(1032, 0.0f, 4.0f, 90.0f, 73.74f);
	ASSERT_TRUE(Frame().drawn);
	EXPECT_EQ(Occurrences(Common().Output(), "OpenGL: first motion blur pass drew (camera only)\n"), 1) << Common().Output();
	// Two degrees of yaw move the centre by tan(2 degrees) x P0 x half the width, each time.
	const motionBlurStats_s &s = R_TemporalPresentation_MotionBlurStats();
	EXPECT_EQ(s.cameraSamples, 2);
	// The sum covers two samples, so half of it is the motion per frame: tan(2 degrees) is 0.0349,
	// the projection factor is 1 at a 90 degree field of view, and half of 1920 is 960, about 33.5
	// pixels.
	EXPECT_NEAR(s.centerPixelsSum / 2.0f, std::tan(2.0 * 3.14159265 / 180.0) * 960.0, 0.05);
	// Without object vectors the velocity unit holds "_black".
	EXPECT_FALSE(rbMotionVectorImageValid);
	EXPECT_EQ(Uniform("motionBlurObjectParams")[0], 0.0);
	EXPECT_EQ(VelocityUnitTexture(), int64_t(registry.blackImage->texnum));
	// A motion-blur velocity pass that draws nothing leaves "_black" there too.
	Set("r_motionBlurObjectVectors", "1");
	Camera(1048, 0.0f, 6.0f, 90.0f, 73.74f);
	// The blur still draws when the velocity pass has nothing to show; the camera's motion is
	// enough for it.
	ASSERT_TRUE(Frame().drawn);
	EXPECT_FALSE(rbMotionVectorImageValid);
	EXPECT_EQ(VelocityUnitTexture(), int64_t(registry.blackImage->texnum));
}

TEST_F(MotionBlurTest, AVelocityPassThatDrawsNothingAnswersByItsMode) {
	Set("r_motionBlurObjectVectors", "1");
	kaImage *depth = registry.GetImage("_currentDepth");
	ASSERT_NE(depth, nullptr);
	rbMotionBlurViewState_t previous;
	// The extent is given outright and does not come from the view, which lets the calls below use
	// small sizes of their own.
	ASSERT_TRUE(RB_BuildMotionBlurViewState(previous, 64, 48));
	kaList<rbMotionBlurEntityHistory_t> none;
	bool complete = false;
	EXPECT_FALSE(RB_RenderMotionVectorBuffer(nullptr, 0, previous, 64, 48, depth, none, RB_MOTION_VECTOR_MOTION_BLUR,
	                                         &complete));
	// The call answers false because there is no velocity to use, yet it reports completeness,
	// since with no surfaces none was missed.
	EXPECT_TRUE(complete);
	EXPECT_FALSE(rbMotionVectorImageValid);
	// The image is created at the requested size even though the buffer is not marked valid.
	ASSERT_NE(rbMotionVectorImage, nullptr);
	EXPECT_EQ(rbMotionVectorImage->opts.width, 64);
	EXPECT_EQ(rbMotionVectorImage->opts.format, FMT_RGBA16F);
	// The temporal mode treats the same empty pass as a success: a buffer without moving objects
	// is a valid answer for it.
	EXPECT_TRUE(RB_RenderMotionVectorBuffer(nullptr, 0, previous, 64, 48, depth, none, RB_MOTION_VECTOR_TEMPORAL,
	                                        &complete));
	EXPECT_TRUE(rbMotionVectorImageValid);
	EXPECT_EQ(R_TemporalPresentation_OwnershipStats().frame, backEnd.frameCount);
	EXPECT_TRUE(R_TemporalPresentation_OwnershipStats().complete);
	// Another extent resizes the one image and render texture.
	kaImage *const image = rbMotionVectorImage;
	// The two pointers are kept to show that a change of extent resizes the existing objects and
	// does not replace them.
	kaRenderTexture *const target = rbMotionVectorRenderTexture;
	EXPECT_TRUE(RB_RenderMotionVectorBuffer(nullptr, 0, previous, 32, 20, depth, none, RB_MOTION_VECTOR_TEMPORAL,
	                                        nullptr));
	EXPECT_EQ(rbMotionVectorImage, image);
	EXPECT_EQ(rbMotionVectorRenderTexture, target);
	ASSERT_NE(rbMotionVectorRenderTexture, nullptr);
	EXPECT_EQ(rbMotionVectorRenderTexture->GetWidth(), 32);
	EXPECT_EQ(rbMotionVectorRenderTexture->GetHeight(), 20);
	// The pass leaves the back end's target as it found it.
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	// Refusals before any GL call: object vectors off in motion-blur mode, no depth, an empty extent.
	recGL::Clear();
	Set("r_motionBlurObjectVectors", "0");
	EXPECT_FALSE(RB_RenderMotionVectorBuffer(nullptr, 0, previous, 64, 48, depth, none, RB_MOTION_VECTOR_MOTION_BLUR,
	                                         &complete));
	// A refusal reports an incomplete result, unlike the empty pass above, so the caller can tell
	// the two false answers apart.
	EXPECT_FALSE(complete);
	EXPECT_FALSE(RB_RenderMotionVectorBuffer(nullptr, 0, previous, 64, 48, nullptr, none, RB_MOTION_VECTOR_TEMPORAL,
	                                         nullptr));
	EXPECT_FALSE(RB_RenderMotionVectorBuffer(nullptr, 0, previous, 0, 48, depth, none, RB_MOTION_VECTOR_TEMPORAL, nullptr));
	EXPECT_EQ(recGL::Count("glBindFramebuffer"), 0);
	EXPECT_EQ(recGL::Count("glClear"), 0);
	// A surface outside a pass draws nothing.
	drawSurf_s surf;
	// Outside a pass there is no pass state to draw with, so the call has to return without
	// drawing.
	RB_T_RenderMotionVectorSurface(&surf);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
}

TEST_F(MotionBlurTest, TheEntityListsHoldOneSortedRecordPerMovingEntity) {
	StaticWorldModel worldModel;
	kaRenderEntityLocal defs[5];
	viewEntity_s spaces[5];
	// Three of the five entities are to be recorded: 7, 2 and 9. The fourth has no valid index,
	// and the fifth, 4, gets the world's static model below.
	const int indices[5] = {7, 2, 9, -1, 4};
	for (int i = 0; i < 5; i++) {
		defs[i].index = indices[i];
		defs[i].parms.hModel = nullptr;
		spaces[i].def = &defs[i];
		// The matrix element repeats the index, so a record found after sorting can be checked to
		// carry its own entity's matrix.
		spaces[i].modelMat[12] = float(indices[i]);
	}
	defs[4].parms.hModel = &worldModel; // the world's static model stays out
	drawSurf_s surfs[8];
	// Entity 7 has three surfaces and entity 2 has two, so a record per surface would show up as
	// duplicates.
	const int spaceOf[8] = {0, 1, 0, 2, 3, 4, 1, 0};
	std::vector<drawSurf_s *> list;
	for (int i = 0; i < 8; i++) {
		surfs[i].entity = &spaces[spaceOf[i]];
		list.push_back(&surfs[i]);
	}
	viewEntity_s noDef;
	drawSurf_s effect;
	effect.entity = &noDef;
	list.push_back(&effect);
	// The list ends with a surface whose entity has no definition and a null pointer, both of
	// which have to be stepped over.
	list.push_back(nullptr);

	kaList<rbMotionBlurEntityHistory_t> history;
	RB_CollectMovingEntityHistory(list.data(), int(list.size()), history);
	// Ten list entries come down to three records, sorted by index, which the lookup relies on.
	ASSERT_EQ(history.Num(), 3);
	const int sorted[3] = {2, 7, 9};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(history[i].entityIndex, sorted[i]);
		EXPECT_EQ(history[i].modelMatrix[12], float(sorted[i]));
		const rbMotionBlurEntityHistory_t *found = RB_FindMovingEntityHistory(history, sorted[i]);
		ASSERT_NE(found, nullptr);
		// The result points into the list itself, so it must not be kept once the list changes.
		EXPECT_EQ(found, &history[i]);
	}
	// These cover values below, between and above the stored 2, 7 and 9, and also -1 and 4, which
	// belong to entities that were left out.
	for (int missing : {-1, 0, 3, 8, 10, 4}) {
		EXPECT_EQ(RB_FindMovingEntityHistory(history, missing), nullptr) << missing;
	}
	rbMotionBlurEntityHistory_t a{}, b{};
	a.entityIndex = 3;
	b.entityIndex = 5;
	EXPECT_LT(RB_CompareMovingEntityHistory(&a, &b), 0);
	EXPECT_GT(RB_CompareMovingEntityHistory(&b, &a), 0);
	EXPECT_EQ(RB_CompareMovingEntityHistory(&a, &a), 0);

	// The update swaps the two lists' storage: the collected one becomes current, the other is empty
	// and keeps what it had allocated.
	RB_UpdateMotionBlurEntityHistory(list.data(), int(list.size()));
	// The address of the storage is kept to follow it through the swap: after the second update it
	// has to belong to the other list.
	const rbMotionBlurEntityHistory_t *first = rbMotionBlurEntityHistory.Ptr();
	EXPECT_EQ(rbMotionBlurEntityHistory.Num(), 3);
	// The first two surfaces belong to entities 7 and 2, so the new list holds two records.
	RB_UpdateMotionBlurEntityHistory(list.data(), 2);
	EXPECT_EQ(rbMotionBlurEntityHistory.Num(), 2);
	EXPECT_EQ(rbMotionBlurNextEntityHistory.Num(), 0);
	EXPECT_EQ(rbMotionBlurNextEntityHistory.Ptr(), first);
	RB_ResetMotionBlurHistory();
	// A reset gives the memory back as well, where an update keeps it for the next view.
	EXPECT_EQ(rbMotionBlurEntityHistory.NumAllocated(), 0);
	EXPECT_EQ(rbMotionBlurNextEntityHistory.NumAllocated(), 0);
}

} // namespace motionblur

}  // namespace VELMOR_FILE_SCOPE
