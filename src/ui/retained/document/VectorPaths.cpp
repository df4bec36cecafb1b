// The paths of vector nodes, masks and symbols and the paints that fill and stroke them, read into
// the records the rasteriser draws.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

const char *const COMMAND_OBJECT = "Expected an object";
const char *const ANTIALIAS = "Expected a boolean antialias";
const char *const FILL_RULE = "Expected nonzero or evenodd fill rule";
const char *const BLEND = "Expected normal, additive or multiply blend";
const char *const MASK_BLEND = "Mask paths contribute alpha only and cannot blend";
const char *const CAP = "Expected butt, square or round cap";
const char *const JOIN = "Expected miter, bevel or round join";
const char *const COMMAND_COUNT = "Path requires 1..65536 commands";
const char *const COMMAND_ID = "Duplicate path command ID";
const char *const OPERATION = "Expected path operation";
const char *const OPERATION_UNKNOWN = "Unsupported path operation";
const char *const FIRST_MOVE = "Path must begin with move";
const char *const POINT_COUNT = "Incorrect point count for path operation";
const char *const PAINT_OBJECT = "Expected a typed paint object";
const char *const PAINT_COLOUR = "Paint requires a typed color or color token";
// The message is authored text; conic gradients are read all the same.
const char *const PAINT_TYPE = "Unsupported paint type; expected none, solid, linear, radial or diamond";
const char *const STOP_COUNT = "Gradient requires 2..256 stops";
const char *const STOP_ORDER = "Gradient stop positions must increase strictly";
const char *const STOP_ENDS = "Gradient requires stops at both zero and one";

constexpr Json::ArrayIndex COMMAND_LIMIT = 65536;
constexpr Json::ArrayIndex STOP_LIMIT = 256;
// Largest magnitude DirectOffset accepts for a bare number in a two-number point.
constexpr double POINT_OFFSET_LIMIT = 1000000.0;

// A missing member comes back as the null value, so the type test that follows, such as isArray on
// stops or isString on op, refuses it at the member's own pointer.
const Json::Value &PathMember(const Json::Value &object, std::string_view name) {
	const Json::Value *found = FindMember(object, name);
	return found != nullptr ? *found : Json::Value::nullSingleton();
}

bool DirectOffset(const Json::Value &value) {
	// The type is tested before converting because asDouble would turn null or a Boolean into a
	// number and throw on a string or an array.
	if (!JsonNumber(value)) {
		return false;
	}
	const double x = value.asDouble();
	return std::isfinite(x) && x >= -POINT_OFFSET_LIMIT && x <= POINT_OFFSET_LIMIT;
}

PathPoint ToPathPoint(const std::array<double, 4> &point) {
	// Regroups (x fraction, x dp, y fraction, y dp) by axis: 0.5, 3, 0, 8 becomes {0.5, 3} for x
	// and {0, 8} for y.
	return {{point[0], point[1]}, {point[2], point[3]}};
}

} // namespace

PathPoint Validator::PathPointAt(const Json::Value &value, const std::string &path) {
	// The common two-number form skips the coordinate reader; a number out of range falls through
	// to it, which reports the range at the element.
	if (value.isArray() && value.size() == 2 && DirectOffset(value[Json::ArrayIndex(0)]) &&
	    DirectOffset(value[Json::ArrayIndex(1)])) {
		// Bare numbers are dp offsets with a zero fraction: [12, 40] becomes {0, 12} for x and {0,
		// 40} for y.
		return {{0.0, value[Json::ArrayIndex(0)].asDouble()}, {0.0, value[Json::ArrayIndex(1)].asDouble()}};
	}
	return ToPathPoint(Point(value, path));
}

VectorColour Validator::PaintColour(const Json::Value &value, const std::string &path) {
	const Value colour = Typed(value, path, true);
	// Typed accepts values and tokens of other kinds too, so the kind has to be checked before the
	// components are taken as red, green, blue and alpha.
	if (colour.kind != ValueType::Colour) {
		Fail(value, path, PAINT_COLOUR);
	}
	return {colour.components[0], colour.components[1], colour.components[2], colour.components[3]};
}

