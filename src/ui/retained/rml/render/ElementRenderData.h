#pragma once

// What an element keeps between frames to draw itself: its compiled box geometry, its text meshes,
// its instanced decorators, masks and filters, each with what it was made from so that it is made
// again only when that changes; and the plan of its drawing calls, replayed while nothing it was
// worked out from changed.

#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Filter.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/layout/Box.h"

namespace velmor::rml::detail {

struct InstancedDecorator {
	SharedPtr<Decorator> decorator;
	DecoratorDataHandle data = 0;
	bool generated = false;
};

struct DecoratorSet {
	DecoratorsPtr source;
	bool instanced = false;
	Vector<InstancedDecorator> decorators;
	// The box and opacity the element data was generated for.
	Box box;
	float opacity = -1.0f;

	void ReleaseData() {
		for (InstancedDecorator &d : decorators) {
			if (d.generated && d.data != 0) {
				d.decorator->ReleaseElementData(d.data);
			}
			d.data = 0;
			d.generated = false;
		}
	}
	void Clear() {
		ReleaseData();
		decorators.clear();
		instanced = false;
		source = nullptr;
	}
	~DecoratorSet() { ReleaseData(); }
};

struct FilterSet {
	FiltersPtr source;
	float dp_ratio = 0.0f;
	bool compiled = false;
	Vector<SharedPtr<Filter>> filters;
	Vector<CompiledFilter> compiled_filters;
	Vector<CompiledFilterHandle> handles;

	void Clear() {
		filters.clear();
		compiled_filters.clear();
		handles.clear();
		compiled = false;
		source = nullptr;
	}
};

struct TextGeometry {
	Geometry geometry;
	Texture texture;
};

// The clipping the ancestors ask of an element's subtree: a scissor while no clipping ancestor or
// ancestor of one is transformed, else a clip mask of every clipping ancestor's padding box.
struct ClipFrame {
	bool scissor = false;
	Rectanglei region;
	bool use_mask = false;
	ClipMaskList masks;

	bool operator==(const ClipFrame &o) const {
		return scissor == o.scissor && region == o.region && use_mask == o.use_mask && masks == o.masks;
	}
};

// What a frame's drawing of the element worked out, for the frames after it. Its own calls depend
// on the clipping and opacity it was given, checked on each entry, and on its own values, box and
// children, whose changes mark the element; its children's on where it is and how far it scrolls.
struct RenderPlan {
	bool valid = false;
	ClipFrame clip;
	float parent_opacity = -1.0f;

	float opacity = 1.0f;
	// The border box's top-left in context pixels.
	Vector2f offset;
	bool backdrop = false;
	Rectanglei backdrop_region;
	bool layered = false;

	// Where the element was, its box and its scroll offset when the children's plans were worked out.
	Box children_box;
	Vector2f children_scroll;
	Vector2f children_offset;
	bool clips = false;
	ClipFrame children_clip;
	// Text children with a box, then the other children in painting order, each with its place
	// among the children so that a child moved or taken out is seen before it is drawn.
	struct Child {
		size_t index;
		Element *element;
	};
	Vector<Child> texts;
	Vector<Child> children;
};

struct ElementRenderData {
	// Background and borders, in the border box's coordinates.
	bool box_built = false;
	Box box;
	Colourb background;
	Colourb borders[4];
	float opacity = -1.0f;
	Geometry box_geometry;

	// The padding box alone, for clip masks.
	bool clip_built = false;
	Box clip_box;
	Geometry clip_geometry;

	DecoratorSet decorators;
	DecoratorSet masks;
	FilterSet filters;
	FilterSet backdrop_filters;

	// A text node's lines as they were generated.
	bool text_built = false;
	Vector<ElementText::Line> lines;
	FontFaceHandle face = 0;
	int face_version = 0;
	Colourb colour;
	float text_opacity = -1.0f;
	Vector2f text_origin;
	Vector<TextGeometry> text_geometry;

	RenderPlan plan;
};

} // namespace velmor::rml::detail
