// The model preview window against a game editing interface that records the spawn arguments it
// gets and a render world that records what it is given: lights, parts, bounds, animation loops,
// attachments (against NumPy), rebuild requests and the model-scene bridge's answers.

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/GameModule.h"
#include "game/Game.h"
#include "lib/geometry/JointTransform.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/FakeRenderWorld.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/widgets/RenderWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// A model with just the facts the window asks about. "hand" is joint 1 if the model has joints at
// all, and "head" and "legs" have the separate mask bits 4 and 8, so a combined mask shows which
// surfaces were hidden.
class PreviewModel : public kaRenderModelStatic {
public:
	PreviewModel(const char *n, int joints, bool defaulted) : numJoints(joints) {
		InitEmpty(n);
		// Set after InitEmpty so that the argument has the last word. A defaulted model stands for
		// one that failed to load.
		this->defaulted = defaulted;
	}
	int NumJoints() const override { return numJoints; }
	jointHandle_t GetJointHandle(const char *jointName) const override {
		return numJoints > 0 && kaStr::Cmp(jointName, "hand") == 0 ? static_cast<jointHandle_t>(1) : INVALID_JOINT;
	}
	unsigned int GetSurfaceMask(const char *surface) const override {
		return kaStr::Cmp(surface, "head") == 0 ? 4u : (kaStr::Cmp(surface, "legs") == 0 ? 8u : 0u);
	}
	int numJoints;
};

// Counts a world's definitions and keeps the last view it rendered.
class PreviewWorld : public FakeRenderWorld {
public:
	// The handle is the index of the stored copy. Updates go through at(), which throws on a
	// handle this world never gave out.
	int AddEntityDef(const renderEntity_s *re) override {
		FakeRenderWorld::AddEntityDef(re);
		entities.push_back(*re);
		return static_cast<int>(entities.size()) - 1;
	}
	void UpdateEntityDef(int handle, const renderEntity_s *re) override {
		FakeRenderWorld::UpdateEntityDef(handle, re);
		entities.at(handle) = *re;
	}
	int AddLightDef(const renderLight_s *light) override {
		FakeRenderWorld::AddLightDef(light);
		lights.push_back(*light);
		return static_cast<int>(lights.size()) - 1;
	}
	void UpdateLightDef(int handle, const renderLight_s *light) override {
		FakeRenderWorld::UpdateLightDef(handle, light);
		lights.at(handle) = *light;
	}
	// A rebuild empties the lists, so handles start at 0 again and the window has to add its
	// lights and entities anew.
	bool InitFromMap(const char *name) override {
		entities.clear();
		lights.clear();
		return FakeRenderWorld::InitFromMap(name);
	}
	void RenderScene(const renderView_s *view, int flags) override {
		FakeRenderWorld::RenderScene(view, flags);
		lastView = *view;
		lastFlags = flags;
	}
	std::vector<renderEntity_s> entities;
	std::vector<renderLight_s> lights;
	renderView_s lastView;
	int lastFlags = -1;
};

// Hands out PreviewWorlds and deletes them when they are freed. A pointer it did not hand out is
// ignored and not counted in freed.
class WorldRender : public widgetFixture::RecordingRender {
public:
	kaRenderWorld *AllocRenderWorld() override {
		worlds.push_back(new PreviewWorld);
		return worlds.back();
	}
	void FreeRenderWorld(kaRenderWorld *w) override {
		for (size_t i = 0; i < worlds.size(); i++) {
			if (worlds[i] == w) {
				delete worlds[i];
				worlds.erase(worlds.begin() + static_cast<long>(i));
				freed++;
				return;
			}
		}
	}
	std::vector<PreviewWorld *> worlds;
	int freed = 0;
};

// Flattens the arguments to "key=value key=value" in the dictionary's order, so one comparison
// checks keys, values and order. A key with an empty value still shows, as "skin=".
std::string Args(const kaDict &d) {
	std::string out;
	for (int i = 0; i < d.GetNumKeyVals(); i++) {
		out += (out.empty() ? "" : " ") + std::string(d.GetKeyVal(i)->Key().c_str()) + "=" + d.GetKeyVal(i)->Value().c_str();
	}
	return out;
}