VectorPaint Validator::Paint(const Json::Value &paint, const std::string &pointer) {
	// The type is read before Fields runs because it decides which members are allowed: color
	// belongs to solid alone, from, to and stops to the gradients.
	const Json::Value *type = FindMember(paint, "type");
	if (!paint.isObject() || type == nullptr || !type->isString()) {
		Fail(paint, pointer, PAINT_OBJECT);
	}
	const std::string_view kind = StringView(*type);
	VectorPaint result;
	if (kind == "none") {
		Fields(paint, pointer, {"type", "extensions"});
		// The default-constructed paint stands for none.
		return result;
	}
	if (kind == "solid") {
		Fields(paint, pointer, {"type", "color", "extensions"});
		result.type = PaintType::Solid;
		result.colour = PaintColour(PathMember(paint, "color"), pointer + "/color");
		return result;
	}
	if (kind == "linear") {
		result.type = PaintType::Linear;
	} else if (kind == "radial") {
		result.type = PaintType::Radial;
	} else if (kind == "diamond") {
		result.type = PaintType::Diamond;
	} else if (kind == "conic") {
		result.type = PaintType::Conic;
	} else {
		// Fail does not return, so past this chain the paint is one of the four gradient types,
		// which share the same members.
		Fail(*type, pointer + "/type", PAINT_TYPE);
	}
	Fields(paint, pointer, {"type", "from", "to", "stops", "extensions"});
	result.from = ToPathPoint(Point(PathMember(paint, "from"), pointer + "/from"));
	result.to = ToPathPoint(Point(PathMember(paint, "to"), pointer + "/to"));
	const Json::Value &stops = PathMember(paint, "stops");
	if (!stops.isArray() || stops.size() < 2 || stops.size() > STOP_LIMIT) {
		Fail(stops, pointer + "/stops", STOP_COUNT);
	}
	result.stops.reserve(stops.size());
	// Below the lowest position Numeric accepts, so a first stop at 0 passes the strict
	// comparison. Positions 0, 0.5, 0.5, 1 fail at the third stop, since 0.5 is not greater than
	// 0.5.
	double previous = -1.0;
	for (Json::ArrayIndex k = 0; k < stops.size(); k++) {
		const std::string at = pointer + "/stops/" + std::to_string(k);
		const Json::Value &stop = stops[k];
		Fields(stop, at, {"at", "color", "extensions"});
		GradientStop read;
		read.at = Numeric(PathMember(stop, "at"), at + "/at", 0.0, 1.0);
		if (!(read.at > previous)) {
			Fail(PathMember(stop, "at"), at + "/at", STOP_ORDER);
		}
		previous = read.at;
		read.colour = PaintColour(PathMember(stop, "color"), at + "/color");
		result.stops.push_back(read);
	}
	// At least two stops were read and their positions rise strictly within 0..1, so looking at
	// the first and last is enough. Stops at 0.1 and 1 are refused here.
	if (result.stops.front().at != 0.0 || result.stops.back().at != 1.0) {
		Fail(stops, pointer + "/stops", STOP_ENDS);
	}
	return result;
}

