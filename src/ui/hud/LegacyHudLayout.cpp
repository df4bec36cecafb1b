/*
 * Works out where a legacy HUD's groups go on views of other shapes, and which definition file and
 * settings it uses. Settings come from cvars found by name, are clamped by Read and written into
 * the GUI state by Publish. Edges converts the expanded virtual screen to layout units, lets
 * HudLayoutFor compute the insets and converts back. The GUI keeps the edges and scales; a
 * kaLegacyHudGroup turns them into a pivot and scale on the device context for its lifetime and
 * then restores the old ones.
 */
#include "ui/hud/LegacyHudLayout.h"

#include <cmath>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "ui/UserInterface.h"
#include "ui/dc/DeviceContext.h"
#include "ui/hud/RemasteredHud.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

// DefinitionFor goes from the first column to the second, and Scales accepts the second column, so
// a row added here gets HUD scaling as well.
const hudDefinition_t EmberfallDefinitions[4] = {
	{"guis/tzxhud.gui", "guis/velmor/emberfall/tzxhud.gui"},
	{"guis/vehicles/airassault/turretplayerhud.gui", "guis/velmor/emberfall/turretplayerhud.gui"},
	{"guis/vehicles/mcc/cannonplayerhud.gui", "guis/velmor/emberfall/cannonplayerhud.gui"},
	{"guis/vehicles/speederplayerhud.gui", "guis/velmor/emberfall/speederplayerhud.gui"},
};

namespace {

// Indexed by hudCVar_t, so the names must stand in the order of the enum.
const char *const hudCVarNames[HUD_CVAR_COUNT] = {"ui_hudLayout", "ui_hudPickups", "ui_hudWeaponStrip",
	"ui_hudDamageDirection", "ui_retainedReducedMotion", "ui_hudScale", "ui_hudOpacity", "ui_hudSafeInset",
	"ui_hudWidth", "ui_hudProfile", "ui_retained"};

// NaN, which a cvar's text can hold, takes the fallback instead of poisoning the layout.
float ClampOr(float value, float lo, float hi, float nanValue) {
	if (value != value) {
		return nanValue;
	}
	return value < lo ? lo : (value > hi ? hi : value);
}

// std::max and std::min as the layout uses them: the first argument wins a comparison with NaN.
float Max(float a, float b) { return a < b ? b : a; }
float Min(float a, float b) { return b < a ? b : a; }

// A missing cvar counts as on, which matches the defaults in Settings.
bool CVarOff(hudCVar_t which) {
	const kaCVar *var = HudCVar(which);
	return var != nullptr && var->GetInteger() == 0;
}

} // namespace

kaCVar *HudCVar(hudCVar_t which) {
	return cvarSystem != nullptr && which >= 0 && which < HUD_CVAR_COUNT ? cvarSystem->Find(hudCVarNames[which]) : nullptr;
}

// Key("GUIS\\Hud.gui") gives "guis/hud.gui", which can then be compared exactly with the table
// rows. A null path gives an empty key.
kaStr Key(const char *path) {
	kaStr key = path != nullptr ? path : "";
	for (int i = 0; i < key.Length(); i++) {
		const char c = key[i];
		if (c == '\\') {
			key[i] = '/';
		} else if (c >= 'A' && c <= 'Z') {
			key[i] = static_cast<char>(c - 'A' + 'a');
		}
	}
	return key;
}

bool SourceIs(const char *path, std::initializer_list<const char *> list) {
	if (path == nullptr) {
		return false;
	}
	kaStr copy = path;
	for (int i = 0; i < copy.Length(); i++) {
		if (copy[i] == '\\') {
			copy[i] = '/';
		}
	}
	for (const char *entry : list) {
		if (entry != nullptr && kaStr::Icmp(copy.c_str(), entry) == 0) {
			return true;
		}
	}
	return false;
}

bool kaLegacyHudLayout::Covers(const char *path) { return kaRemasteredHud::DocumentFor(path) != nullptr; }

