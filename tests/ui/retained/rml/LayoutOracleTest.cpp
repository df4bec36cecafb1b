// Layout against Chromium: every case of the committed table (written by
// tools/retained_layout_oracle.py) is laid out here and each id's border box and each text line's
// box compared with what Chromium read, and where Chromium read them the transformed bounds, scroll
// sizes and tops, and the element under each point of a grid. Chromium lays out in 1/64 px, so boxes agree within 1/32 px;
// cases that divide nothing agree within 0.001 px.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/ElementUtilities.h"

namespace VELMOR_FILE_SCOPE {

// Just enough JSON for the two fixture files: objects, arrays, strings, numbers, booleans.
struct Json {
	// A value nothing was read into stays Null. JsonReader itself assigns the other five kinds but
	// has no branch for a JSON null.
	enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
	// Booleans are kept here too, as 1 or 0, which is why the test below can ask whether a case's
	// "exact" field differs from 0.0.
	double number = 0.0;
	std::string text;
	std::vector<Json> items;
	std::map<std::string, Json> fields;
	// A missing key throws std::out_of_range instead of adding an empty value, so keys that a case
	// may lack are looked for with fields.count first.
	const Json &operator[](const std::string &key) const { return fields.at(key); }
};

// A recursive descent reader: the cursor "at" is shared by the nested Read calls, and each leaves
// it just past the value it read. It holds a reference to the text, so the string has to outlive
// the reader.
class JsonReader {
public:
	explicit JsonReader(const std::string &text_) : text(text_) {}
	bool Read(Json &out) {
		Blank();
		if (at >= text.size()) {
			return false;
		}
		const char c = text[at];
		if (c == '{') {
			out.kind = Json::Object;
			at++;
			for (Blank(); at < text.size() && text[at] != '}';) {
				Json key, value;
				// The order matters: the key is read by Read itself and must come out as a string,
				// then the blanks before the colon are skipped and the colon consumed, and last
				// the value is read from where the cursor now stands.
				if (!Read(key) || key.kind != Json::String || (Blank(), text[at++] != ':') || !Read(value)) {
					return false;
				}
				out.fields[key.text] = std::move(value);
				Blank();
				// Stepping over the comma and the blanks after it leaves the cursor on the next
				// key's quote or on the closing brace, which is what the loop's condition tests.
				if (text[at] == ',') {
					at++;
					Blank();
				}
			}
			at++;
			return true;
		}
		if (c == '[') {
			out.kind = Json::Array;
			at++;
			for (Blank(); at < text.size() && text[at] != ']';) {
				Json value;
				if (!Read(value)) {
					return false;
				}
				out.items.push_back(std::move(value));
				Blank();
				if (text[at] == ',') {
					at++;
					Blank();
				}
			}
			at++;
			return true;
		}
		if (c == '"') {
			out.kind = Json::String;
			for (at++; at < text.size() && text[at] != '"'; at++) {
				if (text[at] != '\\') {
					out.text += text[at];
					continue;
				}
				const char e = text[++at];
				if (e == 'n') {
					out.text += '\n';
				} else if (e == 't') {
					out.text += '\t';
				} else if (e == 'u') {
					const unsigned code = unsigned(std::stoul(text.substr(at + 1, 4), nullptr, 16));
					// The cursor ends on the last hex digit, not past it, because the loop's own
					// at++ takes the final step.
					at += 4;
					if (code < 0x80) {
						out.text += char(code);
					} else if (code < 0x800) {
						out.text += char(0xc0 | (code >> 6));
						out.text += char(0x80 | (code & 0x3f));
					} else {
						out.text += char(0xe0 | (code >> 12));
						out.text += char(0x80 | ((code >> 6) & 0x3f));
						out.text += char(0x80 | (code & 0x3f));
					}
				} else {
					// An escaped quote or backslash stands for itself. It is consumed here, so the
					// loop's test for the closing quote does not see it.
					out.text += e;
				}
			}
			at++;
			return true;
		}
		if (text.compare(at, 4, "true") == 0 || text.compare(at, 5, "false") == 0) {
			out.kind = Json::Bool;
			out.number = text[at] == 't' ? 1.0 : 0.0;
			at += text[at] == 't' ? 4 : 5;
			return true;
		}
		size_t used = 0;
		out.kind = Json::Number;
		// Cutting out at most 32 characters keeps each number from copying the rest of the file.
		// stod reports how many it used, and the cursor moves by that many, so the comma or
		// bracket behind the number is left for the caller.
		out.number = std::stod(text.substr(at, 32), &used);
		at += used;
		return used > 0;
	}

private:
	void Blank() {
		while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
			at++;
		}
	}
	const std::string &text;
	size_t at = 0;
};

