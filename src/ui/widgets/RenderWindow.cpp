/*
 * Shows a small animated 3D scene inside a GUI window, from a render world the window allocates
 * and frees itself. Two dirty flags drive the work: needsRender makes PreRender refill the world
 * with lights and entities, and rebuildAnimations makes BuildAnimation allocate joints and look up
 * animations. PreRender throws away joints and animations, so BuildAnimation has to follow it.
 * Render then poses and updates what is already in the world, and BuildView resets the camera
 * before the caller fills in its size and angles. Draw runs this chain for GUI windows;
 * ConfigureModelScene, PrepareModelScene and DrawModelScene split it into steps for a host that
 * needs load errors reported.
 */
#include "ui/widgets/RenderWindow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclSkin.h"
#include "game/Game.h"
#include "lib/dict/Dict.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/memory/Heap.h"
#include "lib/text/Parser.h"
#include "platform/SDLWindow.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"

namespace {

// Rounds to two decimals and drops w. For lights the loss is brief, since Render overwrites the
// origin and the first three material parms with the unrounded values.
const char *Vec3Text(const kaVec4 &v) {
	return va("%.2f %.2f %.2f", v.x, v.y, v.z);
}

kaVec4 Vec4Of(const double (&v)[3], double w) {
	return kaVec4(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), static_cast<float>(w));
}

kaVec4 Vec4Of(const double (&v)[4]) {
	return kaVec4(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), static_cast<float>(v[3]));
}

// "NONE" in any case, like an empty name, forces nothing.
bool NamesMaterial(const char *name) {
	return name != nullptr && name[0] != '\0' && kaStr::Icmp(name, "NONE") != 0;
}

} // namespace

kaRenderWindow::kaRenderWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	CommonInit();
}

kaRenderWindow::kaRenderWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	CommonInit();
}

// The joint blocks belong to the window, not to the render world, so they are freed here
// separately.
kaRenderWindow::~kaRenderWindow() {
	FreeJoints();
	if (world != nullptr && renderSystem != nullptr) {
		renderSystem->FreeRenderWorld(world);
	}
	world = nullptr;
}

// Shared by both constructors. Clearing the entities leaves their jointMats null, which lets the
// first PreRender call FreeJoints before anything was allocated. A handle of -1 means not in the
// world. Only light 0 starts switched on; both dirty flags start raised, so the first draw builds
// the scene.
void kaRenderWindow::CommonInit() {
	world = renderSystem != nullptr ? renderSystem->AllocRenderWorld() : nullptr;
	renderView = renderView_s{};
	std::memset(static_cast<void *>(entities), 0, sizeof(entities));
	std::memset(static_cast<void *>(lights), 0, sizeof(lights));
	for (int k = 0; k < NUM_PARTS; k++) {
		animations[k] = nullptr;
		entityHandles[k] = -1;
		animLengths[k] = 0;
		animEnds[k] = -1;
	}
	for (int n = 0; n < NUM_LIGHTS; n++) {
		lightHandles[n] = -1;
		lightOriginVars[n] = kaVec4(-128.0f, 0.0f, 0.0f, 1.0f);
		lightColorVars[n] = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
		lightUsed[n] = n == 0;
	}
	modelOrigin = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	modelRotate = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	viewOffset = kaVec4(-128.0f, 0.0f, 0.0f, 1.0f);
	outlineColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	rimlightColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	brightSkinColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	outlineWidth = 2.0f;
	scene = velmor::ui::ModelScene{};
	sceneConfigured = false;
	customShader = "NONE";
	needsRender = true;
	rebuildAnimations = true;
}

int kaRenderWindow::Allocated() {
	return kaWindow::Allocated();
}

void kaRenderWindow::PostParse() {
	kaWindow::PostParse();
}

void kaRenderWindow::FreeJoints() {
	for (renderEntity_s &e : entities) {
		if (e.jointMats != nullptr) {
			Mem_Free16(e.jointMats);
		}
		e.jointMats = nullptr;
		e.jointCount = 0;
	}
}

