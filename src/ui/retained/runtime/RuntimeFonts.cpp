// The core's font back end and the text-fit query. No font file is ever loaded: a face is a family
// and a pixel size the host resolves, its glyphs come from the host one by one, and text is drawn
// as one textured quad per glyph, batched by the glyph's material.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/runtime/BackEnds.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace detail {

namespace {

// Turns font requests into faces keyed by family and clamped size, and text into cached runs of
// positioned glyphs. A handle is the address of a face, and each use checks it against the set of
// live faces before reading it. Measuring and drawing share the same run, or the same direct walk
// when no run is to be had, so both round one width the same way. The text-fit query takes a run
// from that cache too and compares its pen stops with the width of an element's content box.
// Releasing the resources ends all handles at once.
constexpr int MIN_FACE_SIZE = 1;
constexpr int MAX_FACE_SIZE = 512;
constexpr char MATERIAL_SOURCE[] = "material:";

// A width the core takes as an int: nearest, 0 when it is not finite, held to what an int holds.
int RoundedWidth(float width) {
	if (!std::isfinite(width)) {
		return 0;
	}
	// Clamped as a double, which holds both int limits exactly; a float would round the upper one
	// past what an int can take. Halves go away from zero: 12.5 gives 13 and -12.5 gives -13.
	const double rounded = std::round(double(width));
	return int(std::clamp(rounded, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

bool Finite(const FontMetrics &m) {
	return std::isfinite(m.ascent) && std::isfinite(m.descent) && std::isfinite(m.lineSpacing) &&
	       std::isfinite(m.xHeight);
}

class Fonts final : public Rml::FontEngineInterface {
public:
	Fonts(Host &owner, Rml::SystemInterface &services) : host(owner), system(services) {}

	void Shutdown() override { ReleaseFontResources(); }

	Rml::FontFaceHandle GetFontFaceHandle(const Rml::String &family, Rml::Style::FontStyle, Rml::Style::FontWeight,
	                                      int size) override {
		// Clamped before the key is built, so sizes out of range share a face: 0 uses the entry
		// for 1, and 900 the one for 512.
		size = std::clamp(size, MIN_FACE_SIZE, MAX_FACE_SIZE);
		const std::string key = family + ":" + std::to_string(size);
		const auto [entry, inserted] = faces.try_emplace(key);
		if (!inserted) {
			return Handle(entry->second.get());
		}
		const FontMetrics metrics = host.GetFontMetrics(family, size);
		// Outside a binding only the line spacing is checked; inside one, every metric must be
		// finite. The negated comparison also refuses a line spacing that is not a number.
		const SystemBindingState binding = BindingOf(system);
		// A host whose cache is full answers zero metrics: the face is refused like any unusable one.
		if (!(metrics.lineSpacing > 0.0f) || (binding.bound && !Finite(metrics))) {
			// The entry reserved above must go: left in place, its null face would answer 0 to
			// every later request without asking the host again.
			faces.erase(entry);
			if (binding.bound && binding.failure != nullptr && binding.ownerThread) {
				*binding.failure = 1;
			}
			return 0;
		}
		auto face = std::make_unique<Face>();
		face->family = family;
		face->size = size;
		face->metrics.size = size;
		face->metrics.ascent = metrics.ascent;
		face->metrics.descent = metrics.descent;
		face->metrics.line_spacing = metrics.lineSpacing;
		face->metrics.x_height = metrics.xHeight;
		face->metrics.underline_position = metrics.descent * 0.5f;
		face->metrics.underline_thickness = std::max(1.0f, float(size) / 16.0f);
		// The set and the table are filled together and emptied together. Moving the owning
		// pointer into the table leaves the face's address, and so the handle, unchanged.
		live.insert(face.get());
		entry->second = std::move(face);
		return Handle(entry->second.get());
	}

	const Rml::FontMetrics &GetFontMetrics(Rml::FontFaceHandle handle) override {
		// Static because a reference is returned; an unknown or released handle reads these
		// default metrics.
		static const Rml::FontMetrics none;
		const Face *face = Find(handle);
		return face != nullptr ? face->metrics : none;
	}

	int GetStringWidth(Rml::FontFaceHandle handle, Rml::StringView text, const Rml::TextShapingContext &shaping,
	                   Rml::Character) override {
		const float spacing = shaping.letter_spacing;
		const Face *face = Find(handle);
		if (face != nullptr) {
			if (const std::shared_ptr<const TextRun> run = Run(*face, handle, text, spacing)) {
				return run->roundedWidth;
			}
		}
		return RoundedWidth(WalkTextRun(text, spacing, Lookup(face), nullptr));
	}

	int GenerateString(Rml::RenderManager &manager, Rml::FontFaceHandle handle, Rml::FontEffectsHandle,
	                   Rml::StringView text, Rml::Vector2f position, Rml::ColourbPremultiplied colour, float,
	                   const Rml::TextShapingContext &shaping, Rml::TexturedMeshList &meshes) override {
		const float spacing = shaping.letter_spacing;
		const Face *face = Find(handle);
		Emitter emitter{manager, position, colour, meshes, nullptr};
		if (face != nullptr) {
			// Holding the run keeps its glyphs alive while the emitter points at their material
			// names.
			if (const std::shared_ptr<const TextRun> run = Run(*face, handle, text, spacing)) {
				for (const TextRunGlyph &glyph : run->glyphs) {
					emitter.Emit(glyph);
				}
				return run->roundedWidth;
			}
		}
		const float width =
		    WalkTextRun(text, spacing, Lookup(face), [&emitter](const TextRunGlyph &glyph) { emitter.Emit(glyph); });
		return RoundedWidth(width);
	}

	void ReleaseFontResources() override {
		// Runs are looked up by handle, which is a face's address. One that outlived its face
		// could be served to a new face allocated at the same address.
		runs.Clear();
		live.clear();
		faces.clear();
	}

	std::shared_ptr<const TextRun> QueryRun(Rml::FontFaceHandle handle, std::string_view text, float spacing) {
		const Face *face = Find(handle);
		return face != nullptr ? Run(*face, handle, text, spacing) : nullptr;
	}

private:
	struct Face {
		std::string family;
		int size = 0;
		Rml::FontMetrics metrics;
		uint8_t flag = 0;
	};

	// Appends glyph quads to the mesh list, a new mesh whenever the material changes.
	struct Emitter {
		Rml::RenderManager &manager;
		Rml::Vector2f position;
		Rml::ColourbPremultiplied colour;
		Rml::TexturedMeshList &meshes;
		const std::string *material;

		void Emit(const TextRunGlyph &entry) {
			const Glyph &g = entry.glyph;
			// Written as negated comparisons so that a size that is not a number is skipped too. A
			// skipped glyph leaves the current material as it is and does not split the batch.
			if (g.material.empty() || !(g.width > 0.0f) || !(g.height > 0.0f)) {
				return;
			}
			const float x0 = position.x + entry.x + g.offsetX;
			const float y0 = position.y + g.offsetY;
			const float x1 = x0 + g.width;
			const float y1 = y0 + g.height;
			// A pen that stopped being a number (a spacing that is not one) places nothing.
			if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
				return;
			}
			// The null material at the start of a call opens a new mesh even when the list already
			// holds some. Only the latest material is compared, so glyphs with materials A, A, B,
			// A make three meshes.
			if (meshes.empty() || material == nullptr || *material != g.material) {
				Rml::TexturedMesh mesh;
				// The prefix is the one the system back end's JoinPath strips, which keeps the
				// material name from being resolved as a path beside the document.
				mesh.texture = manager.LoadTexture(MATERIAL_SOURCE + g.material);
				meshes.push_back(std::move(mesh));
				material = &g.material;
			}
			Rml::Mesh &mesh = meshes.back().mesh;
			// Indices count from the mesh's own first vertex. The second quad of a mesh has b = 4
			// and adds 4, 7, 5 and 5, 7, 6: two triangles of the same winding that share a
			// diagonal.
			const int b = int(mesh.vertices.size());
			mesh.vertices.push_back({{x0, y0}, colour, {g.u0, g.v0}});
			mesh.vertices.push_back({{x1, y0}, colour, {g.u1, g.v0}});
			mesh.vertices.push_back({{x1, y1}, colour, {g.u1, g.v1}});
			mesh.vertices.push_back({{x0, y1}, colour, {g.u0, g.v1}});
			for (const int i : {b, b + 3, b + 1, b + 1, b + 3, b + 2}) {
				mesh.indices.push_back(i);
			}
		}
	};

	static Rml::FontFaceHandle Handle(const Face *face) { return reinterpret_cast<Rml::FontFaceHandle>(face); }

	// The live face a handle names; the side set answers what a walk of the table would.
	const Face *Find(Rml::FontFaceHandle handle) const {
		if (handle == 0) {
			return nullptr;
		}
		const Face *face = reinterpret_cast<const Face *>(handle);
		// Only the address is compared, so a released face is not read here.
		return live.count(face) != 0 ? face : nullptr;
	}

	// Control characters have no glyph: they advance by the letter spacing only.
	GlyphLookup Lookup(const Face *face) {
		if (face == nullptr) {
			return [](uint32_t) { return Glyph(); };
		}
		// Captures the raw face pointer, so the lookup must not be called once the face is
		// released.
		return [this, face](uint32_t codepoint) {
			if (codepoint <= 31 || (codepoint >= 127 && codepoint <= 159)) {
				return Glyph();
			}
			return host.GetGlyph(face->family, face->size, codepoint);
		};
	}

	std::shared_ptr<const TextRun> Run(const Face &face, Rml::FontFaceHandle handle, std::string_view text,
	                                   float spacing) {
		std::string error;
		// The error text is dropped. Callers take a null run as the sign to walk the text
		// themselves or, in the text-fit query, to give up.
		return runs.Get(uint64_t(handle), text, spacing, Lookup(&face), error);
	}

	Host &host;
	Rml::SystemInterface &system;
	TextRunCache runs{FONT_RUN_ENTRIES, FONT_RUN_BYTES};
	std::map<std::string, std::unique_ptr<Face>> faces;
	std::unordered_set<const Face *> live;
};

} // namespace

std::unique_ptr<Rml::FontEngineInterface> CreateFonts(Host &host, Rml::SystemInterface &system) {
	return std::make_unique<Fonts>(host, system);
}

std::shared_ptr<const TextRun> QueryRun(Rml::FontEngineInterface &fonts, Rml::FontFaceHandle face,
                                        std::string_view text, float spacing) {
	// The cast is unchecked: the engine passed in must be one that CreateFonts made.
	return static_cast<Fonts &>(fonts).QueryRun(face, text, spacing);
}

} // namespace detail

// Tells whether the text would fit on one line in a visible text node, and where it first would
// not. The result is written only after every check has passed, so a false return leaves the
// caller's fit untouched.
bool Runtime::QueryTextFit(const std::string &nodeId, const std::string &text, TextFit &fit) const {
	const Impl &view = *impl;
	// The core is only ever touched on the view's own thread.
	if (std::this_thread::get_id() != canvas->owner || view.root == nullptr || view.services == nullptr || view.document == nullptr || text.size() > TEXT_FIT_LIMIT) {
		return false;
	}
	const Node *node = view.document->Model().FindNode(nodeId);
	if (node == nullptr || node->type != "text" || node->legacyText) {
		return false;
	}
	const Rml::Element *element = view.CanonicalElement(nodeId);
	if (element == nullptr || !element->IsVisible(true)) {
		return false;
	}
	const float width = element->GetBox().GetSize(Rml::BoxArea::Content).x;
	const Rml::FontFaceHandle face = element->GetFontFaceHandle();
	if (!std::isfinite(width) || !(width > 0.0f) || face == 0) {
		return false;
	}
	const Rml::Style::ComputedValues &computed = element->GetComputedValues();
	// Measures the text in the letter case the element shows, since capitals and small letters may
	// differ in width.
	std::string shown = text;
	if (computed.text_transform == Rml::Style::TextTransform::Uppercase) {
		shown = Rml::StringUtilities::ToUpper(text);
	} else if (computed.text_transform == Rml::Style::TextTransform::Lowercase) {
		shown = Rml::StringUtilities::ToLower(text);
	}
	// The caller's offsets index its own text: a change of length would misplace them.
	if (shown.size() != text.size()) {
		return false;
	}
	const std::shared_ptr<const TextRun> run =
	    detail::QueryRun(detail::FontsOf(*view.services), face, shown, computed.letter_spacing);
	// The scan below takes the first stop past the width as the place to cut, which needs glyphs
	// that run left to right.
	if (run == nullptr || !run->ltr) {
		return false;
	}
	int lastSpace = -1;
	fit.overflows = false;
	fit.overflowIndex = -1;
	for (size_t i = 0; i < run->glyphs.size(); i++) {
		const TextRunGlyph &glyph = run->glyphs[i];
		// Stop i + 1 is the pen after glyph i. The stop is rounded but the width is not: at width
		// 100, a stop of 100.4 still fits and one of 100.5 overflows.
		if (std::round(double(run->stops[i + 1].second)) > double(width)) {
			fit.overflows = true;
			// A first glyph that is already too wide reports its end instead of 0, so a caller
			// cutting there still keeps one glyph.
			fit.overflowIndex = int(glyph.begin != 0 ? glyph.begin : glyph.end);
			break;
		}
		// Reached only by glyphs that fit, so a space that itself overflows is not recorded. For
		// "AB CD" overflowing at D, the overflow index is 4 and the last space 2; without any
		// space it stays -1.
		if (glyph.codepoint == 32) {
			lastSpace = int(glyph.begin);
		}
	}
	fit.lastSpaceIndex = lastSpace;
	return true;
}

} // namespace velmor::ui
