// The factory's registries: element instancers by name, and the decorator and filter instancers
// with the property ids their specifications hand out.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/RmlCountingInstancer.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/Filter.h"

namespace VELMOR_FILE_SCOPE {

// Checks what the factory hands back for a name and what instancers keep of the properties they
// declare, on a core stopped and started afresh around each test. The element tests register a
// counting instancer, ask the factory for elements and read the recorded requests. The others let
// instancers declare properties and shorthands, keep the ids and then look the same ids up through
// the property specification. The filter and decorator instancers here return null from their
// instancing calls, because no test asks them for a filter or decorator.
class RmlFactoryTest : public ::testing::Test {
protected:
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		ASSERT_TRUE(Rml::Initialise());
	}
	void TearDown() override { Rml::Shutdown(); }

	rmlTest::RecordingBackEnds backEnds;
};

// One instancer may serve several names: vectors answers for two tags and has to see the tag asked
// for, not the name it was first registered under.
TEST_F(RmlFactoryTest, InstanceElementReachesTheInstancerRegisteredForTheName) {
	rmlTest::CountingInstancer<> vectors, huds;
	Rml::Factory::RegisterElementInstancer("tz-vector", &vectors);
	Rml::Factory::RegisterElementInstancer("tz-node", &vectors);
	Rml::Factory::RegisterElementInstancer("tz-hud", &huds);
	Rml::Element parent("div");
	const Rml::XMLAttributes attributes{{"id", Rml::Variant("n1")}, {"data-x", Rml::Variant(3)}};

	int expectedVectors = 0;
	for (const char *tag : {"tz-node", "tz-vector", "tz-hud"}) {
		SCOPED_TRACE(tag);
		// Owned by this pass of the loop, so each element is released before the next is made;
		// that is why created and released agree at the end.
		Rml::ElementPtr element = Rml::Factory::InstanceElement(&parent, tag, tag, attributes);
		ASSERT_NE(element, nullptr);
		rmlTest::CountingInstancer<> &expected = std::string(tag) == "tz-hud" ? huds : vectors;
		expectedVectors += &expected == &vectors ? 1 : 0;
		ASSERT_FALSE(expected.requests.empty());
		EXPECT_EQ(expected.requests.back().tag, tag);
		EXPECT_EQ(expected.requests.back().parent, &parent);
		EXPECT_EQ(expected.requests.back().attributes, attributes);
		EXPECT_EQ(element->GetTagName(), tag);
		EXPECT_EQ(element->GetId(), "n1");
		EXPECT_EQ(element->GetAttribute<int>("data-x", 0), 3);
	}
	EXPECT_EQ(vectors.created, 2);
	EXPECT_EQ(vectors.released, 2);
	EXPECT_EQ(huds.released, 1);
	EXPECT_EQ(expectedVectors, 2);
}

TEST_F(RmlFactoryTest, AnUnknownTagIsAPlainElementAndARefusingInstancerGivesNull) {
	Rml::ElementPtr plain = Rml::Factory::InstanceElement(nullptr, "marquee", "marquee", {{"id", Rml::Variant("m")}});
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(plain->GetTagName(), "marquee");
	EXPECT_EQ(plain->GetId(), "m");

	rmlTest::CountingInstancer<> refusing;
	// A refusal is final: the instancer is asked once and the factory gives null, with no plain
	// element in its place. That fallback is kept for names with no instancer.
	refusing.refuse = true;
	Rml::Factory::RegisterElementInstancer("tz-hud", &refusing);
	EXPECT_EQ(Rml::Factory::InstanceElement(nullptr, "tz-hud", "tz-hud", {}), nullptr);
	EXPECT_EQ(refusing.requests.size(), 1u);
	// Registering null takes the name away again.
	Rml::Factory::RegisterElementInstancer("tz-hud", nullptr);
	EXPECT_EQ(Rml::Factory::GetElementInstancer("tz-hud"), nullptr);
	EXPECT_NE(Rml::Factory::InstanceElement(nullptr, "tz-hud", "tz-hud", {}), nullptr);
}

