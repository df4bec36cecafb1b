#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// An element's transforms in context pixels: its own ("local", about its origin) and the product of
// its ancestors' and its own, which maps untransformed document space to the context.
class TransformState {
public:
	// Null when neither this element nor an ancestor is transformed.
	const Matrix4f *GetTransform() const { return has_transform ? &transform : nullptr; }
	// Null when this element is not transformed.
	const Matrix4f *GetLocalTransform() const { return has_local ? &local : nullptr; }

private:
	friend class Element;
	Matrix4f transform = Matrix4f::Identity();
	Matrix4f local = Matrix4f::Identity();
	bool has_transform = false;
	bool has_local = false;
};

} // namespace velmor::rml
