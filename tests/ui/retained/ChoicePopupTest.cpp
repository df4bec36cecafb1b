// The choice popups of the demo widgets page laid out pass after pass over the runtime's own layout
// and interaction: styling and opacity carried over from where the popup was lifted, the side it
// opens on, the rows it shows and scrolls to, the width it keeps inside its bounds, and the
// scrollbar geometry it publishes once its layout has settled.

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/controls/ScrollGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceSpec;
using velmor::ui::Interaction;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::ScrollReadback;
using velmor::ui::ValueControlView;
using velmor::ui::WidgetViewState;

using Opacities = std::map<std::string, float>;

// The demo widgets page laid out by a runtime at a dp ratio of density (the page is 720 dp high).
struct Page {
	RecordingRetainedHost host;
	Runtime view{host};
	int width = 0;
	int height = 0;

	explicit Page(float density = 1.0f) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(
		    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"), diagnostics));
		EXPECT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
		velmor::ui::Viewport viewport;
		viewport.width = static_cast<int>(1280 * density);
		viewport.height = static_cast<int>(720 * density);
		viewport.density = density;
		EXPECT_TRUE(view.Layout(viewport, 1.0));
		EXPECT_TRUE(Impl().UpdateInteraction(1.1, true, false));
		width = Impl().viewport.width;
		height = Impl().viewport.height;
		Record();
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	ValueControlView &Values() { return Impl().valueControls; }
	Interaction &Interactions() { return Impl().interaction; }
	Rml::Element *At(const std::string &id) { return Impl().CanonicalElement(id); }
	float Dp() { return Impl().viewport.DpRatio(); }
	ValueControlView::Entry &Entry(const std::string &id) { return Values().State().entries.at(id); }
	const ChoiceSpec &Spec(const std::string &id) { return std::get<ChoiceSpec>(Entry(id).control.spec); }
	// The viewport Contained and the scrollbar's checks read.
	void Record() {
		Values().Paint(Interactions(), {}, static_cast<float>(width), static_cast<float>(height), Dp(),
		               [](const std::string &) { return 1.0f; }, 0);
	}
	bool Open(const std::string &id) {
		return Interactions().Focus(id) && Interactions().OpenChoicePopup(id);
	}
	WidgetViewState Widget(const std::string &id) {
		const std::optional<WidgetViewState> widget = Interactions().Widget(id);
		EXPECT_TRUE(widget.has_value()) << id;
		return widget.value_or(WidgetViewState{});
	}
	// One layout pass: the popup laid out from widget, then the document laid out again.
	bool Pass(const std::string &id, const WidgetViewState &widget, const ChoiceSpec &spec,
	          const Opacities &opacities = {}) {
		const bool changed = Values().Popup(
		    Entry(id), spec, widget, Interactions(), id, Dp(), width, height,
		    [&opacities](const std::string &node) {
			    const auto found = opacities.find(node);
			    return found != opacities.end() ? found->second : 1.0f;
		    },
		    false);
		Impl().root->UpdateDocument();
		return changed;
	}
	bool Pass(const std::string &id) { return Pass(id, Widget(id), Spec(id)); }
	// Passes with the interaction's current state until one changes nothing; how many ran.
	int Settle(const std::string &id, int limit = 8) {
		for (int pass = 1; pass <= limit; pass++) {
			if (!Pass(id)) {
				return pass;
			}
		}
		return limit + 1;
	}
	std::string Written(const std::string &id, const std::string &name) {
		return Values().AppliedFor(id, name).value;
	}
	std::string Local(const std::string &id, const char *name) {
		const Rml::Property *property = At(id)->GetLocalProperty(name);
		return property != nullptr ? property->ToString() : "(none)";
	}
	Rml::Vector2f Offset(const std::string &id) { return At(id)->GetAbsoluteOffset(Rml::BoxArea::Border); }
	Rml::Vector2f Size(const std::string &id) { return At(id)->GetBox().GetSize(Rml::BoxArea::Border); }
};

// The popup laid out pass after pass until one changes nothing. setup changes the page once;
// adjust changes what each pass takes from the interaction and the choice's authored parts.
struct Case {
	const char *name;
	std::string id;
	float density = 1.0f;
	bool open = true;
	std::function<void(Page &)> setup;
	std::function<void(WidgetViewState &, ChoiceSpec &)> adjust;
	std::function<void(Page &)> check;
};

void RunCases(const std::vector<Case> &cases) {
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Page page(c.density);
		if (c.open) {
			ASSERT_TRUE(page.Open(c.id));
		}
		if (c.setup) {
			c.setup(page);
			page.Impl().root->UpdateDocument();
		}
		const auto pass = [&] {
			WidgetViewState widget = page.Widget(c.id);
			ChoiceSpec spec = page.Spec(c.id);
			if (c.adjust) {
				c.adjust(widget, spec);
			}
			return page.Pass(c.id, widget, spec);
		};
		int passes = 1;
		while (pass() && passes < 8) {
			passes++;
		}
		EXPECT_LT(passes, 8);
		c.check(page);
	}
}

