// The RML markup and inline CSS of document nodes, as exact strings.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/MarkupCss.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Node;
using velmor::ui::Value;
using velmor::ui::ValueType;

// Nodes are built in memory, turned into markup and compared character by character, so order,
// spacing and number format all count as behaviour. Make and the value helpers fill in only what a
// case needs, and Element removes the fixed text around one node so that a case states just its
// element. That fixed text is checked separately on a whole document. The backdrop functions are
// also called directly, for inputs that are awkward to express as nodes.
const std::string HEAD =
    "<rml><head><style>body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}"
    "div,tz-node,tz-vector{display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}</style>"
    "</head><body>";

Value Number(double x) {
	Value v;
	v.components[0] = x;
	return v;
}

// The number goes in first and is then marked as a length, so the unit is written straight after
// it, as in 8dp.
Value Length(double x, const char *unit) {
	Value v = Number(x);
	v.kind = ValueType::Length;
	v.unit = unit;
	return v;
}

// Keywords, images and plain texts all keep their content in the same field, so the kind alone
// decides how it is read.
Value Text(ValueType kind, const char *text) {
	Value v;
	v.kind = kind;
	v.text = text;
	return v;
}

// If a name is given twice, the later value replaces the earlier one.
Node Make(const char *id, const char *type, std::vector<std::pair<std::string, Value>> properties = {}) {
	Node node;
	node.id = id;
	node.type = type;
	for (auto &[name, value] : properties) {
		node.properties[name] = value;
	}
	return node;
}

// The element text of one node alone.
std::string Element(const Node &node) {
	const std::string whole = velmor::ui::detail::DocumentMarkup(node);
	// The head is cut off by length alone and not compared, so a change in it appears here as
	// shifted text.
	return whole.substr(HEAD.size(), whole.size() - HEAD.size() - std::string("</body></rml>").size());
}

// An image becomes a decorator only on an image node; a model node with the same property gets
// none. Fit and alignment default to fill and center, and additive blending puts tz-add/ before
// the path. An offset drops the decorator altogether, while an empty or absolute path gives
// decorator:none. Text content does not appear in the markup at all.
TEST(MarkupCssTest, NodeTextsAreExact) {
	Node control = Make("c", "group");
	// The mere presence of a control adds position:relative; its contents are left at their
	// defaults.
	control.control.emplace();
	Node masked = Make("m", "vector");
	// In the same way an empty mask is enough to add mask-image.
	masked.mask.emplace();
	Node parent = Make("p", "group");
	// Children are written inside the parent without separators, and only the vector type changes
	// the tag.
	parent.children = {Make("x", "text"), Make("y", "vector")};
	// The style's own opacity is always 1. A value of 0.5 becomes filter:opacity(0.5) at the end,
	// while 1 and 1.5 add nothing. Ordinary properties come out in byte order, so Z precedes a and
	// color whatever order they were given in. The backdrop properties are merged into one
	// declaration, and a saturation of 1 is left out because it changes nothing.
	const std::pair<Node, std::string> cases[] = {
	    {Make("a", "group"), R"(<tz-node id="a" style="opacity:1;"></tz-node>)"},
	    {Make("a", "group", {{"opacity", Number(0.5)}, {"color", Text(ValueType::Keyword, "red")},
	                         {"backdrop-blur", Length(2, "dp")}, {"Z", Number(1)}, {"a", Number(2)}}),
	     R"(<tz-node id="a" style="opacity:1;backdrop-filter:blur(2dp);Z:1;a:2;color:red;filter:opacity(0.5);"></tz-node>)"},
	    {Make("a", "group", {{"opacity", Number(1)}}), R"(<tz-node id="a" style="opacity:1;"></tz-node>)"},
	    {Make("a", "group", {{"opacity", Number(1.5)}}), R"(<tz-node id="a" style="opacity:1;"></tz-node>)"},
	    {Make("a", "group", {{"backdrop-saturate", Number(1)}}), R"(<tz-node id="a" style="opacity:1;"></tz-node>)"},
	    {Make("a", "group", {{"backdrop-saturate", Number(0.5)}}),
	     R"(<tz-node id="a" style="opacity:1;backdrop-filter:saturate(0.5);"></tz-node>)"},
	    {Make("a", "group", {{"backdrop-blur", Length(8, "dp")}, {"backdrop-streak", Number(0.3)}}),
	     R"(<tz-node id="a" style="opacity:1;backdrop-filter:blur(8dp) streak(0.3);"></tz-node>)"},
	    {Make("a", "group", {{"backdrop-glitch", Number(0.4)}}),
	     R"(<tz-node id="a" style="opacity:1;backdrop-filter:glitch(0 0.4 0);"></tz-node>)"},
	    {Make("a", "group", {{"backdrop-blur", Length(4, "px")}, {"backdrop-dither", Number(1)}}),
	     R"(<tz-node id="a" style="opacity:1;backdrop-filter:blur(4px) glitch(1 0 0);"></tz-node>)"},
	    {Make("a", "group", {{"text", Text(ValueType::Text, "#str_1")}}), R"(<tz-node id="a" style="opacity:1;"></tz-node>)"},
	    {control, R"(<tz-node id="c" style="opacity:1;position:relative;"></tz-node>)"},
	    {masked, R"(<tz-vector id="m" style="opacity:1;mask-image:tz-mask(alpha);"></tz-vector>)"},
	    {Make("i", "image", {{"image", Text(ValueType::Image, "gfx/a.tga")}}),
	     R"(<tz-node id="i" style="opacity:1;decorator:image(material:gfx/a.tga none fill center center);"></tz-node>)"},
	    {Make("i", "image", {{"image", Text(ValueType::Image, "gfx/a.tga")}, {"image-fit", Text(ValueType::Keyword, "contain")},
	                         {"image-align-x", Text(ValueType::Keyword, "left")},
	                         {"image-align-y", Text(ValueType::Keyword, "bottom")},
	                         {"image-blend", Text(ValueType::Keyword, "additive")}}),
	     R"(<tz-node id="i" style="opacity:1;decorator:image(material:tz-add/gfx/a.tga none contain left bottom);"></tz-node>)"},
	    {Make("i", "image", {{"image", Text(ValueType::Image, "gfx/a.tga")}, {"image-offset-x", Number(3)}}),
	     R"(<tz-node id="i" style="opacity:1;"></tz-node>)"},
	    {Make("i", "model", {{"image", Text(ValueType::Image, "gfx/a.tga")}}), R"(<tz-node id="i" style="opacity:1;"></tz-node>)"},
	    {Make("i", "image", {{"image", Text(ValueType::Image, "")}}), R"(<tz-node id="i" style="opacity:1;decorator:none;"></tz-node>)"},
	    {Make("i", "image", {{"image", Text(ValueType::Image, "/abs.tga")}}),
	     R"(<tz-node id="i" style="opacity:1;decorator:none;"></tz-node>)"},
	    {parent, R"(<tz-node id="p" style="opacity:1;"><tz-node id="x" style="opacity:1;"></tz-node>)"
	             R"(<tz-vector id="y" style="opacity:1;"></tz-vector></tz-node>)"},
	};
	for (const auto &[node, expected] : cases) {
		EXPECT_EQ(Element(node), expected);
	}
}

