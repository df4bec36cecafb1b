#include "ui/retained/rml/layout/Formatter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::rml {

namespace {

struct FlexItem {
	// Null for text the container holds directly, laid out as an anonymous block of its children
	// text_first..text_last-1.
	Element *element = nullptr;
	const ComputedValues *style = nullptr;
	int text_first = 0, text_last = 0;
	// The margin box's top-left once placed.
	Vector2f placed;
	Box box;
	// Content-box sizes on the main axis: the flex base size, its clamped (hypothetical) size, the
	// clamps and the size the line gives it.
	float base = 0.0f, hypothetical = 0.0f, min_main = 0.0f, max_main = 0.0f, main = 0.0f;
	float frame_main = 0.0f, frame_cross = 0.0f;
	float margin_main = 0.0f;
	bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
	float margin_cross_start = 0.0f, margin_cross_end = 0.0f;
	// The content-box cross size, and the first baseline from the outer cross start.
	float cross = 0.0f;
	float baseline = 0.0f;
	// The first line's baseline from the top margin edge, whatever the direction.
	float text_baseline = 0.0f;
	bool frozen = false;
	// A column item's content measurement that needs no second layout at its own height.
	bool measured = false;
	float measured_first = 0.0f;
	float Outer() const { return main + frame_main + margin_main; }
	float OuterCross() const { return cross + frame_cross + margin_cross_start + margin_cross_end; }
};

struct FlexLine {
	size_t begin = 0, end = 0;
	float cross = 0.0f;
	float max_baseline = 0.0f;
	float baseline_extent = 0.0f;
	float offset = 0.0f;
};

// An anonymous item's style: no margins, padding or border, every size auto, flex 0 1 auto.
const ComputedValues &AnonymousStyle() {
	static const ComputedValues style = [] {
		ComputedValues c;
		c.display = Display::Block;
		c.margin_top = c.margin_right = c.margin_bottom = c.margin_left = {LengthPercentageAuto::Length, 0.0f};
		return c;
	}();
	return style;
}

// Whether the text holds anything but collapsible blanks.
bool Visible(const ElementText &text) {
	const WhiteSpace ws = text.GetComputedValues().white_space;
	const bool collapses = ws == WhiteSpace::Normal || ws == WhiteSpace::Nowrap || ws == WhiteSpace::Preline;
	for (char ch : text.GetText()) {
		const bool blank = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || (ch == '\n' && ws != WhiteSpace::Preline);
		if (!(collapses && blank)) {
			return true;
		}
	}
	return false;
}

// Whether e's content lays out the same at a definite height as at an auto one of the same size:
// nothing inside resolves a percentage against its height.
bool SameAtAnyHeight(const Element &e) {
	const ComputedValues &c = e.GetComputedValues();
	if (c.position != Position::Static || (c.display == Display::Flex && c.row_gap.type == LengthPercentage::Percentage)) {
		return false;
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		const ComputedValues &cc = e.GetChild(i)->GetComputedValues();
		if (cc.height.type == LengthPercentageAuto::Percentage || cc.min_height.type == LengthPercentage::Percentage ||
		    cc.max_height.type == LengthPercentageNone::Percentage ||
		    (c.display == Display::Flex && cc.flex_basis.type == LengthPercentageAuto::Percentage)) {
			return false;
		}
	}
	return true;
}

} // namespace

