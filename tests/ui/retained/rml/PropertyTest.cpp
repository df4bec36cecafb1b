// The style vocabulary: which names are properties, what their parsers take and refuse, the exact
// floats numbers read as, templates copied with their value replaced, and effect lists parsed
// against the registered instancers.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlEffectInstancers.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/PropertyParser.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/rml/style/Transform.h"

namespace VELMOR_FILE_SCOPE {

using Rml::PropertyId;
using Rml::StyleSheetSpecification;
using Rml::Unit;

// A started core with the retained runtime's effect instancers, stopped after each test.
class RmlPropertyTest : public ::testing::Test {
protected:
	// The core is shut down first, so a core left running by an earlier test can't leak in. The
	// recording back ends go in before Initialise, and the effects register only once the core has
	// started; if Initialise fails, the ASSERT leaves SetUp before that registration.
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		effects.Register();
	}
	// Runs before the fixture's members are destroyed, so the back ends, render interface and
	// instancers still exist while the core shuts down.
	void TearDown() override { Rml::Shutdown(); }

	// A running total for the whole test. Each test gets a new fixture, so a check against an
	// absolute count covers everything the test has logged so far.
	int Warnings() const { return backEnds.system.Count(Rml::Log::LT_WARNING); }

	// The declaration's properties, or none when it is refused; counts the warnings it logged.
	std::optional<Rml::PropertyDictionary> Declare(const std::string &name, const std::string &value,
	                                               int *warnings = nullptr) {
		// The count is taken before parsing so that the caller gets only this declaration's
		// warnings, whatever was logged earlier in the test.
		const int before = Warnings();
		Rml::PropertyDictionary out;
		const bool parsed = StyleSheetSpecification::ParsePropertyDeclaration(out, name, value);
		if (warnings != nullptr) {
			*warnings = Warnings() - before;
		}
		if (!parsed) {
			// A refusal must leave the dictionary empty, so a shorthand that fails part way may
			// not leave some of its sides behind. EXPECT is used because an ASSERT can't return
			// from a function that returns a value.
			EXPECT_EQ(out.GetNumProperties(), 0) << name << ": " << value;
			return std::nullopt;
		}
		return out;
	}

