// Painting the demo widgets page's toggle, slider and choices from readbacks: where a slider's
// fill ends and its thumb sits once laid out, the value texts, option labels split from a list,
// rows hidden past the option count, greyed unavailable labels, and a second paint that has
// nothing left to write.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "support/ValueControlPage.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using valueControlPage::Page;
using velmor::ui::ChoiceOption;
using velmor::ui::ChoiceSpec;
using velmor::ui::ControlReadback;
using velmor::ui::SliderSpec;
using velmor::ui::StateValue;
using velmor::ui::ValueControlView;

float Width(Rml::Element *element) {
	return element->GetBox().GetSize(Rml::BoxArea::Border).x;
}

float Height(Rml::Element *element) {
	return element->GetBox().GetSize(Rml::BoxArea::Border).y;
}

TEST(ValuePaint, ASliderShowsItsValueAlongItsTrack) {
	const struct {
		const char *name;
		double minimum, maximum;
		int decimals;
		bool vertical;
		std::optional<double> proposed;
		double value;
		double fraction; // of the fill
		double thumb;    // where the thumb sits along the travel, 0 at the start
		const char *text;
	} cases[] = {
	    {"a proposal past the maximum", 0.0, 10.0, 0, false, 12.0, 3.0, 1.0, 1.0, "12"},
	    {"the same with two decimals", 0.0, 10.0, 2, false, 12.0, 3.0, 1.0, 1.0, "12.00"},
	    {"the readback without a proposal", 0.0, 10.0, 1, false, std::nullopt, 2.5, 0.25, 0.25, "2.5"},
	    {"below the minimum", 0.0, 10.0, 0, false, std::nullopt, -3.0, 0.0, 0.0, "-3"},
	    {"vertical at its minimum", 0.0, 10.0, 0, true, std::nullopt, 0.0, 0.0, 1.0, "0"},
	    {"vertical at its maximum", 0.0, 10.0, 0, true, std::nullopt, 10.0, 1.0, 0.0, "10"},
	    // The reader refuses an empty range; one built by hand shows its minimum, not a NaN.
	    {"an empty range", 5.0, 5.0, 0, false, std::nullopt, 5.0, 0.0, 0.0, "5"},
	    {"an empty range, vertical", 5.0, 5.0, 0, true, std::nullopt, 5.0, 0.0, 1.0, "5"},
	};
	for (const auto &c : cases) {
		Page page;
		SliderSpec &spec = page.SpecOf<SliderSpec>("slider");
		spec.minimum = c.minimum;
		spec.maximum = c.maximum;
		spec.decimals = c.decimals;
		spec.vertical = c.vertical;
		page.Bind();
		Rml::Element *track = page.At("slider.track");
		Rml::Element *thumb = page.At("slider.thumb");
		Rml::Element *fill = page.At("slider.fill");
		if (c.vertical) {
			// Upright: the track 200 px high with a 20 px thumb, the fill rising from the bottom.
			track->SetProperty("width", "8px");
			track->SetProperty("height", "200px");
			thumb->SetProperty("height", "20px");
			fill->SetProperty("position", "absolute");
			fill->SetProperty("bottom", "0px");
			page.Update();
		}
		page.Interaction().items.at("slider").proposed =
		    c.proposed.has_value() ? std::optional<StateValue>(*c.proposed) : std::nullopt;
		std::map<std::string, ControlReadback> readbacks = page.Readbacks();
		readbacks.at("slider").value = c.value;
		EXPECT_TRUE(page.Paint(readbacks)) << c.name;
		page.Update();
		const Rml::Vector2f trackAt = track->GetAbsoluteOffset(Rml::BoxArea::Content);
		const Rml::Vector2f trackSize = track->GetBox().GetSize(Rml::BoxArea::Content);
		const Rml::Vector2f thumbAt = thumb->GetAbsoluteOffset(Rml::BoxArea::Border);
		if (c.vertical) {
			const float travel = trackSize.y - Height(thumb);
			EXPECT_NEAR(Height(fill), c.fraction * trackSize.y, 0.01) << c.name;
			EXPECT_NEAR(thumbAt.y - trackAt.y, c.thumb * travel, 0.01) << c.name;
		} else {
			const float travel = trackSize.x - Width(thumb);
			ASSERT_GT(travel, 0.0f);
			EXPECT_NEAR(Width(fill), c.fraction * trackSize.x, 0.01) << c.name;
			EXPECT_NEAR(thumbAt.x - trackAt.x, c.thumb * travel, 0.01) << c.name;
		}
		EXPECT_EQ(page.At("slider.value")->GetInnerRML(), c.text) << c.name;
		for (const char *name : {"width", "height", "left", "top"}) {
			EXPECT_EQ(page.Local("slider.thumb", name).find("nan"), std::string::npos) << c.name << " " << name;
			EXPECT_EQ(page.Local("slider.fill", name).find("nan"), std::string::npos) << c.name << " " << name;
		}
	}
}

