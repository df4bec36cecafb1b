#pragma once

// The layout of legacy HUD GUIs on views wider than the 640 x 480 they were written for: the HUD
// settings read from cvars, the HUD rectangle of a view, the edges the windows spread to, and the
// file names that pick a HUD's replacement definition.

#include <initializer_list>

#include "lib/strings/Str.h"

class kaCVar;
class kaUserInterface;

// A HUD path as the HUD tables spell it: backslashes turned into slashes and ASCII capitals
// lower-cased, nothing else changed.
kaStr Key(const char *path);
// The path, slashes made forward, equals one of the entries without regard to case.
bool SourceIs(const char *path, std::initializer_list<const char *> list);

// A legacy HUD file of the add-on campaign and the definition that replaces it.
struct hudDefinition_t {
	const char *legacy;
	const char *replacement;
};
extern const hudDefinition_t EmberfallDefinitions[4];

// The HUD settings cvars, looked up by name on every read: a missing one reads as its default, one
// registered later (by a module) is seen at once, and no pointer outlives a restart of the console
// variables. The lookup is one hashed probe, a few per frame.
enum hudCVar_t {
	HUD_CVAR_LAYOUT,
	HUD_CVAR_PICKUPS,
	HUD_CVAR_STRIP,
	HUD_CVAR_DAMAGE,
	HUD_CVAR_REDUCED_MOTION,
	HUD_CVAR_SCALE,
	HUD_CVAR_OPACITY,
	HUD_CVAR_SAFE_INSET,
	HUD_CVAR_WIDTH,
	HUD_CVAR_PROFILE,
	HUD_CVAR_RETAINED,
	HUD_CVAR_COUNT
};
kaCVar *HudCVar(hudCVar_t which);

class kaLegacyHudLayout {
public:
	struct Settings {
		int layout = 1; // 0 Classic, 1 Remastered, 2 Minimal, 3 Competitive
		bool showPickups = true;
		bool showStrip = true;
		bool showDamage = true;
		bool reducedMotion = false;
		float scale = 1.0f;
		float opacity = 1.0f;
	};

	// The path has a remastered HUD document.
	static bool Covers(const char *path);
	// It has one and is not one of the full-screen pages (objectives, scoreboard).
	static bool Fades(const char *path);
	// The main HUDs whose edge groups scale with the HUD scale.
	static bool Scales(const char *path);
	// A mod (fs_game, then fs_game_base) ships its own copy of the file.
	static bool ModOwns(const char *path);
	// The file to parse for a requested HUD path: the add-on's replacement when both it and the
	// requested file can be read and no mod owns the file, else the path itself.
	static const char *DefinitionFor(const char *path);
	// "ui_hudLayout" clamped to 0..3; 1 when there is no such cvar.
	static int Layout();
	static Settings Read(int layout);
	// Writes the settings into the GUI's state (the opacity is the draw's, not the script's).
	static void Publish(kaUserInterface *ui, const Settings &settings);
	// The HUD edges of the legacy virtual screen, expanded by expandX and expandY on each side (in
	// 640 x 480 units): how far left, top, right and bottom lie outside the 640 x 480 area.
	static void Edges(float expandX, float expandY, float out[4], float scale, float *centerScaleOut = nullptr);
};

namespace velmor::ui {

// The HUD rectangle of a view in layout units (dp): the view, the HUD's inset from each edge, the
// HUD scale and the scale of centred groups.
struct HudLayout {
	float width = 0.0f;
	float height = 0.0f;
	float left = 0.0f;
	float top = 0.0f;
	float right = 0.0f;
	float bottom = 0.0f;
	float scale = 1.0f;
	float centerScale = 1.0f;
};

// safeArea holds the left, top, right and bottom insets in pixels. widthMode 0 keeps the HUD in
// the middle 16:9, 1 in the middle 64:27, 2 spreads it to the whole view; safeInset is a
// percentage (0..10) of the view kept clear on each side.
HudLayout HudLayoutFor(float viewWidth, float viewHeight, float dpRatio, const float safeArea[4], int widthMode,
	float safeInset, float hudScale);

} // namespace velmor::ui