	// The one property a declaration makes.
	std::optional<Rml::Property> Parse(const std::string &name, const std::string &value) {
		std::optional<Rml::PropertyDictionary> out = Declare(name, value);
		// A shorthand that makes several properties comes back as none, just as a refusal does:
		// "overflow: hidden" makes two. Use Declare for shorthands.
		if (!out || out->GetNumProperties() != 1) {
			return std::nullopt;
		}
		return out->GetProperties().begin()->second;
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::RetainedEffectInstancers effects;
};

// Plain names have a PropertyId, Shorthand names a ShorthandId, and Custom names neither, so
// declaring a Custom name in a style is refused with one warning.
enum class Kind { Plain, Shorthand, Custom };

// Every name of the retained documents' property table.
const std::pair<const char *, Kind> retainedVocabulary[] = {
    {"left", Kind::Plain},
    {"right", Kind::Plain},
    {"top", Kind::Plain},
    {"bottom", Kind::Plain},
    {"width", Kind::Plain},
    {"height", Kind::Plain},
    {"margin", Kind::Shorthand},
    {"margin-left", Kind::Plain},
    {"margin-right", Kind::Plain},
    {"margin-top", Kind::Plain},
    {"margin-bottom", Kind::Plain},
    {"min-width", Kind::Plain},
    {"max-width", Kind::Plain},
    {"min-height", Kind::Plain},
    {"max-height", Kind::Plain},
    {"padding", Kind::Shorthand},
    {"padding-left", Kind::Plain},
    {"padding-right", Kind::Plain},
    {"padding-top", Kind::Plain},
    {"padding-bottom", Kind::Plain},
    {"row-gap", Kind::Plain},
    {"column-gap", Kind::Plain},
    {"font-size", Kind::Plain},
    {"line-height", Kind::Plain},
    {"letter-spacing", Kind::Plain},
    {"border-width", Kind::Shorthand},
    {"border-left-width", Kind::Plain},
    {"border-right-width", Kind::Plain},
    {"border-top-width", Kind::Plain},
    {"border-bottom-width", Kind::Plain},
    {"backdrop-blur", Kind::Custom},
    {"color", Kind::Plain},
    {"background-color", Kind::Plain},
    {"border-color", Kind::Shorthand},
    {"border-left-color", Kind::Plain},
    {"border-right-color", Kind::Plain},
    {"border-top-color", Kind::Plain},
    {"border-bottom-color", Kind::Plain},
    {"image-color", Kind::Plain},
    {"position", Kind::Plain},
    {"display", Kind::Plain},
    {"pointer-events", Kind::Plain},
    // CSS's overflow sets both axes.
    {"overflow", Kind::Shorthand},
    {"text-align", Kind::Plain},
    {"white-space", Kind::Plain},
    {"word-break", Kind::Plain},
    {"text-overflow", Kind::Plain},
    {"flex-direction", Kind::Plain},
    {"flex-wrap", Kind::Plain},
    {"justify-content", Kind::Plain},
    {"align-items", Kind::Plain},
    {"box-sizing", Kind::Plain},
    {"image-fit", Kind::Custom},
    {"image-blend", Kind::Custom},
    {"image-align-x", Kind::Custom},
    {"image-align-y", Kind::Custom},
    {"opacity", Kind::Plain},
    {"backdrop-saturate", Kind::Custom},
    {"backdrop-streak", Kind::Custom},
    {"backdrop-dither", Kind::Custom},
    {"backdrop-glitch", Kind::Custom},
    {"backdrop-glitch-phase", Kind::Custom},
    {"flex-grow", Kind::Plain},
    {"flex-shrink", Kind::Plain},
    {"image-offset-x", Kind::Custom},
    {"image-offset-y", Kind::Custom},
    {"image-scale-x", Kind::Custom},
    {"image-scale-y", Kind::Custom},
    {"font-family", Kind::Plain},
    {"text", Kind::Custom},
    {"transform", Kind::Plain},
    {"image", Kind::Custom},
};

TEST_F(RmlPropertyTest, EveryNameOfTheRetainedTableIsAPropertyAShorthandOrACustomNode) {
	// Pins the table's size, so an entry added or dropped has to be matched here.
	EXPECT_EQ(std::size(retainedVocabulary), 72u);
	for (const auto &[name, kind] : retainedVocabulary) {
		SCOPED_TRACE(name);
		const PropertyId id = StyleSheetSpecification::GetPropertyId(name);
		const Rml::ShorthandId shorthand = StyleSheetSpecification::GetShorthandId(name);
		// Both lookups run for every name and are compared as booleans, so each kind is checked in
		// both directions: a Plain name must not also be a shorthand, and a Custom name must be
		// found by neither.
		EXPECT_EQ(id != PropertyId::Invalid, kind == Kind::Plain);
		EXPECT_EQ(shorthand != Rml::ShorthandId::Invalid, kind == Kind::Shorthand);
		if (kind == Kind::Plain) {
			// Name to id and back to name has to give the same text, which catches an id
			// registered under another name.
			EXPECT_EQ(StyleSheetSpecification::GetPropertyName(id), name);
		}
		if (kind == Kind::Custom) {
			int warnings = 0;
			// Neither lookup knows the name, so there is no definition to read "1" against, and
			// the refusal is due to the name alone.
			EXPECT_FALSE(Declare(name, "1", &warnings));
			EXPECT_EQ(warnings, 1);
		}
	}
	// The properties the retained elements set beside the table's.
	for (const char *name : {"overflow-x", "overflow-y", "z-index", "font-style", "font-weight", "filter",
	                         "backdrop-filter", "mask-image", "decorator"}) {
		// overflow-x and overflow-y are the two properties that the table's overflow shorthand
		// expands to.
		EXPECT_NE(StyleSheetSpecification::GetPropertyId(name), PropertyId::Invalid) << name;
	}
	for (const char *name : {"border", "gap", "flex"}) {
		EXPECT_NE(StyleSheetSpecification::GetShorthandId(name), Rml::ShorthandId::Invalid) << name;
	}
}

TEST_F(RmlPropertyTest, InheritanceFollowsCss) {
	// The flag is read from each property's definition, so no element tree is needed.
	// text-transform is checked here although the table above doesn't list it.
	for (const char *name : {"color", "font-family", "font-size", "font-style", "font-weight", "line-height",
	                         "letter-spacing", "text-align", "white-space", "word-break", "text-transform",
	                         "pointer-events"}) {
		EXPECT_TRUE(StyleSheetSpecification::GetProperty(name)->IsInherited()) << name;
	}
	for (const char *name : {"width", "margin-top", "display", "opacity", "background-color", "filter", "z-index"}) {
		EXPECT_FALSE(StyleSheetSpecification::GetProperty(name)->IsInherited()) << name;
	}
}

// One row drives two checks: an accepted declaration must log nothing, and a refused one must log
// exactly one warning.
struct DeclarationCase {
	const char *name;
	const char *value;
	bool accepted;
};

// Several rows work as pairs that mark a boundary. A bare "10" is no width but a bare "0" is;
// letter-spacing may be negative but line-height may not; opacity takes a percentage but font-size
// doesn't. "DISPLAY: Flex" shows that names and keywords ignore case, and the border rows show
// that width and colour come in either order but two widths are refused.
const DeclarationCase declarationCases[] = {
    {"width", "auto", true},
    {"width", "-10dp", false},
    {"padding", "auto", false},
    {"left", "-10dp", true},
    {"margin-top", "-4em", true},
    {"font-size", "50%", false},
    {"font-size", "1.5em", true},
    {"border-left-width", "10%", false},
    {"display", "grid", false},
    {"text-align", "justify", false},
    {"z-index", "0", true},
    {"z-index", "auto", true},
    {"width", "50%", true},
    {"width", "10", false},
    {"width", "0", true},
    {"height", "12vh", true},
    {"letter-spacing", "-1px", true},
    {"letter-spacing", "5%", false},
    {"line-height", "-1dp", false},
    {"min-width", "-1px", false},
    {"max-width", "none", true},
    {"position", "absolute", true},
    {"position", "sticky", false},
    {"DISPLAY", "Flex", true},
    {"opacity", "0.5", true},
    {"opacity", "50%", true},
    {"color", "red", true},
    {"color", "#fff", true},
    {"color", "rebeccapurple", false},
    {"flex-grow", "-1", false},
    {"width", "", false},
    {"border", "1dp #fff", true},
    {"border", "red 2px", true},
    {"border", "2px 3px", false},
    {"flex", "1", true},
    {"flex", "none", true},
    {"flex", "1 2 3 4", false},
    {"gap", "1dp 2dp", true},
    {"gap", "1dp 2dp 3dp", false},
    {"margin", "1dp 2dp 3dp 4dp 5dp", false},
};

TEST_F(RmlPropertyTest, DeclarationsAreAcceptedOrRefusedWithOneWarning) {
	for (const DeclarationCase &c : declarationCases) {
		SCOPED_TRACE(std::string(c.name) + ": " + c.value);
		int warnings = 0;
		EXPECT_EQ(Declare(c.name, c.value, &warnings).has_value(), c.accepted);
		// One warning is expected for a refused shorthand too, however many of its parts were
		// tried, so "border: 2px 3px" must not log once per side.
		EXPECT_EQ(warnings, c.accepted ? 0 : 1);
	}
}

TEST_F(RmlPropertyTest, ShorthandsExpandAsCss) {
	std::optional<Rml::PropertyDictionary> overflow = Declare("overflow", "hidden");
	ASSERT_TRUE(overflow);
	// The single keyword goes to both axes, and nothing else may be set.
	EXPECT_EQ(overflow->GetNumProperties(), 2);
	for (PropertyId id : {PropertyId::OverflowX, PropertyId::OverflowY}) {
		ASSERT_NE(overflow->GetProperty(id), nullptr);
		EXPECT_EQ(overflow->GetProperty(id)->ToString(), "hidden");
	}

	struct BoxCase {
		const char *value;
		// In the order top, right, bottom, left, which must match the array of ids in the loop
		// below.
		const char *sides[4];
	};
	// A missing right or bottom copies the top, and a missing left copies the right. So "1dp 2dp
	// 3dp" gives a left of 2dp, and "1dp 2dp" gives a bottom of 1dp and a left of 2dp.
	const BoxCase boxCases[] = {
	    {"1dp", {"1dp", "1dp", "1dp", "1dp"}},
	    {"1dp 2dp", {"1dp", "2dp", "1dp", "2dp"}},
	    {"1dp 2dp 3dp", {"1dp", "2dp", "3dp", "2dp"}},
	    {"1dp 2dp 3dp auto", {"1dp", "2dp", "3dp", "auto"}},
	};
	for (const BoxCase &c : boxCases) {
		SCOPED_TRACE(c.value);
		std::optional<Rml::PropertyDictionary> margin = Declare("margin", c.value);
		ASSERT_TRUE(margin);
		const PropertyId sides[] = {PropertyId::MarginTop, PropertyId::MarginRight, PropertyId::MarginBottom,
		                            PropertyId::MarginLeft};
		for (int i = 0; i < 4; i++) {
			// The pointer is checked first because the next line reads through it; a side that the
			// shorthand left out would be null.
			ASSERT_NE(margin->GetProperty(sides[i]), nullptr);
			EXPECT_EQ(margin->GetProperty(sides[i])->ToString(), c.sides[i]);
		}
	}

	// The border sets every side, and what it leaves out goes back to its initial value.
	std::optional<Rml::PropertyDictionary> border = Declare("border", "rgba(1,2,3,4)");
	ASSERT_TRUE(border);
	// Four widths and four colours. The value gives only a colour, yet the widths are set as well,
	// so a border width from an earlier declaration doesn't survive.
	EXPECT_EQ(border->GetNumProperties(), 8);
	EXPECT_EQ(border->GetProperty(PropertyId::BorderLeftColor)->ToString(), "rgba(1,2,3,4)");
	EXPECT_EQ(border->GetProperty(PropertyId::BorderTopWidth)->ToString(), "0px");

	struct FlexCase {
		const char *value, *grow, *shrink, *basis;
	};
	// Parts left out of flex don't take the values the properties have by themselves. A lone
	// number is the grow factor, so "2" gives 2 1 0%; a lone length is the basis, so "10dp" gives
	// 1 1 10dp. The keywords stand for whole triples: none is 0 0 auto and auto is 1 1 auto.
	for (const FlexCase &c : {FlexCase{"2", "2", "1", "0%"}, FlexCase{"2 3", "2", "3", "0%"},
	                          FlexCase{"10dp", "1", "1", "10dp"}, FlexCase{"none", "0", "0", "auto"},
	                          FlexCase{"auto", "1", "1", "auto"}, FlexCase{"0 0 5%", "0", "0", "5%"}}) {
		SCOPED_TRACE(c.value);
		std::optional<Rml::PropertyDictionary> flex = Declare("flex", c.value);
		ASSERT_TRUE(flex);
		EXPECT_EQ(flex->GetProperty(PropertyId::FlexGrow)->ToString(), c.grow);
		EXPECT_EQ(flex->GetProperty(PropertyId::FlexShrink)->ToString(), c.shrink);
		EXPECT_EQ(flex->GetProperty(PropertyId::FlexBasis)->ToString(), c.basis);
	}
}

TEST_F(RmlPropertyTest, RefusedNumbersColoursAndTransformsLogOneWarningEach) {
	// strtof would take nan, inf and the hexadecimal 0x1p3, but a style value may not. 1e39 lies
	// above the largest float, about 3.4e38, and 1e-50 lies below the smallest, about 1.4e-45;
	// both are refused rather than turned into infinity or zero. rgb(256,0,0) is likewise refused,
	// not clamped to 255.
	const std::pair<const char *, const char *> refused[] = {
	    {"width", "nan"},          {"width", "inf"},           {"width", "infinity"},      {"width", "1e39px"},
	    {"width", "0x1p3"},        {"width", "12 px"},         {"width", "1e-50px"},       {"width", "1.px"},
	    {"opacity", "nan"},        {"opacity", "--1"},         {"color", "#ggg"},          {"color", "rgba(0,0,0)"},
	    {"color", "rgb(1,2)"},     {"color", "rgb(256,0,0)"},  {"color", "#12345"},        {"color", "rgba(0,0,0,-1)"},
	    {"transform", "translate(1dp"}, {"transform", "rotate(1dp)"}, {"transform", "scale(1dp)"},
	    {"transform", "skew(1deg)"}, {"transform", "translate(1dp,2dp,3dp)"},
	};
	for (const auto &[name, value] : refused) {
		SCOPED_TRACE(std::string(name) + ": " + value);
		int warnings = 0;
		EXPECT_FALSE(Declare(name, value, &warnings));
		EXPECT_EQ(warnings, 1);
		// The warning names what was refused.
		ASSERT_FALSE(backEnds.system.messages.empty());
		// Only the newest message is searched, so the text has to come from this declaration and
		// not from an earlier row.
		EXPECT_NE(backEnds.system.messages.back().text.find(name), std::string::npos);
		EXPECT_NE(backEnds.system.messages.back().text.find(value), std::string::npos);
	}

	// Negative zero has to become plain zero. -0.0f == 0.0f is true, so the comparison alone would
	// miss the sign; signbit and the printed "0dp" catch it.
	std::optional<Rml::Property> zero = Parse("width", "-0dp");
	ASSERT_TRUE(zero);
	EXPECT_EQ(zero->unit, Unit::DP);
	EXPECT_EQ(zero->Get<float>(), 0.0f);
	EXPECT_FALSE(std::signbit(zero->Get<float>()));
	EXPECT_EQ(zero->ToString(), "0dp");
	// A leading plus, no digit before the point and an exponent that runs straight into the unit:
	// .5 times 10 is 5, and "px" is left as the unit.
	std::optional<Rml::Property> five = Parse("width", "+.5e1px");
	ASSERT_TRUE(five);
	EXPECT_EQ(five->unit, Unit::PX);
	EXPECT_EQ(five->Get<float>(), 5.0f);
	// Here the E begins the unit and not an exponent, because no digits follow it. Units ignore
	// case.
	EXPECT_EQ(Parse("margin-top", "1.5EM")->unit, Unit::EM);
	EXPECT_EQ(Parse("margin-top", "2rem")->unit, Unit::REM);
}

TEST_F(RmlPropertyTest, ValuesPrintAsTheirCssText) {
	// These texts must come back unchanged, so a transform keeps the function it was written with:
	// translateX(5px) isn't widened to translate(5px,0px), and rad isn't turned into deg.
	const std::pair<const char *, const char *> cases[] = {
	    {"width", "0.1dp"},
	    {"width", "50%"},
	    {"color", "rgba(1,2,3,4)"},
	    {"display", "inline-block"},
	    {"font-family", "marine"},
	    {"transform", "translate(0dp,0dp) scale(1,1) rotate(0deg)"},
	    {"transform", "translateX(5px) scaleY(2) rotate(1rad)"},
	    {"filter", "blur(8dp) streak(0.3)"},
	    {"transform", "none"},
	};
	for (const auto &[name, css] : cases) {
		std::optional<Rml::Property> p = Parse(name, css);
		ASSERT_TRUE(p) << css;
		EXPECT_EQ(p->ToString(), css);
	}
	// Every colour prints in one form, rgba with four integers from 0 to 255. In #11223380 the
	// pairs are 0x11 = 17, 0x22 = 34, 0x33 = 51 and 0x80 = 128; a colour without alpha gets 255.
	EXPECT_EQ(Parse("color", "#fff")->ToString(), "rgba(255,255,255,255)");
	EXPECT_EQ(Parse("color", "#11223380")->ToString(), "rgba(17,34,51,128)");
	EXPECT_EQ(Parse("color", "transparent")->ToString(), "rgba(0,0,0,0)");
	EXPECT_EQ(Parse("color", "RGB( 1 , 2 , 3 )")->ToString(), "rgba(1,2,3,255)");
	EXPECT_EQ(Parse("font-family", "\"marine\"")->ToString(), "marine");
	// Missing arguments are filled in on printing, and differently: translate's second becomes
	// 0dp, while scale's repeats the first.
	EXPECT_EQ(Parse("transform", "translate(3dp) scale(2)")->ToString(), "translate(3dp,0dp) scale(2,2)");
}

TEST_F(RmlPropertyTest, TemplatesCopiedWithANewValueSetOnAnElement) {
	const std::pair<const char *, const char *> templates[] = {
	    {"opacity", "1"},     {"width", "1dp"},   {"width", "1px"},
	    {"width", "1%"},      {"width", "1em"},   {"color", "rgba(0,0,0,255)"},
	    {"font-family", "marine"}, {"transform", "translate(0dp,0dp) scale(1,1) rotate(0deg)"},
	};
	for (const auto &[name, css] : templates) {
		EXPECT_TRUE(Parse(name, css)) << name << ": " << css;
	}
	// Nothing has been logged up to here, so the count at the end of the test belongs to the calls
	// below.
	EXPECT_EQ(Warnings(), 0);

	Rml::Element element("tz-node");
	std::optional<Rml::Property> length = Parse("left", "1dp");
	ASSERT_TRUE(length);
	// Only the value is replaced; the unit stays the template's DP. The f suffix keeps it a float,
	// the type Get<float> reads back, and -12.25 is exact in binary, so it can be compared with
	// ==.
	length->value = -12.25f;
	EXPECT_TRUE(element.SetProperty(PropertyId::Left, *length));
	const Rml::Property *left = element.GetLocalProperty("left");
	ASSERT_NE(left, nullptr);
	EXPECT_EQ(left->Get<float>(), -12.25f);
	EXPECT_EQ(left->unit, Unit::DP);

	std::optional<Rml::Property> colour = Parse("color", "rgba(0,0,0,255)");
	ASSERT_TRUE(colour);
	colour->value = Rml::Colourb(10, 20, 30, 40);
	EXPECT_TRUE(element.SetProperty(PropertyId::Color, *colour));
	EXPECT_EQ(element.GetLocalProperty("color")->Get<Rml::Colourb>(), Rml::Colourb(10, 20, 30, 40));
	EXPECT_EQ(element.GetLocalProperty("color")->unit, Unit::COLOUR);

	std::optional<Rml::Property> transform = Parse("transform", "translate(0dp,0dp) scale(1,1) rotate(0deg)");
	ASSERT_TRUE(transform);
	// The new list takes the place of the parsed one as a whole, units included, so the
	// translation reads back in px although the template was written in dp.
	transform->value = Rml::TransformPtr(std::make_shared<Rml::Transform>(Rml::Transform::PrimitiveList{
	    Rml::Transforms::Translate2D(4, 5, Unit::PX), Rml::Transforms::Scale2D(2, 2), Rml::Transforms::Rotate2D(90)}));
	EXPECT_TRUE(element.SetProperty(PropertyId::Transform, *transform));
	const Rml::Property *set = element.GetLocalProperty("transform");
	ASSERT_NE(set, nullptr);
	EXPECT_EQ(set->unit, Unit::TRANSFORM);
	const Rml::TransformPtr readBack = set->Get<Rml::TransformPtr>();
	ASSERT_NE(readBack, nullptr);
	// The count is asserted before primitive 0 is indexed. values[1] of the translation is its y
	// part.
	ASSERT_EQ(readBack->GetNumPrimitives(), 3u);
	EXPECT_EQ(readBack->GetPrimitive(0).values[1].unit, Unit::PX);
	EXPECT_EQ(set->ToString(), "translate(4px,5px) scale(2,2) rotate(90deg)");

	// A value of a kind the property does not take is refused, and nothing changes.
	Rml::Property wrong = *colour;
	// SetProperty checks typed values as well as text. Six are refused from here on, and only the
	// one that isn't finite logs a warning.
	EXPECT_FALSE(element.SetProperty(PropertyId::Width, wrong));
	Rml::Property notFinite = *length;
	notFinite.value = NAN;
	EXPECT_FALSE(element.SetProperty(PropertyId::Left, notFinite));
	// The same -12.25dp that left accepted above is refused for width, which takes no negative
	// length.
	Rml::Property negative = *length;
	EXPECT_FALSE(element.SetProperty(PropertyId::Width, negative));
	Rml::Property keyword(7, Unit::KEYWORD);
	EXPECT_FALSE(element.SetProperty(PropertyId::Display, keyword));
	EXPECT_FALSE(element.SetProperty(PropertyId::Invalid, *length));
	// The unit must be a concrete one: left takes a number in DP, but not one marked only as
	// LENGTH.
	EXPECT_FALSE(element.SetProperty(PropertyId::Left, Rml::Property(1.0f, Unit::LENGTH)));
	// Two refused calls tried to set width, so it must still be unset, and left must keep the
	// value it had before the refusals.
	EXPECT_EQ(element.GetLocalProperty("width"), nullptr);
	EXPECT_EQ(element.GetLocalProperty("left")->Get<float>(), -12.25f);

	// By name: a shorthand sets its sides and removes them.
	EXPECT_TRUE(element.SetProperty("margin", "1dp 2dp"));
	// With two values the second is right and left, so margin-left is 2dp. Removing the shorthand
	// by name then has to clear that side too.
	EXPECT_EQ(element.GetLocalProperty("margin-left")->ToString(), "2dp");
	element.RemoveProperty("margin");
	EXPECT_EQ(element.GetLocalProperty("margin-left"), nullptr);
	EXPECT_FALSE(element.SetProperty("text", "#str_a"));
	// The number that is not finite, and the unknown name.
	EXPECT_EQ(Warnings(), 2);
}

// Numbers read exactly as the C library's strtof reads the same text, so a value printed with ten
// digits comes back as the float the printed value converts to. Every parser reads its numbers
// through ReadNumber; the first thousand texts also go through a whole property's parsers.
TEST_F(RmlPropertyTest, NumberTextsReadAsStrtofReadsThem) {
	// flex-grow takes a bare number that isn't negative, which suits the generated texts: they are
	// all positive and carry no unit.
	const Rml::PropertyDefinition &definition = *StyleSheetSpecification::GetProperty(PropertyId::FlexGrow);
	// The seed is fixed, so a failing text turns up again on the next run with the same standard
	// library.
	std::mt19937_64 random(271);
	// Drawing the exponent spreads the values evenly over the magnitudes, from 1e-30 to 1e31. That
	// range lies within what a normal float holds, so no text is refused for being too large or
	// too small.
	std::uniform_real_distribution<double> exponent(-30.0, 31.0);
	char text[64];
	int mismatches = 0;
	for (int i = 0; i < 1000000; i++) {
		const double value = std::pow(10.0, exponent(random));
		const int length = std::snprintf(text, sizeof(text), "%.10g", value);
		// The expected float is taken from the printed text and not from the double, because
		// rounding to ten digits may already have moved the value to another float.
		const float expected = std::strtof(text, nullptr);
		// No generated value is negative, so a reader that reports success without writing its
		// result fails the comparison.
		float read = -1.0f;
		bool same = Rml::detail::ReadNumber(Rml::StringView(text, size_t(length)), read) && read == expected;
		if (i < 1000) {
			// Only the first thousand go through the whole property parser; the rest test the
			// number reader alone. A text that has already failed skips this parse, since && stops
			// there.
			Rml::Property property;
			same = same && Rml::ParsePropertyValue(definition, text, property) && property.Get<float>() == expected;
		}
		// && leaves the counter alone for matching texts. Only the first five mismatches are
		// printed, so a broken reader doesn't flood the log; the total is checked after the loop.
		if (!same && ++mismatches <= 5) {
			ADD_FAILURE() << text;
		}
	}
	EXPECT_EQ(mismatches, 0);
}

TEST_F(RmlPropertyTest, EffectListsParseAgainstTheRegisteredInstancers) {
	struct Expected {
		const char *type;
		std::vector<std::pair<const char *, const char *>> values;
	};
	struct EffectCase {
		const char *name;
		const char *value;
		std::vector<Expected> list;
	};
	// An argument left out is still present in the parsed effect: "glitch(0 0.4)" has the same
	// three properties as "glitch(0 0.4 0)", with phase at 0. Arguments keep their own form, so
	// opacity(50%) stays 50% and doesn't become 0.5.
	const EffectCase cases[] = {
	    {"filter", "streak(0.3)", {{"streak", {{"value", "0.3"}}}}},
	    {"backdrop-filter", "glitch(0 0.4 0)", {{"glitch", {{"dither", "0"}, {"strength", "0.4"}, {"phase", "0"}}}}},
	    {"backdrop-filter", "glitch(0 0.4)", {{"glitch", {{"dither", "0"}, {"strength", "0.4"}, {"phase", "0"}}}}},
	    {"filter", "tz-opacity(0.5)", {{"tz-opacity", {{"value", "0.5"}}}}},
	    {"filter", "opacity(0.5)", {{"opacity", {{"value", "0.5"}}}}},
	    {"filter", "opacity(50%)", {{"opacity", {{"value", "50%"}}}}},
	    {"backdrop-filter",
	     "blur(8dp) saturate(0.5) streak(0.3)",
	     {{"blur", {{"sigma", "8dp"}}}, {"saturate", {{"value", "0.5"}}}, {"streak", {{"value", "0.3"}}}}},
	    {"mask-image", "tz-mask(alpha)", {{"tz-mask", {{"mode", "alpha"}}}}},
	    {"decorator",
	     "image(material:tz-add/gfx/a.tga none fill center center)",
	     {{"image",
	       {{"image", "material:tz-add/gfx/a.tga"},
	        {"orientation", "none"},
	        {"fit", "fill"},
	        {"align-x", "center"},
	        {"align-y", "center"}}}}},
	    {"decorator",
	     "image(gfx/a.tga flip-vertical contain left bottom)",
	     {{"image",
	       {{"image", "gfx/a.tga"},
	        {"orientation", "flip-vertical"},
	        {"fit", "contain"},
	        {"align-x", "left"},
	        {"align-y", "bottom"}}}}},
	    {"filter", "none", {}},
	};
	for (const EffectCase &c : cases) {
		SCOPED_TRACE(c.value);
		std::optional<Rml::Property> property = Parse(c.name, c.value);
		ASSERT_TRUE(property);
		// An effect list prints as it was written, so the short glitch row comes back without the
		// phase that was filled in.
		EXPECT_EQ(property->ToString(), c.value);
		// The substring matches both filter and backdrop-filter; mask-image and decorator hold
		// decorator lists instead.
		const bool isFilter = std::string(c.name).find("filter") != std::string::npos;
		EXPECT_EQ(property->unit, isFilter ? Unit::FILTER : Unit::DECORATOR);
		// A generic lambda, because the filter and decorator pointers have different types. A
		// failed ASSERT inside returns only from the lambda, so the remaining rows still run.
		auto check = [&](const auto &list) {
			// This holds for "none" as well: it parses to a list that exists and is empty, not to
			// a null pointer.
			ASSERT_NE(list, nullptr);
			ASSERT_EQ(list->list.size(), c.list.size());
			for (size_t i = 0; i < c.list.size(); i++) {
				const auto &declaration = list->list[i];
				EXPECT_EQ(declaration.type, c.list[i].type);
				ASSERT_NE(declaration.instancer, nullptr);
				// The argument names belong to the effect, so their ids are looked up in its
				// instancer's own specification and not in the style sheet's.
				const Rml::PropertySpecification &spec = declaration.instancer->GetPropertySpecification();
				// The count rules out extra properties and the loop below rules out missing or
				// wrong ones; together they make the match exact.
				EXPECT_EQ(size_t(declaration.properties.GetNumProperties()), c.list[i].values.size());
				for (const auto &[name, text] : c.list[i].values) {
					const Rml::Property *value = declaration.properties.GetProperty(spec.GetPropertyId(name));
					ASSERT_NE(value, nullptr) << name;
					EXPECT_EQ(value->ToString(), text) << name;
				}
			}
		};
		if (isFilter) {
			check(property->Get<Rml::FiltersPtr>());
		} else {
			check(property->Get<Rml::DecoratorsPtr>());
		}
	}
	EXPECT_EQ(Warnings(), 0);

	// Filters and decorators are looked up separately, so streak isn't a decorator and image isn't
	// a filter. glitch has three arguments and refuses a fourth, blur needs a unit on its 8, and
	// none can't follow another effect.
	const std::pair<const char *, const char *> refused[] = {
	    {"mask-image", "tz-mask(beta)"}, {"filter", "sepia(1)"},          {"filter", "streak(abc)"},
	    {"filter", "streak(0.3"},        {"filter", "glitch(0 0 0 0)"},    {"filter", "blur(8)"},
	    {"decorator", "streak(0.3)"},    {"filter", "image(gfx/a.tga)"},   {"filter", "streak(0.3) none"},
	};
	for (const auto &[name, value] : refused) {
		SCOPED_TRACE(value);
		int warnings = 0;
		EXPECT_FALSE(Declare(name, value, &warnings));
		EXPECT_EQ(warnings, 1);
	}
}

} // namespace VELMOR_FILE_SCOPE