TEST(ValuePaint, AToggleShowsItsCheckedOrMixedPart) {
	const struct {
		bool value;
		bool mixed;
		const char *checked;
		const char *mixedPart;
	} cases[] = {{true, false, "block", "none"}, {false, false, "none", "none"}, {true, true, "none", "block"}};
	for (const auto &c : cases) {
		Page page;
		page.Bind();
		std::map<std::string, ControlReadback> readbacks = page.Readbacks();
		readbacks.at("toggle").value = c.value;
		readbacks.at("toggle").mixed = c.mixed;
		page.Paint(readbacks);
		EXPECT_EQ(page.Local("toggle.check", "display"), c.checked) << c.value << c.mixed;
		EXPECT_EQ(page.Local("toggle.mixed", "display"), c.mixedPart) << c.value << c.mixed;
	}
}

TEST(ValuePaint, AChoiceShowsTheSelectedLabelOrItsRawValue) {
	const struct {
		StateValue value;
		const char *text;
	} cases[] = {
	    {2.0, "B"},                   // the second option's label
	    {0.1, "0.10000000000000001"}, // no option holds it
	    {true, "1"},
	    {false, "0"},
	    {std::string("raw"), "raw"},
	};
	for (const auto &c : cases) {
		Page page;
		ChoiceSpec &spec = page.SpecOf<ChoiceSpec>("rows");
		spec.options[0].label = "A";
		spec.options[1].label = "B";
		page.Bind();
		std::map<std::string, ControlReadback> readbacks = page.Readbacks();
		readbacks.at("rows").value = c.value;
		page.Paint(readbacks);
		EXPECT_EQ(page.At("rows.value")->GetInnerRML(), c.text) << c.text;
		// Only the option holding the value is marked.
		EXPECT_EQ(page.Local("rows.option.1.selected", "display"), std::string(c.text) == "B" ? "block" : "none");
		EXPECT_EQ(page.Local("rows.option.0.selected", "display"), "none") << c.text;
	}
}

TEST(ValuePaint, LabelsComeFromStateOrAPieceOfTheirText) {
	Page page;
	page.Bind();
	const ValueControlView &view = page.view;
	ControlReadback readback;
	readback.optionLabels = {"first", "second"};
	const struct {
		const char *label;
		std::optional<uint32_t> index;
		const char *state;
		size_t at;
		const char *text;
	} cases[] = {
	    {"Off;Low;High", 2, "", 0, "High"}, {"Off;Low;High", 0, "", 0, "Off"}, {"Off;Low;High", 3, "", 0, ""},
	    {"Off;Low;High", std::nullopt, "", 0, "Off;Low;High"},   {"A;", 1, "", 0, ""},
	    {"A;", 0, "", 0, "A"},        {"A;;B", 1, "", 0, ""},   {"A;;B", 2, "", 0, "B"},
	    {"", 0, "", 0, ""},           {"x", 0, "labels", 1, "second"}, {"x", std::nullopt, "labels", 2, ""},
	};
	for (const auto &c : cases) {
		ChoiceOption option;
		option.label = c.label;
		option.labelIndex = c.index;
		option.labelState = c.state;
		EXPECT_EQ(view.Label(option, readback, c.at), c.text) << c.label << " " << c.index.value_or(99);
	}
	// A translated label is split after translation.
	ValueControlView translated;
	std::string error;
	ASSERT_TRUE(translated.Initialize(page.model, page.Root(),
	                                  [](const std::string &key) { return key == "#k" ? "Aus;An" : key; }, error,
	                                  [&page](const std::string &id) { return page.At(id); }))
	    << error;
	ChoiceOption option;
	option.label = "#k";
	option.labelIndex = 1;
	EXPECT_EQ(translated.Label(option, readback, 0), "An");
}