// The whole file is read before parsing. A file that can't be opened gives empty text, for which
// Read answers false; that is recorded as a failure under the file's name, and the caller's lookup
// of "cases" in the empty result then throws.
Json ReadFixture(const char *name) {
	std::ifstream in(std::string(velmorTest::fixturesDir) + "/ui/retained/rml/" + name);
	std::stringstream buffer;
	buffer << in.rdbuf();
	const std::string text = buffer.str();
	Json out;
	EXPECT_TRUE(JsonReader(text).Read(out)) << name;
	return out;
}

// Scrollbars of no width and no height take no room from a scrolling box, so its client size is
// its whole padding box.
const char fixedSheet[] =
    "body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}div,tz-node,tz-vector{"
    "display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}";

// One line of text in context pixels, with the id of the element that holds the text rather than
// of the text node, which the table does not name.
struct Rect {
	std::string owner;
	double x, y, w, h;
};

// Walks the tree depth first, parents before children, and appends the lines in that order. The
// test pairs them with Chromium's by index, so a change of order here would compare unrelated
// lines.
void CollectLines(Rml::Element &e, std::vector<Rect> &out) {
	auto *text = dynamic_cast<Rml::ElementText *>(&e);
	// Chromium's range reads a line's text before the ellipsis replaced its end: not compared.
	if (text != nullptr && e.GetParentNode()->GetComputedValues().text_overflow != Rml::Style::TextOverflow::Ellipsis) {
		// Line positions are relative to the parent's content box, so its absolute offset turns
		// them into context pixels.
		Rml::Element *parent = e.GetParentNode();
		const Rml::Vector2f origin = parent->GetAbsoluteOffset(Rml::BoxArea::Content);
		// The height compared is the font size rounded to whole pixels and at least 1: a size of
		// 12.4 gives 12, and 0.3 gives 1 rather than 0.
		const double height = std::max(1.0, std::round(double(parent->GetComputedValues().font_size)));
		for (const auto &line : text->GetLines()) {
			// Lines of no width are left out, so they count neither here nor in the comparison of
			// the number of lines.
			if (line.width > 0) {
				out.push_back({parent->GetId(), origin.x + line.position.x, origin.y + line.position.y,
				               double(line.width), height});
			}
		}
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		CollectLines(*e.GetChild(i), out);
	}
}

// Applies each data-scroll attribute as a scroll top. It needs a finished layout, since a scroll
// top is limited by the size of the content.
void Scroll(Rml::Element &e) {
	if (const Rml::Variant *top = e.GetAttribute("data-scroll")) {
		e.SetScrollTop(std::stof(top->Get<Rml::String>("0")));
	}
	for (int i = 0; i < e.GetNumChildren(); i++) {
		Scroll(*e.GetChild(i));
	}
}

// Boxes Chromium itself misplaces, not compared: a relatively positioned inline box holding no text,
// on a line that also holds a relatively positioned inline-block, is read and painted with its
// offset applied twice (measured with a one-line probe, the screenshot agreeing). CSS applies it
// once, as this layout does.
const std::pair<const char *, const char *> chromiumFaults[] = {{"ratio 980/720 37", "n7"}};

