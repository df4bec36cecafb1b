#pragma once

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/world/RenderWorld.h"
#include "ui/retained/ModelScene.h"
#include "ui/window/Window.h"

class kaMD5Anim;
class kaRenderWorld;

/*
	A model preview ("renderDef"): a root model and up to two models on its joints, each perhaps
	animated, lit by up to five lights in a render world of its own. The game module turns the
	window's spawn arguments into render entities and lights and plays the animations. The
	retained host reuses the class for its model scenes through the model-scene bridge.
*/
class kaRenderWindow : public kaWindow {
public:
	static constexpr int NUM_PARTS = 3;
	static constexpr int NUM_LIGHTS = 5;

	kaRenderWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaRenderWindow(kaUserInterfaceLocal *gui);
	~kaRenderWindow() override;

	int Allocated() override;
	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	void PostParse() override;
	void Draw(int time, float x, float y) override;
	void RefreshForLevelLoad() override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	// The model-scene bridge of the retained host.
	void ConfigureModelScene(const velmor::ui::ModelScene &newScene);
	bool PrepareModelScene(int time, kaStr &error);
	void DrawModelScene(int time, float fovX, float width, float height);

	void UpdateRenderVars();
	void BuildAnimation(int time);
	void PreRender();
	void Render(int time);

	// A part hung on joint J of a root with axis A at origin O.
	static void AttachToJoint(const float joint[12], const kaMat3 &rootAxis, const kaVec3 &rootOrigin, kaVec3 &origin,
	                          kaMat3 &axis);
	// Bounds a preview can frame: an empty or inverted box becomes a 256-unit cube.
	static void EnsurePreviewBounds(renderEntity_s &entity);

	renderView_s renderView;
	kaRenderWorld *world = nullptr;
	renderEntity_s entities[NUM_PARTS];
	renderLight_s lights[NUM_LIGHTS];
	const kaMD5Anim *animations[NUM_PARTS];
	int lightHandles[NUM_LIGHTS];
	int entityHandles[NUM_PARTS];
	kaWinStr modelVars[NUM_PARTS];
	kaWinStr jointVars[NUM_PARTS];
	kaWinStr animVars[NUM_PARTS];
	kaWinStr animClassVars[NUM_PARTS];
	kaStr updateFlagName;
	kaWinVec4 lightOriginVars[NUM_LIGHTS];
	kaWinVec4 lightColorVars[NUM_LIGHTS];
	kaWinVec4 modelOrigin;
	kaWinVec4 modelRotate;
	kaWinVec4 viewOffset;
	kaWinVec4 outlineColor;
	kaWinVec4 rimlightColor;
	kaWinVec4 brightSkinColor;
	kaWinFloat outlineWidth;
	kaWinStr skinVars[NUM_PARTS];
	velmor::ui::ModelScene scene;
	bool sceneConfigured = false;
	kaWinStr customShader;
	kaWinBool needsRender;
	int animLengths[NUM_PARTS];
	int animEnds[NUM_PARTS];
	bool lightUsed[NUM_LIGHTS];
	bool rebuildAnimations = true;

private:
	void CommonInit();
	void FreeJoints();
	// The entity effects every part shares, and the forced material.
	void ApplySurfaceEffects(renderEntity_s &entity);
	void ApplyCustomShader(renderEntity_s &entity);
	// The part's pose at time; restarts the loop when it ran out.
	void AnimatePart(int part, int time);
	void BuildView();
};