TEST(ValuePaint, RowsPastTheOptionCountAreHiddenOnlyWithACountExpression) {
	for (const bool counted : {true, false}) {
		Page page;
		ChoiceSpec &spec = page.SpecOf<ChoiceSpec>("rows");
		ASSERT_EQ(spec.options.size(), 10u);
		if (counted) {
			spec.optionCount.emplace();
		}
		page.Bind();
		std::map<std::string, ControlReadback> readbacks = page.Readbacks();
		readbacks.at("rows").optionCount = 2;
		page.Paint(readbacks);
		EXPECT_EQ(page.view.State().entries.at("rows").visibleOptions, 2u) << counted;
		for (size_t i = 0; i < spec.options.size(); i++) {
			const std::string row = spec.options[i].node;
			if (counted) {
				EXPECT_EQ(page.Local(row, "display"), i < 2 ? "block" : "none") << row;
			} else {
				EXPECT_EQ(page.view.State().applied.count(ValueControlView::AppliedKey{row, "display"}), 0u) << row;
			}
		}
		// Opened, the popup measures the counted rows only: two of 32 dp, not its four visible rows.
		ASSERT_TRUE(page.Interaction().Focus("rows"));
		ASSERT_TRUE(page.Interaction().OpenChoicePopup("rows"));
		for (int pass = 0; pass < 4 && page.Paint(readbacks); pass++) {
			page.Update();
		}
		EXPECT_FLOAT_EQ(Height(page.At(spec.popupPart)), 64.0f) << counted;
	}
}

TEST(ValuePaint, AnUnavailableOptionsAuthoredColourIsGreyed) {
	const struct {
		const char *name;
		bool conditional;    // availability from an expression, not the literal true
		bool authored;       // the label authors a colour
		double alpha;        // authored
		bool available;
		const char *written; // "(none)" when nothing is written
	} cases[] = {
	    {"unavailable, opaque white", true, true, 1.0, false, "rgba(255,255,255,102)"},
	    {"unavailable, already fainter", true, true, 0.2, false, "rgba(255,255,255,51)"},
	    {"available again", true, true, 1.0, true, "rgba(255,255,255,255)"},
	    {"always available", false, true, 1.0, false, "(none)"},
	    {"no authored colour", true, false, 1.0, false, "(none)"},
	};
	for (const auto &c : cases) {
		Page page;
		ChoiceSpec &spec = page.SpecOf<ChoiceSpec>("rows");
		ChoiceOption &option = spec.options[0];
		if (c.conditional) {
			option.enabled.literal = 0.0;
			option.enabled.state = "widgets.enabled";
		}
		velmor::ui::Node &label = page.Node(option.labelPart);
		if (c.authored) {
			label.properties["color"].components = {1.0, 1.0, 1.0, c.alpha, 0.0};
		} else {
			label.properties.erase("color");
		}
		page.Bind();
		Rml::Element *element = page.At(option.labelPart);
		element->RemoveProperty("color");
		std::map<std::string, ControlReadback> readbacks = page.Readbacks();
		readbacks.at("rows").optionAvailable.assign(spec.options.size(), true);
		readbacks.at("rows").optionAvailable[0] = c.available;
		page.Paint(readbacks);
		const Rml::Property *colour = element->GetLocalProperty("color");
		if (std::string(c.written) == "(none)") {
			EXPECT_EQ(colour, nullptr) << c.name;
		} else {
			ASSERT_NE(colour, nullptr) << c.name;
			EXPECT_EQ(page.view.AppliedFor(option.labelPart, "color").value, c.written) << c.name;
			const Rml::Colourb rgba = colour->Get<Rml::Colourb>();
			const int alpha = c.available ? 255 : static_cast<int>(std::round(255 * std::min(c.alpha, 0.4)));
			EXPECT_EQ(static_cast<int>(rgba.alpha), alpha) << c.name;
		}
	}
}

