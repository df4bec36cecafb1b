#pragma once

#include "ui/retained/rml/Types.h"

#include <memory>

namespace velmor::rml {

// An element's transforms in context pixels: its own ("local", about its origin) and the product of
// its ancestors' and its own, which maps untransformed document space to the context.
class TransformState {
public:
	// Null when neither this element nor an ancestor is transformed.
	const Matrix4f *GetTransform() const { return has_transform ? &matrices->transform : nullptr; }
	// Null when this element is not transformed.
	const Matrix4f *GetLocalTransform() const { return has_local ? &matrices->local : nullptr; }

private:
	friend class Element;
	// Kept apart, made when first needed: most elements have no transform above them, and two
	// matrices inline would be a tenth of each element.
	struct Matrices {
		Matrix4f transform = Matrix4f::Identity();
		Matrix4f local = Matrix4f::Identity();
	};
	Matrices &Made() {
		if (matrices == nullptr) {
			matrices = std::make_unique<Matrices>();
		}
		return *matrices;
	}
	std::unique_ptr<Matrices> matrices;
	bool has_transform = false;
	bool has_local = false;
};

} // namespace velmor::rml