// ResolveHudRoute names the same three pages for its fades flag, so a change to this list belongs
// there too.
bool kaLegacyHudLayout::Fades(const char *path) {
	return Covers(path) && !SourceIs(path, {"guis/wristcomm.gui", "guis/wristcomm_kravok.gui", "guis/scoreboard.gui"});
}

bool kaLegacyHudLayout::Scales(const char *path) {
	if (SourceIs(path, {"guis/hud.gui", "guis/hud_kravok.gui", "guis/mphud.gui", "guis/vehicles/hud.gui"})) {
		return true;
	}
	for (const hudDefinition_t &row : EmberfallDefinitions) {
		if (SourceIs(path, {row.replacement})) {
			return true;
		}
	}
	return false;
}

bool kaLegacyHudLayout::ModOwns(const char *path) {
	if (path == nullptr || path[0] == '\0' || cvarSystem == nullptr || !UI_FileSystemReady()) {
		return false;
	}
	for (const char *name : {"fs_game", "fs_game_base"}) {
		const kaStr folder = cvarSystem->GetCVarString(name);
		// The game's base folders do not count as mods. An empty fs_game is passed over as well,
		// and fs_game_base is still tried.
		if (folder.Length() == 0 || folder.Icmp("basevlq") == 0 || folder.Icmp("tzbase") == 0 ||
			folder.Icmp("tzxbase") == 0) {
			continue;
		}
		kaFile *f = fileSystem->OpenFileRead(path, false, folder.c_str());
		if (f != nullptr) {
			fileSystem->CloseFile(f);
			return true;
		}
	}
	return false;
}

// Returns either the caller's own pointer or a string of the static table, so the result may live
// no longer than the path passed in.
const char *kaLegacyHudLayout::DefinitionFor(const char *path) {
	const hudDefinition_t *row = nullptr;
	for (const hudDefinition_t &entry : EmberfallDefinitions) {
		if (SourceIs(path, {entry.legacy})) {
			row = &entry;
			break;
		}
	}
	if (row == nullptr || ModOwns(path) || !UI_FileSystemReady()) {
		return path;
	}
	// Called without a buffer, ReadFile serves as a test for the file: a negative result means it
	// cannot be read.
	if (fileSystem->ReadFile(path, nullptr, nullptr) >= 0 && fileSystem->ReadFile(row->replacement, nullptr, nullptr) >= 0) {
		return row->replacement;
	}
	return path;
}

int kaLegacyHudLayout::Layout() {
	const kaCVar *var = HudCVar(HUD_CVAR_LAYOUT);
	if (var == nullptr) {
		return 1;
	}
	const int layout = var->GetInteger();
	return layout < 0 ? 0 : (layout > 3 ? 3 : layout);
}

kaLegacyHudLayout::Settings kaLegacyHudLayout::Read(int layout) {
	Settings settings;
	settings.layout = layout;
	// Classic returns the defaults, so the scale, opacity and visibility cvars have no effect on
	// it.
	if (layout == 0) {
		return settings;
	}
	const bool minimal = layout == 2;
	settings.showPickups = !minimal && !CVarOff(HUD_CVAR_PICKUPS);
	settings.showStrip = !minimal && !CVarOff(HUD_CVAR_STRIP);
	settings.showDamage = !minimal && !CVarOff(HUD_CVAR_DAMAGE);
	const kaCVar *reduced = HudCVar(HUD_CVAR_REDUCED_MOTION);
	settings.reducedMotion = reduced != nullptr && reduced->GetInteger() != 0;
	const kaCVar *scale = HudCVar(HUD_CVAR_SCALE);
	settings.scale = scale != nullptr ? ClampOr(scale->GetFloat(), 0.5f, 2.0f, 1.0f) : 1.0f;
	const kaCVar *opacity = HudCVar(HUD_CVAR_OPACITY);
	settings.opacity = opacity != nullptr ? ClampOr(opacity->GetFloat(), 0.25f, 1.0f, 1.0f) : 1.0f;
	return settings;
}