TEST(ValuePaint, ASecondPaintOfTheSameStateWritesNothing) {
	Page page;
	page.Bind();
	const std::map<std::string, ControlReadback> readbacks = page.Readbacks();
	EXPECT_TRUE(page.Paint(readbacks, 7));
	page.Update();
	EXPECT_FALSE(page.Paint(readbacks, 7));
	// A closed choice whose readback and revision held is skipped whole: what someone else wrote
	// over its value text stays until either moves.
	page.At("rows.value")->SetInnerRML("elsewhere");
	EXPECT_FALSE(page.Paint(readbacks, 7));
	EXPECT_EQ(page.At("rows.value")->GetInnerRML(), "elsewhere");
	EXPECT_TRUE(page.Paint(readbacks, 8));
	EXPECT_NE(page.At("rows.value")->GetInnerRML(), "elsewhere");
	// A slider is painted on every pass: its own cache answers.
	page.At("slider.thumb")->SetProperty("left", "3px");
	EXPECT_TRUE(page.Paint(readbacks, 8));
	// Without a document, or at a density that is not positive and finite, nothing is painted.
	for (const float density : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
		page.At("slider.thumb")->SetProperty("left", "3px");
		EXPECT_FALSE(page.view.Paint(page.Interaction(), readbacks, 1280.0f, 720.0f, density,
		                             [](const std::string &) { return 1.0f; }, 9));
		EXPECT_EQ(page.Local("slider.thumb", "left"), "3px");
	}
	page.view.Reset();
	EXPECT_FALSE(page.Paint(readbacks, 10));
}

// The runtime's own view paints the page until nothing changes: with every choice closed, and with
// each one open in turn, at most four passes settle it.
TEST(ValuePaint, PaintingTheDemoPageConverges) {
	Page page;
	ValueControlView &values = page.Impl().valueControls;
	velmor::ui::Interaction &interaction = page.Interaction();
	const velmor::ui::Viewport &viewport = page.Impl().viewport;
	const auto settle = [&](const std::string &state) {
		int passes = 0;
		while (passes < 8 && values.Paint(interaction, page.Readbacks(), static_cast<float>(viewport.width),
		                                  static_cast<float>(viewport.height), 1.0f,
		                                  [](const std::string &) { return 1.0f; }, page.Impl().state.revision)) {
			passes++;
			page.Update();
			EXPECT_TRUE(page.Impl().UpdateInteraction(1.2, true, false)) << state;
		}
		EXPECT_LE(passes, 4) << state;
	};
	settle("closed");
	for (const auto &[id, entry] : values.State().entries) {
		if (!std::holds_alternative<ChoiceSpec>(entry.control.spec)) {
			continue;
		}
		ASSERT_TRUE(interaction.Focus(id)) << id;
		ASSERT_TRUE(interaction.OpenChoicePopup(id)) << id;
		settle(id + " open");
		// A popup its layout withdrew is closed already.
		if (interaction.popupControl == id) {
			ASSERT_TRUE(interaction.CloseChoicePopup(id, interaction.popupToken)) << id;
		}
		settle(id + " closed again");
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
