// The HUD coverage registry: the bytes up to the first NUL are the registry text, read into a
// catalog; the rest, cut at NULs, are up to 1,000 material names drawn through a retained HUD over
// a faked view, a few names a frame. Whatever the bytes: no crash, every draw of a usable catalog
// answers, its caches stay bounded, and a refused frame never reaches the presentation.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/FakeRetainedView.h"
#include "ui/hud/RetainedHud.h"
#include "ui/retained/RetainedDocument.h"

#include "FuzzSupport.h"

namespace {

bool CoverageViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 640;
	viewport.height = 480;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	RetainedUI_DefaultViewportQuery() = CoverageViewport;
	const char *bytes = reinterpret_cast<const char *>(data);
	const size_t cut = strnlen(bytes, size);
	FakeRetainedView fake;
	// The demo's artwork document, so that a registry the bytes make usable reaches the draws.
	static const std::string artwork =
	    R"({"format": "retained-ui", "version": 1, "id": "velmor.hud-artwork", "canvas": {"height": 480, )"
	    R"("minWidth": 640}, "root": {"id": "artwork", "type": "group", "children": []}})";
	const auto catalog = kaRetainedHud::BuildCatalog(std::string(bytes, cut), artwork, 1);
	if (!catalog->error.empty()) {
		Check(catalog->materials.empty() && catalog->images.empty() && catalog->imageAliases.empty());
		return 0;
	}
	kaRetainedHud hud;
	kaRetainedHud::Impl &impl = hud.Internals();
	impl.catalog = catalog;
	impl.prepared = true;
	impl.view = RetainedUI_CreateView(nullptr, nullptr);

	std::vector<velmor::ui::HudPrimitive> frame;
	int names = 0;
	size_t at = cut + 1;
	while (at < size && names < 1000) {
		const size_t length = strnlen(bytes + at, size - at);
		velmor::ui::HudPrimitive p;
		p.material = std::string(bytes + at, length).c_str();
		p.glyph = length > 0 && (bytes[at] & 1) != 0 && (bytes[at] & 2) != 0;
		frame.push_back(p);
		names++;
		at += length + 1;
		if (frame.size() == 4 || at >= size || names == 1000) {
			const int before = fake.presentations;
			const bool drawn = hud.Draw("fuzz", std::move(frame));
			Check(drawn == (fake.presentations == before + 1));
			frame.clear();
		}
	}
	Check(impl.mappings.size() <= kaRetainedHud::MAX_MAPPINGS);
	Check(impl.reported.size() <= kaRetainedHud::MAX_REPORTED);
	RetainedUI_DefaultViewportQuery() = nullptr;
	return 0;
}
