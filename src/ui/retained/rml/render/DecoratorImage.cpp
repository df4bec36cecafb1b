// The image decorator: image(<source> <orientation> <fit> <align-x> <align-y>), one textured quad in
// the element's padding box, tinted by its image-color.

#include "ui/retained/rml/Decorator.h"

#include "ui/retained/rml/CoreInternal.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/render/MeshUtilities.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

#include <algorithm>
#include <cmath>

namespace velmor::rml {

namespace detail {
// Defined in ElementRender.cpp: multiplies the opacity of the element and of each ancestor, every
// factor clamped to 0..1.
float CumulativeOpacity(const Element &element);
}

namespace {

// The order of both enums follows the keyword lists registered by the instancer, which casts a
// keyword's number straight to the enumerator. Change them together.
enum class Fit { Fill, Contain, Cover, ScaleNone, ScaleDown };
enum class Orientation { None, FlipHorizontal, FlipVertical };

class ImageDecorator : public Decorator {
public:
	ImageDecorator(Texture texture_, Orientation orientation_, Fit fit_, float align_x_, float align_y_)
	    : texture(texture_), orientation(orientation_), fit(fit_), align_x(align_x_), align_y(align_y_) {}

	// A result of 0 means there is nothing to draw, and RenderDecorators skips it. Any other
	// handle owns a Geometry that has to come back through ReleaseElementData.
	DecoratorDataHandle GenerateElementData(Element *element, BoxArea paint_area) const override {
		RenderManager *manager = element != nullptr ? element->GetRenderManager() : nullptr;
		const Vector2i dimensions = texture.GetDimensions();
		if (manager == nullptr || dimensions.x <= 0 || dimensions.y <= 0) {
			return 0;
		}
		const Box &box = element->GetBox();
		const Vector2f area_at = box.GetPosition(paint_area);
		const Vector2f area = box.GetSize(paint_area);
		// Written as negated comparisons so that a NaN size is turned away along with zero and
		// negative ones.
		if (!(area.x > 0.0f) || !(area.y > 0.0f)) {
			return 0;
		}
		const Vector2f texture_size(float(dimensions.x), float(dimensions.y));
		Vector2f size = area;
		// For a 100x100 texture in a 200x100 area the ratios are 2 and 1: Contain takes 1 and
		// gives 100x100, Cover takes 2 and gives 200x200.
		const float contain = std::min(area.x / texture_size.x, area.y / texture_size.y);
		switch (fit) {
		case Fit::Fill: break;
		case Fit::Contain: size = texture_size * contain; break;
		case Fit::Cover: size = texture_size * std::max(area.x / texture_size.x, area.y / texture_size.y); break;
		case Fit::ScaleNone: size = texture_size; break;
		case Fit::ScaleDown: size = texture_size * std::min(1.0f, contain); break;
		}
		// Placed by the alignment, then cut to the area with its texture coordinates cut alike.
		const Vector2f at = area_at + (area - size) * Vector2f(align_x, align_y);
		// That Cover case, centred, starts at y = -50 within the area; the cut keeps 0 to 100, so
		// v runs from 0.25 to 0.75.
		const Vector2f low(std::max(at.x, area_at.x), std::max(at.y, area_at.y));
		const Vector2f high(std::min(at.x + size.x, area_at.x + area.x), std::min(at.y + size.y, area_at.y + area.y));
		if (!(high.x > low.x) || !(high.y > low.y)) {
			return 0;
		}
		Vector2f uv0 = (low - at) / size;
		Vector2f uv1 = (high - at) / size;
		// Mirrored after the cut, so the quad stays where it is and only the part of the texture
		// it shows changes: u from 0 to 0.5 becomes 1 to 0.5.
		if (orientation == Orientation::FlipHorizontal) {
			uv0.x = 1.0f - uv0.x;
			uv1.x = 1.0f - uv1.x;
		} else if (orientation == Orientation::FlipVertical) {
			uv0.y = 1.0f - uv0.y;
			uv1.y = 1.0f - uv1.y;
		}
		// Opacity is baked into the vertex colours, which is why GenerateDecoratorData makes this
		// data again when the opacity differs.
		const float opacity = detail::CumulativeOpacity(*element);
		const ColourbPremultiplied colour = element->GetComputedValues().image_color.ToPremultiplied(opacity);
		Mesh mesh;
		MeshUtilities::GenerateQuad(mesh, low, high - low, colour, uv0, uv1);
		return DecoratorDataHandle(new Geometry(manager->MakeGeometry(std::move(mesh))));
	}
	void ReleaseElementData(DecoratorDataHandle element_data) const override {
		delete reinterpret_cast<Geometry *>(element_data);
	}
	void RenderElement(Element *element, DecoratorDataHandle element_data) const override {
		const Geometry *geometry = reinterpret_cast<const Geometry *>(element_data);
		if (geometry != nullptr && element != nullptr) {
			// The mesh is relative to the border box, so a moved or scrolled element only needs
			// its current offset here.
			geometry->Render(element->GetAbsoluteOffset(BoxArea::Border), texture);
		}
	}

private:
	Texture texture;
	Orientation orientation;
	Fit fit;
	// Share of the free space put before the image: 0, 0.5 or 1. When the image is larger than the
	// area that space is negative, and 1 shows its far end.
	float align_x, align_y;
};

class ImageDecoratorInstancer : public DecoratorInstancer {
public:
	ImageDecoratorInstancer() {
		image = RegisterProperty("image", "").AddParser("string").GetId();
		orientation = RegisterProperty("orientation", "none")
		                  .AddParser("keyword", "none, flip-horizontal, flip-vertical")
		                  .GetId();
		fit = RegisterProperty("fit", "fill").AddParser("keyword", "fill, contain, cover, scale-none, scale-down").GetId();
		align_x = RegisterProperty("align-x", "center").AddParser("keyword", "left, center, right").GetId();
		align_y = RegisterProperty("align-y", "center").AddParser("keyword", "top, center, bottom").GetId();
		// Fall-through offers a value that one property refuses to the next, so the order matters:
		// image comes first because its string parser would accept any keyword.
		RegisterShorthand("decorator", "image, orientation, fit, align-x, align-y", ShorthandType::FallThrough);
	}
	SharedPtr<Decorator> InstanceDecorator(const String &, const PropertyDictionary &properties,
	                                       const DecoratorInstancerInterface &instancer_interface) override {
		const Property *source = properties.GetProperty(image);
		const String name = source != nullptr ? source->Get<String>() : String();
		// Without a source no decorator is made, and InstanceDecorators leaves the null out of its
		// set.
		if (name.empty()) {
			return nullptr;
		}
		// A missing or out-of-range value becomes 0, the first keyword, which keeps the enum casts
		// and the alignment lookups within bounds.
		auto keyword = [&](PropertyId id, int limit) {
			const Property *p = properties.GetProperty(id);
			const int value = p != nullptr ? p->Get<int>() : 0;
			return value >= 0 && value < limit ? value : 0;
		};
		const float alignments[3] = {0.0f, 0.5f, 1.0f};
		// A missing alignment has to mean centre, index 1, so it is tested before keyword() could
		// turn it into 0, the left or top edge.
		const int x = properties.GetProperty(align_x) != nullptr ? keyword(align_x, 3) : 1;
		const int y = properties.GetProperty(align_y) != nullptr ? keyword(align_y, 3) : 1;
		return std::make_shared<ImageDecorator>(instancer_interface.GetTexture(name), Orientation(keyword(orientation, 3)),
		                                        Fit(keyword(fit, 5)), alignments[x], alignments[y]);
	}

private:
	PropertyId image = PropertyId::Invalid, orientation = PropertyId::Invalid, fit = PropertyId::Invalid,
	           align_x = PropertyId::Invalid, align_y = PropertyId::Invalid;
};

} // namespace

namespace detail {

DecoratorInstancer &BuiltInImageDecoratorInstancer() {
	// Built on the first call and the same object ever after; InstanceDecorators compares
	// instancer addresses with the factory's, so identity counts.
	static ImageDecoratorInstancer instancer;
	return instancer;
}

} // namespace detail

} // namespace velmor::rml
