// Presented values reaching the elements: a page whose timelines drive each kind of property, laid
// out on a recording host, with the core's declaration hook telling what was written.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::PropertyKey;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Value;
using velmor::ui::ValueType;
using velmor::ui::VectorElement;
using velmor::ui::Viewport;

// std::to_string writes six decimals, so 8 goes into the page as 8.000000. The declarations
// expected below are short, such as 4dp, because the runtime formats the parsed number anew.
std::string Length(double v, const char *unit) {
	return R"({"type": "length", "value": )" + std::to_string(v) + R"(, "unit": ")" + unit + "\"}";
}
std::string Number(double v) {
	return R"({"type": "number", "value": )" + std::to_string(v) + "}";
}

// The five components are the x and y shift, the x and y scale and the rotation. Shift(30) ends up
// as "translate(30dp,0dp) scale(1,1) rotate(0deg)".
std::string Shift(double x) {
	return R"({"type": "transform", "value": [)" + std::to_string(x) + R"(, 0, 1, 1, 0], "unit": "dp"})";
}

// A timeline of 10 ms that takes one property from its base to a value.
std::string Drive(const std::string &id, const std::string &node, const std::string &property, const std::string &from,
                  const std::string &to) {
	return R"({"id": ")" + id + R"(", "durationMs": 10, "tracks": [{"node": ")" + node + R"(", "property": ")" +
	       property + R"(", "keys": [{"atMs": 0, "value": )" + from + R"(}, {"atMs": 10, "value": )" + to + "}]}]}";
}

