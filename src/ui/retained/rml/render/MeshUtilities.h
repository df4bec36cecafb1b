#pragma once

#include "ui/retained/rml/Types.h"
#include "ui/retained/rml/layout/Box.h"

namespace velmor::rml {

namespace MeshUtilities {

// A quad from origin of size, its texture coordinates from uv0 (top-left) to uv1, appended to mesh.
void GenerateQuad(Mesh &mesh, Vector2f origin, Vector2f size, ColourbPremultiplied colour,
                  Vector2f uv0 = Vector2f(0.0f, 0.0f), Vector2f uv1 = Vector2f(1.0f, 1.0f));

// The border box of box from (0, 0) in background, then each border edge as a mitred trapezoid in
// its colour; transparent parts and edges of no width are left out.
void GenerateBackgroundBorder(Mesh &mesh, const Box &box, ColourbPremultiplied background,
                              const ColourbPremultiplied border_colours[4]);

} // namespace MeshUtilities

} // namespace velmor::rml
