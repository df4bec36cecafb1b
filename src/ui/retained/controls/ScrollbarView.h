#pragma once

// The authored scroll bars of one loaded document: each bound to its viewport, track and thumb
// elements, measured every frame, its thumb sized and placed by style properties, its geometry
// handed to the interaction under a token that changes whenever the geometry does, and the
// interaction's scroll commands carried out on the viewport. Offsets are kept in dp so they survive
// a density change and a snapshot. Owner thread only.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/ScrollGeometry.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"

namespace velmor::ui {

struct DocumentModel;
class Interaction;

// What the pointer is over of an authored scroll bar.
struct ScrollPointerPart {
	std::string id;                      // empty when over none
	std::optional<double> trackPosition; // 0..1 along the track's content box
	bool onThumb = false;
	bool unmeasured = false; // over the bar, but its track could not be measured
};

// The next geometry token, from 1; 0 once the counter is spent. Shared by every view of the process.
uint64_t NextGeometry();
// For tests: the value the next call returns.
void SetGeometryCounterForTest(uint64_t next);

class ScrollbarView {
public:
	ScrollbarView();
	~ScrollbarView();
	ScrollbarView(const ScrollbarView &) = delete;
	ScrollbarView &operator=(const ScrollbarView &) = delete;

	void Reset();
	// Binds every scroll bar of the model to its four elements. "Missing authored scrollbar parts"
	// when one is absent; the bindings before stay.
	bool Initialize(const DocumentModel &model, Rml::ElementDocument &document, std::string &error);
	bool HasScrollbars() const;
	// Whether an authored scroll bar scrolls the element along that axis.
	bool OwnsAxis(const Rml::Element *element, bool vertical) const;
	// With null, whether any bar is bound; else whether the element is a bar or a viewport, holds
	// one or lies inside one.
	bool Affects(const Rml::Element *element) const;
	// Keeps each offset in dp before the layout density changes to newDensity.
	void PreserveDensity(double newDensity);
	// Measures and paints every bar and hands the geometry to the interaction; with restore, puts
	// back restored and preserved offsets first. True when an element changed. With deferRefresh
	// the caller refreshes the interaction itself once the controls' boxes are set.
	bool Sync(Interaction &interaction, double density, bool restore, std::string &error, bool deferRefresh);
	// Carries out the interaction's queued commands still valid for the geometry as it is; true
	// when a viewport moved.
	bool ApplyCommands(Interaction &interaction);
	// The bar whose track is under the element (the captured one during a drag).
	ScrollPointerPart PointerPart(Rml::Element *element, float x, float y, const Interaction &interaction) const;
	// The bar a wheel over the element scrolls; a viewport with both axes wheels vertically.
	std::string WheelTarget(Rml::Element *element, const Interaction &interaction) const;
	// Each bar's offset in dp by its id; a restored offset not applied yet is kept.
	std::map<std::string, double> CaptureOffsets(const Interaction &interaction) const;

	struct Entry {
		ScrollSpec spec;
		Rml::Element *scrollbar = nullptr;
		Rml::Element *viewport = nullptr;
		Rml::Element *track = nullptr;
		Rml::Element *thumb = nullptr;
		ScrollReadback readback;
		std::array<Rml::Vector2f, 4> trackQuad{};
		std::optional<double> preservedOffset;
		// By property: the value last set, and the thumb's local text read back right after.
		std::map<std::string, std::pair<std::string, std::string>> propertyCache;
	};
	struct Impl {
		std::map<std::string, Entry> entries;
		double density = 0.0;
	};
	// For tests.
	const Impl &State() const { return *impl; }

private:
	std::unique_ptr<Impl> impl;
};

// The shortest text that reads back as the same double, then "px"; "0px" when it cannot be written.
std::string Pixels(double value);

} // namespace velmor::ui