// Looks names up without regard to case, and has a side effect: asking for a light's origin or
// colour switches that light on. A light switched on this way appears at the next PreRender, the
// only place that adds lights to the world.
kaWinVar *kaRenderWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName == nullptr) {
		return kaWindow::GetWinVarByName(varName, fixup, owner);
	}
	auto is = [varName](const char *n) { return kaStr::Icmp(varName, n) == 0; };
	if (is("model")) {
		return &modelVars[0];
	}
	if (is("anim")) {
		return &animVars[0];
	}
	if (is("animClass")) {
		return &animClassVars[0];
	}
	if (is("skin")) {
		return &skinVars[0];
	}
	// Part 0 goes by the plain names above, so numbering starts at 1; "model0" is not matched here
	// and falls through to the base class. The root has no joint name, as it hangs on nothing.
	for (int k = 1; k < NUM_PARTS; k++) {
		if (is(va("model%d", k))) {
			return &modelVars[k];
		}
		if (is(va("joint%d", k))) {
			return &jointVars[k];
		}
		if (is(va("anim%d", k))) {
			return &animVars[k];
		}
		if (is(va("animClass%d", k))) {
			return &animClassVars[k];
		}
		if (is(va("skin%d", k))) {
			return &skinVars[k];
		}
	}
	if (is("lightOrigin")) {
		lightUsed[0] = true;
		return &lightOriginVars[0];
	}
	if (is("lightColor")) {
		lightUsed[0] = true;
		return &lightColorVars[0];
	}
	// Lights are numbered from 0, so "lightOrigin" and "lightOrigin0" give the same variable.
	for (int n = 0; n < NUM_LIGHTS; n++) {
		if (is(va("lightOrigin%d", n))) {
			lightUsed[n] = true;
			return &lightOriginVars[n];
		}
		if (is(va("lightColor%d", n))) {
			lightUsed[n] = true;
			return &lightColorVars[n];
		}
	}
	if (is("modelOrigin")) {
		return &modelOrigin;
	}
	if (is("modelRotate")) {
		return &modelRotate;
	}
	if (is("viewOffset")) {
		return &viewOffset;
	}
	if (is("outlineColor")) {
		return &outlineColor;
	}
	if (is("rimlightColor")) {
		return &rimlightColor;
	}
	if (is("brightSkinColor")) {
		return &brightSkinColor;
	}
	if (is("outlineWidth")) {
		return &outlineWidth;
	}
	if (is("customShader")) {
		return &customShader;
	}
	if (is("needsRender")) {
		return &needsRender;
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

// The "needUpdate" key holds the name of a GUI state variable, not a value. Draw reads that state
// and rebuilds the scene when it is true.
bool kaRenderWindow::ParseInternalVar(const char *varName, kaParser *src) {
	if (kaStr::Icmp(varName, "needUpdate") == 0) {
		ParseString(src, updateFlagName);
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

// Draw and RefreshForLevelLoad run this ahead of PreRender, so that one pass works from current
// values. PrepareModelScene goes without it; PreRender and BuildAnimation update the model,
// animation, class and material names themselves.
void kaRenderWindow::UpdateRenderVars() {
	for (int k = 0; k < NUM_PARTS; k++) {
		modelVars[k].Update();
		jointVars[k].Update();
		animVars[k].Update();
		animClassVars[k].Update();
		skinVars[k].Update();
	}
	for (int n = 0; n < NUM_LIGHTS; n++) {
		lightOriginVars[n].Update();
		lightColorVars[n].Update();
	}
	modelOrigin.Update();
	modelRotate.Update();
	viewOffset.Update();
	outlineColor.Update();
	rimlightColor.Update();
	brightSkinColor.Update();
	outlineWidth.Update();
	customShader.Update();
	needsRender.Update();
}

void kaRenderWindow::EnsurePreviewBounds(renderEntity_s &entity) {
	if (entity.hModel == nullptr) {
		return;
	}
	kaBounds &b = entity.callbackBounds;
	// A record still cleared to zero has both corners at 0 0 0 and counts as a point, so it gets
	// the cube. A flat box such as 0 0 0 to 64 64 0 differs on two axes and is kept.
	const bool inverted = b[0].x > b[1].x;
	const bool point = b[0].x == b[1].x && b[0].y == b[1].y && b[0].z == b[1].z;
	if (inverted || point) {
		b[0] = kaVec3(-128.0f, -128.0f, -128.0f);
		b[1] = kaVec3(128.0f, 128.0f, 128.0f);
	}
}

// Called on a rebuild and again by Render, so changes of colour or width show up without raising
// needsRender.
void kaRenderWindow::ApplySurfaceEffects(renderEntity_s &entity) {
	const kaVec4 &o = outlineColor.ToVec4();
	const kaVec4 &r = rimlightColor.ToVec4();
	const kaVec4 &s = brightSkinColor.ToVec4();
	for (int i = 0; i < 4; i++) {
		entity.visColorA[i] = o[i];
		entity.visColorB[i] = r[i];
		entity.visColorC[i] = s[i];
	}
	// The width is held to 0..6: 9 becomes 6 and -1 becomes 0.
	float width = outlineWidth;
	// NaN fails both tests and would pass through; it draws no outline.
	width = width > 6.0f ? 6.0f : (width >= 0.0f ? width : 0.0f);
	entity.visWidth = width;
	entity.visFlags = 0;
}

// Called from PreRender alone, so a new name takes effect at the next rebuild. The override is
// cleared first, which is how "NONE" or an empty name removes a forced material.
void kaRenderWindow::ApplyCustomShader(renderEntity_s &entity) {
	customShader.Update();
	entity.overrideMaterial = nullptr;
	if (NamesMaterial(customShader.c_str()) && declManager != nullptr) {
		entity.overrideMaterial = declManager->FindMaterial(customShader.c_str(), true);
	}
}

void kaRenderWindow::PreRender() {
	// When the world or the game module is absent, needsRender stays raised and the build is tried
	// again at the next call.
	if (!needsRender || world == nullptr || gameEdit == nullptr) {
		return;
	}
	world->InitFromMap(nullptr);
	// Old handles are dropped as the world is filled afresh. An unused light keeps -1, which
	// Render takes as a sign to skip it.
	for (int n = 0; n < NUM_LIGHTS; n++) {
		lightHandles[n] = -1;
		if (!lightUsed[n]) {
			continue;
		}
		kaDict spawnArgs;
		spawnArgs.Set("classname", "light");
		spawnArgs.Set("name", va("light_%d", n));
		spawnArgs.Set("origin", Vec3Text(lightOriginVars[n]));
		spawnArgs.Set("_color", Vec3Text(lightColorVars[n]));
		gameEdit->LightFromSpawnArgs(&spawnArgs, &lights[n]);
		lightHandles[n] = world->AddLightDef(&lights[n]);
	}
	modelVars[0].Update();
	// An empty root name only warns; the loop below skips empty names for the attached parts
	// alone. If no root model results, Render stops after the lights.
	if (modelVars[0].Length() == 0) {
		common->Warning("Window '%s' in gui '%s': no model set", GetName(), gui != nullptr ? gui->GetSourceFile() : "");
	}
	// Must come before the clearing below, which wipes the jointMats pointers and would leak their
	// blocks.
	FreeJoints();
	std::memset(static_cast<void *>(entities), 0, sizeof(entities));
	for (int k = 0; k < NUM_PARTS; k++) {
		animations[k] = nullptr;
		animLengths[k] = 0;
		animEnds[k] = -1;
		entityHandles[k] = -1;
	}
	// Every part starts with the root's rotation. Render later recomputes the axis of the root and
	// of parts hung on a joint; a part without a joint keeps this one until the next rebuild.
	const kaMat3 rotation = kaAngles(modelRotate.x(), modelRotate.y(), modelRotate.z()).ToMat3();
	for (int k = 0; k < NUM_PARTS; k++) {
		if (k > 0) {
			modelVars[k].Update();
			if (modelVars[k].Length() == 0) {
				continue;
			}
		}
		kaDict spawnArgs;
		spawnArgs.Set("classname", "func_static");
		spawnArgs.Set("model", modelVars[k].c_str());
		spawnArgs.Set("skin", skinVars[k].c_str());
		if (k == 0) {
			const kaVec4 &o = modelOrigin.ToVec4();
			spawnArgs.Set("origin", va("%.2f %.2f %.2f %.2f", o.x, o.y, o.z, o.w));
		} else {
			spawnArgs.Set("origin", "0 0 0");
		}
		renderEntity_s &e = entities[k];
		gameEdit->EntityFromSpawnArgs(&spawnArgs, &e);
		// Such a part keeps the handle -1 and a null model, and the later passes skip it on the
		// null model.
		if (e.hModel == nullptr) {
			continue;
		}
		EnsurePreviewBounds(e);
		e.axis = rotation;
		for (int i = 0; i < 4; i++) {
			e.materialParms[i] = 1.0f;
		}
		ApplySurfaceEffects(e);
		ApplyCustomShader(e);
		// The game module fills the record; joints are the window's own, allocated by the look-up.
		e.jointMats = nullptr;
		e.jointCount = 0;
		entityHandles[k] = world->AddEntityDef(&e);
	}
	world->PushMarkedDefs();
	needsRender = false;
}

// Runs once per rebuild, after PreRender has made the entities. The flag stays raised while the
// game module is absent. Parts without an animation or an animation class get no joints here and
// are not animated.
void kaRenderWindow::BuildAnimation(int time) {
	if (!rebuildAnimations || gameEdit == nullptr) {
		return;
	}
	for (int k = 0; k < NUM_PARTS; k++) {
		renderEntity_s &e = entities[k];
		if (e.hModel == nullptr) {
			continue;
		}
		e.hiddenSurfaceMask = 0;
		animVars[k].Update();
		animClassVars[k].Update();
		animations[k] = nullptr;
		animLengths[k] = 0;
		animEnds[k] = -1;
		if (animVars[k].Length() == 0 || animClassVars[k].Length() == 0) {
			continue;
		}
		// The model may now have another joint count, so the old block is released rather than
		// reused.
		if (e.jointMats != nullptr) {
			Mem_Free16(e.jointMats);
			e.jointMats = nullptr;
			e.jointCount = 0;
		}
		const int numJoints = e.hModel->NumJoints();
		// The block comes from Mem_Alloc16 and has to go back through Mem_Free16. It is zeroed and
		// holds no pose until AnimatePart fills it. A model with no joints keeps a null pointer,
		// and AnimatePart then does nothing.
		if (numJoints > 0) {
			e.jointMats = static_cast<kaJointMat *>(Mem_Alloc16(sizeof(kaJointMat) * static_cast<size_t>(numJoints)));
			std::memset(static_cast<void *>(e.jointMats), 0, sizeof(kaJointMat) * static_cast<size_t>(numJoints));
			e.jointCount = numJoints;
		}
		const kaDict *classArgs = gameEdit->EntityClassArgs(animClassVars[k].c_str(), false);
		if (classArgs != nullptr) {
			// Walks every key that begins with "hidesurface", so a class can hide several
			// surfaces. The masks are combined: surfaces giving 1 and 4 leave 5.
			for (const kaKeyValue *kv = classArgs->MatchPrefix("hidesurface"); kv != nullptr;
			     kv = classArgs->MatchPrefix("hidesurface", kv)) {
				if (kv->Value().Length() != 0) {
					e.hiddenSurfaceMask |= static_cast<int32_t>(e.hModel->GetSurfaceMask(kv->Value().c_str()));
				}
			}
		}
		animations[k] = gameEdit->AnimForEntityClass(animClassVars[k].c_str(), animVars[k].c_str());
		if (animations[k] != nullptr) {
			animLengths[k] = gameEdit->AnimLength(animations[k]);
			// The loop starts at the time of the build: a 2000 ms animation built at 1000 ends at
			// 3000.
			animEnds[k] = time + animLengths[k];
		}
	}
	rebuildAnimations = false;
}

// Only the end of the current loop is stored, and the position is worked out from it. With length
// 2000 and end 3000, time 1500 gives 1500 + 2000 - 3000 = 500. At 3016 the end has passed, so the
// loop restarts at frame time 0 with its end at 5016; the 16 ms of overrun are dropped.
void kaRenderWindow::AnimatePart(int part, int time) {
	renderEntity_s &e = entities[part];
	if (animations[part] == nullptr || e.jointMats == nullptr || gameEdit == nullptr) {
		return;
	}
	int frameTime;
	if (animEnds[part] < time) {
		animEnds[part] = time + animLengths[part];
		frameTime = 0;
	} else {
		frameTime = time + animLengths[part] - animEnds[part];
	}
	gameEdit->BuildAnimFrame(e.hModel, animations[part], e.jointCount, e.jointMats, frameTime, kaVec3(0.0f, 0.0f, 0.0f),
	                         false);
}

// The joint is three rows of four floats in the root's model space, with the translation in
// elements 3, 7 and 11. The root axis carries that translation into the world. With axis rows (0 1
// 0), (-1 0 0), (0 0 1), root origin 10 0 0 and translation 5 0 2, the part lands at 10 5 2. A
// joint without rotation gives the part the root's own axis.
void kaRenderWindow::AttachToJoint(const float joint[12], const kaMat3 &rootAxis, const kaVec3 &rootOrigin,
                                   kaVec3 &origin, kaMat3 &axis) {
	const kaVec3 t(joint[3], joint[7], joint[11]);
	origin = rootOrigin + rootAxis[0] * t.x + rootAxis[1] * t.y + rootAxis[2] * t.z;
	for (int i = 0; i < 3; i++) {
		// Row i of R is column i of the joint's rotation.
		axis[i] = rootAxis[0] * joint[0 * 4 + i] + rootAxis[1] * joint[1 * 4 + i] + rootAxis[2] * joint[2 * 4 + i];
	}
}

void kaRenderWindow::Render(int time) {
	if (world == nullptr) {
		return;
	}
	// Origins and colours are copied in at each call, so moving or recolouring a light needs no
	// rebuild. A light switched on since the last PreRender has no handle yet and waits for the
	// next one.
	for (int n = 0; n < NUM_LIGHTS; n++) {
		if (!lightUsed[n] || lightHandles[n] < 0) {
			continue;
		}
		const kaVec4 &o = lightOriginVars[n].ToVec4();
		const kaVec4 &c = lightColorVars[n].ToVec4();
		lights[n].origin = kaVec3(o.x, o.y, o.z);
		lights[n].materialParms[0] = c.x;
		lights[n].materialParms[1] = c.y;
		lights[n].materialParms[2] = c.z;
		world->UpdateLightDef(lightHandles[n], &lights[n]);
	}
	renderEntity_s &root = entities[0];
	if (root.hModel == nullptr) {
		return;
	}
	// Order matters from here on: the root's joints, origin and axis must be current before the
	// loop below hangs the other parts on them, or those would trail a frame behind.
	BuildAnimation(time);
	AnimatePart(0, time);
	root.origin = kaVec3(modelOrigin.x(), modelOrigin.y(), modelOrigin.z());
	root.axis = kaAngles(modelRotate.x(), modelRotate.y(), modelRotate.z()).ToMat3();
	ApplySurfaceEffects(root);
	if (entityHandles[0] >= 0) {
		world->UpdateEntityDef(entityHandles[0], &root);
	}
	for (int k = 1; k < NUM_PARTS; k++) {
		renderEntity_s &part = entities[k];
		if (part.hModel == nullptr) {
			continue;
		}
		AnimatePart(k, time);
		jointVars[k].Update();
		// Attaching needs a root with joints, which only an animated root has. With no joints, no
		// joint name or an unknown name, the part stays where it was.
		if (root.jointMats != nullptr && jointVars[k].Length() != 0) {
			const int joint = root.hModel->GetJointHandle(jointVars[k].c_str());
			if (joint >= 0 && joint < root.jointCount) {
				AttachToJoint(root.jointMats[joint].mat, root.axis, root.origin, part.origin, part.axis);
			}
		}
		ApplySurfaceEffects(part);
		if (entityHandles[k] >= 0) {
			world->UpdateEntityDef(entityHandles[k], &part);
		}
	}
	world->PushMarkedDefs();
}

// Resets the whole view, so size, angles and time have to be set after this call. The camera does
// not turn; the scene is turned through modelRotate instead.
void kaRenderWindow::BuildView() {
	renderView = renderView_s{};
	renderView.origin = kaVec3(viewOffset.x(), viewOffset.y(), viewOffset.z());
	renderView.axis.Identity();
	for (int i = 0; i < 4; i++) {
		renderView.globalParms[i] = 1.0f;
	}
}

void kaRenderWindow::Draw(int time, float /*x*/, float /*y*/) {
	// The state is set back to false once seen, so setting it once causes one rebuild. Both flags
	// are raised because PreRender discards the animations.
	if (gui != nullptr && updateFlagName.Length() != 0 && gui->GetStateBool(updateFlagName.c_str(), "0")) {
		needsRender = true;
		rebuildAnimations = true;
		gui->SetStateBool(updateFlagName.c_str(), false);
	}
	UpdateRenderVars();
	PreRender();
	Render(time);
	BuildView();
	float x = drawRect.x;
	float y = drawRect.y;
	float w = drawRect.w;
	float h = drawRect.h;
	// Tested after the scene was updated, so animation loops keep running while the window has no
	// size.
	if (w <= 0.0f || h <= 0.0f || world == nullptr) {
		return;
	}
	if (dc != nullptr) {
		float s1 = 0.0f, t1 = 0.0f, s2 = 1.0f, t2 = 1.0f;
		if (dc->ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2) || w <= 0.0f || h <= 0.0f) {
			return;
		}
		// Goes with the fixed fovX of 90 set below: the half-angle's tangent is 1, which leaves h
		// / w. A 320 by 240 area gives 2 * atan(0.75), about 73.7 degrees. It is taken before the
		// steps below, which may scale the two sides differently.
		renderView.fovY = 2.0f * std::atan(h / w) * kaMath::M_RAD2DEG;
		dc->AdjustCoords(&x, &y, &w, &h);
		const sdlWindowState_t &ws = engineWindowState;
		// Maps the 640 by 480 GUI space into the viewport's pixels and back to 640 by 480 units of
		// the whole window. With a 1440 by 1080 viewport at x 240 in a 1920 by 1080 window, x 0
		// becomes 240 * 640 / 1920 = 80 and a width of 320 becomes 240. Sizes take the scale but
		// not the offset.
		if (ws.uiViewportX >= 0 && ws.uiViewportY >= 0 && ws.uiViewportWidth > 0 && ws.uiViewportHeight > 0 &&
		    ws.windowWidth > 0 && ws.windowHeight > 0) {
			const float vw = static_cast<float>(ws.uiViewportWidth);
			const float vh = static_cast<float>(ws.uiViewportHeight);
			const float W = static_cast<float>(ws.windowWidth);
			const float H = static_cast<float>(ws.windowHeight);
			x = (x * vw / 640.0f + static_cast<float>(ws.uiViewportX)) * 640.0f / W;
			y = (y * vh / 480.0f + static_cast<float>(ws.uiViewportY)) * 480.0f / H;
			w = w * vw / 640.0f * 640.0f / W;
			h = h * vh / 480.0f * 480.0f / H;
		}
	} else {
		renderView.fovY = 2.0f * std::atan(h / w) * kaMath::M_RAD2DEG;
	}
	renderView.x = static_cast<int>(x);
	renderView.y = static_cast<int>(y);
	// Sizes are rounded to the nearest unit and kept at 1 or more, so a sliver 0.3 wide still
	// yields a valid view.
	const int width = static_cast<int>(w + 0.5f);
	const int height = static_cast<int>(h + 0.5f);
	renderView.width = width < 1 ? 1 : width;
	renderView.height = height < 1 ? 1 : height;
	renderView.fovX = 90.0f;
	renderView.time = time;
	world->RenderScene(&renderView, 0);
}

void kaRenderWindow::RefreshForLevelLoad() {
	kaWindow::RefreshForLevelLoad();
	needsRender = true;
	rebuildAnimations = true;
	// The scene is rebuilt at once only if the root was already in the world. Otherwise the raised
	// flags leave the work to the next Draw.
	if (entityHandles[0] != -1 && gameEdit != nullptr) {
		UpdateRenderVars();
		PreRender();
		BuildAnimation(gui != nullptr ? gui->GetTime() : 0);
	}
}

void kaRenderWindow::ConfigureModelScene(const velmor::ui::ModelScene &newScene) {
	// New numbers alone re-pose the scene; other models or another light count rebuild it.
	const bool changed = !sceneConfigured || newScene.parts != scene.parts ||
	                     newScene.lights.size() != scene.lights.size();
	// Stands in for parts the new scene does not list, so that names left from a longer scene are
	// cleared.
	const velmor::ui::ModelScene::Part empty;
	for (int k = 0; k < NUM_PARTS; k++) {
		const velmor::ui::ModelScene::Part &p = static_cast<size_t>(k) < newScene.parts.size() ? newScene.parts[k] : empty;
		modelVars[k] = p.model.c_str();
		skinVars[k] = p.skin.c_str();
		animVars[k] = p.anim.c_str();
		animClassVars[k] = p.animClass.c_str();
		jointVars[k] = p.joint.c_str();
	}
	for (int n = 0; n < NUM_LIGHTS; n++) {
		// Sets the flag both ways: a scene with no lights switches off even light 0. Lights past
		// NUM_LIGHTS are ignored.
		lightUsed[n] = static_cast<size_t>(n) < newScene.lights.size();
		if (lightUsed[n]) {
			lightOriginVars[n] = Vec4Of(newScene.lights[n].origin, 1.0);
			lightColorVars[n] = Vec4Of(newScene.lights[n].color, 1.0);
		}
	}
	modelOrigin = Vec4Of(newScene.origin, 1.0);
	modelRotate = Vec4Of(newScene.rotation, 1.0);
	viewOffset = Vec4Of(newScene.camera, 1.0);
	outlineColor = Vec4Of(newScene.outlineColor);
	rimlightColor = Vec4Of(newScene.rimlightColor);
	brightSkinColor = Vec4Of(newScene.brightSkinColor);
	outlineWidth = static_cast<float>(newScene.outlineWidth);
	// The flags are only ever raised here, so a rebuild still pending from an earlier call is not
	// lost.
	if (changed) {
		needsRender = true;
		rebuildAnimations = true;
	}
	scene = newScene;
	sceneConfigured = true;
}

// Builds the scene and reports the first part that failed to load. Both build steps return at once
// when their flags are down, so repeated calls merely check again.
bool kaRenderWindow::PrepareModelScene(int time, kaStr &error) {
	if (gameEdit == nullptr || world == nullptr || !sceneConfigured || scene.parts.empty() ||
	    scene.parts[0].model.empty()) {
		// A message the caller already holds is kept; the specific errors further down overwrite
		// it.
		if (error.Length() == 0) {
			error = "No game renderer or root model is available for the preview";
		}
		return false;
	}
	PreRender();
	BuildAnimation(time);
	const renderEntity_s &root = entities[0];
	for (size_t k = 0; k < scene.parts.size() && k < static_cast<size_t>(NUM_PARTS); k++) {
		const velmor::ui::ModelScene::Part &p = scene.parts[k];
		if (p.model.empty()) {
			continue;
		}
		const renderEntity_s &e = entities[k];
		if (e.hModel == nullptr || e.hModel->IsDefaultModel()) {
			error = ("Preview model could not be loaded: " + p.model).c_str();
			return false;
		}
		if (!p.skin.empty()) {
			const kaDeclSkin *skin = declManager != nullptr ? declManager->FindSkin(p.skin.c_str(), false) : nullptr;
			if (skin == nullptr || skin->GetState() == DECL_STATE_DEFAULTED) {
				error = ("Preview skin could not be loaded: " + p.skin).c_str();
				return false;
			}
		}
		// Also fails when the part names no animation class or its model has no joints, since
		// BuildAnimation then leaves one of the two null.
		if (!p.anim.empty() && (animations[k] == nullptr || e.jointMats == nullptr)) {
			error = ("Preview animation could not be loaded: " + p.anim).c_str();
			return false;
		}
		// The root's joints exist only if the root is animated, so a part naming a joint on an
		// unanimated root is refused.
		if (k > 0 && !p.joint.empty() &&
		    (root.jointMats == nullptr || root.hModel == nullptr || root.hModel->GetJointHandle(p.joint.c_str()) == -1)) {
			error = ("Preview attachment joint could not be found: " + p.joint).c_str();
			return false;
		}
	}
	return true;
}

// Does not run PreRender itself, so PrepareModelScene has to come first to put the scene into the
// world.
void kaRenderWindow::DrawModelScene(int time, float fovX, float width, float height) {
	Render(time);
	BuildView();
	// Written as negated tests so that NaN is refused too.
	if (world == nullptr || !(width > 0.0f) || !(height > 0.0f)) {
		return;
	}
	renderView.x = 0;
	renderView.y = 0;
	renderView.width = 640;
	renderView.height = 480;
	renderView.fovX = fovX;
	// Width and height serve only as a ratio here, since the view always covers 640 by 480. The
	// ratio applies to tangents, not angles: fovX 60 on 400 by 200 gives about 32.2 degrees, not
	// 30.
	renderView.fovY = 2.0f * std::atan(height * std::tan(fovX * 0.5f * kaMath::M_DEG2RAD) / width) * kaMath::M_RAD2DEG;
	renderView.time = time;
	world->RenderScene(&renderView, 260);
}