// Makes entities of the models it knows, with the bounds asked for; one animation "run" of the
// class "hero", 1000 ms long.
class FakeGameEdit : public kaGameEdit {
public:
	// Fills in no colour or origin. The colours the tests find in a light's materialParms
	// therefore come from the window, not from here.
	void LightFromSpawnArgs(const kaDict *args, renderLight_s *light) override {
		lightArgs.push_back(Args(*args));
		std::memset(light, 0, sizeof(*light));
		light->axis.Identity();
	}
	// A model that is not in the map leaves hModel null, which is how the tests provoke a load
	// failure.
	void EntityFromSpawnArgs(const kaDict *args, renderEntity_s *re) override {
		entityArgs.push_back(Args(*args));
		std::memset(re, 0, sizeof(*re));
		const kaKeyValue *model = args->FindKey("model");
		auto found = model != nullptr ? models.find(model->Value().c_str()) : models.end();
		if (found != models.end()) {
			re->hModel = found->second.get();
			re->callbackBounds = bounds;
		}
	}
	const kaMD5Anim *AnimForEntityClass(const char *cls, const char *anim) override {
		// The address of an int serves as a non-null handle. It is never read as an animation:
		// AnimLength and BuildAnimFrame ignore it.
		return kaStr::Cmp(cls, "hero") == 0 && kaStr::Cmp(anim, "run") == 0 ? reinterpret_cast<const kaMD5Anim *>(&runAnim)
		                                                                      : nullptr;
	}
	int AnimLength(const kaMD5Anim *) override { return 1000; }
	void BuildAnimFrame(const kaRenderModel *, const kaMD5Anim *, int numJoints, kaJointMat *frame, int time,
	                    const kaVec3 &, bool) override {
		// The time is recorded for the loop test. Each joint gets the same pose, so whichever
		// joint a part is attached to, edit.pose is its matrix.
		frameTimes.push_back(time);
		for (int j = 0; j < numJoints; j++) {
			for (int i = 0; i < 12; i++) {
				frame[j].mat[i] = pose[i];
			}
		}
	}
	const kaDict *EntityClassArgs(const char *cls, bool) override { return kaStr::Cmp(cls, "hero") == 0 ? &heroArgs : nullptr; }

	std::map<std::string, std::unique_ptr<PreviewModel>> models;
	kaBounds bounds = kaBounds(kaVec3(-1, -2, -3), kaVec3(4, 5, 6));
	std::vector<std::string> lightArgs, entityArgs;
	std::vector<int> frameTimes;
	kaDict heroArgs;
	// Three rows of four, each a row of the rotation followed by one translation component: a
	// quarter turn about z, moved by 10, 20, 30.
	float pose[12] = {0, 1, 0, 10, -1, 0, 0, 20, 0, 0, 1, 30};
	int runAnim = 0;
};

class RenderWindowTest : public WidgetFixture {
protected:
	void SetUp() override {
		WidgetFixture::SetUp();
		renderSystem = &worlds;
		savedEdit = gameEdit;
		gameEdit = &edit;
		edit.models["models/crate"] = std::make_unique<PreviewModel>("models/crate", 0, false);
		edit.models["models/hero"] = std::make_unique<PreviewModel>("models/hero", 4, false);
		edit.models["models/gun"] = std::make_unique<PreviewModel>("models/gun", 0, false);
		edit.models["models/broken"] = std::make_unique<PreviewModel>("models/broken", 0, true);
		// Differently spelled keys that share the start "hidesurface" must all be found, and one
		// with an empty value must hide nothing.
		edit.heroArgs.Set("hidesurface1", "head");
		edit.heroArgs.Set("hidesurface_2", "legs");
		edit.heroArgs.Set("hidesurface3", "");
	}
	void TearDown() override {
		// The desktop goes first, while the fake renderer and game are still installed, because
		// the window hands its world back to the render system when it is destroyed.
		gui.SetDesktop(nullptr);
		gameEdit = savedEdit;
		WidgetFixture::TearDown();
	}
	kaRenderWindow *LoadPreview(const std::string &body) {
		Load("renderDef r { rect 0, 0, 640, 480 " + body + " }");
		kaRenderWindow *r = Child<kaRenderWindow>("r");
		EXPECT_NE(r, nullptr);
		return r;
	}
	// The cast holds because WorldRender, which makes nothing but PreviewWorlds, is the render
	// system in these tests.
	PreviewWorld *World(kaRenderWindow *r) { return static_cast<PreviewWorld *>(r->world); }
	WorldRender worlds;
	FakeGameEdit edit;
	kaGameEdit *savedEdit = nullptr;
};