// Filter instancers as the retained runtime registers them: properties with defaults and a number
// parser, and one fall-through shorthand over them.
class NumberFilterInstancer : public Rml::FilterInstancer {
public:
	// Properties come first, since a shorthand over a name not yet registered is refused. For
	// dither, strength and phase the list grows to "dither, strength, phase", and ids holds their
	// ids in the same order.
	NumberFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue) {
		std::string list;
		for (const char *name : names) {
			ids.push_back(RegisterProperty(name, defaultValue).AddParser("number").GetId());
			list += (list.empty() ? "" : ", ") + std::string(name);
		}
		shorthand = RegisterShorthand("filter", list, Rml::ShorthandType::FallThrough);
	}
	Rml::SharedPtr<Rml::Filter> InstanceFilter(const Rml::String &, const Rml::PropertyDictionary &) override {
		return nullptr;
	}
	std::vector<Rml::PropertyId> ids;
	Rml::ShorthandId shorthand;
};

class MaskInstancer : public Rml::DecoratorInstancer {
public:
	MaskInstancer() {
		image = RegisterProperty("image", "").AddParser("string").GetId();
		// The words the keyword parser accepts are passed on as one string, which the test later
		// finds unsplit in the parser's parameters.
		mode = RegisterProperty("mode", "alpha").AddParser("keyword", "alpha, luminance").GetId();
		shorthand = RegisterShorthand("decorator", "image, mode", Rml::ShorthandType::FallThrough);
	}
	Rml::SharedPtr<Rml::Decorator> InstanceDecorator(const Rml::String &, const Rml::PropertyDictionary &,
	                                                 const Rml::DecoratorInstancerInterface &) override {
		return nullptr;
	}
	Rml::PropertyId image, mode;
	Rml::ShorthandId shorthand;
};

// Each instancer has a specification of its own: streak and opacity both declare value, one with
// default 0 and one with 1, and neither disturbs the other.
TEST_F(RmlFactoryTest, DecoratorAndFilterInstancersKeepTheirPropertyIds) {
	MaskInstancer mask;
	NumberFilterInstancer streak({"value"}, "0"), glitch({"dither", "strength", "phase"}, "0"), opacity({"value"}, "1");
	Rml::Factory::RegisterDecoratorInstancer("tz-mask", &mask);
	Rml::Factory::RegisterFilterInstancer("streak", &streak);
	Rml::Factory::RegisterFilterInstancer("glitch", &glitch);
	Rml::Factory::RegisterFilterInstancer("tz-opacity", &opacity);

	EXPECT_EQ(Rml::Factory::GetDecoratorInstancer("tz-mask"), &mask);
	EXPECT_EQ(Rml::Factory::GetDecoratorInstancer("streak"), nullptr);
	EXPECT_EQ(Rml::Factory::GetFilterInstancer("tz-opacity"), &opacity);
	// The core registers its own opacity, blur and saturate filters and image decorator, and no more.
	EXPECT_NE(Rml::Factory::GetFilterInstancer("blur"), nullptr);
	EXPECT_NE(Rml::Factory::GetDecoratorInstancer("image"), nullptr);
	EXPECT_EQ(Rml::Factory::GetFilterInstancer("sepia"), nullptr);

	// Pairs what the factory returned with the instancer the test made: the first leads to the
	// specification, the second has the ids to look up in it.
	struct Expected {
		Rml::FilterInstancer *registered;
		NumberFilterInstancer *instancer;
		std::vector<const char *> names;
		const char *defaultValue;
	};
	for (const Expected &e : {Expected{Rml::Factory::GetFilterInstancer("streak"), &streak, {"value"}, "0"},
	                          Expected{Rml::Factory::GetFilterInstancer("glitch"), &glitch,
	                                   {"dither", "strength", "phase"}, "0"},
	                          Expected{Rml::Factory::GetFilterInstancer("tz-opacity"), &opacity, {"value"}, "1"}}) {
		SCOPED_TRACE(e.names[0]);
		ASSERT_EQ(e.registered, e.instancer);
		const Rml::PropertySpecification &spec = e.registered->GetPropertySpecification();
		ASSERT_EQ(e.instancer->ids.size(), e.names.size());
		// A set drops duplicates: glitch must leave three ids in it, and two properties sharing
		// one would leave two.
		std::set<uint16_t> ids;
		for (size_t i = 0; i < e.names.size(); i++) {
			const Rml::PropertyDefinition *definition = spec.GetProperty(e.instancer->ids[i]);
			ASSERT_NE(definition, nullptr);
			EXPECT_EQ(definition->GetName(), e.names[i]);
			EXPECT_EQ(definition->GetDefaultValue(), e.defaultValue);
			ASSERT_EQ(definition->GetParsers().size(), 1u);
			EXPECT_EQ(definition->GetParsers()[0].name, "number");
			EXPECT_EQ(spec.GetPropertyId(e.names[i]), e.instancer->ids[i]);
			ids.insert(uint16_t(e.instancer->ids[i]));
		}
		EXPECT_EQ(ids.size(), e.names.size());
		ASSERT_NE(e.instancer->shorthand, Rml::ShorthandId::Invalid);
		// Property and shorthand ids are separate types; compared as plain numbers they still may
		// not overlap within a specification.
		EXPECT_EQ(ids.count(uint16_t(e.instancer->shorthand)), 0u);
		const Rml::ShorthandDefinition *shorthand = spec.GetShorthand(e.instancer->shorthand);
		ASSERT_NE(shorthand, nullptr);
		EXPECT_EQ(shorthand->items, e.instancer->ids);
		EXPECT_EQ(shorthand->type, Rml::ShorthandType::FallThrough);
		// Declared as filter and found as FILTER: names are matched without regard to case.
		EXPECT_EQ(spec.GetShorthandId("FILTER"), e.instancer->shorthand);
	}
	const Rml::PropertySpecification &maskSpec = mask.GetPropertySpecification();
	EXPECT_EQ(maskSpec.GetProperty(mask.mode)->GetParsers()[0].parameters, "alpha, luminance");
	EXPECT_NE(uint16_t(mask.shorthand), uint16_t(mask.image));
	EXPECT_NE(uint16_t(mask.shorthand), uint16_t(mask.mode));
}