// Where a row and the viewport that clips it stand on screen, top and bottom.
float Top(Page &page, const std::string &id) { return page.Offset(id).y; }
float Bottom(Page &page, const std::string &id) { return page.Offset(id).y + page.Size(id).y; }

TEST(ChoicePopup, LaysThePopupOutBesideItsControl) {
	RunCases({
	    {"a closed popup is hidden and still restyled", "choice", 1.0f, false,
	     [](Page &page) {
		     page.At("choice.popup")->SetProperty("position", "static");
		     page.At("choice.popup")->SetProperty("z-index", "3");
		     page.At("choice.popup")->SetProperty("filter", "opacity(0.5)");
		     page.At("choice")->SetProperty("font-size", "13px");
		     page.At("choice")->SetProperty("letter-spacing", "2px");
	     },
	     nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("choice.popup", "display"), "none");
		     EXPECT_EQ(page.Local("choice.popup", "position"), "absolute");
		     EXPECT_EQ(page.At("choice.popup")->GetLocalProperty("z-index")->Get<float>(), 1000000.0f);
		     EXPECT_EQ(page.Written("choice.popup", "filter"), "none");
		     EXPECT_EQ(page.Written("choice.popup", "font-size"), "13px");
		     EXPECT_EQ(page.Written("choice.popup", "letter-spacing"), "2px");
		     EXPECT_EQ(page.At("choice.popup")->GetComputedValues().font_size, 13.0f);
		     EXPECT_EQ(page.Local("choice.viewport", "overflow-y"), "hidden");
	     }},
	    {"near the bottom edge it opens above", "edge", 1.0f, true, nullptr, nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("edge.popup", "display"), "block");
		     EXPECT_FLOAT_EQ(page.Size("edge.popup").y, 96.0f);
		     EXPECT_FLOAT_EQ(Bottom(page, "edge.popup"), Top(page, "edge"));
	     }},
	    {"above with at most the room above", "edge", 1.0f, true,
	     [](Page &page) { page.Values().SetSafeArea(0.0f, 600.0f, 0.0f, 0.0f); }, nullptr,
	     [](Page &page) {
		     // 640 - 4 - 600 above against 716 - 688 below.
		     EXPECT_FLOAT_EQ(page.Size("edge.popup").y, 36.0f);
		     EXPECT_FLOAT_EQ(Top(page, "edge.popup"), 604.0f);
		     EXPECT_FLOAT_EQ(Bottom(page, "edge.popup"), Top(page, "edge"));
	     }},
	    {"no room on either side", "edge", 1.0f, true,
	     [](Page &page) { page.Values().SetSafeArea(0.0f, 640.0f, 0.0f, 40.0f); }, nullptr,
	     [](Page &page) {
		     // Hidden, and hidden again by every pass without asking for another one.
		     EXPECT_EQ(page.Local("edge.popup", "display"), "none");
		     EXPECT_TRUE(page.Widget("edge").popupOpen);
		     EXPECT_FALSE(page.Pass("edge"));
	     }},
	    {"rows from the first visible one", "rows", 1.0f, true,
	     nullptr, [](WidgetViewState &widget, ChoiceSpec &spec) {
		     spec.visibleRows = 3;
		     widget.firstRow = 5;
		     widget.highlightedOption = "rows6";
	     },
	     [](Page &page) {
		     EXPECT_EQ(page.Written("rows.content", "top"), "-160px");
		     EXPECT_FLOAT_EQ(page.Size("rows.popup").y, 96.0f);
		     EXPECT_FLOAT_EQ(Top(page, "rows.option.5"), Top(page, "rows.viewport"));
		     EXPECT_FLOAT_EQ(Bottom(page, "rows.option.7"), Bottom(page, "rows.viewport"));
	     }},
	    {"the highlight past the last visible row", "rows", 1.0f, true,
	     nullptr, [](WidgetViewState &widget, ChoiceSpec &) { widget.highlightedOption = "rows5"; },
	     [](Page &page) {
		     EXPECT_EQ(page.Written("rows.content", "top"), "-64px");
		     EXPECT_FLOAT_EQ(Bottom(page, "rows.option.5"), Bottom(page, "rows.viewport"));
	     }},
	    {"a scrolled offset in dp", "longlist", 2.0f, true,
	     nullptr, [](WidgetViewState &widget, ChoiceSpec &) {
		     widget.scroll.offset = 10.0;
		     widget.scroll.revealToken = 0;
	     },
	     [](Page &page) { EXPECT_EQ(page.Written("longlist.content", "top"), "-20px"); }},
	    {"an offset past the end is clamped", "longlist", 2.0f, true,
	     nullptr, [](WidgetViewState &widget, ChoiceSpec &) {
		     widget.scroll.offset = 10000.0;
		     widget.scroll.revealToken = 0;
	     },
	     // Twenty rows of 64 px under a viewport of six.
	     [](Page &page) { EXPECT_EQ(page.Written("longlist.content", "top"), "-896px"); }},
	    {"a revealed highlight in a scrolled popup", "longlist", 1.0f, true,
	     nullptr, [](WidgetViewState &widget, ChoiceSpec &) {
		     widget.scroll.offset = 0.0;
		     widget.scroll.revealToken = 1;
		     widget.highlightedOption = "longlist9";
	     },
	     [](Page &page) {
		     EXPECT_EQ(page.Written("longlist.content", "top"), "-128px");
		     EXPECT_FLOAT_EQ(Bottom(page, "longlist.option.9"), Bottom(page, "longlist.viewport"));
	     }},
	    {"a tilted panel holds its popup", "tilted", 1.0f, true, nullptr, nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("tilted.popup", "display"), "block");
		     EXPECT_EQ(page.Written("tilted.popup", "transform"), "none");
		     EXPECT_TRUE(page.Entry("tilted").placed);
		     EXPECT_TRUE(page.Interactions().ChoicePopupMeasured("tilted"));
		     EXPECT_TRUE(page.Values().Contained(page.Entry("tilted"), page.Spec("tilted")));
	     }},
	    {"bounds too low for the rows", "tilted", 1.0f, true,
	     [](Page &page) { page.At("tilt")->SetProperty("height", "40px"); }, nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("tilted.popup", "display"), "none");
		     EXPECT_FALSE(page.Entry("tilted").placed);
		     EXPECT_TRUE(page.Interactions().popupControl.empty());
	     }},
	    {"bounds too narrow for the rows", "tilted", 1.0f, true,
	     [](Page &page) { page.At("tilt")->SetProperty("width", "40px"); }, nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("tilted.popup", "display"), "none");
		     EXPECT_TRUE(page.Interactions().popupControl.empty());
	     }},
	});
}