// Every property that a timeline drives is also authored on its node, since a timeline without a
// base value is refused. "glass" has three backdrop properties that end up in one declaration,
// "fault" has the glitch alone, and "inner" sits under a parent with display none. "em" is not
// animated and is there for the text ratio.
std::string Page() {
	const std::string nodes =
	    R"({"id": "plain", "type": "group", "properties": {"transform": )" + Shift(0) + R"(, "opacity": )" +
	    Number(1) + R"(, "width": )" +
	    Length(100, "dp") + R"(, "font-size": )" + Length(20, "dp") + R"(}},
	    {"id": "live", "type": "group", "properties": {"opacity": )" + Number(1) + R"(}},
	    {"id": "em", "type": "group", "properties": {"font-size": )" + Length(1.2, "em") + R"(}},
	    {"id": "glass", "type": "group", "properties": {"backdrop-blur": )" + Length(8, "dp") +
	    R"(, "backdrop-saturate": )" + Number(0.5) + R"(, "backdrop-glitch": )" + Number(0.4) + R"(}},
	    {"id": "fault", "type": "group", "properties": {"backdrop-glitch": )" + Number(0.1) + R"(}},
	    {"id": "shade", "type": "group", "properties": {"display": {"type": "keyword", "value": "none"}},
	     "children": [{"id": "inner", "type": "group", "properties": {"width": )" + Length(10, "dp") + R"(}}]},
	    {"id": "label", "type": "text", "properties": {"text": {"type": "text", "value": "#str_hello"}}})";
	// Two timelines drive the opacity of "plain" in opposite directions, so a test can bring it
	// down to 0.5 and back to 1.
	const std::string timelines =
	    Drive("fade", "plain", "opacity", Number(1), Number(0.5)) + "," +
	    Drive("fadeLive", "live", "opacity", Number(1), Number(0.5)) + "," +
	    Drive("opaque", "plain", "opacity", Number(0.5), Number(1)) + "," +
	    Drive("blur", "glass", "backdrop-blur", Length(8, "dp"), Length(4, "dp")) + "," +
	    Drive("glitch", "fault", "backdrop-glitch", Number(0.1), Number(0.7)) + "," +
	    Drive("grow", "inner", "width", Length(10, "dp"), Length(40, "dp")) + "," +
	    Drive("widen", "plain", "width", Length(100, "dp"), Length(150, "dp")) + "," +
	    Drive("slide", "plain", "transform", Shift(0), Shift(30));
	return R"({"format": "retained-ui", "version": 1, "id": "test.motion", "canvas": {"height": 720},
	  "root": {"id": "page", "type": "group", "properties": {"width": )" +
	       Length(100, "%") + R"(}, "children": [)" + nodes + R"(]}, "timelines": [)" + timelines + "]}";
}

// Loads the page and lays it out once at time 1.0 before any test body runs. The declaration hook
// is global and holds a pointer to this object, so only one fixture can listen at a time.
struct Fixture {
	Fixture() {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(view.LoadDocument(Page(), "guis/test/motion.rui", diagnostics));
		for (const Diagnostic &d : diagnostics) {
			ADD_FAILURE() << d.path << ": " << d.message;
		}
		viewport.width = 1280;
		viewport.height = 720;
		EXPECT_TRUE(view.Layout(viewport, 1.0));
		// Installed after the first layout, so the list starts empty and holds only what the test
		// itself causes to be written.
		Rml::detail::TestHooks().on_declaration = [this](const Rml::String &name, const Rml::String &value) {
			written.emplace_back(name, value);
		};
	}
	// Runs before the members are destroyed. The list goes before the runtime does, so a hook left
	// in place could be called during the runtime's teardown with the list already gone.
	~Fixture() { Rml::detail::TestHooks().on_declaration = nullptr; }

	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	VectorElement &Element(const std::string &id) {
		return *dynamic_cast<VectorElement *>(Impl().CanonicalElement(id));
	}
	// Plays the timeline and lays out after it ended.
	void Play(const std::string &timeline) {
		// A failed ASSERT here ends this helper only; the calling test carries on with its own
		// checks.
		ASSERT_TRUE(view.PlayTimeline(timeline, time));
		// One second is far beyond the 10 ms of a timeline. The first call plays at 2.0 and lays
		// out at 3.0, so that layout sees the end value and no steps between.
		time += 1.0;
		written.clear();
		ASSERT_TRUE(view.Layout(viewport, time));
	}
	// Places an override directly in the presentation state, past the public interface, then notes
	// the key as changed and raises the revision. No declaration is made here: the caller has to
	// lay out afterwards to see the effect.
	void Override(const std::string &node, const std::string &property, const Value &value) {
		Impl().state.presentation.Write().overrides[{node, property}].value = value;
		Impl().state.NoteChanged({node, property});
		Impl().state.revision++;
	}
	// The hook reports a name and a value but not the element, so this counts the writes of all
	// elements together. A count of 1 means something only if no other element writes that
	// property in the same layout.
	int Writes(const std::string &name) const {
		int n = 0;
		for (const auto &[written_name, value] : written) {
			n += written_name == name ? 1 : 0;
		}
		return n;
	}
	bool Wrote(const std::string &name, const std::string &value) const {
		for (const auto &entry : written) {
			if (entry == std::pair<std::string, std::string>(name, value)) {
				return true;
			}
		}
		return false;
	}

	// Declared before the runtime, which is constructed with a reference to it and so has to be
	// destroyed first.
	RecordingRetainedHost host;
	Runtime view{host};
	Viewport viewport;
	double time = 2.0;
	std::vector<std::pair<std::string, std::string>> written;
};

Value Keyword(const char *text) {
	Value v;
	v.kind = ValueType::Keyword;
	v.text = text;
	return v;
}

TEST(MotionApply, EachKindOfPropertyIsWrittenAsTheElementNeedsIt) {
	struct Case {
		const char *name;
		const char *timeline;
		bool liveOpacity;
		std::vector<std::pair<std::string, std::string>> expected;
	};
	const Case cases[] = {
	    {"an opacity on an ordinary element", "fade", false, {{"filter", "opacity(0.5)"}}},
	    {"an opacity on a vector element with a live opacity", "fadeLive", true, {{"filter", "tz-opacity(0.5)"}}},
	    {"an opacity of 1", "opaque", false, {{"filter", "none"}}},
	    {"a backdrop blur composed with its node's saturation and glitch", "blur", false,
	     {{"backdrop-filter", "blur(4dp) saturate(0.5) glitch(0 0.4 0)"}}},
	};
	// One fixture serves all the cases, so time and values carry over from one to the next.
	Fixture f;
	for (const Case &c : cases) {
		// With a live opacity on the element the filter is written as tz-opacity(0.5) instead of
		// opacity(0.5). The pointer has to be there before the layout that applies the value.
		if (c.liveOpacity) {
			f.Element("live").replayOpacity = std::make_shared<float>(1.0f);
		}
		// The property must stand at 0.5 first, since an unchanged value is not written again. The
		// case then sees 0.5 go to 1, written as "none", without depending on the earlier row.
		if (std::string(c.timeline) == "opaque") {
			f.Play("fade");
		}
		f.Play(c.timeline);
		for (const auto &[name, value] : c.expected) {
			EXPECT_TRUE(f.Wrote(name, value)) << c.name << ": " << name << " " << value;
			EXPECT_EQ(f.Writes(name), 1) << c.name;
		}
	}
	// Refused properties are logged with a text that begins with "Canonical". Giving rfind
	// position 0 makes it a test of the prefix, so the word further inside a line does not count.
	for (const RecordingRetainedHost::LogLine &line : f.host.logs) {
		EXPECT_EQ(line.text.rfind("Canonical", 0), std::string::npos) << line.text;
	}
}

TEST(MotionApply, ATransformGoesToTheVectorElementAndJoinsTheChangedListOnce) {
	Fixture f;
	ASSERT_TRUE(f.view.PlayTimeline("slide", f.time));
	f.written.clear();
	// The start time stays at 2.0, so the layouts happen 5 ms and 1 s after the play. Halfway
	// through the 10 ms the shift is 15, and after the end it is 30.
	for (const double after : {0.005, 1.0}) {
		ASSERT_TRUE(f.view.Layout(f.viewport, f.time + after));
	}
	EXPECT_TRUE(f.Wrote("transform", "translate(15dp,0dp) scale(1,1) rotate(0deg)"));
	EXPECT_TRUE(f.Wrote("transform", "translate(30dp,0dp) scale(1,1) rotate(0deg)"));
	// Two layouts changed the element, but it is listed once, so the next frame need not handle it
	// twice.
	EXPECT_EQ(f.Impl().changedProjections, std::vector<VectorElement *>{&f.Element("plain")});
	// A frame paints and empties the list.
	ASSERT_TRUE(f.view.Frame(f.viewport, f.time + 2.0));
	EXPECT_TRUE(f.Impl().changedProjections.empty());
}

TEST(MotionApply, AGlitchAloneSetsTheElementsFaultNumbersAndWritesNoCss) {
	Fixture f;
	VectorElement &fault = f.Element("fault");
	// Three distinct numbers, so the test can tell that only the middle one, the glitch, is
	// replaced by 0.7 while 0.25 and 0.5 stay.
	fault.backdropFaults = std::make_shared<std::array<float, 3>>(std::array<float, 3>{0.25f, 0.0f, 0.5f});
	// As a compiled glitch filter shares them.
	const std::shared_ptr<const std::array<float, 3>> shared = fault.backdropFaults;
	f.Play("glitch");
	EXPECT_TRUE(f.written.empty());
	// The numbers must change in place. If the element got a new array, a holder of the old
	// pointer would go on showing the old glitch.
	EXPECT_EQ(fault.backdropFaults, shared);
	EXPECT_EQ(*shared, (std::array<float, 3>{0.25f, 0.7f, 0.5f}));
}

TEST(MotionApply, AuthoredFaultsStartTheElementsLiveGlitchNumbers) {
	Fixture f;
	VectorElement &fault = f.Element("fault");
	ASSERT_NE(fault.backdropFaults, nullptr);
	// The authored glitch of 0.1 lands in the middle slot, and the two slots without an authored
	// value are 0.
	EXPECT_EQ(*fault.backdropFaults, (std::array<float, 3>{0.0f, 0.1f, 0.0f}));
	EXPECT_FALSE(fault.hasImage);
	// A group without faults has none, and no group has a live opacity.
	EXPECT_EQ(f.Element("plain").backdropFaults, nullptr);
	EXPECT_EQ(f.Element("live").replayOpacity, nullptr);
	f.Play("glitch");
	EXPECT_EQ(*fault.backdropFaults, (std::array<float, 3>{0.0f, 0.7f, 0.0f}));
}

TEST(MotionApply, LengthsOfTextFollowTheTextRatio) {
	Fixture f;
	// Lengths in dp are multiplied by the ratio: 20dp becomes 30dp. An em length stays at 1.2em
	// because it is relative to a font size that is already scaled; 1.8em would apply the ratio
	// twice.
	f.viewport.textRatio = 1.5f;
	f.written.clear();
	ASSERT_TRUE(f.view.Layout(f.viewport, 1.5));
	// The ratio re-applies every record and the root font.
	EXPECT_TRUE(f.Wrote("font-size", "24dp"));
	EXPECT_TRUE(f.Wrote("font-size", "30dp"));
	EXPECT_FALSE(f.Wrote("font-size", "20dp"));
	EXPECT_TRUE(f.Wrote("font-size", "1.2em"));
	EXPECT_FALSE(f.Wrote("font-size", "1.8em"));
	EXPECT_EQ(f.Impl().rootFontCss, "24dp");
	// One record of an applied input for each of motion's values: the re-application neither skips
	// a key nor leaves a stale one behind.
	EXPECT_EQ(f.Impl().appliedInputs.size(), f.Impl().motion.Values().size());
	// The same ratio again writes nothing.
	f.written.clear();
	ASSERT_TRUE(f.view.Layout(f.viewport, 1.6));
	EXPECT_TRUE(f.written.empty());
}

TEST(MotionApply, AHiddenKeyWaitsUntilItsParentShows) {
	Fixture f;
	f.Play("grow");
	// The timeline has ended at 40dp, but the parent is not displayed, so the write is put off and
	// only the key is remembered.
	EXPECT_FALSE(f.Wrote("width", "40dp"));
	ASSERT_EQ(f.Impl().deferredKeys.size(), 1u);
	EXPECT_EQ(f.Impl().deferredKeys[0], PropertyKey("inner", "width"));
	f.Override("shade", "display", Keyword("block"));
	f.written.clear();
	ASSERT_TRUE(f.view.Layout(f.viewport, f.time += 1.0));
	EXPECT_TRUE(f.Wrote("display", "block"));
	// The value is found again when the parent shows, although the timeline finished a layout
	// earlier. Keeping just the key is enough because the current value can be looked up then.
	EXPECT_TRUE(f.Wrote("width", "40dp"));
	EXPECT_TRUE(f.Impl().deferredKeys.empty());
}

TEST(MotionApply, AStateOverrideWinsOverATimelineAndOnlyPrimaryKeysArePresented) {
	Fixture f;
	Value wide;
	wide.kind = ValueType::Length;
	wide.unit = "dp";
	wide.components[0] = 300.0;
	// The override is in place before the timeline plays, so the two compete for one key: 300dp
	// must be written, and the timeline's 150dp must not reach the element even once.
	f.Override("plain", "width", wide);
	f.Play("widen");
	EXPECT_TRUE(f.Wrote("width", "300dp"));
	EXPECT_FALSE(f.Wrote("width", "150dp"));
	EXPECT_EQ(f.view.PresentedValue("plain", "width"), wide);
	// Without the override the timeline's value shows.
	f.Impl().state.presentation.Write().overrides.clear();
	// Read without another layout: the presented value is worked out from the current state, and
	// the timeline's end value was kept underneath the override.
	EXPECT_EQ(f.view.PresentedValue("plain", "width")->components[0], 150.0);

	// A key that only motion's override map holds is not presented.
	auto overrides = std::make_shared<velmor::ui::MotionValueMap>(*f.Impl().motion.Values().overrides);
	(*overrides)[{"plain", "height"}] = wide;
	f.Impl().motion.animatedValues = overrides;
	// The key is also listed as changed, so the layout has a reason to look at it and the missing
	// write is a real refusal.
	f.Impl().motion.changedProperties.emplace_back("plain", "height");
	f.written.clear();
	ASSERT_TRUE(f.view.Layout(f.viewport, f.time += 1.0));
	EXPECT_EQ(f.Writes("height"), 0);
	EXPECT_FALSE(f.view.PresentedValue("plain", "height").has_value());
}

TEST(MotionApply, BoundValuesReachTheElementsAndFollowTheirState) {
	const std::string page = R"({"format": "retained-ui", "version": 1, "id": "test.bound", "canvas": {"height": 720},
	  "state": {"v": {"type": "number", "initial": 0.5}},
	  "root": {"id": "page", "type": "group", "children": [
	    {"id": "fill", "type": "group", "properties": {"width": )" + Length(10, "dp") + R"(}},
	    {"id": "label", "type": "text", "properties": {"text": {"type": "text", "value": "#str_hello"}}}]},
	  "bindings": [
	    {"id": "w", "node": "fill", "property": "width", "value": {"op": "*", "args": [240, {"state": "v"}]}},
	    {"id": "t", "node": "label", "property": "text", "value": {"op": "numberText", "args": [{"state": "v"}],
	     "decimals": 2}}]})";
	RecordingRetainedHost host;
	Runtime view{host};
	std::vector<std::pair<std::string, std::string>> written;
	// Unlike in the fixture, the hook is set before the load, so the declarations of the first
	// layout are recorded as well.
	Rml::detail::TestHooks().on_declaration = [&](const Rml::String &name, const Rml::String &value) {
		written.emplace_back(name, value);
	};
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(page, "guis/test/bound.rui", diagnostics));
	Viewport viewport;
	viewport.width = 640;
	viewport.height = 360;
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	const auto wrote = [&](const char *name, const char *value) {
		return std::find(written.begin(), written.end(), std::pair<std::string, std::string>(name, value)) !=
		       written.end();
	};
	// 240 times the initial state of 0.5. After the state is set to 0.75 the same binding gives
	// 180, and the text, with two decimals, goes from 0.50 to 0.75.
	EXPECT_TRUE(wrote("width", "120dp"));
	EXPECT_EQ(view.PresentedValue("fill", "width")->components[0], 120.0);
	EXPECT_EQ(view.PresentedValue("label", "text")->text, "0.50");
	written.clear();
	std::string error;
	ASSERT_TRUE(view.SetState({{"v", 0.75}}, error, 2.0)) << error;
	ASSERT_TRUE(view.Layout(viewport, 2.0));
	EXPECT_TRUE(wrote("width", "180dp"));
	EXPECT_FALSE(wrote("width", "120dp"));
	EXPECT_EQ(view.PresentedValue("label", "text")->text, "0.75");
	// The hook refers to a local list, so it must not outlive this function.
	Rml::detail::TestHooks().on_declaration = nullptr;
}

