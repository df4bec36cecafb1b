// The game module's HUD primitives: glyph text laid out by the legacy device context, and
// primitive lists presented through retained HUDs kept by name until the next level load.

#include <cstring>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "lib/containers/List.h"
#include "renderer/materials/Material.h"
#include "ui/RetainedCVars.h"
#include "ui/dc/DeviceContext.h"
#include "ui/hud/HudPrimitive.h"
#include "ui/hud/RetainedHud.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

namespace {

// The most game-module HUDs kept at once, and the longest list one of them presents.
constexpr int MAX_GENERATED_HUDS = 16;
constexpr int MAX_GENERATED_PRIMITIVES = 32768;

} // namespace

void kaUserInterfaceManagerLocal::BuildHudText(const char *text, float scale, float width, float height,
                                               kaList<uiHudPrimitive_t> &out) {
	// Emptied before the checks, so a refused call leaves the caller an empty list and no glyphs
	// of an earlier text.
	out.Clear();
	// Written as negations so that a NaN refuses too.
	if (text == nullptr || text[0] == '\0' || !(scale > 0.0f) || !(width > 4.0f) || !(height > 4.0f) || dc == nullptr) {
		return;
	}
	kaList<velmor::ui::HudPrimitive> captured;
	dc->CaptureLegacyText(text, "fonts/lowpixel", scale, width, height, 1, true, captured);
	for (const velmor::ui::HudPrimitive &glyph : captured) {
		uiHudPrimitive_t &p = out.Alloc();
		p = uiHudPrimitive_t{};
		memcpy(p.corners, glyph.corners, sizeof(p.corners));
		memcpy(p.st, glyph.st, sizeof(p.st));
		for (float &channel : p.color) {
			channel = 1.0f;
		}
		// The material stays null without a declaration manager, and DrawHudPrimitives refuses a
		// list that holds a null material.
		p.material = declManager != nullptr ? declManager->FindMaterial(glyph.material.c_str(), true) : nullptr;
		p.glyph = true;
	}
}

bool kaUserInterfaceManagerLocal::DrawHudPrimitives(const char *name, const kaList<uiHudPrimitive_t> &primitives) {
	// Turning ui_retained off frees the kept HUDs at the next draw call; turning it on again
	// builds them anew.
	if (!ui_retained.GetBool()) {
		ClearHudPrimitives();
		return false;
	}
	if (name == nullptr || primitives.Num() > MAX_GENERATED_PRIMITIVES) {
		return false;
	}
	kaRetainedHud *hud = GeneratedHud(name);
	if (hud == nullptr) {
		return false;
	}
	std::vector<velmor::ui::HudPrimitive> records;
	records.reserve(static_cast<size_t>(primitives.Num()));
	for (const uiHudPrimitive_t &p : primitives) {
		// One entry without a material refuses the whole list, so a HUD is not presented with part
		// of its primitives.
		if (p.material == nullptr) {
			return false;
		}
		velmor::ui::HudPrimitive &record = records.emplace_back();
		record.material = p.material->GetName();
		memcpy(record.corners, p.corners, sizeof(record.corners));
		memcpy(record.st, p.st, sizeof(record.st));
		memcpy(record.color, p.color, sizeof(record.color));
		record.glyph = p.glyph;
		record.generated = true;
	}
	return hud->Draw(name, std::move(records));
}

// Claims the name's slot and prepares its HUD ahead of the first draw. A later DrawHudPrimitives
// with the same name finds that HUD again.
void kaUserInterfaceManagerLocal::PrecacheHudPrimitives(const char *name) {
	if (name == nullptr || !ui_retained.GetBool()) {
		return;
	}
	kaRetainedHud *hud = GeneratedHud(name);
	if (hud != nullptr) {
		hud->Prepare(name);
	}
}

void kaUserInterfaceManagerLocal::ClearHudPrimitives() {
	for (kaRetainedHud *hud : generatedHuds) {
		delete hud;
	}
	// The names go with the HUDs: GeneratedHud pairs the two lists by index, so clearing one alone
	// would break the pairing.
	generatedHuds.Clear();
	generatedHudNames.Clear();
}

// Finds the HUD of a name or creates it. With 16 names kept, a 17th gets null, while known names
// are still found, because the limit is tested after the search. The manager owns the pointer,
// which dies in ClearHudPrimitives.
kaRetainedHud *kaUserInterfaceManagerLocal::GeneratedHud(const char *name) {
	if (name == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < generatedHudNames.Num(); i++) {
		if (generatedHudNames[i].Cmp(name) == 0) {
			return generatedHuds[i];
		}
	}
	if (generatedHudNames.Num() >= MAX_GENERATED_HUDS) {
		return nullptr;
	}
	generatedHudNames.Append(name);
	generatedHuds.Append(new kaRetainedHud);
	return generatedHuds[generatedHuds.Num() - 1];
}