TEST(MarkupCssTest, DocumentTextHasTheFixedHead) {
	const std::string text = velmor::ui::detail::DocumentMarkup(Make("root", "group"));
	// Comparing the whole text covers the head and the closing tags that Element discards.
	EXPECT_EQ(text, HEAD + R"(<tz-node id="root" style="opacity:1;"></tz-node></body></rml>)");
}

TEST(MarkupCssTest, BackdropPiecesAndFaultIndex) {
	// A zero length and a NaN both count as no effect, so they must give the same result as null
	// pointers.
	const Value blur = Length(8, "dp"), none = Length(0, "dp"), nan = Number(std::nan(""));
	EXPECT_EQ(velmor::ui::BackdropFilterCss(nullptr, nullptr, nullptr), "none");
	EXPECT_EQ(velmor::ui::BackdropFilterCss(&none, &nan, &nan), "none");
	EXPECT_EQ(velmor::ui::BackdropFilterCss(&blur, nullptr, nullptr), "blur(8dp)");
	// The slot is the position inside glitch(): a dither of 1 gives "1 0 0" and a phase of 0.25
	// gives "0 0 0.25". The shortened name and the one with a trailing dash show that the whole
	// name must match, not just its start.
	const std::pair<const char *, int> names[] = {{"backdrop-dither", 0}, {"backdrop-glitch", 1},
	                                              {"backdrop-glitch-phase", 2}, {"backdrop-glitc", -1},
	                                              {"backdrop-glitch-", -1}, {"", -1}};
	for (const auto &[name, slot] : names) {
		EXPECT_EQ(velmor::ui::BackdropFaultIndex(name), slot) << name;
	}
	EXPECT_EQ(velmor::ui::BackdropFaultCss(Make("a", "group", {{"backdrop-glitch-phase", Number(0.25)}})), "glitch(0 0 0.25)");
}

#ifndef NDEBUG
// Ids are written between double quotes, so a quote within one would end the attribute early. The
// refusal stops the process, which is why this is a death test, and it is only expected in builds
// without NDEBUG.
TEST(MarkupCssDeathTest, AnIdThatIsNoIdentifierIsRefused) {
	EXPECT_DEATH(velmor::ui::detail::DocumentMarkup(Make("a\" onclick=\"x", "group")), "");
}
#endif

} // namespace

} // namespace VELMOR_FILE_SCOPE