TEST(ChoicePopup, TheFilterCarriesTheOpacityOfWhereThePopupWasLifted) {
	Page page;
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const struct {
		Opacities opacities;
		const char *filter;
	} cases[] = {
	    {{{"choice", 0.5f}, {"widgets", 0.5f}}, "opacity(0.25)"},
	    {{{"choice", 1.7f}, {"widgets", 0.5f}}, "opacity(0.5)"},
	    {{{"choice", -1.0f}, {"widgets", 0.5f}}, "opacity(0)"},
	    {{{"choice", nan}}, "none"},
	    {{}, "none"},
	};
	for (const auto &c : cases) {
		page.Pass("choice", page.Widget("choice"), page.Spec("choice"), c.opacities);
		EXPECT_EQ(page.Written("choice.popup", "filter"), c.filter);
		EXPECT_NE(page.At("choice.popup")->GetLocalProperty("filter"), nullptr);
	}
}

// Label widths under a font whose advances the recording host gives.
TEST(ChoicePopup, LabelsMeasureOnOneLineAndAtTheirNarrowest) {
	Page page;
	Rml::Element *label = page.At("placed.option.0.label");
	const auto measure = [&](const std::string &markup, bool minimum) {
		label->SetInnerRML(markup);
		page.Impl().root->UpdateDocument();
		float width = -1.0f;
		EXPECT_TRUE(ValueControlView::LabelWidth(label, width, minimum)) << markup;
		return width;
	};
	const float word = measure("Resolution", false);
	EXPECT_GT(word, 0.0f);
	EXPECT_EQ(measure("Resolution", true), word);
	const float two = measure("Resolution Resolution", false);
	EXPECT_GT(two, 2.0f * word);
	EXPECT_EQ(measure("Resolution Resolution", true), word);
	EXPECT_EQ(measure("", false), 0.0f);
	// The text node holds "&lt;", which is wider than the "<" a second decoding would make of it.
	EXPECT_GT(measure("&amp;lt;", false), measure("&lt;", false));
	// A label that may break anywhere is as narrow as its widest character.
	const float w = measure("W", false);
	label->SetProperty("word-break", "break-all");
	EXPECT_EQ(measure("WiW", true), w);
	label->RemoveProperty("word-break");
	label->SetProperty("white-space", "nowrap");
	EXPECT_EQ(measure("Resolution Resolution", true), two);
	label->RemoveProperty("white-space");

	float width = 0.0f;
	label->SetInnerRML("<span>a</span>");
	EXPECT_FALSE(ValueControlView::LabelWidth(label, width, false));
	EXPECT_FALSE(ValueControlView::LabelWidth(nullptr, width, false));
}