// Optional members that are absent keep the defaults of VectorPath; id and commands are required.
// The mask flag affects only the blend check. The commands are not charged to the document's
// budget here: ReadPaths does that once the path is back, so another caller has to call
// CountVectorCommands itself.
VectorPath Validator::ReadPath(const Json::Value &path, const std::string &pointer, bool mask) {
	Fields(path, pointer, {"id", "commands", "fillRule", "fill", "stroke", "blend", "antialias", "extensions"});
	VectorPath result;
	result.id = Id(PathMember(path, "id"), pointer, "/id");
	if (const Json::Value *antialias = FindMember(path, "antialias")) {
		if (!antialias->isBool()) {
			Fail(*antialias, pointer + "/antialias", ANTIALIAS);
		}
		result.antialias = antialias->asBool();
	}
	if (const Json::Value *rule = FindMember(path, "fillRule")) {
		const std::string_view text = StringView(*rule);
		if (!rule->isString() || (text != "nonzero" && text != "evenodd")) {
			Fail(*rule, pointer + "/fillRule", FILL_RULE);
		}
		result.fillRule = text == "evenodd" ? FillRule::EvenOdd : FillRule::NonZero;
	}
	if (const Json::Value *blend = FindMember(path, "blend")) {
		const std::string_view text = StringView(*blend);
		if (!blend->isString() || (text != "normal" && text != "additive" && text != "multiply")) {
			Fail(*blend, pointer + "/blend", BLEND);
		}
		// A mask may still spell out the normal blend; only additive and multiply are refused.
		if (mask && text != "normal") {
			Fail(*blend, pointer + "/blend", MASK_BLEND);
		}
		result.blend = text == "additive" ? PathBlend::Additive
		               : text == "multiply" ? PathBlend::Multiply
		                                    : PathBlend::Normal;
	}
	if (const Json::Value *fill = FindMember(path, "fill")) {
		result.fill = Paint(*fill, pointer + "/fill");
	}
	if (const Json::Value *stroke = FindMember(path, "stroke")) {
		const std::string at = pointer + "/stroke";
		Fields(*stroke, at, {"paint", "widthDp", "minimumPixels", "miterLimit", "cap", "join", "extensions"});
		// A stroke has to name its paint: an absent one arrives as null, which Paint refuses
		// because it is not an object. The remaining stroke members are optional.
		result.stroke.paint = Paint(PathMember(*stroke, "paint"), at + "/paint");
		if (const Json::Value *width = FindMember(*stroke, "widthDp")) {
			result.stroke.widthDp = Numeric(*width, at + "/widthDp", 0.0, 4096.0);
		}
		if (const Json::Value *least = FindMember(*stroke, "minimumPixels")) {
			result.stroke.minimumPixels = Numeric(*least, at + "/minimumPixels", 0.0, 4.0);
		}
		if (const Json::Value *miter = FindMember(*stroke, "miterLimit")) {
			result.stroke.miterLimit = Numeric(*miter, at + "/miterLimit", 1.0, 64.0);
		}
		if (const Json::Value *cap = FindMember(*stroke, "cap")) {
			const std::string_view text = StringView(*cap);
			if (!cap->isString() || (text != "butt" && text != "square" && text != "round")) {
				Fail(*cap, at + "/cap", CAP);
			}
			result.stroke.cap = text == "round" ? StrokeCap::Round : text == "square" ? StrokeCap::Square : StrokeCap::Butt;
		}
		if (const Json::Value *join = FindMember(*stroke, "join")) {
			const std::string_view text = StringView(*join);
			if (!join->isString() || (text != "miter" && text != "bevel" && text != "round")) {
				Fail(*join, at + "/join", JOIN);
			}
			result.stroke.join = text == "round" ? StrokeJoin::Round : text == "bevel" ? StrokeJoin::Bevel : StrokeJoin::Miter;
		}
	}
	const Json::Value &commands = PathMember(path, "commands");
	// Refusing an empty array guarantees that the first-move check in the loop runs, and the upper
	// limit bounds the reserve below.
	if (!commands.isArray() || commands.empty() || commands.size() > COMMAND_LIMIT) {
		Fail(commands, pointer + "/commands", COMMAND_COUNT);
	}
	result.commands.reserve(commands.size());
	// Local to this call, so command ids are unique within one path and may recur in another.
	std::set<std::string, std::less<>> ids;
	for (Json::ArrayIndex i = 0; i < commands.size(); i++) {
		const std::string at = pointer + "/commands/" + std::to_string(i);
		const Json::Value &command = commands[i];
		if (!command.isObject()) {
			Fail(command, at, COMMAND_OBJECT);
		}
		Fields(command, at, {"id", "op", "points", "extensions"});
		PathCommand read;
		const Json::Value &id = PathMember(command, "id");
		read.id = Id(id, at, "/id");
		if (!ids.insert(read.id).second) {
			Fail(id, at + "/id", COMMAND_ID);
		}
		const Json::Value &op = PathMember(command, "op");
		if (!op.isString()) {
			Fail(op, at + "/op", OPERATION);
		}
		const std::string_view text = StringView(op);
		// Points the operation takes; close leaves it at 0, so the loop that reads points does
		// nothing for it.
		Json::ArrayIndex count = 0;
		if (text == "move") {
			read.op = PathOp::Move;
			count = 1;
		} else if (text == "line") {
			read.op = PathOp::Line;
			count = 1;
		} else if (text == "quadratic") {
			read.op = PathOp::Quadratic;
			count = 2;
		} else if (text == "cubic") {
			read.op = PathOp::Cubic;
			count = 3;
		} else if (text == "close") {
			read.op = PathOp::Close;
		} else {
			Fail(op, at + "/op", OPERATION_UNKNOWN);
		}
		// Only the first command is constrained: a path opening with line or close fails, while
		// later moves are accepted anywhere.
		if (i == 0 && read.op != PathOp::Move) {
			Fail(command, at, FIRST_MOVE);
		}
		const Json::Value *points = FindMember(command, "points");
		// A close may omit points or give an empty array, but one holding any point fails the size
		// test. For the other operations a missing array is located at the command, since there is
		// no value to point at, while the pointer still names points.
		const bool absentAllowed = read.op == PathOp::Close && points == nullptr;
		if (!absentAllowed && (points == nullptr || !points->isArray() || points->size() != count)) {
			Fail(points != nullptr ? *points : command, at + "/points", POINT_COUNT);
		}
		for (Json::ArrayIndex j = 0; j < count; j++) {
			// Dereferencing is sound because count is above 0 only for operations whose points
			// were just proved to be an array of exactly count elements. The index j reaches at
			// most 2, for a cubic.
			read.points[j] = PathPointAt((*points)[j], at + "/points/" + std::to_string(j));
		}
		result.commands.push_back(std::move(read));
	}
	return result;
}