TEST_F(RenderWindowTest, OnlyAModelGivesOneWhiteLightAndTheDefaultView) {
	kaRenderWindow *r = LoadPreview("model \"models/crate\"");
	ASSERT_NE(r, nullptr);
	Draw();
	EXPECT_EQ(edit.lightArgs, (std::vector<std::string>{"classname=light name=light_0 origin=-128.00 0.00 0.00 "
	                                                     "_color=1.00 1.00 1.00"}));
	ASSERT_EQ(edit.entityArgs.size(), 1u);
	// The part's origin is printed with four components, unlike the light's three.
	EXPECT_EQ(edit.entityArgs[0], "classname=func_static model=models/crate skin= origin=0.00 0.00 0.00 0.00");
	PreviewWorld *w = World(r);
	ASSERT_EQ(w->entities.size(), 1u);
	EXPECT_EQ(w->entities[0].materialParms[0], 1.0f);
	EXPECT_EQ(w->entities[0].visWidth, 2.0f);
	EXPECT_EQ(w->lastFlags, 0);
	EXPECT_EQ(w->lastView.origin, kaVec3(-128, 0, 0));
	EXPECT_EQ(w->lastView.fovX, 90.0f);
	// The vertical angle follows from the window's shape, about 73.7 degrees. The general form has
	// a factor tan(fovX / 2), which is 1 at 90 degrees.
	EXPECT_NEAR(w->lastView.fovY, 2.0 * std::atan(480.0 / 640.0) * 180.0 / M_PI, 1e-4);
	EXPECT_EQ(w->lastView.width, 640);
	EXPECT_EQ(w->lastView.height, 480);
	EXPECT_EQ(w->lastView.globalParms[3], 1.0f);
	EXPECT_FALSE(r->needsRender);
	// Nothing asks for a rebuild, so the next frame only updates.
	Draw();
	// One scene set-up over two frames, but an entity update in each of them, the building frame
	// included.
	EXPECT_EQ(w->Count("InitFromMap "), 1);
	EXPECT_EQ(w->Count("UpdateEntityDef"), 2);
	// The world goes with the window.
	gui.SetDesktop(nullptr);
	EXPECT_EQ(worlds.freed, 1);
}

TEST_F(RenderWindowTest, NamedLightsAloneAreUsed) {
	kaRenderWindow *r = LoadPreview("model \"models/crate\" lightColor3 0.5, 0.25, 1, 1 lightOrigin3 10, 20, 30, 1");
	ASSERT_NE(r, nullptr);
	Draw();
	ASSERT_EQ(edit.lightArgs.size(), 2u);
	EXPECT_EQ(edit.lightArgs[1], "classname=light name=light_3 origin=10.00 20.00 30.00 _color=0.50 0.25 1.00");
	// Light 0 is used without being named. Slots 1 and 2 stay empty, so slot 3 is the second light
	// added and gets handle 1: handles count lights, not slots.
	EXPECT_TRUE(r->lightUsed[0]);
	EXPECT_FALSE(r->lightUsed[1]);
	EXPECT_FALSE(r->lightUsed[2]);
	EXPECT_EQ(r->lightHandles[3], 1);
	EXPECT_EQ(World(r)->lights[1].materialParms[1], 0.25f);
}

