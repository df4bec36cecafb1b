// The image decorator's vocabulary: image(<source> <orientation> <fit> <align-x> <align-y>).

#include "ui/retained/rml/Decorator.h"

#include "ui/retained/rml/CoreInternal.h"

namespace velmor::rml {

namespace {

class ImageDecoratorInstancer : public DecoratorInstancer {
public:
	ImageDecoratorInstancer() {
		RegisterProperty("image", "").AddParser("string");
		RegisterProperty("orientation", "none").AddParser("keyword", "none, flip-horizontal, flip-vertical");
		RegisterProperty("fit", "fill").AddParser("keyword", "fill, contain, cover, scale-none, scale-down");
		RegisterProperty("align-x", "center").AddParser("keyword", "left, center, right");
		RegisterProperty("align-y", "center").AddParser("keyword", "top, center, bottom");
		RegisterShorthand("decorator", "image, orientation, fit, align-x, align-y", ShorthandType::FallThrough);
	}
	// Drawing an image needs the element's boxes, which layout gives; until an element has them
	// there is nothing to draw, so no decorator is made.
	SharedPtr<Decorator> InstanceDecorator(const String &, const PropertyDictionary &,
	                                       const DecoratorInstancerInterface &) override {
		return nullptr;
	}
};

} // namespace

namespace detail {

DecoratorInstancer &BuiltInImageDecoratorInstancer() {
	static ImageDecoratorInstancer instancer;
	return instancer;
}

} // namespace detail

} // namespace velmor::rml
