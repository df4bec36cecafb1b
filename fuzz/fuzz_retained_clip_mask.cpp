// Clip masks come from a document's shapes under its transforms: any geometry, translation and
// matrix reaches the renderer. Each input is a run of mask operations followed by one draw. The
// outline never holds more than 16 points, and every drawn vertex lies within the clip bounds and
// inside the outline (within rounding) whenever the mask is on.

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "support/RecordingRetainedHost.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::detail::ClipPolygon;
using velmor::ui::detail::Renderer;

// Small coordinates most of the time, so that shapes overlap; any bit pattern otherwise.
float Coordinate(FuzzBytes &in) {
	const uint8_t kind = in.Byte();
	if (kind < 200) {
		return static_cast<float>(static_cast<int16_t>(in.Byte() | (in.Byte() << 8))) / 64.0f;
	}
	return in.Float();
}

Rml::CompiledGeometryHandle Shape(Renderer &renderer, FuzzBytes &in) {
	const int count = 1 + in.Byte() % 24;
	std::vector<Rml::Vertex> vertices;
	for (int i = 0; i < count; i++) {
		vertices.push_back({{Coordinate(in), Coordinate(in)}, {255, 255, 255, 255}, {0, 0}});
	}
	std::vector<int> indices;
	const int triangles = 1 + in.Byte() % 16;
	for (int i = 0; i < 3 * triangles; i++) {
		indices.push_back(in.Byte() % count);
	}
	return renderer.CompileGeometry(vertices, indices);
}

// Says which check failed before stopping.
void Abort(bool failed, int line = __builtin_LINE()) {
	if (failed) {
		std::fprintf(stderr, "clip mask check at line %d failed\n", line);
		std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzBytes in{data, size};
	RecordingRetainedHost host;
	velmor::ui::RuntimeStatistics statistics;
	Renderer renderer(host, statistics);
	renderer.viewportWidth = 640;
	renderer.viewportHeight = 480;
	std::vector<Rml::CompiledGeometryHandle> made;
	renderer.EnableScissorRegion((in.Byte() & 1) != 0);
	renderer.SetScissorRegion(Rml::Rectanglei::FromCorners({in.Byte(), in.Byte()}, {in.Byte() * 3, in.Byte() * 2}));
	renderer.EnableClipMask(true);
	const int operations = 1 + in.Byte() % 4;
	for (int i = 0; i < operations; i++) {
		const uint8_t choice = in.Byte();
		if ((choice & 3) == 3) {
			Rml::Matrix4f matrix = Rml::Matrix4f::Identity();
			for (const int cell : {0, 1, 3, 4, 5, 7, 12, 13, 15}) {
				matrix.data()[cell] = Coordinate(in) / 16.0f;
			}
			renderer.SetTransform(&matrix);
		} else {
			renderer.SetTransform(nullptr);
		}
		const Rml::ClipMaskOperation operation =
		    i == 0 ? ((choice & 4) != 0 ? Rml::ClipMaskOperation::SetInverse : Rml::ClipMaskOperation::Set)
		           : Rml::ClipMaskOperation::Intersect;
		made.push_back(Shape(renderer, in));
		renderer.RenderToClipMask(operation, made.back(), {Coordinate(in), Coordinate(in)});
		Abort(renderer.clipOutline.count < 0 || renderer.clipOutline.count > ClipPolygon::MAX_POINTS);
	}
	renderer.SetTransform(nullptr);
	made.push_back(Shape(renderer, in));
	renderer.RenderGeometry(made.back(), {0, 0}, 0);
	const velmor::ui::Bounds bounds = renderer.ClipBounds();
	Abort(!(bounds.width >= 0.0f && bounds.height >= 0.0f));

	const std::array<float, 4> &c = renderer.clipBounds;
	const ClipPolygon &outline = renderer.clipOutline;
	for (const RecordingRetainedHost::DrawCall &draw : host.draws) {
		for (const velmor::ui::Vertex &v : draw.vertices) {
			Abort(!std::isfinite(v.x) || !std::isfinite(v.y));
			const float slack = 1e-3f * (1.0f + std::fabs(v.x) + std::fabs(v.y));
			Abort(v.x < c[0] - slack || v.x > c[2] + slack || v.y < c[1] - slack || v.y > c[3] + slack);
			for (int e = 0; e < outline.count && outline.count >= 3; e++) {
				const auto &p = outline.points[e], &q = outline.points[(e + 1) % outline.count];
				const double cross = (double(q[0]) - p[0]) * (double(v.y) - p[1]) - (double(q[1]) - p[1]) * (double(v.x) - p[0]);
				const double length = std::hypot(double(q[0]) - p[0], double(q[1]) - p[1]);
				Abort(cross < -double(slack) * (1.0 + length));
			}
		}
	}
	for (const Rml::CompiledGeometryHandle handle : made) {
		renderer.ReleaseGeometry(handle);
	}
	return 0;
}