TEST(MotionApply, TheSameValueIsWrittenOnce) {
	Fixture f;
	f.Play("widen");
	EXPECT_EQ(f.Writes("width"), 1);
	// Played again it ends where it stood: the record already holds the value.
	f.Play("widen");
	EXPECT_EQ(f.Writes("width"), 0);
	EXPECT_GT(f.view.Statistics().presentedValuesApplied, 0u);
}

TEST(MotionApply, ARefusedValueIsLoggedOncePerDocumentLoad) {
	Fixture f;
	const std::string message = "Canonical property rejected: plain.width";
	// Three attempts with two different texts, the first one repeated at the end. The log is kept
	// once per node and property, not once per value, so they give a single line.
	for (const char *bad : {"not-a-width", "also-not-a-width", "not-a-width"}) {
		f.Override("plain", "width", Keyword(bad));
		ASSERT_TRUE(f.view.Layout(f.viewport, f.time += 1.0));
	}
	EXPECT_EQ(f.host.Logged(message), 1);
	EXPECT_TRUE(f.host.logs.front().serious);
	// A new load may log it again.
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(f.view.LoadDocument(Page(), "guis/test/motion.rui", diagnostics));
	f.Override("plain", "width", Keyword("not-a-width"));
	ASSERT_TRUE(f.view.Layout(f.viewport, f.time += 1.0));
	EXPECT_EQ(f.host.Logged(message), 2);
}