// A constrained popup's width shrinks with what its rows need but does not grow back while the
// placement's context holds. A long label asks for more width than the tilted panel gives, and the
// taller the rows, the less of the panel's width a popup of their height fits into.
TEST(ChoicePopup, AConstrainedWidthDoesNotGrowBackWithinOneContext) {
	Page page;
	std::string words;
	for (int i = 0; i < 52; i++) {
		words += std::string(i > 0 ? " " : "") + static_cast<char>('a' + i % 26);
	}
	page.At("tilted.option.0.label")->SetInnerRML(words);
	page.Impl().root->UpdateDocument();
	ASSERT_TRUE(page.Open("tilted"));
	const auto settle = [&page](const char *margin) {
		for (int i = 0; i < 3; i++) {
			page.At("tilted.option." + std::to_string(i))->SetProperty("margin-bottom", margin);
		}
		page.Impl().root->UpdateDocument();
		EXPECT_LE(page.Settle("tilted"), 4) << margin;
		EXPECT_TRUE(page.Interactions().ChoicePopupMeasured("tilted")) << margin;
		return page.Size("tilted.popup").x;
	};
	const float wide = settle("0px");
	const float narrow = settle("60px");
	EXPECT_LT(narrow, wide - 1.0f);
	EXPECT_NEAR(settle("0px"), narrow, 0.02f);
	EXPECT_NEAR(settle("0px"), narrow, 0.02f);
	// The window a pixel wider is a new context: the width may grow again.
	page.width++;
	page.Record();
	EXPECT_NEAR(settle("0px"), wide, 0.02f);
}

const ScrollReadback &Stored(Page &page, const std::string &id) {
	static const ScrollReadback none;
	const auto &item = page.Interactions().items.at(id);
	return item.scroll.has_value() ? *item.scroll : none;
}

