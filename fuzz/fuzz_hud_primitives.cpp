// A game module's HUD primitive lists: each 72 bytes of input are one uiHudPrimitive_t (corners,
// texture coordinates and colour as raw floats, NaNs included, a byte choosing the material or
// null, a byte the glyph flag, a byte the HUD name among twenty), handed to the manager a list at
// a time, with "ui_retained" switched by the input now and then. Whatever the bytes: no crash,
// never more than 16 generated HUDs, and a list holding a null material is never presented.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "MaterialFuzzStart.h"
#include "MemoryFileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/materials/Material.h"
#include "support/FakeRetainedView.h"
#include "ui/hud/RetainedHud.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/RetainedDocument.h"

namespace {

ListingMemoryFileSystem &PrimitiveFiles() {
	static ListingMemoryFileSystem fs;
	return fs;
}

bool PrimitiveViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 640;
	viewport.height = 480;
	return true;
}

void PrimitiveShutdown() {
	uiManagerLocal.ClearHudPrimitives();
	kaRetainedHud::catalog = nullptr;
	FuzzMaterialShutdown();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	static const kaMaterial *materials[5] = {};
	static bool started = false;
	if (!started) {
		started = true;
		ListingMemoryFileSystem &fs = PrimitiveFiles();
		fs.files[kaRetainedHud::Registry] =
		    R"({"version": 1, "materials": {"hud/bar": "bar"}, "images": ["hud/icon"], "imageAliases": {"hud/icon": "x"}})";
		fs.files[kaRetainedHud::Artwork] = "{}";
		FuzzStartMaterials(fs, PrimitiveShutdown);
		const char *names[5] = {"hud/bar", "hud/icon", "gfx/objectives/map", "unmapped/one", "fonts/glyphs"};
		for (int i = 0; i < 5; i++) {
			materials[i] = declManager->FindMaterial(names[i], true);
		}
	}
	FuzzMaterialFiles(PrimitiveFiles());
	RetainedUI_DefaultViewportQuery() = PrimitiveViewport;
	FakeRetainedView fake;
	cvarSystem->SetCVarString("ui_retained", "1");

	kaList<uiHudPrimitive_t> list;
	bool hasNull = false;
	size_t at = 0;
	while (at + 72 <= size) {
		uiHudPrimitive_t p{};
		memcpy(p.corners, data + at, 64);
		const uint8_t pick = data[at + 64];
		p.material = pick % 6 == 5 ? nullptr : materials[pick % 6];
		p.glyph = (data[at + 65] & 1) != 0;
		hasNull = hasNull || p.material == nullptr;
		list.Append(p);
		const uint8_t control = data[at + 66];
		at += 72;
		if ((control & 7) == 0 || at + 72 > size) {
			if ((control & 0xf0) == 0xf0) {
				cvarSystem->SetCVarString("ui_retained", (control & 8) != 0 ? "1" : "0");
			}
			const int before = fake.presentations;
			const bool drawn = uiManagerLocal.DrawHudPrimitives(va("game%d", data[at - 5] % 20), list);
			Check(!drawn || !hasNull);
			Check(!hasNull || fake.presentations == before);
			Check(uiManagerLocal.GeneratedHudCount() <= 16);
			if ((control & 8) != 0) {
				uiManagerLocal.PrecacheHudPrimitives(va("game%d", control % 20));
			}
			list.Clear();
			hasNull = false;
		}
	}
	uiManagerLocal.ClearHudPrimitives();
	kaRetainedHud::catalog = nullptr;
	RetainedUI_DefaultViewportQuery() = nullptr;
	return 0;
}