float LayoutEngine::Formatter::IntrinsicFlex(Element &e, bool minimum) {
	const ComputedValues &c = e.GetComputedValues();
	const bool row = c.flex_direction == FlexDirection::Row || c.flex_direction == FlexDirection::RowReverse;
	const float gap = row ? std::max(0.0f, Resolve(c.column_gap, 0.0f)) : 0.0f;
	float sum = 0.0f, widest = 0.0f;
	int count = 0;
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Element &child = *e.GetChild(i);
		const ComputedValues &cc = child.GetComputedValues();
		if (child.is_text) {
			int last = i;
			while (last < e.GetNumChildren(true) && e.GetChild(last)->is_text) {
				last++;
			}
			const float width = IntrinsicRange(e, i, last, minimum);
			if (width > 0.0f) {
				sum += width + (count > 0 ? gap : 0.0f);
				widest = std::max(widest, width);
				count++;
			}
			i = last - 1;
			continue;
		}
		if (cc.display == Display::None || IsOutOfFlow(child)) {
			continue;
		}
		Box box;
		ResolveEdges(child, indefinite, box);
		const float frame = HorizontalFrame(box);
		float width = 0.0f;
		const bool has_width = ContentLength(cc, cc.width, indefinite, frame, width);
		if (!has_width) {
			width = Intrinsic(child, minimum);
		}
		if (row) {
			// Along the row an item that cannot shrink gives at least its flex base size.
			float base = 0.0f;
			if (!(cc.flex_shrink > 0.0f) && ContentLength(cc, cc.flex_basis, indefinite, frame, base)) {
				width = std::max(width, base);
			}
		}
		width = ClampSize(cc, width, indefinite, frame, true) + frame + box.GetEdge(BoxArea::Margin, BoxEdge::Left) +
		        box.GetEdge(BoxArea::Margin, BoxEdge::Right);
		sum += width + (count > 0 ? gap : 0.0f);
		widest = std::max(widest, width);
		count++;
	}
	// A row that wraps is as narrow as its widest item; one that does not is the sum of its items.
	if (!row || (minimum && c.flex_wrap != FlexWrap::Nowrap)) {
		return std::max(0.0f, widest);
	}
	return std::max(0.0f, sum);
}

