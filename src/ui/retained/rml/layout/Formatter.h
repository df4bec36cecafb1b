#pragma once

// The layout pass's own state and helpers, shared by the block, inline and flex formatting code.

#include "ui/retained/rml/layout/LayoutEngine.h"

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/style/Transform.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace velmor::rml {

namespace layout {

using namespace Style;

constexpr float indefinite = -1.0f;

inline float Finite(float v) {
	if (!std::isfinite(v)) {
		return 0.0f;
	}
	return std::clamp(v, -LayoutEngine::maxLength, LayoutEngine::maxLength);
}

// A length as the layout keeps it: in 1/64 px, cut toward zero, as browsers lay out, so that dp
// lengths under a ratio like 980/720 land where theirs do and sums of several agree.
inline float Snap(float v) {
	return float(std::trunc(double(v) * 64.0) / 64.0);
}

inline float Resolve(const LengthPercentage &lp, float base) {
	if (lp.type == LengthPercentage::Percentage) {
		return base < 0.0f ? 0.0f : Finite(Finite(lp.value) * base * 0.01f);
	}
	return Snap(Finite(lp.value));
}

// False for auto, and for a percentage of an indefinite base.
inline bool Resolve(const LengthPercentageAuto &lp, float base, float &out) {
	if (lp.type == LengthPercentageAuto::Auto) {
		return false;
	}
	if (lp.type == LengthPercentageAuto::Percentage) {
		if (base < 0.0f) {
			return false;
		}
		out = Finite(Finite(lp.value) * base * 0.01f);
		return true;
	}
	out = Snap(Finite(lp.value));
	return true;
}

inline float ResolveMax(const LengthPercentageNone &lp, float base) {
	if (lp.type == LengthPercentageNone::None || (lp.type == LengthPercentageNone::Percentage && base < 0.0f)) {
		return LayoutEngine::maxLength;
	}
	return lp.type == LengthPercentageNone::Percentage ? Finite(Finite(lp.value) * base * 0.01f)
	                                                   : Snap(Finite(lp.value));
}

// Borders are drawn in whole pixels, as browsers draw them: a thin one takes one pixel, a wider
// one its whole pixels; so a frame at a fractional dp ratio is the size a browser draws.
inline float BorderWidth(float w) {
	w = Finite(w);
	if (!(w > 0.0f)) {
		return 0.0f;
	}
	return w < 1.0f ? 1.0f : std::floor(w);
}

// Positive and negative margins that adjoin, not yet placed.
struct Margins {
	float positive = 0.0f;
	float negative = 0.0f;
	void Add(float m) {
		if (m > 0.0f) {
			positive = std::max(positive, m);
		} else {
			negative = std::min(negative, m);
		}
	}
	float Value() const { return positive + negative; }
};

// A run of block-level boxes in one block formatting context.
struct Flow {
	float cursor = 0.0f;
	Margins pending;
	// Blocks whose top collapses with what comes next: placed when content arrives.
	Vector<Element *> waiting;
	// Where each waiting block stands in waiting, so a long run of empty siblings is not a search
	// of every block before it.
	std::unordered_map<const Element *, size_t> waiting_at;
};

struct FontInfo {
	FontFaceHandle face = 0;
	float ascent = 0.0f;
	float descent = 0.0f;
	float line_height = 0.0f;
};

// A piece of inline content: a word of a text node (with the blank after it), the start or end of
// an inline box, or an atomic inline-block.
struct Piece {
	enum Kind : uint8_t { Word, Open, Close, Atomic, Break, Block };
	Kind kind = Word;
	Element *element = nullptr;
	// The word's bytes in the text node's processed text; the blank after it is not counted.
	uint32_t begin = 0, end = 0;
	bool space_after = false;
	// An Open that carries an inline box on past a block inside it: no left frame again.
	bool continuation = false;
	uint32_t run = 0;
	// For the first word of a run of words measured as one string: how many words follow in it.
	uint32_t bundle = 0;
	// -1 until measured.
	float width = -1.0f;
};

// The border box an inline box covers so far, over all its fragments.
struct SpanRect {
	float left = 0, top = 0, right = 0, bottom = 0;
	void Add(const SpanRect &o) {
		left = std::min(left, o.left);
		top = std::min(top, o.top);
		right = std::max(right, o.right);
		bottom = std::max(bottom, o.bottom);
	}
};
using SpanRects = std::unordered_map<Element *, SpanRect>;

struct TextRun {
	ElementText *node = nullptr;
	String text;
};

} // namespace layout

using namespace layout;

class LayoutEngine::Formatter {
public:
	explicit Formatter(Vector2f dimensions_, UpdateStatistics *statistics_ = nullptr)
	    : dimensions(dimensions_), fonts(GetFontEngineInterface()), statistics(statistics_) {}

	void FormatDocument(Element &document);
	// Lays out the content of a layout root again inside the box it has; false when its box came
	// out otherwise or something inside is placed by a box outside it: then the document is laid
	// out whole.
	bool Relayout(Element &e);
	// A box whose border-box size cannot depend on its content, and whose content's baselines
	// reach nothing outside it.
	static bool IsLayoutRoot(const Element &e);
	// The layout roots to lay out again for the dirty elements below e, root being the nearest
	// root above; whole when one needs the document laid out.
	static void CollectRoots(Element &e, Element *root, Vector<Element *> &roots, bool &whole);

private:
	Vector2f dimensions;
	FontEngineInterface *fonts;
	UpdateStatistics *statistics;
	String language;
	// Per positioned box (and the document), the absolutely positioned boxes it contains.
	Vector<Vector<std::pair<Element *, Vector2f>>> absolute_stack;
	// The blank that ended the text measured last for a preferred width, counted if more follows.
	float intrinsic_trail = 0.0f;
	// Preferred minimum [1] and maximum [0] content widths, by element, for this pass.
	std::unordered_map<const Element *, float> intrinsic_widths[2];
	// The content height a column's item measured last, with the widths it was measured at and its
	// first baseline: measured once per pass, as nested columns would otherwise measure the innermost
	// item twice per level.
	struct ColumnMeasure {
		float width = 0.0f, container_width = 0.0f, height = 0.0f, first_baseline = 0.0f;
	};
	std::unordered_map<const Element *, ColumnMeasure> column_measures;
	// Where the last line box's baseline goes while an inline-block is laid out; null elsewhere.
	float *baseline_sink = nullptr;
	// The element laid out as if its height were auto, to learn its content's height.
	Element *auto_height = nullptr;
	// Where the first line box's baseline goes while a flex item is laid out (when still NaN).
	float *first_baseline_sink = nullptr;
	// The static position of an absolutely positioned box met inside inline content.
	Vector2f inline_static;
	// For an absolutely positioned child of a flex container: the container's content box and
	// alignment, which place it on each axis it has no offsets for.
	struct FlexStatic {
		Vector2f origin, size;
		bool row, reverse, wrap_reverse;
		JustifyContent justify;
		AlignItems align;
	};
	std::unordered_map<const Element *, FlexStatic> flex_statics;
	static float FlexStaticOffset(const FlexStatic &f, bool horizontal, float free);
	// Whether e's height is known without laying out its content.
	static bool DefiniteHeight(const Element &e);

	static bool IsBlockLevel(const Element &e) {
		const Display d = e.GetComputedValues().display;
		return d == Display::Block || d == Display::Flex;
	}
	static bool IsOutOfFlow(const Element &e) { return e.GetComputedValues().position == Position::Absolute; }
	static bool IsPositioned(const Element &e) { return e.GetComputedValues().position != Position::Static; }
	// Positioned and transformed boxes are the containing blocks of absolutely positioned ones.
	static bool HoldsAbsolutes(const Element &e) {
		const ComputedValues &c = e.GetComputedValues();
		return c.position != Position::Static || (c.transform && c.transform->GetNumPrimitives() > 0);
	}
	static bool IsBfcRoot(const Element &e) {
		const ComputedValues &c = e.GetComputedValues();
		return e.is_document || c.position == Position::Absolute || c.display == Display::InlineBlock ||
		       c.display == Display::Flex || c.overflow_x != Overflow::Visible || c.overflow_y != Overflow::Visible ||
		       (e.GetParentNode() != nullptr && e.GetParentNode()->GetComputedValues().display == Display::Flex);
	}

	FontInfo Font(const Element &e) {
		FontInfo info;
		const ComputedValues &c = e.GetComputedValues();
		info.face = e.GetFontFaceHandle();
		if (info.face != 0 && fonts != nullptr) {
			const FontMetrics &m = fonts->GetFontMetrics(info.face);
			info.ascent = Finite(m.ascent);
			info.descent = Finite(m.descent);
			info.line_height = Finite(e.GetLineHeight());
		} else {
			info.line_height = Finite(c.line_height.value);
		}
		return info;
	}

	int Measure(const FontInfo &font, const Element &e, StringView text) {
		if (font.face == 0 || fonts == nullptr || text.empty()) {
			return 0;
		}
		TextShapingContext shaping{language, Direction::Auto, Finite(e.GetComputedValues().letter_spacing)};
		return fonts->GetStringWidth(font.face, text, shaping);
	}

	void ResolveEdges(Element &e, float cb_width, Box &box) {
		const ComputedValues &c = e.GetComputedValues();
		auto margin = [&](const LengthPercentageAuto &m) {
			float v = 0.0f;
			Resolve(m, cb_width < 0.0f ? 0.0f : cb_width, v);
			return v;
		};
		const float base = cb_width < 0.0f ? 0.0f : cb_width;
		box.SetEdge(BoxArea::Margin, BoxEdge::Top, margin(c.margin_top));
		box.SetEdge(BoxArea::Margin, BoxEdge::Right, margin(c.margin_right));
		box.SetEdge(BoxArea::Margin, BoxEdge::Bottom, margin(c.margin_bottom));
		box.SetEdge(BoxArea::Margin, BoxEdge::Left, margin(c.margin_left));
		box.SetEdge(BoxArea::Border, BoxEdge::Top, BorderWidth(c.border_top_width));
		box.SetEdge(BoxArea::Border, BoxEdge::Right, BorderWidth(c.border_right_width));
		box.SetEdge(BoxArea::Border, BoxEdge::Bottom, BorderWidth(c.border_bottom_width));
		box.SetEdge(BoxArea::Border, BoxEdge::Left, BorderWidth(c.border_left_width));
		box.SetEdge(BoxArea::Padding, BoxEdge::Top, std::max(0.0f, Resolve(c.padding_top, base)));
		box.SetEdge(BoxArea::Padding, BoxEdge::Right, std::max(0.0f, Resolve(c.padding_right, base)));
		box.SetEdge(BoxArea::Padding, BoxEdge::Bottom, std::max(0.0f, Resolve(c.padding_bottom, base)));
		box.SetEdge(BoxArea::Padding, BoxEdge::Left, std::max(0.0f, Resolve(c.padding_left, base)));
	}

	static float HorizontalFrame(const Box &box) {
		return box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Left) +
		       box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Right);
	}
	static float VerticalFrame(const Box &box) {
		return box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Top) +
		       box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Bottom);
	}

	// A specified width or height as a content size, after box-sizing; false for auto.
	static bool ContentLength(const ComputedValues &c, const LengthPercentageAuto &lp, float base, float frame,
	                          float &out) {
		if (!Resolve(lp, base, out)) {
			return false;
		}
		if (c.box_sizing == BoxSizing::BorderBox) {
			out -= frame;
		}
		out = std::max(0.0f, out);
		return true;
	}
	static float ClampSize(const ComputedValues &c, float size, float base, float frame, bool horizontal) {
		float lo = Resolve(horizontal ? c.min_width : c.min_height, base);
		float hi = ResolveMax(horizontal ? c.max_width : c.max_height, base);
		if (c.box_sizing == BoxSizing::BorderBox) {
			lo -= frame;
			if (hi < LayoutEngine::maxLength) {
				hi -= frame;
			}
		}
		size = std::min(size, hi);
		return std::max(0.0f, std::max(size, lo));
	}

	// The content width of an auto-width box that shrinks to fit: its preferred width, at most
	// the available one, at least its preferred minimum.
	float ShrinkToFit(Element &e, float available) {
		const float min_w = Intrinsic(e, true);
		const float max_w = Intrinsic(e, false);
		return std::max(0.0f, std::min(std::max(min_w, available), max_w));
	}

	// The content width of e's children laid out as narrow (minimum) or as wide as they go. It
	// depends on the subtree alone, so each element's is worked out once per pass: nested
	// shrink-to-fit boxes would otherwise measure the innermost text once per level.
	float Intrinsic(Element &e, bool minimum) {
		auto &memo = intrinsic_widths[minimum ? 1 : 0];
		if (auto found = memo.find(&e); found != memo.end()) {
			return found->second;
		}
		if (e.GetComputedValues().display == Display::Flex) {
			const float width = IntrinsicFlex(e, minimum);
			memo.emplace(&e, width);
			return width;
		}
		float widest = 0.0f;
		float line = 0.0f;
		const float saved_trail = intrinsic_trail;
		intrinsic_trail = 0.0f;
		auto end_line = [&] {
			widest = std::max(widest, line);
			line = 0.0f;
			intrinsic_trail = 0.0f;
		};
		IntrinsicChildren(e, minimum, widest, line, end_line);
		end_line();
		intrinsic_trail = saved_trail;
		memo.emplace(&e, widest);
		return widest;
	}
	// The preferred width of e's children first..last-1 alone.
	float IntrinsicRange(Element &e, int first, int last, bool minimum) {
		float widest = 0.0f;
		float line = 0.0f;
		const float saved_trail = intrinsic_trail;
		intrinsic_trail = 0.0f;
		auto end_line = [&] {
			widest = std::max(widest, line);
			line = 0.0f;
			intrinsic_trail = 0.0f;
		};
		IntrinsicChildren(e, minimum, widest, line, end_line, first, last);
		end_line();
		intrinsic_trail = saved_trail;
		return widest;
	}
	template <typename EndLine>
	void IntrinsicChildren(Element &e, bool minimum, float &widest, float &line, EndLine &end_line, int first = 0,
	                       int last = -1) {
		for (int i = first; i < (last < 0 ? e.GetNumChildren(true) : last); i++) {
			Element &child = *e.GetChild(i);
			const ComputedValues &c = child.GetComputedValues();
			if (c.display == Display::None || IsOutOfFlow(child)) {
				continue;
			}
			if (child.is_text) {
				IntrinsicText(static_cast<ElementText &>(child), minimum, widest, line, end_line);
				continue;
			}
			Box box;
			ResolveEdges(child, indefinite, box);
			const float outer_frame = box.GetCumulativeEdge(BoxArea::Margin, BoxEdge::Left) +
			                          box.GetCumulativeEdge(BoxArea::Margin, BoxEdge::Right);
			if (c.display == Display::Inline) {
				// The left frame goes with the box's first line, the right one with its last.
				line += box.GetCumulativeEdge(BoxArea::Margin, BoxEdge::Left);
				IntrinsicChildren(child, minimum, widest, line, end_line);
				line += box.GetCumulativeEdge(BoxArea::Margin, BoxEdge::Right);
				continue;
			}
			float width = 0.0f;
			if (!ContentLength(c, c.width, indefinite, HorizontalFrame(box), width)) {
				width = Intrinsic(child, minimum);
			}
			width = ClampSize(c, width, indefinite, HorizontalFrame(box), true) + outer_frame;
			if (c.display == Display::InlineBlock) {
				// A line may break on either side of an inline-block.
				if (minimum) {
					end_line();
				}
				line += width + intrinsic_trail;
				intrinsic_trail = 0.0f;
				if (minimum) {
					end_line();
				}
			} else {
				end_line();
				widest = std::max(widest, width);
			}
		}
	}
	template <typename EndLine>
	void IntrinsicText(ElementText &node, bool minimum, float &, float &line, EndLine &end_line) {
		const String text = ProcessText(node);
		const FontInfo font = Font(node);
		const WhiteSpace ws = node.GetComputedValues().white_space;
		const bool wraps = ws != WhiteSpace::Pre && ws != WhiteSpace::Nowrap;
		size_t start = 0;
		while (start <= text.size()) {
			size_t stop = start;
			if (minimum && wraps) {
				while (stop < text.size() && text[stop] != ' ' && text[stop] != '\n') {
					stop++;
				}
			} else {
				while (stop < text.size() && text[stop] != '\n') {
					stop++;
				}
			}
			// A collapsible blank at either end counts only between content on the line.
			size_t begin = start, end = stop;
			const bool collapse = ws == WhiteSpace::Normal || ws == WhiteSpace::Nowrap || ws == WhiteSpace::Preline;
			if (!minimum && collapse) {
				if (begin < end && text[begin] == ' ' && (line == 0.0f || intrinsic_trail > 0.0f)) {
					begin++;
				}
				const bool trailing = end > begin && text[end - 1] == ' ';
				if (trailing) {
					end--;
				}
				if (end > begin) {
					line += intrinsic_trail + float(Measure(font, node, StringView(text).substr(begin, end - begin)));
					intrinsic_trail = 0.0f;
				}
				if (trailing) {
					intrinsic_trail = float(Measure(font, node, " "));
				}
			} else {
				line += float(Measure(font, node, StringView(text).substr(start, stop - start)));
			}
			if (stop >= text.size()) {
				break;
			}
			end_line();
			start = stop + 1;
		}
		// A last word with no blank after it runs on into what follows.
	}

	// The text after text-transform and white-space processing: blanks collapsed to one space where
	// they collapse, newlines kept as '\n' where they are preserved.
	static String ProcessText(ElementText &node) {
		const ComputedValues &c = node.GetComputedValues();
		String text = node.GetText();
		if (c.text_transform == TextTransform::Uppercase) {
			text = StringUtilities::ToUpper(text);
		} else if (c.text_transform == TextTransform::Lowercase) {
			text = StringUtilities::ToLower(text);
		}
		const bool collapse = c.white_space == WhiteSpace::Normal || c.white_space == WhiteSpace::Nowrap ||
		                      c.white_space == WhiteSpace::Preline;
		const bool keep_newlines = c.white_space != WhiteSpace::Normal && c.white_space != WhiteSpace::Nowrap;
		String out;
		out.reserve(text.size());
		bool blank = false;
		for (char ch : text) {
			const bool is_blank = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f';
			if (ch == '\n' && keep_newlines) {
				// Blanks before a preserved newline go with it.
				while (collapse && !out.empty() && out.back() == ' ') {
					out.pop_back();
				}
				out.push_back('\n');
				blank = collapse;
				continue;
			}
			if (is_blank && collapse) {
				if (!blank) {
					out.push_back(' ');
				}
				blank = true;
				continue;
			}
			out.push_back(ch == '\t' || ch == '\r' || ch == '\f' ? ' ' : ch);
			blank = false;
		}
		return out;
	}

	void Place(Flow &flow);
	void LayoutBlock(Element &e, float cb_x, float cb_width, float cb_height, Flow &flow);
	void LayoutChildren(Element &e, float content_x, float content_width, float content_height, Flow &flow);
	// Lays out e as a block formatting context at the border-box position: its width is decided;
	// answers nothing, fills e's box.
	void LayoutRoot(Element &e, Vector2f position, float content_width, float cb_height, float forced_height);
	void LayoutInline(Element &parent, int first, int last, float content_x, float content_width, float content_height,
	                  Flow &flow);
	// Line boxes of pieces holding no block; the inline boxes' extents join rects.
	void LayoutPieces(Element &parent, Vector<Piece> &pieces, Vector<TextRun> &runs, float content_x, float content_width,
	                  Flow &flow, SpanRects &rects);
	void CollectChild(Element &child, Vector<Piece> &pieces, Vector<TextRun> &runs, bool &last_blank);
	void LayoutAbsolute(Element &e, Vector2f static_position, Element &cb);
	// Flex layout of e's children in its content box at content; leaves flow's cursor at the end of
	// the content (definite_height when that is not indefinite).
	void LayoutFlex(Element &e, Vector2f content, float content_width, float definite_height, float cb_height,
	                Flow &flow);
	float IntrinsicFlex(Element &e, bool minimum);
	void Shift(Element &e, Vector2f delta);
	// Whether every box below e lies, before and after a move by delta, where sums of layout lengths
	// are exact: a layout moved there is the one laid out there.
	static bool MovesExactly(const Element &e, Vector2f delta);
	void Finish(Element &e, Element *parent);

public:
	// Clears the lines below e, except below a root that may keep its layout (unless top).
	void ClearLines(Element &e, bool top = false) const;
	bool Keepable(const Element &e) const;
	// Whether a layout root nothing inside changed keeps its layout when its box is as it was.
	bool keep_roots = false;
	static bool SameInside(const Box &a, const Box &b);
};

} // namespace velmor::rml
