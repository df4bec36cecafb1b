// The vector element's legacy text: the host lays the text out with the old GUI's bitmap fonts in
// a box of legacy units, and the glyph quads are mapped onto the element's border box as it is
// transformed, so a rotated or skewed element draws its text rotated or skewed.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui {

namespace {

// One legacy unit is 1.5 dp.
constexpr float LEGACY_UNIT_DP = 1.5f;
// The text scale at which a legacy font's largest size draws at its own height.
constexpr float LEGACY_FONT_HEIGHT = 48.0f;

bool SamePrimitives(const std::vector<HudPrimitive> &a, const std::vector<HudPrimitive> &b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); i++) {
		const HudPrimitive &p = a[i], &q = b[i];
		if (p.material != q.material || std::memcmp(p.corners, q.corners, sizeof p.corners) != 0 ||
		    std::memcmp(p.st, q.st, sizeof p.st) != 0 || std::memcmp(p.color, q.color, sizeof p.color) != 0) {
			return false;
		}
	}
	return true;
}

Rml::byte Channel(double value) {
	return static_cast<Rml::byte>(std::lround(std::clamp(value, 0.0, 255.0)));
}

} // namespace

void VectorElement::RenderLegacyText() {
	Rml::Context *context = GetContext();
	if (host == nullptr || context == nullptr) {
		return;
	}
	const bool escaped = textContent.find('^') != std::string::npos;
	if (escaped && statistics != nullptr) {
		statistics->caretLegacyTexts++;
	}
	const float s = context->GetDensityIndependentPixelRatio() * LEGACY_UNIT_DP;
	const Rml::Vector2f box = GetBox().GetSize(Rml::BoxArea::Border);
	if (!(s > 0.0f) || !(box.x > 0.0f) || !(box.y > 0.0f)) {
		return;
	}
	std::array<Rml::Vector2f, 4> q;
	if (!GetBorderBoxQuad(q)) {
		return;
	}

	const Rml::Style::ComputedValues &computed = GetComputedValues();
	const Rml::Colourb colour = computed.color;
	const int alignment = computed.text_align == Rml::Style::TextAlign::Right    ? 2
	                      : computed.text_align == Rml::Style::TextAlign::Center ? 1
	                                                                             : 0;
	const std::string &family = computed.font_family;
	const std::array<float, 5> parameters{computed.font_size / (LEGACY_FONT_HEIGHT * s), box.x / s, box.y / s,
	                                      static_cast<float>(alignment), legacyWindow ? 1.0f : 0.0f};

	bool changed = false;
	if (!layoutValid || escaped || textContent != laidText || family != laidFont || parameters != layoutParameters) {
		std::vector<HudPrimitive> primitives;
		// A host without legacy fonts answers false, and the text draws nothing.
		if (!host->LayoutLegacyText(textContent, family, parameters[0], parameters[1], parameters[2], alignment,
		                            legacyWindow, primitives)) {
			return;
		}
		changed = !SamePrimitives(primitives, laidPrimitives);
		if (changed) {
			laidPrimitives = std::move(primitives);
		}
		laidText = textContent;
		laidFont = family;
		layoutParameters = parameters;
		layoutValid = true;
	}

	Rml::RenderManager *manager = GetRenderManager();
	const std::array<float, 12> key{q[0].x,       q[0].y,       q[1].x,         q[1].y,          q[3].x,
	                                q[3].y,       parameters[1], parameters[2], float(colour.red), float(colour.green),
	                                float(colour.blue), float(colour.alpha)};
	if (manager == nullptr) {
		return;
	}
	if (changed || key != textKey) {
		textGeometries.clear();
		textTextures.clear();
		const Rml::Vector2f across = (q[1] - q[0]) * (s / box.x);
		const Rml::Vector2f down = (q[3] - q[0]) * (s / box.y);
		Rml::Mesh mesh;
		std::string material;
		bool open = false;
		const auto flush = [&]() {
			if (open) {
				textGeometries.push_back(manager->MakeGeometry(std::move(mesh)));
				textTextures.push_back(manager->LoadTexture("material:" + material, ""));
				mesh = Rml::Mesh();
			}
		};
		for (const HudPrimitive &glyph : laidPrimitives) {
			if (!open || material != glyph.material.c_str()) {
				flush();
				material = glyph.material.c_str();
				open = true;
			}
			const double k = colour.alpha * double(glyph.color[3]) / 255.0;
			const Rml::ColourbPremultiplied vertexColour(
			    Channel(colour.red * double(glyph.color[0]) * k), Channel(colour.green * double(glyph.color[1]) * k),
			    Channel(colour.blue * double(glyph.color[2]) * k), Channel(255.0 * k));
			const Rml::Vector2f st[4] = {
			    {glyph.st[0], glyph.st[1]}, {glyph.st[2], glyph.st[1]}, {glyph.st[2], glyph.st[3]}, {glyph.st[0], glyph.st[3]}};
			const int n = static_cast<int>(mesh.vertices.size());
			for (int i = 0; i < 4; i++) {
				const Rml::Vector2f at = q[0] + across * glyph.corners[i][0] + down * glyph.corners[i][1];
				mesh.vertices.push_back({at, vertexColour, st[i]});
			}
			for (const int offset : {0, 3, 1, 1, 3, 2}) {
				mesh.indices.push_back(n + offset);
			}
		}
		flush();
		textKey = key;
	}

	// The vertices are already where the transform puts the box.
	const Rml::RenderState saved = manager->GetState();
	manager->SetTransform(nullptr);
	for (size_t i = 0; i < textGeometries.size(); i++) {
		// A glyph page that does not load draws nothing rather than solid quads.
		if (textTextures[i] && textTextures[i].GetDimensions().x > 0) {
			textGeometries[i].Render(Rml::Vector2f(0.0f, 0.0f), textTextures[i]);
		}
	}
	manager->SetState(saved);
}

} // namespace velmor::ui