TEST(RmlLayoutOracleTest, EveryBoxAndLineAgreesWithChromium) {
	const Json cases = ReadFixture("layout-cases.json")["cases"];
	const Json expected = ReadFixture("layout-expected.json")["cases"];
	ASSERT_EQ(cases.items.size(), expected.items.size());
	// Two empty tables would be equal in size and run no case at all, so a least number of cases
	// is required.
	ASSERT_GT(cases.items.size(), 200u);

	// Anything an earlier test left initialised is shut down first. The back ends and both
	// interfaces are set before Initialise, and as locals of the test they outlive the Shutdown at
	// its end.
	Rml::Shutdown();
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	backEnds.Install();
	Rml::SetFontEngineInterface(&fonts);
	Rml::SetRenderInterface(&render);
	ASSERT_TRUE(Rml::Initialise());

	int boxes = 0, lines = 0, bounds = 0, scrolls = 0, hits = 0, failedCases = 0, skipped = 0, exact = 0;
	double largest = 0.0;
	for (size_t i = 0; i < cases.items.size(); i++) {
		const Json &c = cases.items[i];
		const Json &want = expected.items[i];
		SCOPED_TRACE(c["name"].text);
		Rml::Context *context =
		    Rml::CreateContext("oracle", {int(c["width"].number), int(c["height"].number)});
		ASSERT_NE(context, nullptr);
		context->SetDensityIndependentPixelRatio(float(c["ratio"].number));
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(
		    std::string("<rml><head><style>") + fixedSheet + "</style></head><body>" + c["markup"].text + "</body></rml>");
		ASSERT_NE(document, nullptr);
		document->Show();
		context->Update();
		// Scroll tops come before anything is read, as in the page Chromium laid out.
		Scroll(*document);
		// Scroll changed positions after Update had run. This brings the geometry up to date for
		// the bounds and hit tests without another layout.
		context->GetRootElement()->UpdateGeometryForProjection();
		double tolerance = c["exact"].number != 0.0 ? 0.001 : 1.0 / 32.0;
		bool ok = true;
		// A row is the id followed by left, top, width and height, hence k + 1. The tolerance is
		// captured by reference so that the bounds below can widen it for a while. After a case's
		// first disagreement no more are reported, but the largest difference goes on being
		// gathered.
		auto compare = [&](const char *what, const std::string &id, const double got[4], const Json &row) {
			for (int k = 0; k < 4; k++) {
				const double difference = std::fabs(got[k] - row.items[size_t(k + 1)].number);
				largest = std::max(largest, difference);
				// Written as a negated "within" so that a NaN, for which every comparison is
				// false, counts as a disagreement.
				if (!(difference <= tolerance) && ok) {
					ok = false;
					ADD_FAILURE() << what << " " << id << " edge " << k << ": " << got[k] << " against Chromium's "
					              << row.items[size_t(k + 1)].number << "\n" << c["markup"].text;
				}
			}
		};
		for (const Json &row : want["boxes"].items) {
			const std::string &id = row.items[0].text;
			if (std::find_if(std::begin(chromiumFaults), std::end(chromiumFaults), [&](const auto &fault) {
				    return c["name"].text == fault.first && id == fault.second;
			    }) != std::end(chromiumFaults)) {
				skipped++;
				continue;
			}
			Rml::Element *e = document->GetElementById(id);
			ASSERT_NE(e, nullptr) << id;
			const Rml::Vector2f at = e->GetAbsoluteOffset();
			const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
			const double got[4] = {at.x, at.y, size.x, size.y};
			compare("box", id, got, row);
			boxes++;
		}
		std::vector<Rect> ours;
		CollectLines(*document, ours);
		// With different counts the indexes no longer name the same lines, so the texts are
		// reported by number alone and not compared one by one.
		if (ours.size() != want["lines"].items.size()) {
			ok = false;
			ADD_FAILURE() << ours.size() << " lines against Chromium's " << want["lines"].items.size() << "\n"
			              << c["markup"].text;
		} else {
			for (size_t l = 0; l < ours.size(); l++) {
				const double got[4] = {ours[l].x, ours[l].y, ours[l].w, ours[l].h};
				compare("line of", ours[l].owner, got, want["lines"].items[l]);
				lines++;
			}
		}
		if (want.fields.count("bounds")) {
			for (const Json &row : want["bounds"].items) {
				Rml::Rectanglef r;
				if (!Rml::ElementUtilities::GetBoundingBox(r, document->GetElementById(row.items[0].text),
				                                           Rml::BoxArea::Border)) {
					// A hidden element has no box; Chromium answers an empty one at the origin.
					for (size_t k = 1; k < 5; k++) {
						EXPECT_EQ(row.items[k].number, 0.0) << "bounds of " << row.items[0].text;
					}
					continue;
				}
				const double got[4] = {r.Left(), r.Top(), r.Width(), r.Height()};
				// Chromium maps transformed boxes in single precision.
				const double saved = tolerance;
				// The wider tolerance holds for this row alone; it is put back before the next
				// comparison.
				tolerance = saved + 1e-4;
				compare("bounds of", row.items[0].text, got, row);
				tolerance = saved;
				bounds++;
			}
		}
		if (want.fields.count("scroll")) {
			for (const Json &row : want["scroll"].items) {
				Rml::Element *e = document->GetElementById(row.items[0].text);
				// Chromium answers scroll sizes, tops and client sizes in whole pixels.
				const double got[5] = {e->GetScrollWidth(), e->GetScrollHeight(), e->GetScrollTop(), e->GetClientWidth(),
				                       e->GetClientHeight()};
				for (int k = 0; k < 5; k++) {
					const double chromium = row.items[size_t(k + 1)].number;
					// The difference must be exactly zero after rounding, and the negation again
					// makes a NaN fail.
					if (!(std::fabs(std::round(got[k]) - chromium) <= 0.0) && ok) {
						ok = false;
						ADD_FAILURE() << "scroll " << row.items[0].text << " field " << k << ": " << got[k]
						              << " against Chromium's " << chromium << "\n" << c["markup"].text;
					}
				}
				scrolls++;
			}
		}
		if (want.fields.count("hits")) {
			int wrong = 0;
			for (const Json &row : want["hits"].items) {
				const Rml::Vector2f point(float(row.items[0].number), float(row.items[1].number));
				Rml::Element *hit = context->GetElementAtPoint(point);
				// A point that meets nothing and one that meets the bare document both count as
				// "none", the word the table uses for a point over no element of the case.
				const std::string got = hit == nullptr || hit == document ? "none" : hit->GetId();
				// The counter is raised for mismatches only, and its old value of 0 picks out the
				// first, so a shifted box gives one message rather than one for each grid point it
				// covers.
				if (got != row.items[2].text && wrong++ == 0) {
					ok = false;
					ADD_FAILURE() << "hit at " << point.x << "," << point.y << ": " << got << " against Chromium's "
					              << row.items[2].text << "\n" << c["markup"].text;
				}
				hits++;
			}
		}
		failedCases += ok ? 0 : 1;
		exact += c["exact"].number != 0.0 ? 1 : 0;
		// The name is used again by the next case, so the context goes before the loop comes
		// round.
		Rml::RemoveContext("oracle");
	}
	std::printf("oracle: %zu cases (%d exact), %d boxes (%d that Chromium misplaces not compared), %d lines, %d transformed bounds, "
	            "%d scroll boxes, %d hit points, %d cases disagree, largest difference %g px\n",
	            cases.items.size(), exact, boxes, skipped, lines, bounds, scrolls, hits, failedCases, largest);
	Rml::Shutdown();
}

} // namespace VELMOR_FILE_SCOPE