TEST_F(RenderWindowTest, EmptyBoundsBecomeACube) {
	const struct {
		kaBounds given, want;
	} rows[] = {
		{kaBounds(kaVec3(0, 0, 0), kaVec3(0, 0, 0)), kaBounds(kaVec3(-128, -128, -128), kaVec3(128, 128, 128))},
		{kaBounds(kaVec3(5, 0, 0), kaVec3(-5, 9, 9)), kaBounds(kaVec3(-128, -128, -128), kaVec3(128, 128, 128))},
		{kaBounds(kaVec3(1, 1, 1), kaVec3(1, 1, 2)), kaBounds(kaVec3(1, 1, 1), kaVec3(1, 1, 2))},
	};
	for (const auto &row : rows) {
		edit.bounds = row.given;
		kaRenderWindow *r = LoadPreview("model \"models/crate\"");
		ASSERT_NE(r, nullptr);
		Draw();
		ASSERT_EQ(World(r)->entities.size(), 1u);
		EXPECT_EQ(World(r)->entities[0].callbackBounds[0], row.want[0]);
		EXPECT_EQ(World(r)->entities[0].callbackBounds[1], row.want[1]);
	}
}

TEST_F(RenderWindowTest, AnimationsLoopFromTheirLookUp) {
	kaRenderWindow *r = LoadPreview("model \"models/hero\" anim \"run\" animClass \"hero\"");
	ASSERT_NE(r, nullptr);
	// The steps of a frame are called by hand so that the test chooses the times. The animation
	// looked up at 5000 lasts 1000 ms and so ends at 6000.
	r->UpdateRenderVars();
	r->PreRender();
	r->BuildAnimation(5000);
	EXPECT_EQ(r->animEnds[0], 6000);
	EXPECT_EQ(r->entities[0].jointCount, 4);
	// The joint matrices must start on a 16-byte boundary.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(r->entities[0].jointMats) % 16, 0u);
	EXPECT_EQ(r->entities[0].hiddenSurfaceMask, 4 | 8);
	r->Render(5300);
	r->Render(6000);
	r->Render(6001);
	r->Render(6500);
	// The frame time is the length less what is left: 1000 - (6000 - 5300) = 300, and the end
	// itself still shows 1000. At 6001 the loop starts again with a new end of 7001, so 6500 gives
	// 1000 - 501 = 499.
	EXPECT_EQ(edit.frameTimes, (std::vector<int>{300, 1000, 0, 499}));
	EXPECT_EQ(r->animEnds[0], 7001);
	// Without both names a part stands still.
	kaRenderWindow *still = LoadPreview("model \"models/hero\" anim \"run\"");
	ASSERT_NE(still, nullptr);
	// Drops the times of the first window, so whatever is recorded from here on belongs to the
	// still part.
	edit.frameTimes.clear();
	Draw();
	Draw();
	EXPECT_TRUE(edit.frameTimes.empty());
	EXPECT_EQ(still->entities[0].jointMats, nullptr);
}

TEST_F(RenderWindowTest, AttachmentsFollowTheRootsJoint) {
	kaRenderWindow *r = LoadPreview("model \"models/hero\" anim \"run\" animClass \"hero\" modelOrigin 1, 2, 3, 0 "
	                                "modelRotate 0, 90, 0, 0 model1 \"models/gun\" joint1 \"hand\"");
	ASSERT_NE(r, nullptr);
	Draw();
	const renderEntity_s &root = r->entities[0];
	const renderEntity_s &gun = r->entities[1];
	kaVec3 origin;
	kaMat3 axis;
	// The expected place comes from the window's own function, so exact comparison is right here.
	// The arithmetic itself is checked against NumPy in the next test.
	kaRenderWindow::AttachToJoint(edit.pose, root.axis, root.origin, origin, axis);
	EXPECT_EQ(gun.origin, origin);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(gun.axis[i], axis[i]);
	}
	// The world must hold the attached position too, not just the window's own copy.
	EXPECT_EQ(World(r)->entities.at(1).origin, origin);
	// A joint the root lacks leaves the part where it was made.
	kaRenderWindow *loose = LoadPreview("model \"models/hero\" anim \"run\" animClass \"hero\" model1 \"models/gun\" "
	                                    "joint1 \"tail\"");
	ASSERT_NE(loose, nullptr);
	Draw();
	EXPECT_EQ(loose->entities[1].origin, kaVec3(0, 0, 0));
}