TEST(ChoicePopup, TheScrollbarIsPlacedMeasuredAndPublished) {
	RunCases({
	    {"rows that fit", "longlist", 1.0f, true,
	     [](Page &page) { page.Entry("longlist").visibleOptions = 4; }, nullptr,
	     [](Page &page) {
		     EXPECT_FALSE(Stored(page, "longlist").geometry.usable);
		     EXPECT_TRUE(Stored(page, "longlist").available);
		     EXPECT_EQ(page.Local("longlist.scroll.track", "display"), "none");
		     EXPECT_TRUE(page.Entry("longlist").scrollHidden);
		     EXPECT_FALSE(page.Values().Fingerprint(page.Entry("longlist"), page.Spec("longlist")).empty());
		     ValueControlView::Entry shown = page.Entry("longlist");
		     shown.scrollHidden = false;
		     EXPECT_TRUE(page.Values().Fingerprint(shown, page.Spec("longlist")).empty());
	     }},
	    {"rows under a collapsed transform", "longlist", 1.0f, true,
	     [](Page &page) { page.At("longlist.content")->SetProperty("transform", "scale(0)"); }, nullptr,
	     [](Page &page) {
		     // Left as it was shown, unmeasured: nothing is published and the passes still settle.
		     EXPECT_EQ(page.Local("longlist.popup", "display"), "block");
		     EXPECT_FALSE(page.Interactions().items.at("longlist").scroll.has_value());
		     EXPECT_FALSE(page.Entry("longlist").scrollMeasured);
	     }},
	    {"a popup too narrow for the track", "longlist", 1.0f, true,
	     [](Page &page) { page.At("longlist")->SetProperty("width", "20px"); }, nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("longlist.scroll.track", "display"), "none");
		     EXPECT_NE(Stored(page, "longlist").identity, 0u);
		     EXPECT_FALSE(Stored(page, "longlist").available);
	     }},
	    {"a thumb frame taller than the track", "longlist", 1.0f, true,
	     [](Page &page) {
		     page.At("longlist.scroll.thumb")->SetProperty("padding-top", "400px");
	     },
	     nullptr,
	     [](Page &page) {
		     EXPECT_EQ(page.Local("longlist.scroll.track", "display"), "none");
		     EXPECT_TRUE(page.Entry("longlist").scrollHidden);
		     EXPECT_FALSE(Stored(page, "longlist").available);
	     }},
	    {"a minimum thumb above the proportional one", "longlist", 2.0f, true,
	     // 320 px of viewport over 1280 of rows on a 160 px track: a 40 px thumb in proportion.
	     [](Page &page) { page.At("longlist.scroll.track")->SetProperty("padding-top", "160px"); },
	     [](WidgetViewState &widget, ChoiceSpec &spec) {
		     spec.visibleRows = 5;
		     widget.scroll.revealToken = 0;
	     },
	     [](Page &page) {
		     EXPECT_EQ(Stored(page, "longlist").geometry.track, 160.0);
		     EXPECT_EQ(Stored(page, "longlist").geometry.thumb, 72.0);
		     EXPECT_EQ(page.Written("longlist.scroll.thumb", "height"), "72px");
		     EXPECT_TRUE(Stored(page, "longlist").available);
		     EXPECT_EQ(Stored(page, "longlist").lineStep, 72.0);
	     }},
	    {"a thumb in proportion", "longlist", 2.0f, true,
	     [](Page &page) { page.At("longlist.scroll.track")->SetProperty("padding-top", "160px"); },
	     [](WidgetViewState &widget, ChoiceSpec &spec) {
		     spec.visibleRows = 5;
		     spec.scrollbar->minimumThumb = 0.0;
		     widget.scroll.revealToken = 0;
	     },
	     [](Page &page) { EXPECT_EQ(page.Written("longlist.scroll.thumb", "height"), "40px"); }},
	});
}

TEST(ChoicePopup, AHiddenTrackShowsAgainWhenTheRowsOutgrowTheViewport) {
	Page page;
	ASSERT_TRUE(page.Open("longlist"));
	page.Entry("longlist").visibleOptions = 4;
	EXPECT_LE(page.Settle("longlist"), 4);
	EXPECT_EQ(page.Local("longlist.scroll.track", "display"), "none");
	page.Entry("longlist").visibleOptions = 20;
	EXPECT_LE(page.Settle("longlist"), 4);
	EXPECT_EQ(page.Local("longlist.scroll.track", "display"), "block");
	EXPECT_FALSE(page.Entry("longlist").scrollHidden);
	EXPECT_TRUE(Stored(page, "longlist").geometry.usable);
	EXPECT_TRUE(Stored(page, "longlist").available);
	// Beside the rows, at the popup's right edge.
	EXPECT_FLOAT_EQ(page.Offset("longlist.scroll.track").x + page.Size("longlist.scroll.track").x,
	                page.Offset("longlist.popup").x + page.Size("longlist.popup").x);
	EXPECT_LE(page.Offset("longlist.viewport").x + page.Size("longlist.viewport").x + 8.0f,
	          page.Offset("longlist.scroll.track").x + 0.01f);
}