// Specifications refuse shorthands they cannot build.
class ProbeInstancer : public Rml::FilterInstancer {
public:
	Rml::SharedPtr<Rml::Filter> InstanceFilter(const Rml::String &, const Rml::PropertyDictionary &) override {
		return nullptr;
	}
	using Rml::FilterInstancer::RegisterProperty;
	using Rml::FilterInstancer::RegisterShorthand;
};

TEST_F(RmlFactoryTest, ShorthandsOverUnknownOrTakenNamesAreRefused) {
	// ProbeInstancer opens the registering calls to the test, so each can be made and checked
	// alone instead of in a constructor.
	ProbeInstancer probe;
	const Rml::PropertyId a = probe.RegisterProperty("a", "0").GetId();
	// One unknown name refuses the whole shorthand, and so do an empty list and a name a property
	// already has.
	EXPECT_EQ(probe.RegisterShorthand("s", "a, missing", Rml::ShorthandType::FallThrough), Rml::ShorthandId::Invalid);
	EXPECT_EQ(probe.RegisterShorthand("s", "", Rml::ShorthandType::FallThrough), Rml::ShorthandId::Invalid);
	EXPECT_EQ(probe.RegisterShorthand("a", "a", Rml::ShorthandType::FallThrough), Rml::ShorthandId::Invalid);
	// s is still free here: the refused calls before did not claim it. Now it is taken, and even
	// the same shorthand again is refused.
	const Rml::ShorthandId s = probe.RegisterShorthand("s", "a", Rml::ShorthandType::FallThrough);
	EXPECT_NE(s, Rml::ShorthandId::Invalid);
	EXPECT_EQ(probe.RegisterShorthand("s", "a", Rml::ShorthandType::FallThrough), Rml::ShorthandId::Invalid);
	// A property registered again keeps its id.
	EXPECT_EQ(probe.RegisterProperty("A", "5").GetId(), a);
	// The new registration replaces the default 0 with 5, and A counts as a, so one property
	// remains.
	EXPECT_EQ(probe.GetPropertySpecification().GetProperty(a)->GetDefaultValue(), "5");
	EXPECT_EQ(probe.GetPropertySpecification().GetNumProperties(), 1u);
}

} // namespace VELMOR_FILE_SCOPE