TEST_F(RenderWindowTest, AttachmentTransformAgreesWithNumPy) {
	const std::string command = "/usr/bin/python3 -B " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/attachment_reference.py") + " 1000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	char line[4096];
	int cases = 0;
	while (fgets(line, sizeof(line), pipe) != nullptr) {
		// One case: 12 numbers of the joint matrix, 9 of the root's axis, 3 of its origin, then
		// the expected origin from 24 and the expected axis from 27.
		float v[36];
		char *p = line;
		for (float &f : v) {
			// strtof moves p behind the number it read, so the next call goes on from there.
			f = std::strtof(p, &p);
		}
		kaMat3 a(kaVec3(v[12], v[13], v[14]), kaVec3(v[15], v[16], v[17]), kaVec3(v[18], v[19], v[20]));
		kaVec3 origin;
		kaMat3 axis;
		kaRenderWindow::AttachToJoint(v, a, kaVec3(v[21], v[22], v[23]), origin, axis);
		for (int i = 0; i < 3; i++) {
			// The tolerance grows with values above 1 and stays at 1e-5 below, since float error
			// in the origin scales with its size.
			EXPECT_NEAR(origin[i], v[24 + i], 1e-5 * std::fmax(1.0, std::fabs(v[24 + i]))) << cases;
			for (int j = 0; j < 3; j++) {
				EXPECT_NEAR(axis[i][j], v[27 + i * 3 + j], 1e-5) << cases;
			}
		}
		cases++;
	}
	pclose(pipe);
	EXPECT_EQ(cases, 1000);
}

TEST_F(RenderWindowTest, NeedUpdateRebuildsOnceAndClearsItsFlag) {
	kaRenderWindow *r = LoadPreview("model \"models/crate\" needUpdate \"refreshPreview\"");
	ASSERT_NE(r, nullptr);
	Draw();
	Draw();
	EXPECT_EQ(World(r)->Count("InitFromMap "), 1);
	// needUpdate holds the name of a state variable, not a value. The next frame sees it set,
	// rebuilds and writes it back to 0; left set, it would rebuild on each frame.
	gui.SetStateBool("refreshPreview", true);
	Draw();
	EXPECT_EQ(World(r)->Count("InitFromMap "), 2);
	EXPECT_EQ(State("refreshPreview"), "0");
	Draw();
	EXPECT_EQ(World(r)->Count("InitFromMap "), 2);
}

TEST_F(RenderWindowTest, CustomShaderNoneAppliesNoMaterial) {
	const struct {
		const char *shader;
		bool material;
	} rows[] = {{"none", false}, {"NONE", false}, {"NoNe", false}, {"", false}, {"textures/preview/glow", true}};
	for (const auto &row : rows) {
		kaRenderWindow *r = LoadPreview(std::string("model \"models/crate\" customShader \"") + row.shader + "\"");
		ASSERT_NE(r, nullptr);
		Draw();
		ASSERT_EQ(World(r)->entities.size(), 1u);
		EXPECT_EQ(World(r)->entities[0].overrideMaterial != nullptr, row.material) << row.shader;
	}
	// The outline width is kept within 0 .. 6.
	kaRenderWindow *wide = LoadPreview("model \"models/crate\" outlineWidth 9");
	Draw();
	EXPECT_EQ(World(wide)->entities[0].visWidth, 6.0f);
}

// Builds a scene with one light at its default values. The first part is the root, and later ones
// are attached to it.
velmor::ui::ModelScene Scene(std::vector<velmor::ui::ModelScene::Part> parts) {
	velmor::ui::ModelScene s;
	s.parts = std::move(parts);
	s.lights.resize(1);
	return s;
}