void LayoutEngine::Formatter::LayoutFlex(Element &e, Vector2f content, float content_width, float definite_height,
                                         float cb_height, Flow &flow) {
	const ComputedValues &c = e.GetComputedValues();
	const bool row = c.flex_direction == FlexDirection::Row || c.flex_direction == FlexDirection::RowReverse;
	const bool reverse = c.flex_direction == FlexDirection::RowReverse || c.flex_direction == FlexDirection::ColumnReverse;
	const bool wrap = c.flex_wrap != FlexWrap::Nowrap;
	const bool wrap_reverse = c.flex_wrap == FlexWrap::WrapReverse;
	// Gaps: column-gap runs between columns (a percentage of the width), row-gap between rows (of a
	// definite height, else 0).
	const float column_gap = std::max(0.0f, Resolve(c.column_gap, content_width));
	const float row_gap = std::max(0.0f, Resolve(c.row_gap, definite_height < 0.0f ? 0.0f : definite_height));
	const float main_gap = row ? column_gap : row_gap;
	const float cross_gap = row ? row_gap : column_gap;
	float main_size = row ? content_width : definite_height;
	const float cross_definite = row ? definite_height : content_width;

	const Vector2f static_origin = content;
	// Lays an anonymous item's text out at at, width wide; answers its size and notes its baseline.
	auto layout_text = [&](FlexItem &item, Vector2f at, float width) {
		for (int k = item.text_first; k < item.text_last; k++) {
			ClearLines(*e.GetChild(k));
		}
		Flow text_flow;
		text_flow.cursor = at.y;
		float first = std::nanf("");
		float *saved = baseline_sink;
		float *saved_first = first_baseline_sink;
		baseline_sink = nullptr;
		first_baseline_sink = &first;
		LayoutInline(e, item.text_first, item.text_last, at.x, width, indefinite, text_flow);
		baseline_sink = saved;
		first_baseline_sink = saved_first;
		const float height = std::max(0.0f, text_flow.cursor - at.y);
		item.text_baseline = std::isnan(first) ? height : Finite(first - at.y);
		item.baseline = row ? item.text_baseline : 0.0f;
		return Vector2f(width, height);
	};
	Vector<FlexItem> items;
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Element &child = *e.GetChild(i);
		if (child.is_text) {
			// A run of text is one anonymous item; blanks alone make none.
			int last = i;
			bool visible = false;
			while (last < e.GetNumChildren(true) && e.GetChild(last)->is_text) {
				visible = visible || Visible(static_cast<ElementText &>(*e.GetChild(last)));
				e.GetChild(last)->has_box = false;
				last++;
			}
			if (visible) {
				FlexItem item;
				item.style = &AnonymousStyle();
				item.text_first = i;
				item.text_last = last;
				if (row) {
					item.base = IntrinsicRange(e, i, last, false);
					item.min_main = IntrinsicRange(e, i, last, true);
				} else {
					const float widest = IntrinsicRange(e, i, last, false);
					item.cross = c.align_items == AlignItems::Stretch && !wrap
					                 ? content_width
					                 : std::min(std::max(IntrinsicRange(e, i, last, true), content_width), widest);
					item.base = item.min_main = layout_text(item, Vector2f(), item.cross).y;
				}
				item.max_main = LayoutEngine::maxLength;
				item.hypothetical = std::max(item.min_main, item.base);
				items.push_back(item);
			}
			i = last - 1;
			continue;
		}
		const ComputedValues &cc = child.GetComputedValues();
		if (cc.display == Display::None) {
			child.has_box = false;
			child.box = Box();
			continue;
		}
		if (IsOutOfFlow(child)) {
			absolute_stack.back().emplace_back(&child, static_origin);
			continue;
		}
		FlexItem item;
		item.element = &child;
		item.style = &cc;
		ResolveEdges(child, content_width, item.box);
		const Box &box = item.box;
		const float hframe = HorizontalFrame(box), vframe = VerticalFrame(box);
		const float ml = box.GetEdge(BoxArea::Margin, BoxEdge::Left), mr = box.GetEdge(BoxArea::Margin, BoxEdge::Right);
		const float mt = box.GetEdge(BoxArea::Margin, BoxEdge::Top), mb = box.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
		const bool aml = cc.margin_left.type == LengthPercentageAuto::Auto;
		const bool amr = cc.margin_right.type == LengthPercentageAuto::Auto;
		const bool amt = cc.margin_top.type == LengthPercentageAuto::Auto;
		const bool amb = cc.margin_bottom.type == LengthPercentageAuto::Auto;
		const bool scroll_container = cc.overflow_x != Overflow::Visible || cc.overflow_y != Overflow::Visible;
		if (row) {
			item.frame_main = hframe;
			item.frame_cross = vframe;
			item.margin_main = ml + mr;
			item.auto_main_start = aml;
			item.auto_main_end = amr;
			item.auto_cross_start = amt;
			item.auto_cross_end = amb;
			item.margin_cross_start = mt;
			item.margin_cross_end = mb;
			float specified = 0.0f;
			const bool has_width = ContentLength(cc, cc.width, content_width, hframe, specified);
			if (!ContentLength(cc, cc.flex_basis, content_width, hframe, item.base)) {
				item.base = has_width ? specified : Intrinsic(child, false);
			}
			item.max_main = ResolveMax(cc.max_width, content_width);
			if (cc.box_sizing == BoxSizing::BorderBox && item.max_main < LayoutEngine::maxLength) {
				item.max_main = std::max(0.0f, item.max_main - hframe);
			}
			if (cc.min_width_declared) {
				item.min_main = ClampSize(cc, 0.0f, content_width, hframe, true);
			} else if (!scroll_container) {
				// The automatic minimum: the content's, or less when the width says so.
				float minimum = Intrinsic(child, true);
				if (has_width) {
					minimum = std::min(minimum, specified);
				}
				item.min_main = std::min(minimum, item.max_main);
			}
		} else {
			item.frame_main = vframe;
			item.frame_cross = hframe;
			item.margin_main = mt + mb;
			item.auto_main_start = amt;
			item.auto_main_end = amb;
			item.auto_cross_start = aml;
			item.auto_cross_end = amr;
			item.margin_cross_start = ml;
			item.margin_cross_end = mr;
			// The cross size first: a column's items are laid out at their width to learn their height.
			float width = 0.0f;
			if (!ContentLength(cc, cc.width, content_width, hframe, width)) {
				// A single line is as wide as the container, so a stretched item is too; on several
				// lines an item fits its content until its line's width is known.
				if (c.align_items == AlignItems::Stretch && !aml && !amr && !wrap) {
					width = content_width - hframe - ml - mr;
				} else {
					width = ShrinkToFit(child, content_width - hframe - ml - mr);
				}
			}
			item.cross = ClampSize(cc, width, content_width, hframe, true);
			float specified = 0.0f;
			const bool has_height = ContentLength(cc, cc.height, definite_height, vframe, specified);
			float content_height = 0.0f;
			const bool needs_content = !has_height || (!cc.min_height_declared && !scroll_container);
			auto known = column_measures.find(&child);
			if (needs_content && known != column_measures.end() && known->second.width == item.cross &&
			    known->second.container_width == content_width) {
				// Measured earlier in this pass: the tree holds whatever was laid out since, so the
				// item is laid out again below.
				content_height = known->second.height;
				item.measured_first = known->second.first_baseline;
				item.measured = false;
			} else if (needs_content) {
				// The content's height: the item's own height is left out.
				ClearLines(child);
				child.box = box;
				Element *saved_auto = auto_height;
				float *saved = baseline_sink;
				float *saved_first = first_baseline_sink;
				float last = std::nanf("");
				item.measured_first = std::nanf("");
				baseline_sink = &last;
				first_baseline_sink = &item.measured_first;
				auto_height = &child;
				LayoutRoot(child, Vector2f(), item.cross, indefinite, indefinite);
				auto_height = saved_auto;
				baseline_sink = saved;
				first_baseline_sink = saved_first;
				content_height = child.box.GetSize().y;
				item.measured = !has_height && SameAtAnyHeight(child);
				column_measures[&child] = {item.cross, content_width, content_height, item.measured_first};
			}
			if (!ContentLength(cc, cc.flex_basis, definite_height, vframe, item.base)) {
				item.base = has_height ? specified : content_height;
			}
			item.max_main = ResolveMax(cc.max_height, definite_height);
			if (cc.box_sizing == BoxSizing::BorderBox && item.max_main < LayoutEngine::maxLength) {
				item.max_main = std::max(0.0f, item.max_main - vframe);
			}
			if (cc.min_height_declared) {
				item.min_main = ClampSize(cc, 0.0f, definite_height, vframe, false);
			} else if (!scroll_container) {
				float minimum = content_height;
				if (has_height) {
					minimum = std::min(minimum, specified);
				}
				item.min_main = std::min(minimum, item.max_main);
			}
		}
		item.base = Finite(std::max(0.0f, item.base));
		item.hypothetical = std::max(item.min_main, std::min(item.base, item.max_main));
		items.push_back(item);
	}

	// An indefinite main size (a column of auto height) is the items' own.
	if (main_size < 0.0f) {
		float sum = 0.0f;
		for (size_t i = 0; i < items.size(); i++) {
			sum += items[i].hypothetical + items[i].frame_main + items[i].margin_main + (i > 0 ? main_gap : 0.0f);
		}
		main_size = ClampSize(c, sum, cb_height, VerticalFrame(e.box), false);
	}

	// Lines.
	Vector<FlexLine> lines;
	{
		FlexLine line;
		float used = 0.0f;
		for (size_t i = 0; i < items.size(); i++) {
			const FlexItem &item = items[i];
			const float outer = item.hypothetical + item.frame_main + item.margin_main;
			if (wrap && i > line.begin && used + main_gap + outer > main_size) {
				line.end = i;
				lines.push_back(line);
				line = FlexLine();
				line.begin = i;
				used = 0.0f;
			}
			used += (i > line.begin ? main_gap : 0.0f) + outer;
		}
		line.end = items.size();
		if (line.end > line.begin || lines.empty()) {
			lines.push_back(line);
		}
	}

	// Flexible lengths, line by line, with the freeze loop.
	for (FlexLine &line : lines) {
		const size_t n = line.end - line.begin;
		if (n == 0) {
			continue;
		}
		const float gaps = main_gap * float(n - 1);
		float hypothetical_sum = gaps;
		for (size_t i = line.begin; i < line.end; i++) {
			hypothetical_sum += items[i].hypothetical + items[i].frame_main + items[i].margin_main;
		}
		const bool grow = hypothetical_sum < main_size;
		for (size_t i = line.begin; i < line.end; i++) {
			FlexItem &item = items[i];
			const ComputedValues &cc = *item.style;
			const float factor = grow ? cc.flex_grow : cc.flex_shrink;
			item.frozen = !(factor > 0.0f) || (grow && item.base > item.hypothetical) ||
			              (!grow && item.base < item.hypothetical);
			item.main = item.frozen ? item.hypothetical : item.base;
		}
		auto free_space = [&] {
			float used = gaps;
			for (size_t i = line.begin; i < line.end; i++) {
				const FlexItem &item = items[i];
				used += (item.frozen ? item.main : item.base) + item.frame_main + item.margin_main;
			}
			return main_size - used;
		};
		const float initial_free = free_space();
		for (size_t round = 0; round <= n; round++) {
			float factors = 0.0f, scaled = 0.0f;
			bool any = false;
			for (size_t i = line.begin; i < line.end; i++) {
				const FlexItem &item = items[i];
				if (item.frozen) {
					continue;
				}
				any = true;
				const ComputedValues &cc = *item.style;
				factors += grow ? cc.flex_grow : cc.flex_shrink;
				scaled += cc.flex_shrink * item.base;
			}
			if (!any) {
				break;
			}
			float remaining = free_space();
			if (factors < 1.0f && std::fabs(initial_free * factors) < std::fabs(remaining)) {
				remaining = initial_free * factors;
			}
			float violation = 0.0f;
			for (size_t i = line.begin; i < line.end; i++) {
				FlexItem &item = items[i];
				if (item.frozen) {
					continue;
				}
				const ComputedValues &cc = *item.style;
				float target = item.base;
				if (grow && factors > 0.0f) {
					target = item.base + remaining * cc.flex_grow / factors;
				} else if (!grow && scaled > 0.0f) {
					target = item.base - std::fabs(remaining) * cc.flex_shrink * item.base / scaled;
				}
				target = Finite(target);
				const float clamped = std::max(item.min_main, std::min(target, item.max_main));
				violation += clamped - target;
				item.main = clamped;
			}
			for (size_t i = line.begin; i < line.end; i++) {
				FlexItem &item = items[i];
				if (item.frozen) {
					continue;
				}
				const bool target_was_min = item.main == item.min_main;
				const bool target_was_max = item.main == item.max_main;
				if (violation == 0.0f || (violation > 0.0f && target_was_min) || (violation < 0.0f && target_was_max)) {
					item.frozen = true;
				}
			}
		}
		for (size_t i = line.begin; i < line.end; i++) {
			items[i].frozen = true;
		}
	}

	// Cross sizes: each item laid out at its main size, its first baseline noted.
	auto layout_item = [&](FlexItem &item, float forced_cross) {
		if (item.element == nullptr) {
			const Vector2f size = layout_text(item, Vector2f(), row ? item.main : item.cross);
			if (forced_cross < 0.0f) {
				item.cross = row ? size.y : item.cross;
			} else {
				item.cross = forced_cross;
			}
			return;
		}
		Element &child = *item.element;
		float first = std::nanf("");
		float last = std::nanf("");
		float *saved = baseline_sink;
		float *saved_first = first_baseline_sink;
		baseline_sink = &last;
		first_baseline_sink = &first;
		// A column item measured at the size it ends up with keeps that layout: laying it out again
		// would double the work at every level of nested columns.
		const bool reuse = !row && item.measured && forced_cross < 0.0f && item.main == child.box.GetSize().y &&
		                   item.cross == child.box.GetSize().x;
		if (reuse) {
			first = item.measured_first;
		} else {
			ClearLines(child);
			child.box = item.box;
		}
		if (reuse) {
		} else if (row) {
			LayoutRoot(child, Vector2f(), item.main, definite_height, forced_cross);
			item.cross = child.box.GetSize().y;
		} else {
			LayoutRoot(child, Vector2f(), forced_cross >= 0.0f ? forced_cross : item.cross, definite_height, item.main);
			item.cross = child.box.GetSize().x;
		}
		baseline_sink = saved;
		first_baseline_sink = saved_first;
		// Without a line the baseline is the border box's bottom. Across a column the baseline is
		// the border box's left edge, so baseline alignment lines those up.
		// Unlike an inline-block, an item that clips keeps its text's baseline, though no lower than
		// its border box's bottom.
		const float top_margin = child.box.GetEdge(BoxArea::Margin, BoxEdge::Top);
		const float border_height = child.box.GetSize(BoxArea::Border).y;
		const ComputedValues &cc = child.GetComputedValues();
		const bool clips = cc.overflow_x != Overflow::Visible || cc.overflow_y != Overflow::Visible;
		item.text_baseline = std::isnan(first) ? top_margin + border_height
		                     : clips           ? top_margin + std::min(Finite(first), border_height)
		                                       : Finite(first) + top_margin;
		item.baseline = row ? item.text_baseline : item.margin_cross_start;
	};
	// Each line's cross size and shared baseline, from its items' cross sizes.
	auto measure_lines = [&] {
		for (FlexLine &line : lines) {
			// A baseline below an item's bottom (text overflowing a short box) makes its descent negative.
			float ascent = 0.0f, descent = -std::numeric_limits<float>::max(), largest = 0.0f;
			bool aligned = false;
			for (size_t i = line.begin; i < line.end; i++) {
				const FlexItem &item = items[i];
				if (c.align_items == AlignItems::Baseline && !item.auto_cross_start && !item.auto_cross_end) {
					aligned = true;
					ascent = std::max(ascent, item.baseline);
					descent = std::max(descent, item.OuterCross() - item.baseline);
				} else {
					largest = std::max(largest, item.OuterCross());
				}
			}
			line.max_baseline = ascent;
			line.baseline_extent = aligned ? std::max(0.0f, ascent + descent) : 0.0f;
			line.cross = std::max(largest, line.baseline_extent);
		}
	};
	if (!row && wrap) {
		// Across the lines of a wrapping column an item that fits its content fits it to its line's
		// width rather than the container's. A column's cross sizes are known before its items are
		// laid out, so each is laid out once, at the width it keeps.
		for (FlexItem &item : items) {
			item.baseline = item.margin_cross_start;
		}
		measure_lines();
		for (const FlexLine &line : lines) {
			for (size_t i = line.begin; i < line.end; i++) {
				FlexItem &item = items[i];
				const ComputedValues &cc = *item.style;
				const bool stretched =
				    c.align_items == AlignItems::Stretch && !item.auto_cross_start && !item.auto_cross_end;
				if (item.element == nullptr || cc.width.type != LengthPercentageAuto::Auto || stretched) {
					continue;
				}
				const float room = line.cross - item.frame_cross - item.margin_cross_start - item.margin_cross_end;
				item.cross = ClampSize(cc, ShrinkToFit(*item.element, room), content_width, item.frame_cross, true);
			}
		}
	}
	for (FlexItem &item : items) {
		layout_item(item, indefinite);
	}

	measure_lines();
	if (!wrap && cross_definite >= 0.0f) {
		lines[0].cross = cross_definite;
	} else if (!wrap && row) {
		lines[0].cross = ClampSize(c, lines[0].cross, cb_height, VerticalFrame(e.box), false);
	}
	float cross_size = cross_definite;
	float lines_sum = cross_gap * float(lines.size() - 1);
	for (const FlexLine &line : lines) {
		lines_sum += line.cross;
	}
	if (cross_size < 0.0f) {
		cross_size = ClampSize(c, lines_sum, cb_height, VerticalFrame(e.box), false);
	}
	// Lines of a wrapping container stretch into its spare cross space.
	if (wrap && lines_sum < cross_size && !lines.empty()) {
		const float extra = (cross_size - lines_sum) / float(lines.size());
		for (FlexLine &line : lines) {
			line.cross += extra;
		}
	}

	// Stretched items are laid out again at the line's cross size.
	for (FlexLine &line : lines) {
		for (size_t i = line.begin; i < line.end; i++) {
			FlexItem &item = items[i];
			const ComputedValues &cc = *item.style;
			const bool cross_auto = row ? cc.height.type == LengthPercentageAuto::Auto
			                            : cc.width.type == LengthPercentageAuto::Auto;
			if (!cross_auto) {
				continue;
			}
			if (c.align_items != AlignItems::Stretch || item.auto_cross_start || item.auto_cross_end) {
				continue;
			}
			const float room = line.cross - item.frame_cross - item.margin_cross_start - item.margin_cross_end;
			const float stretched = ClampSize(cc, room, row ? definite_height : content_width, item.frame_cross, !row);
			if (stretched != item.cross) {
				layout_item(item, stretched);
			}
		}
	}

	// Placement.
	float line_offset = 0.0f;
	for (FlexLine &line : lines) {
		line.offset = line_offset;
		line_offset += line.cross + cross_gap;
		const size_t n = line.end - line.begin;
		float used = n > 0 ? main_gap * float(n - 1) : 0.0f;
		int auto_margins = 0;
		for (size_t i = line.begin; i < line.end; i++) {
			used += items[i].Outer();
			auto_margins += (items[i].auto_main_start ? 1 : 0) + (items[i].auto_main_end ? 1 : 0);
		}
		const float free = main_size - used;
		float start = 0.0f, between = main_gap;
		float auto_share = 0.0f;
		// Auto margins take positive free space; with none left they are 0 and justify-content acts.
		if (auto_margins > 0 && free > 0.0f) {
			auto_share = free / float(auto_margins);
		} else {
			switch (c.justify_content) {
			case JustifyContent::FlexStart: break;
			case JustifyContent::FlexEnd: start = free; break;
			case JustifyContent::Center: start = free * 0.5f; break;
			case JustifyContent::SpaceBetween:
				if (n > 1 && free > 0.0f) {
					between += free / float(n - 1);
				}
				break;
			// Spread alignments fall back to the start when the items overflow (a safe centring).
			// That start is the container's own, the far end of a reversed line.
			case JustifyContent::SpaceAround:
				if (free > 0.0f) {
					start = free / float(2 * n);
					between += free / float(n);
				} else if (reverse) {
					start = free;
				}
				break;
			case JustifyContent::SpaceEvenly:
				if (free > 0.0f) {
					start = free / float(n + 1);
					between += free / float(n + 1);
				} else if (reverse) {
					start = free;
				}
				break;
			}
		}
		float cursor = start;
		for (size_t i = line.begin; i < line.end; i++) {
			FlexItem &item = items[i];
			// Physical left/top and right/bottom margins; a reversed line starts from the right/bottom one.
			const float physical_start = item.auto_main_start ? auto_share
			                                                  : (row ? item.box.GetEdge(BoxArea::Margin, BoxEdge::Left)
			                                                         : item.box.GetEdge(BoxArea::Margin, BoxEdge::Top));
			const float physical_end = item.auto_main_end ? auto_share
			                                              : (row ? item.box.GetEdge(BoxArea::Margin, BoxEdge::Right)
			                                                     : item.box.GetEdge(BoxArea::Margin, BoxEdge::Bottom));
			const float margin_start = reverse ? physical_end : physical_start;
			const float margin_end = reverse ? physical_start : physical_end;
			const float border_main = item.main + item.frame_main;
			float main_pos = cursor + margin_start;
			cursor += margin_start + border_main + margin_end + between;
			if (reverse) {
				main_pos = main_size - main_pos - border_main;
			}
			// Cross: auto margins take the spare space, else the alignment.
			const float spare = line.cross - item.OuterCross();
			float cross_pos = item.margin_cross_start;
			if (item.auto_cross_start || item.auto_cross_end) {
				const float share = std::max(0.0f, spare);
				if (item.auto_cross_start && item.auto_cross_end) {
					cross_pos += share * 0.5f;
				} else if (item.auto_cross_start) {
					cross_pos += share;
				}
			} else {
				AlignItems align = c.align_items;
				// wrap-reverse swaps the cross axis's start and end.
				if (wrap_reverse && (align == AlignItems::FlexStart || align == AlignItems::Stretch)) {
					align = AlignItems::FlexEnd;
				} else if (wrap_reverse && align == AlignItems::FlexEnd) {
					align = AlignItems::FlexStart;
				}
				switch (align) {
				case AlignItems::FlexEnd: cross_pos += spare; break;
				case AlignItems::Center: cross_pos += spare * 0.5f; break;
				case AlignItems::Baseline:
					// The items sharing a baseline move as one group, to the end under wrap-reverse.
					cross_pos += line.max_baseline - item.baseline;
					if (wrap_reverse) {
						cross_pos += line.cross - line.baseline_extent;
					}
					break;
				default: break;
				}
			}
			const float line_start = wrap_reverse ? cross_size - line.offset - line.cross : line.offset;
			cross_pos += line_start;
			const Vector2f target = row ? Vector2f(content.x + main_pos, content.y + cross_pos)
			                            : Vector2f(content.x + cross_pos, content.y + main_pos);
			const Vector2f finite(Finite(target.x), Finite(target.y));
			item.placed = finite;
			if (item.element == nullptr) {
				layout_text(item, finite, row ? item.main : item.cross);
				continue;
			}
			Element &child = *item.element;
			const Vector2f delta = finite - child.static_position;
			child.static_position = finite;
			Shift(child, delta);
			if (row) {
				child.box.SetEdge(BoxArea::Margin, BoxEdge::Left, Finite(physical_start));
				child.box.SetEdge(BoxArea::Margin, BoxEdge::Right, Finite(physical_end));
			} else {
				child.box.SetEdge(BoxArea::Margin, BoxEdge::Top, Finite(physical_start));
				child.box.SetEdge(BoxArea::Margin, BoxEdge::Bottom, Finite(physical_end));
			}
		}
	}

	// The container's baseline comes from the line that comes first on the page (the last one under
	// wrap-reverse): the baseline its items share when they align by it, else that of its item that
	// comes first on the page (the last one of a reversed line), from its border box when it has no
	// line of text.
	if (!items.empty()) {
		const FlexLine &line = wrap_reverse ? lines.back() : lines.front();
		if (line.end > line.begin) {
			const FlexItem *chosen = &items[reverse ? line.end - 1 : line.begin];
			if (row && c.align_items == AlignItems::Baseline) {
				for (size_t i = line.begin; i < line.end; i++) {
					if (!items[i].auto_cross_start && !items[i].auto_cross_end) {
						chosen = &items[i];
						break;
					}
				}
			}
			const float baseline =
			    chosen->element == nullptr
			        ? chosen->placed.y + chosen->text_baseline
			        : chosen->element->static_position.y - chosen->element->box.GetEdge(BoxArea::Margin, BoxEdge::Top) +
			              chosen->text_baseline;
			if (baseline_sink != nullptr) {
				*baseline_sink = baseline;
			}
			if (first_baseline_sink != nullptr && std::isnan(*first_baseline_sink)) {
				*first_baseline_sink = baseline;
			}
		}
	}
	// Absolutely positioned children sit where they would as the container's only item.
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Element &child = *e.GetChild(i);
		if (!child.is_text && IsOutOfFlow(child)) {
			flex_statics[&child] = {content, row ? Vector2f(main_size, cross_size) : Vector2f(cross_size, main_size), row,
			                        reverse, wrap_reverse, c.justify_content, c.align_items};
		}
	}
	flow.cursor = Finite(content.y + (row ? cross_size : main_size));
}

} // namespace velmor::rml
