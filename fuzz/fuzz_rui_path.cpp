// Vector paths and paints come from retained pages written by hand or by tools. The input is parsed
// as the document reader parses it, and its root is read as a drawing path, as a mask path and as a
// paint. Each read either succeeds with no diagnostic and a record within the reader's limits, or
// fails with exactly one diagnostic located inside the text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "ValidatorRead.h"
#include "FuzzSupport.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace {

using velmor::ui::DocumentModel;
using velmor::ui::PaintType;
using velmor::ui::PathBlend;
using velmor::ui::PathOp;
using velmor::ui::VectorPaint;
using velmor::ui::VectorPath;
using velmor::ui::detail::Validator;

bool Read(const std::string &text, const std::function<void(Validator &)> &read) {
	DocumentModel model;
	velmor::ui::Value accent;
	accent.kind = velmor::ui::ValueType::Colour;
	accent.components = {0.0, 0.5, 1.0, 1.0, 0.0};
	model.tokens["accent"] = accent;
	velmor::ui::Value gap;
	gap.kind = velmor::ui::ValueType::Length;
	gap.components[0] = 4.0;
	gap.unit = "dp";
	model.tokens["gap"] = gap;
	return ValidatorRead(text, model, read);
}

bool Unit(double x) {
	return x >= 0.0 && x <= 1.0;
}

void CheckPaint(const VectorPaint &paint) {
	Check(Unit(paint.colour.r) && Unit(paint.colour.g) && Unit(paint.colour.b) && Unit(paint.colour.a));
	if (paint.type == PaintType::None || paint.type == PaintType::Solid) {
		Check(paint.stops.empty());
		return;
	}
	Check(paint.stops.size() >= 2 && paint.stops.size() <= 256);
	Check(paint.stops.front().at == 0.0 && paint.stops.back().at == 1.0);
	for (size_t i = 1; i < paint.stops.size(); i++) {
		Check(paint.stops[i - 1].at < paint.stops[i].at);
	}
}

void CheckPath(const VectorPath &path, bool mask) {
	Check(!path.id.empty());
	Check(!path.commands.empty() && path.commands.size() <= 65536);
	Check(path.commands[0].op == PathOp::Move);
	Check(!mask || path.blend == PathBlend::Normal);
	for (const velmor::ui::PathCommand &command : path.commands) {
		const size_t used = command.op == PathOp::Close       ? 0
		                    : command.op == PathOp::Quadratic ? 2
		                    : command.op == PathOp::Cubic     ? 3
		                                                      : 1;
		for (size_t j = used; j < 3; j++) {
			const velmor::ui::PathPoint &p = command.points[j];
			Check(p.x.fraction == 0.0 && p.x.dp == 0.0 && p.y.fraction == 0.0 && p.y.dp == 0.0);
		}
	}
	Check(path.stroke.widthDp >= 0.0 && path.stroke.widthDp <= 4096.0);
	Check(path.stroke.miterLimit >= 1.0 && path.stroke.miterLimit <= 64.0);
	CheckPaint(path.fill);
	CheckPaint(path.stroke.paint);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string text(reinterpret_cast<const char *>(data), size);
	Json::Value root;
	if (!ValidatorParse(text, root)) {
		return 0;
	}
	for (const bool mask : {false, true}) {
		VectorPath path;
		if (Read(text, [&](Validator &v) { path = v.ReadPath(root, "", mask); })) {
			CheckPath(path, mask);
		}
	}
	VectorPaint paint;
	if (Read(text, [&](Validator &v) { paint = v.Paint(root, "/fill"); })) {
		CheckPaint(paint);
	}
	return 0;
}