TEST_F(RenderWindowTest, PrepareModelSceneNamesTheFirstFault) {
	using Part = velmor::ui::ModelScene::Part;
	const struct {
		velmor::ui::ModelScene scene;
		bool ok;
		const char *error;
	} rows[] = {
		{Scene({}), false, "No game renderer or root model is available for the preview"},
		{Scene({Part{}}), false, "No game renderer or root model is available for the preview"},
		{Scene({Part{"models/missing", "", "", "", ""}}), false, "Preview model could not be loaded: models/missing"},
		{Scene({Part{"models/broken", "", "", "", ""}}), false, "Preview model could not be loaded: models/broken"},
		{Scene({Part{"models/crate", "skins/nothing", "", "", ""}}), false,
		 "Preview skin could not be loaded: skins/nothing"},
		{Scene({Part{"models/hero", "", "walk", "hero", ""}}), false, "Preview animation could not be loaded: walk"},
		{Scene({Part{"models/hero", "", "run", "hero", ""}, Part{"models/gun", "", "", "", "tail"}}), false,
		 "Preview attachment joint could not be found: tail"},
		{Scene({Part{"models/crate", "", "", "", ""}, Part{"models/gun", "", "", "", "hand"}}), false,
		 "Preview attachment joint could not be found: hand"},
		{Scene({Part{"models/hero", "", "run", "hero", ""}, Part{"models/gun", "", "", "", "hand"}}), true, ""},
	};
	for (const auto &row : rows) {
		// A new window for each row, so nothing prepared for one scene can help or spoil the next.
		kaRenderWindow r(&gui);
		r.ConfigureModelScene(row.scene);
		kaStr error;
		EXPECT_EQ(r.PrepareModelScene(1000, error), row.ok) << row.error;
		EXPECT_STREQ(error.c_str(), row.error);
	}
	// The first message does not replace one already given, and needs a game.
	kaRenderWindow r(&gui);
	kaStr error = "earlier";
	EXPECT_FALSE(r.PrepareModelScene(0, error));
	EXPECT_STREQ(error.c_str(), "earlier");
	r.ConfigureModelScene(Scene({Part{"models/crate", "", "", "", ""}}));
	// TearDown puts the real interface back. The error is emptied below because a message already
	// present would be kept.
	gameEdit = nullptr;
	error = "";
	EXPECT_FALSE(r.PrepareModelScene(0, error));
	EXPECT_STREQ(error.c_str(), "No game renderer or root model is available for the preview");
}

TEST_F(RenderWindowTest, NewValuesAloneDoNotRebuildTheScene) {
	using Part = velmor::ui::ModelScene::Part;
	kaRenderWindow r(&gui);
	velmor::ui::ModelScene s = Scene({Part{"models/crate", "", "", "", ""}});
	r.ConfigureModelScene(s);
	kaStr error;
	ASSERT_TRUE(r.PrepareModelScene(1000, error)) << error.c_str();
	PreviewWorld *w = World(&r);
	EXPECT_EQ(w->Count("InitFromMap "), 1);
	s.origin[0] = 40.0;
	s.lights[0].color[1] = 0.5;
	r.ConfigureModelScene(s);
	// The same parts with another origin and light colour are only updated. The values must still
	// reach the world, which the entity and light checks after the draw show.
	EXPECT_FALSE(r.needsRender);
	r.DrawModelScene(1100, 60.0f, 400.0f, 200.0f);
	EXPECT_EQ(w->Count("InitFromMap "), 1);
	EXPECT_EQ(w->entities[0].origin, kaVec3(40, 0, 0));
	EXPECT_EQ(w->lights[0].materialParms[1], 0.5f);
	EXPECT_EQ(w->lastFlags, 260);
	EXPECT_EQ(w->lastView.width, 640);
	EXPECT_EQ(w->lastView.fovX, 60.0f);
	// The vertical angle uses the 400 by 200 passed in, about 32.2 degrees, although the view's
	// width stays 640.
	EXPECT_NEAR(w->lastView.fovY, 2.0 * std::atan(200.0 * std::tan(M_PI / 6.0) / 400.0) * 180.0 / M_PI, 1e-4);
	// A new part does.
	s.parts[0].skin = "skins/other";
	r.ConfigureModelScene(s);
	// A changed skin needs a new scene, and the animations are looked up again with it.
	EXPECT_TRUE(r.needsRender);
	EXPECT_TRUE(r.rebuildAnimations);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