TEST(ChoicePopup, OnlyAPassThatChangedNothingPublishesAnAvailableReadback) {
	Page page;
	ASSERT_TRUE(page.Open("resolution"));
	uint64_t last = 0;
	bool settled = false;
	for (int pass = 0; pass < 6 && !settled; pass++) {
		settled = !page.Pass("resolution");
		// The first pass finds no rows laid out yet and publishes nothing.
		const ScrollReadback &stored = Stored(page, "resolution");
		if (stored.identity != last) {
			EXPECT_GT(stored.identity, last) << pass;
			EXPECT_EQ(stored.available, settled) << pass;
		} else {
			EXPECT_FALSE(settled) << pass;
		}
		last = stored.identity;
	}
	ASSERT_TRUE(settled);
	EXPECT_TRUE(page.Entry("resolution").scrollMeasured);
	EXPECT_TRUE(page.Values().ChoiceScrollFresh("resolution", page.Interactions()));
	// The same pass again publishes the same geometry under a newer identity.
	EXPECT_FALSE(page.Pass("resolution"));
	EXPECT_GT(Stored(page, "resolution").identity, last);
	EXPECT_TRUE(Stored(page, "resolution").available);
	// A pass that moves the rows withdraws availability until the next quiet one.
	WidgetViewState moved = page.Widget("resolution");
	moved.scroll.offset = 40.0;
	moved.scroll.revealToken = 0;
	EXPECT_TRUE(page.Pass("resolution", moved, page.Spec("resolution")));
	EXPECT_FALSE(Stored(page, "resolution").available);
	EXPECT_FALSE(page.Pass("resolution", moved, page.Spec("resolution")));
	EXPECT_TRUE(Stored(page, "resolution").available);
	EXPECT_EQ(Stored(page, "resolution").geometry.offset, 40.0);
}

// Every choice of the demo page, in each state a user brings it to, settles within four passes.
TEST(ChoicePopup, EveryDemoChoiceSettlesWithinFourPasses) {
	const struct {
		const char *name;
		std::function<void(Page &, const std::string &)> change;
		bool open;
	} states[] = {
	    {"opened", [](Page &, const std::string &) {}, true},
	    {"highlight at the last option",
	     [](Page &page, const std::string &) { page.Interactions().PopupNavigate(velmor::ui::MenuInput::End); }, true},
	    {"highlight back at the first",
	     [](Page &page, const std::string &) { page.Interactions().PopupNavigate(velmor::ui::MenuInput::Home); }, true},
	    {"the window a pixel narrower", [](Page &page, const std::string &) { page.width -= 1; page.Record(); }, true},
	    {"closed",
	     [](Page &page, const std::string &id) {
		     ASSERT_TRUE(page.Interactions().CloseChoicePopup(id, page.Widget(id).scroll.popupToken)) << id;
	     },
	     false},
	};
	for (const char *id : {"choice", "edge", "longlist", "placed", "resolution", "rows", "tilted"}) {
		Page page;
		ASSERT_TRUE(page.Open(id)) << id;
		page.host.logs.clear();
		EXPECT_LE(page.Settle(id), 4) << id << " opening";
		for (const auto &state : states) {
			state.change(page, id);
			EXPECT_LE(page.Settle(id), 4) << id << " " << state.name;
			// Settled by laying the popup out, not by losing it.
			EXPECT_EQ(page.Widget(id).popupOpen, state.open) << id << " " << state.name;
			EXPECT_EQ(page.Local(page.Spec(id).popupPart, "display"), state.open ? "block" : "none") << id << " " << state.name;
		}
		// Nothing the passes write is refused with a warning, which would repeat every frame.
		EXPECT_TRUE(page.host.logs.empty()) << id << ": " << (page.host.logs.empty() ? "" : page.host.logs[0].text);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