void kaLegacyHudLayout::Publish(kaUserInterface *ui, const Settings &settings) {
	if (ui == nullptr) {
		return;
	}
	ui->SetStateInt("vlq_hudLayout", settings.layout);
	ui->SetStateBool("vlq_hudRemastered", settings.layout != 0);
	ui->SetStateBool("vlq_hudMinimal", settings.layout == 2);
	ui->SetStateBool("vlq_hudShowExtras", settings.layout != 2);
	ui->SetStateBool("vlq_hudShowPickups", settings.showPickups);
	ui->SetStateBool("vlq_hudShowStrip", settings.showStrip);
	ui->SetStateBool("vlq_hudShowDamage", settings.showDamage);
	ui->SetStateBool("vlq_hudReducedMotion", settings.reducedMotion);
	ui->SetStateFloat("vlq_hudScale", settings.scale);
}

// With expandX 320 and ui_hudWidth 1 the view is (640 + 640) * 1.5 = 1920 units wide. HudLayoutFor
// leaves a margin of about 106.67 on each side, which is 71.11 legacy units, so without an inset
// the left edge lies 320 - 71.11 = 248.89 units outside the 640 x 480 area.
void kaLegacyHudLayout::Edges(float expandX, float expandY, float out[4], float scale, float *centerScaleOut) {
	const kaCVar *insetVar = HudCVar(HUD_CVAR_SAFE_INSET);
	const kaCVar *widthVar = HudCVar(HUD_CVAR_WIDTH);
	const float safeInset = insetVar != nullptr ? insetVar->GetFloat() : 0.0f;
	const int hudWidth = widthVar != nullptr ? widthVar->GetInteger() : 1;
	static const float noSafeArea[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	// 1.5 turns the 480-unit virtual height into the 720 units the layout is written for.
	const velmor::ui::HudLayout layout = velmor::ui::HudLayoutFor((2.0f * expandX + 640.0f) * 1.5f,
		(2.0f * expandY + 480.0f) * 1.5f, 1.0f, noSafeArea, hudWidth, safeInset, scale);
	out[0] = expandX - layout.left / 1.5f;
	out[1] = expandY - layout.top / 1.5f;
	out[2] = expandX - layout.right / 1.5f;
	out[3] = expandY - layout.bottom / 1.5f;
	if (centerScaleOut != nullptr) {
		*centerScaleOut = layout.centerScale;
	}
}

velmor::ui::HudLayout velmor::ui::HudLayoutFor(float viewWidth, float viewHeight, float dpRatio,
	const float safeArea[4], int widthMode, float safeInset, float hudScale) {
	HudLayout layout;
	layout.width = viewWidth / dpRatio;
	layout.height = viewHeight / dpRatio;
	float margin = 0.0f;
	// At a height of 720, 16:9 is 1280 units wide and 64:27 is 1706.67. A width of 1920 in mode 0
	// leaves (1920 - 1280) / 2 = 320 on each side; narrower views get no margin.
	if (widthMode == 0 && layout.width > 1280.0f) {
		margin = (layout.width - 1280.0f) * 0.5f;
	} else if (widthMode == 1 && layout.width > 1706.6666f) {
		margin = (layout.width - 1706.6666f) * 0.5f;
	}
	// A percentage becomes a fraction: 3 gives 0.03, anything above 10 gives 0.1, and a negative
	// value or NaN gives 0.
	float fraction = safeInset * 0.01f;
	if (safeInset < 0.0f || safeInset != safeInset) {
		fraction = 0.0f;
	} else if (safeInset > 10.0f) {
		fraction = 0.1f;
	}
	float safe[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	for (int i = 0; i < 4 && safeArea != nullptr; i++) {
		const float a = safeArea[i];
		safe[i] = std::isfinite(a) && a > 0.0f ? a / dpRatio : 0.0f;
	}
	// The larger of the device's safe area and the HUD's own inset wins; they are not added. The
	// width margin applies to the sides alone.
	layout.left = Max(safe[0], fraction * layout.width + margin);
	layout.right = Max(safe[2], fraction * layout.width + margin);
	layout.top = Max(safe[1], fraction * layout.height);
	layout.bottom = Max(safe[3], fraction * layout.height);
	layout.scale = ClampOr(hudScale, 0.5f, 2.0f, 1.0f);
	// A centred group has the room left after taking the larger side inset off both sides. At 1280
	// units without insets that allows 1280 / 690 = 1.86, so a HUD scale of 2 is cut to 1.86 while
	// a scale of 1 stays 1.
	layout.centerScale = Min(Max((layout.width - 2.0f * Max(layout.left, layout.right)) / 690.0f, 0.25f), layout.scale);
	return layout;
}

// ---- the legacy GUI's side ----

bool kaUserInterfaceLocal::LegacyEdges(float *edges) const {
	if (!hudEdgesActive || edges == nullptr) {
		return false;
	}
	for (int i = 0; i < 4; i++) {
		edges[i] = hudEdges[i];
	}
	return true;
}

void kaUserInterfaceLocal::PublishLegacyEdges(const float edges[4]) {
	for (int i = 0; i < 4; i++) {
		hudEdges[i] = edges[i];
	}
	hudEdgesActive = true;
}

void kaUserInterfaceLocal::ApplyLegacyGroup(kaDeviceContext &dc) {
	if (hudAnchorX == 3 || hudAnchorY == 3) {
		dc.groupPivot[0] = 0.0f;
		dc.groupPivot[1] = 0.0f;
		dc.groupScale = 1.0f;
		return;
	}
	// Anchor 1 pins a group to the left or top edge, 2 to the right or bottom, and 0 to the
	// middle; 3 on either axis switched scaling off above. With a left edge of 100, a left group
	// scales about x = -100 and so stays at the HUD's edge.
	dc.groupPivot[0] = hudAnchorX == 1 ? -hudEdges[0] : (hudAnchorX == 2 ? 640.0f + hudEdges[2] : 320.0f);
	dc.groupPivot[1] = hudAnchorY == 1 ? -hudEdges[1] : (hudAnchorY == 2 ? 480.0f + hudEdges[3] : 240.0f);
	// Just the bottom centre group takes the centre scale, which is limited by the width between
	// the side insets.
	dc.groupScale = hudAnchorX == 0 && hudAnchorY == 2 ? hudCenterScale : hudScale;
}

// Holds the group's pivot and scale for the lifetime of the object. A negative anchor keeps the
// one in force, so a nested group can change a single axis. At group scale 1 nothing is saved or
// changed.
kaLegacyHudGroup::kaLegacyHudGroup(kaUserInterfaceLocal *owner, kaDeviceContext *context, int anchorX, int anchorY) {
	if (owner == nullptr || context == nullptr || owner->HudGroupScale() == 1.0f) {
		return;
	}
	gui = owner;
	dc = context;
	applied = true;
	savedAnchorX = gui->GroupAnchorX();
	savedAnchorY = gui->GroupAnchorY();
	savedPivot[0] = dc->groupPivot[0];
	savedPivot[1] = dc->groupPivot[1];
	savedScale = dc->groupScale;
	gui->SetGroupAnchors(anchorX >= 0 ? anchorX : savedAnchorX, anchorY >= 0 ? anchorY : savedAnchorY);
	gui->ApplyLegacyGroup(*dc);
}

// Puts back what the constructor saved, so nested groups must end in the reverse order of their
// start, as scoped objects do.
kaLegacyHudGroup::~kaLegacyHudGroup() {
	if (!applied) {
		return;
	}
	gui->SetGroupAnchors(savedAnchorX, savedAnchorY);
	dc->groupPivot[0] = savedPivot[0];
	dc->groupPivot[1] = savedPivot[1];
	dc->groupScale = savedScale;
}