TEST(MotionApply, TextsAreTranslatedAndTheIdentityIsChecked) {
	Fixture f;
	EXPECT_EQ(f.Element("label").GetInnerRML(), "T(hello)");
	Runtime::Impl &impl = f.Impl();
	// The same canvas number with another generation must be refused: the number alone does not
	// identify a canvas.
	const velmor::ui::RuntimeCanvasIdentity stale{impl.canvas->number, impl.canvas->generation + 1};
	EXPECT_FALSE(impl.ApplyMotion(&stale));
	const velmor::ui::RuntimeCanvasIdentity current{impl.canvas->number, impl.canvas->generation};
	EXPECT_TRUE(impl.ApplyMotion(&current));
	f.view.CloseDocument();
	// With null there is no identity to compare, so the refusal comes from the closed document.
	EXPECT_FALSE(impl.ApplyMotion(nullptr));
}

// A model whose timeline names a property its node lacks cannot come from the reader; played on
// such a model, the timeline is refused and logged once instead of ending the process.
TEST(MotionApply, ATimelineOnAPropertyWithoutBaseValueIsRefusedAndLoggedOnce) {
	Fixture f;
	// Motion's model is shared and read-only, so the property is taken out of a copy. Looking at
	// the root's direct children is enough, as "plain" is one of them.
	auto model = std::make_shared<velmor::ui::DocumentModel>(*f.Impl().motion.model);
	for (velmor::ui::Node &node : model->root.children) {
		if (node.id == "plain") {
			node.properties.erase("opacity");
		}
	}
	// Only motion gets the altered model. The runtime still knows the timeline by name, so playing
	// it gets as far as the missing base value.
	f.Impl().motion.Reset(model);
	const std::string text = "Retained timeline 'fade' cannot play: Missing motion value";
	EXPECT_FALSE(f.view.PlayTimeline("fade", 3.0));
	EXPECT_FALSE(f.view.PlayTimeline("fade", 3.5));
	EXPECT_EQ(f.host.Logged(text), 1);
	// The refusal concerns one timeline: "widen" drives a property of the same node that still has
	// its base, and it plays.
	EXPECT_TRUE(f.view.PlayTimeline("widen", 4.0));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
