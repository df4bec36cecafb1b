// Loading a page of widgets: 3,000 choices whose popups are bounded by the page's root and 3,000
// scroll bars beside their lists, each with its feedback timeline, beside parsing the same text with
// the reader's JSON settings alone, the part of a load no validation can avoid. The part checks ask
// for ancestry and parents of every part, so their cost shows against the parse. A second page holds
// choices of 256 options each, deep in the tree. Both are checked to give their answer before
// anything is timed.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "BenchCheck.h"
#include "BenchDocumentParse.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"

namespace {

using velmor::ui::DocumentModel;

// Used twice, once for the choices and once for the scroll bars, so the page's root gets 2 * 3,000
// = 6,000 children, the number both widget benchmarks check.
constexpr int WIDGETS = 3000;

// The builders below return JSON fragments joined as plain text. Nothing is escaped, so what is
// passed in must already be valid inside a JSON string or object.
std::string Length(int value) {
	return "{\"type\":\"length\",\"value\":" + std::to_string(value) + ",\"unit\":\"dp\"}";
}

std::string Keyword(const char *text) {
	return std::string("{\"type\":\"keyword\",\"value\":\"") + text + "\"}";
}

std::string Text() {
	return "{\"type\":\"text\",\"value\":\"#str_bench\"}";
}

// properties is the inside of an object and children the inside of an array, both without their
// brackets, while control is a whole object. Empty children or control leave their key out; empty
// properties still write "properties":{}.
std::string Group(const std::string &id, const std::string &properties, const std::string &children = "",
                  const std::string &control = "") {
	return "{\"id\":\"" + id + "\",\"type\":\"group\",\"properties\":{" + properties + "}" +
	       (children.empty() ? "" : ",\"children\":[" + children + "]") +
	       (control.empty() ? "" : ",\"control\":" + control) + "}";
}

// more is appended straight after the text property, so it must begin with its own comma.
std::string TextNode(const std::string &id, const std::string &more = "") {
	return "{\"id\":\"" + id + "\",\"type\":\"text\",\"properties\":{\"text\":" + Text() + more + "}}";
}

std::string States(const std::string &timeline) {
	std::string states = "\"states\":{";
	for (const char *state : {"default", "hover", "focus", "pressed", "disabled"}) {
		// The comma is left out for the first state only. Two letters are tested because
		// "disabled" also begins with d: "de" marks "default", while "di" still gets its comma.
		states += std::string(state[0] == 'd' && state[1] == 'e' ? "" : ",") + "\"" + state + "\":\"" + timeline + "\"";
	}
	return states + "}";
}

// The timeline's id is the owner's id plus ".f", the same name the widgets hand to States. It runs
// the owner's opacity from 1 to 1, the value the owner's group already has.
std::string Feedback(const std::string &owner) {
	return "{\"id\":\"" + owner + ".f\",\"durationMs\":1,\"tracks\":[{\"node\":\"" + owner +
	       "\",\"property\":\"opacity\",\"keys\":[{\"atMs\":0,\"value\":{\"type\":\"number\",\"value\":1}},"
	       "{\"atMs\":1,\"value\":{\"type\":\"number\",\"value\":1}}]}]}";
}

// A choice of the given number of options, its popup bounded by the page's root when asked.
std::string Choice(int i, std::string &timelines, int count, bool bounded) {
	// Every id of the choice grows from this prefix, which keeps ids unique across the page:
	// choice 7 has c7, its option 0 is c7.o0 and that option's label c7.o0.l.
	const std::string c = "c" + std::to_string(i);
	std::string options, entries;
	for (int k = 0; k < count; k++) {
		const std::string o = c + ".o" + std::to_string(k);
		// Each option is written twice in step: here as a group with its label and two hidden
		// marks, and below as the control's entry, which names those same four nodes by id.
		options += std::string(k == 0 ? "" : ",") +
		           Group(o, "", TextNode(o + ".l") + "," + Group(o + ".s", "\"display\":" + Keyword("none")) + "," +
		                            Group(o + ".h", "\"display\":" + Keyword("none")));
		entries += std::string(k == 0 ? "" : ",") + "{\"id\":\"q" + std::to_string(k) + "\",\"node\":\"" + o +
		           "\",\"label\":\"#str_bench\",\"value\":" + std::to_string(k) + ",\"parts\":{\"label\":\"" + o +
		           ".l\",\"selected\":\"" + o + ".s\",\"highlight\":\"" + o + ".h\"}}";
	}
	// The popup is built from the inside out, since each group takes its children as finished
	// text: options go into content, content into viewport, viewport into popup.
	const std::string content = Group(c + ".k", "\"position\":" + Keyword("absolute") + ",\"left\":" + Length(0) +
	                                                ",\"top\":" + Length(0),
	                                  options);
	const std::string viewport =
	    Group(c + ".v", "\"position\":" + Keyword("relative") + ",\"height\":" + Length(32), content);
	const std::string popup = Group(c + ".p",
	                                "\"display\":" + Keyword("none") + ",\"left\":" + Length(0) + ",\"top\":" +
	                                    Length(0) + ",\"width\":" + Length(10) + ",\"height\":" + Length(32),
	                                viewport);
	// The parts refer to nodes by id, so these suffixes must match the groups built above and the
	// value text added in the return. The action "go" is declared by each page.
	const std::string control = std::string("{\"role\":\"choice\",\"action\":\"go\",\"label\":\"#str_bench\",\"value\":1,") +
	                            (bounded ? "\"placementBounds\":\"page\"," : "") + "\"parts\":{\"popup\":\"" + c +
	                            ".p\",\"viewport\":\"" + c + ".v\",\"content\":\"" + c + ".k\",\"value\":\"" + c +
	                            ".t\"},\"options\":[" + entries + "]," + States(c + ".f") + "}";
	// The comma depends on what is already there, so a choice can start the timeline list.
	timelines += (timelines.empty() ? "" : ",") + Feedback(c);
	return Group(c, "\"opacity\":{\"type\":\"number\",\"value\":1}", TextNode(c + ".t") + "," + popup, control);
}

std::string Scrollbar(int i, std::string &timelines) {
	const std::string s = "s" + std::to_string(i);
	const std::string list = Group(s + ".list", "\"overflow\":" + Keyword("auto"));
	const std::string thumb =
	    Group(s + ".th", "\"position\":" + Keyword("absolute") + ",\"top\":" + Length(0) + ",\"height\":" + Length(8));
	const std::string track = Group(s + ".tr", "\"position\":" + Keyword("relative"), thumb);
	const std::string control = "{\"role\":\"scrollbar\",\"label\":\"#str_bench\",\"viewport\":\"" + s +
	                            ".list\",\"parts\":{\"track\":\"" + s + ".tr\",\"thumb\":\"" + s + ".th\"}," +
	                            States(s + ".f") + "}";
	// The comma is unconditional, so at least one choice must have been added to timelines before
	// the first scroll bar.
	timelines += "," + Feedback(s);
	// The list is a sibling of the scroll bar's group, not a descendant; the control reaches it
	// only through the id in "viewport".
	return Group(s + ".box", "", list + "," + Group(s, "\"opacity\":{\"type\":\"number\",\"value\":1}", track, control));
}

std::string WidgetPage() {
	std::string timelines, children;
	for (int i = 0; i < WIDGETS; i++) {
		// Bounded choices name "page" as their placement bounds, which has to be the id of the
		// root written below.
		children += (i == 0 ? "" : ",") + Choice(i, timelines, 1, true);
	}
	for (int i = 0; i < WIDGETS; i++) {
		children += "," + Scrollbar(i, timelines);
	}
	return "{\"format\":\"retained-ui\",\"version\":1,\"id\":\"bench.widgets\",\"actions\":{\"go\":{\"operation\":"
	       "\"go\",\"arguments\":{}}},\"root\":{\"id\":\"page\",\"type\":\"group\",\"children\":[" +
	       children + "]},\"timelines\":[" + timelines + "]}";
}

// 60 choices of 256 options each, 38 groups deep: the options' independence is checked per option,
// so its cost shows against the parse as the options grow.
constexpr int OPTION_CHOICES = 60;
// With 60 choices this makes 15,360 options; each is a group with three children, so the options
// alone add 61,440 nodes.
constexpr int OPTIONS = 256;
constexpr int OPTION_DEPTH = 38;

std::string OptionPage() {
	std::string timelines, children;
	for (int i = 0; i < OPTION_CHOICES; i++) {
		children += (i == 0 ? "" : ",") + Choice(i, timelines, OPTIONS, false);
	}
	// The wrapping runs outwards: g0 holds the page and g37 ends up as the root. The root
	// therefore has a single child, which is what the parse benchmark expects.
	std::string tree = Group("page", "", children);
	for (int d = 0; d < OPTION_DEPTH; d++) {
		tree = Group("g" + std::to_string(d), "", tree);
	}
	return "{\"format\":\"retained-ui\",\"version\":1,\"id\":\"bench.options\",\"actions\":{\"go\":{\"operation\":"
	       "\"go\",\"arguments\":{}}},\"root\":" +
	       tree + ",\"timelines\":[" + timelines + "]}";
}

// Loads the page once and checks the model, then times its loads.
void TimeLoad(benchmark::State &state, const std::string &text, bool (*loaded)(const DocumentModel &),
              const char *refusal) {
	state.counters["bytes"] = static_cast<double>(text.size());
	{
		// The checked document lives in its own block, so it is destroyed before the timing
		// starts. The model is looked at only if the load succeeded.
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		if (!BenchRequire(state, document.Load(text, diagnostics) && loaded(document.Model()),
		                  diagnostics.empty() ? refusal : diagnostics[0].message.c_str())) {
			return;
		}
	}
	for (auto _ : state) {
		// Each pass starts from an empty document and diagnostics list, so building and destroying
		// them is part of the measured time.
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		benchmark::DoNotOptimize(document.Load(text, diagnostics));
	}
}

// Parses the page once and checks its root's children, then times the parses.
void TimeParse(benchmark::State &state, const std::string &text, Json::ArrayIndex children, const char *refusal) {
	{
		Json::Value root;
		// A root without "children" gives a null value of size 0, which fails the count instead of
		// passing unnoticed.
		if (!BenchRequire(state, BenchDocumentParse(text, root) && root["root"]["children"].size() == children,
		                  refusal)) {
			return;
		}
	}
	for (auto _ : state) {
		Json::Value root;
		benchmark::DoNotOptimize(BenchDocumentParse(text, root));
	}
}

void BM_ChoiceOptionsLoad_Ours(benchmark::State &state) {
	// The id is the last part of the last option of the last choice: 60 - 1 = 59 and 256 - 1 =
	// 255. It must change along with OPTION_CHOICES and OPTIONS. The page text is built once,
	// before the timed loop.
	TimeLoad(state, OptionPage(), [](const DocumentModel &model) { return model.FindNode("c59.o255.h") != nullptr; },
	         "the option page does not load");
}
// The fixed count of three passes replaces the library's own search for an iteration count.
BENCHMARK(BM_ChoiceOptionsLoad_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChoiceOptionsLoad_Other(benchmark::State &state) {
	TimeParse(state, OptionPage(), 1, "the option page does not parse");
}
BENCHMARK(BM_ChoiceOptionsLoad_Other)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WidgetDocumentLoad_Ours(benchmark::State &state) {
	TimeLoad(state, WidgetPage(),
	         [](const DocumentModel &model) { return model.root.children.size() == 2 * WIDGETS; },
	         "the widget page does not load");
}
BENCHMARK(BM_WidgetDocumentLoad_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WidgetDocumentLoad_Other(benchmark::State &state) {
	TimeParse(state, WidgetPage(), 2 * WIDGETS, "the widget page does not parse");
}
BENCHMARK(BM_WidgetDocumentLoad_Other)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