std::vector<VectorPath> Validator::ReadPaths(const Json::Value &paths, const std::string &pointer, bool mask,
                                             const char *duplicate) {
	std::vector<VectorPath> result;
	// No limit bounds this array's length here, so the file's own count is not trusted for the
	// allocation: 5000 paths reserve 1024 places and the vector grows from there.
	result.reserve(std::min<size_t>(paths.size(), RESERVE_BOUND));
	std::set<std::string, std::less<>> ids;
	for (Json::ArrayIndex i = 0; i < paths.size(); i++) {
		const std::string at = pointer + "/" + std::to_string(i);
		VectorPath path = ReadPath(paths[i], at, mask);
		// Uniqueness holds within this one array; the caller supplies the message, which can then
		// name the kind of path being read.
		if (!ids.insert(path.id).second) {
			Fail(PathMember(paths[i], "id"), at + "/id", duplicate);
		}
		// Charged after the path is built, so memory can run past the budget by one path, at most
		// 65536 commands, before this throws. It must also precede the move below, which takes the
		// commands away.
		CountVectorCommands(path.commands.size(), paths[i], at + "/commands");
		result.push_back(std::move(path));
	}
	return result;
}

void Validator::CountVectorCommands(size_t count, const Json::Value &at, const std::string &pointer) {
	// Comparing with what remains avoids the overflow that adding first could cause, and the
	// subtraction cannot wrap while the total stays within the budget, as this check keeps it.
	// With 4194300 already counted, 4 more fit exactly and 5 fail. The total is a member of the
	// validator, so it accumulates over the whole document rather than per array.
	if (count > VECTOR_COMMAND_BUDGET - vectorCommands) {
		Fail(at, pointer, "Document exceeds its vector command budget");
	}
	vectorCommands += count;
}

} // namespace velmor::ui::detail
