#pragma once

// The layout tests' font engine: the metrics of the "RuiTest" face exactly. At size s every
// character advances s/2 (plus the letter spacing), the ascent is 0.75 s, the descent 0.25 s and
// the line spacing s. The family "missing" has no face. Each measurement is counted.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/render/RenderManager.h"

namespace rmlTest {

class LayoutFontEngine : public Rml::FontEngineInterface {
public:
	Rml::FontFaceHandle GetFontFaceHandle(const Rml::String &family, Rml::Style::FontStyle, Rml::Style::FontWeight,
	                                      int size) override {
		if (family == "missing" || size < 1) {
			return 0;
		}
		Rml::FontMetrics &m = metrics[size];
		m.size = size;
		m.ascent = 0.75f * float(size);
		m.descent = 0.25f * float(size);
		m.line_spacing = float(size);
		m.x_height = 0.5f * float(size);
		return Rml::FontFaceHandle(size);
	}
	const Rml::FontMetrics &GetFontMetrics(Rml::FontFaceHandle handle) override { return metrics[int(handle)]; }
	int GetStringWidth(Rml::FontFaceHandle handle, Rml::StringView text, const Rml::TextShapingContext &shaping,
	                   Rml::Character) override {
		measured.emplace_back(text);
		size_t characters = 0;
		for (unsigned char c : text) {
			characters += (c & 0xc0) != 0x80 ? 1 : 0;
		}
		// A letter spacing of millions of pixels over a long string is held to what an int holds.
		const double width = double(characters) * (double(handle) * 0.5 + double(shaping.letter_spacing));
		return std::isfinite(width) ? int(std::clamp(width, -1.0e9, 1.0e9)) : 0;
	}

	std::map<int, Rml::FontMetrics> metrics;
	std::vector<std::string> measured;
};

// The same metrics, and one textured quad over each string drawn, so that text makes calls; the
// version says when the faces changed.
class QuadFontEngine : public LayoutFontEngine {
public:
	int GenerateString(Rml::RenderManager &manager, Rml::FontFaceHandle face, Rml::FontEffectsHandle, Rml::StringView text,
	                   Rml::Vector2f position, Rml::ColourbPremultiplied colour, float, const Rml::TextShapingContext &,
	                   Rml::TexturedMeshList &meshes) override {
		const float width = float(text.size()) * float(face) * 0.5f;
		Rml::TexturedMesh mesh;
		mesh.texture = manager.LoadTexture("glyphs");
		for (Rml::Vector2f corner : {Rml::Vector2f(0, -1), Rml::Vector2f(1, -1), Rml::Vector2f(1, 0), Rml::Vector2f(0, 0)}) {
			mesh.mesh.vertices.push_back({position + Rml::Vector2f(corner.x * width, corner.y * float(face)), colour, {}});
		}
		mesh.mesh.indices = {0, 1, 2, 0, 2, 3};
		meshes.push_back(std::move(mesh));
		return int(width);
	}
	int GetVersion(Rml::FontFaceHandle) override { return version; }
	int version = 1;
};

} // namespace rmlTest
