#include "ui/retained/rml/layout/Formatter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace velmor::rml {

void LayoutEngine::Formatter::Place(Flow &flow) {
	flow.cursor += flow.pending.Value();
	flow.pending = Margins();
	for (Element *e : flow.waiting) {
		e->static_position.y = flow.cursor;
	}
	flow.waiting.clear();
	flow.waiting_at.clear();
}

void LayoutEngine::Formatter::Shift(Element &e, Vector2f delta) {
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Element &child = *e.GetChild(i);
		child.static_position += delta;
		Shift(child, delta);
	}
}

bool LayoutEngine::Formatter::MovesExactly(const Element &e, Vector2f delta) {
	// Lengths are kept in 1/64 px; a float holds every such sum below 2^18, and every coordinate
	// is held to maxLength, so far away a box laid out again is not the box moved.
	constexpr float exact = 131072.0f;
	auto inside = [&](Vector2f p) {
		return std::fabs(p.x) < exact && std::fabs(p.y) < exact && std::fabs(p.x + delta.x) < exact &&
		       std::fabs(p.y + delta.y) < exact;
	};
	if (!inside(e.static_position) || !inside(e.static_position + e.box.GetSize(BoxArea::Border))) {
		return false;
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		const Element &child = *e.GetChild(i);
		// What has no box is placed by nothing moved.
		if (child.has_box && !MovesExactly(child, delta)) {
			return false;
		}
	}
	return true;
}

void LayoutEngine::Formatter::FormatDocument(Element &document) {
	absolute_stack.emplace_back();
	Box box;
	ResolveEdges(document, dimensions.x, box);
	const ComputedValues &c = document.GetComputedValues();
	float width = 0.0f;
	if (!ContentLength(c, c.width, dimensions.x, HorizontalFrame(box), width)) {
		width = dimensions.x - HorizontalFrame(box) - box.GetEdge(BoxArea::Margin, BoxEdge::Left) -
		        box.GetEdge(BoxArea::Margin, BoxEdge::Right);
	}
	width = ClampSize(c, width, dimensions.x, HorizontalFrame(box), true);
	document.box = box;
	const Vector2f position(box.GetEdge(BoxArea::Margin, BoxEdge::Left), box.GetEdge(BoxArea::Margin, BoxEdge::Top));
	LayoutRoot(document, position, width, dimensions.y, indefinite);
	Vector<std::pair<Element *, Vector2f>> absolutes = std::move(absolute_stack.back());
	absolute_stack.pop_back();
	for (auto &[element, static_position] : absolutes) {
		LayoutAbsolute(*element, static_position, document);
	}
	document.static_position = position;
	Finish(document, nullptr);
}

void LayoutEngine::Formatter::LayoutRoot(Element &e, Vector2f position, float content_width, float cb_height, float forced_height) {
	const ComputedValues &c = e.GetComputedValues();
	Box box = e.box;
	float height = 0.0f;
	bool fixed_height = &e != auto_height && ContentLength(c, c.height, cb_height, VerticalFrame(box), height);
	float definite = fixed_height ? ClampSize(c, height, cb_height, VerticalFrame(box), false) : indefinite;
	if (forced_height >= 0.0f) {
		fixed_height = true;
		definite = forced_height;
	}
	box.SetContent(Vector2f(content_width, std::max(0.0f, definite)));
	if (Keepable(e)) {
		const Vector2f delta = position - e.static_position;
		if (fixed_height && SameInside(box, e.reported_box) && MovesExactly(e, delta)) {
			// Nothing inside changed and its box is as it was: its layout holds, moved along.
			e.static_position = position;
			Shift(e, delta);
			e.layout_cb_height = cb_height;
			e.box = box;
			e.has_box = true;
			e.layout_kept = true;
			return;
		}
		// Its lines were kept for it: it is laid out again after all.
		ClearLines(e, true);
	}
	// Laid out again in this pass: its layout is no longer the last one's.
	e.content_dirty = true;
	e.layout_kept = false;
	e.static_position = position;
	e.layout_cb_height = cb_height;
	e.box = box;
	Flow flow;
	const Vector2f content = position + box.GetPosition(BoxArea::Content);
	flow.cursor = content.y;
	const bool positioned = HoldsAbsolutes(e) && !e.is_document;
	if (positioned) {
		absolute_stack.emplace_back();
	}
	if (c.display == Display::Flex) {
		LayoutFlex(e, content, content_width, definite, cb_height, flow);
	} else {
		LayoutChildren(e, content.x, content_width, definite, flow);
	}
	Place(flow);
	if (!fixed_height) {
		height = ClampSize(c, flow.cursor - content.y, cb_height, VerticalFrame(box), false);
	} else {
		height = definite;
	}
	box.SetContent(Vector2f(content_width, height));
	e.box = box;
	e.has_box = true;
	if (positioned) {
		Vector<std::pair<Element *, Vector2f>> absolutes = std::move(absolute_stack.back());
		absolute_stack.pop_back();
		for (auto &[element, static_position] : absolutes) {
			LayoutAbsolute(*element, static_position, e);
		}
	}
}

void LayoutEngine::Formatter::LayoutChildren(Element &e, float content_x, float content_width, float content_height, Flow &flow) {
	const int count = e.GetNumChildren(true);
	int i = 0;
	while (i < count) {
		Element &child = *e.GetChild(i);
		const ComputedValues &c = child.GetComputedValues();
		if (!child.is_text && c.display == Display::None) {
			child.has_box = false;
			child.box = Box();
			i++;
			continue;
		}
		if (!child.is_text && IsOutOfFlow(child)) {
			absolute_stack.back().emplace_back(&child, Vector2f(content_x, flow.cursor + flow.pending.Value()));
			i++;
			continue;
		}
		if (!child.is_text && IsBlockLevel(child)) {
			LayoutBlock(child, content_x, content_width, content_height, flow);
			i++;
			continue;
		}
		// A run of inline-level children makes line boxes of its own.
		int last = i;
		while (last < count) {
			Element &next = *e.GetChild(last);
			if (!next.is_text && (next.GetComputedValues().display != Display::None && !IsOutOfFlow(next) &&
			                      IsBlockLevel(next))) {
				break;
			}
			last++;
		}
		LayoutInline(e, i, last, content_x, content_width, content_height, flow);
		i = last;
	}
}

void LayoutEngine::Formatter::LayoutBlock(Element &e, float cb_x, float cb_width, float cb_height, Flow &flow) {
	const ComputedValues &c = e.GetComputedValues();
	Box box;
	ResolveEdges(e, cb_width, box);
	const float frame = HorizontalFrame(box);
	float ml = box.GetEdge(BoxArea::Margin, BoxEdge::Left);
	float mr = box.GetEdge(BoxArea::Margin, BoxEdge::Right);
	const bool ml_auto = c.margin_left.type == LengthPercentageAuto::Auto;
	const bool mr_auto = c.margin_right.type == LengthPercentageAuto::Auto;
	float width = 0.0f;
	if (ContentLength(c, c.width, cb_width, frame, width)) {
		width = ClampSize(c, width, cb_width, frame, true);
	} else {
		width = ClampSize(c, cb_width - frame - ml - mr, cb_width, frame, true);
	}
	// What is left goes to auto margins: both centre the box. A box wider than its container keeps
	// its start margin (0 when auto) and overflows at the end.
	const float rest = cb_width - frame - width - (ml_auto ? 0.0f : ml) - (mr_auto ? 0.0f : mr);
	if (rest < 0.0f && (ml_auto || mr_auto)) {
		if (ml_auto) {
			ml = 0.0f;
		}
		mr = cb_width - frame - width - ml;
	} else if (ml_auto && mr_auto) {
		ml = mr = rest * 0.5f;
	} else if (ml_auto) {
		ml = rest;
	} else if (mr_auto) {
		mr = rest;
	}
	box.SetEdge(BoxArea::Margin, BoxEdge::Left, Finite(ml));
	box.SetEdge(BoxArea::Margin, BoxEdge::Right, Finite(mr));
	const float x = Finite(cb_x + ml);

	if (IsBfcRoot(e)) {
		flow.pending.Add(box.GetEdge(BoxArea::Margin, BoxEdge::Top));
		Place(flow);
		e.box = box;
		LayoutRoot(e, Vector2f(x, flow.cursor), width, cb_height, indefinite);
		flow.cursor = Finite(flow.cursor + e.box.GetSize(BoxArea::Border).y);
		flow.pending.Add(box.GetEdge(BoxArea::Margin, BoxEdge::Bottom));
		return;
	}

	float height = 0.0f;
	const bool fixed_height = ContentLength(c, c.height, cb_height, VerticalFrame(box), height);
	const float definite = fixed_height ? ClampSize(c, height, cb_height, VerticalFrame(box), false) : indefinite;
	const float min_height = ClampSize(c, 0.0f, cb_height, VerticalFrame(box), false);
	const float top_frame = box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Top);
	const float bottom_frame = box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Bottom);

	e.static_position.x = x;
	box.SetContent(Vector2f(width, std::max(0.0f, definite)));
	e.box = box;
	flow.pending.Add(box.GetEdge(BoxArea::Margin, BoxEdge::Top));
	const bool collapses_top = top_frame == 0.0f;
	if (collapses_top) {
		flow.waiting_at[&e] = flow.waiting.size();
		flow.waiting.push_back(&e);
	} else {
		Place(flow);
		e.static_position.y = flow.cursor;
		flow.cursor += top_frame;
	}
	const bool positioned = HoldsAbsolutes(e);
	if (positioned) {
		absolute_stack.emplace_back();
	}
	const float content_top_before = flow.cursor;
	LayoutChildren(e, x + box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Left), width, definite, flow);
	const bool placed = !collapses_top || flow.waiting_at.count(&e) == 0;

	float content_height;
	bool collapses_bottom = bottom_frame == 0.0f && !fixed_height;
	if (!placed) {
		// Nothing inside took space: the box collapses through, its margins joining the pending ones.
		// Its top is its parent's when their top margins collapse (it waits with the parent), else
		// where it would sit with a bottom border, as are the empty boxes still waiting inside it.
		content_height = fixed_height ? definite : min_height;
		if (content_height > 0.0f || bottom_frame > 0.0f) {
			Place(flow);
			flow.cursor += content_height + bottom_frame;
		} else {
			const size_t at = flow.waiting_at.at(&e);
			const auto self = flow.waiting.begin() + static_cast<std::ptrdiff_t>(at);
			const auto parent = flow.waiting_at.find(e.GetParentNode());
			const bool parent_waiting = parent != flow.waiting_at.end() && parent->second < at;
			if (!parent_waiting) {
				const float y = flow.cursor + flow.pending.Value();
				for (auto it = self; it != flow.waiting.end(); ++it) {
					(*it)->static_position.y = y;
					flow.waiting_at.erase(*it);
				}
				flow.waiting.erase(self, flow.waiting.end());
			}
		}
	} else {
		const float content_top = e.static_position.y + top_frame;
		(void)content_top_before;
		if (collapses_bottom) {
			// The last margin goes on past the bottom while the box is as tall as its content; once
			// min-height or max-height sets the height, what follows starts at the bottom and the
			// margin is dropped, as browsers do.
			const float natural = flow.cursor - content_top;
			if (ClampSize(c, natural, cb_height, VerticalFrame(box), false) != std::max(0.0f, natural)) {
				collapses_bottom = false;
				flow.pending = Margins();
			}
		}
		if (!collapses_bottom) {
			Place(flow);
		}
		content_height = fixed_height ? definite
		                              : ClampSize(c, flow.cursor - content_top, cb_height, VerticalFrame(box), false);
		if (!collapses_bottom) {
			flow.cursor = content_top + content_height + bottom_frame;
			flow.pending = Margins();
		}
	}
	flow.pending.Add(box.GetEdge(BoxArea::Margin, BoxEdge::Bottom));
	box.SetContent(Vector2f(width, content_height));
	e.box = box;
	e.has_box = true;
	if (positioned) {
		Vector<std::pair<Element *, Vector2f>> absolutes = std::move(absolute_stack.back());
		absolute_stack.pop_back();
		for (auto &[element, static_position] : absolutes) {
			LayoutAbsolute(*element, static_position, e);
		}
	}
}

void LayoutEngine::Formatter::CollectChild(Element &child, Vector<Piece> &pieces, Vector<TextRun> &runs,
                                            bool &last_blank) {
		const ComputedValues &c = child.GetComputedValues();
		if (child.is_text) {
			ElementText &node = static_cast<ElementText &>(child);
			runs.push_back({&node, ProcessText(node)});
			const uint32_t run = uint32_t(runs.size() - 1);
			const String &text = runs.back().text;
			const bool collapse = c.white_space == WhiteSpace::Normal || c.white_space == WhiteSpace::Nowrap ||
			                      c.white_space == WhiteSpace::Preline;
			const bool wraps = c.white_space != WhiteSpace::Pre && c.white_space != WhiteSpace::Nowrap;
			size_t at = 0;
			if (collapse && last_blank) {
				while (at < text.size() && text[at] == ' ') {
					at++;
				}
			}
			while (at < text.size()) {
				if (text[at] == '\n') {
					Piece piece;
					piece.kind = Piece::Break;
					piece.element = &node;
					piece.begin = piece.end = uint32_t(at);
					piece.run = run;
					pieces.push_back(piece);
					at++;
					last_blank = true;
					continue;
				}
				Piece piece;
				piece.element = &node;
				piece.run = run;
				piece.begin = uint32_t(at);
				size_t stop = at;
				// Collapsible blanks part words even where lines do not wrap, so one at a line's end hangs.
				const bool words = wraps || collapse;
				if (words) {
					while (stop < text.size() && text[stop] != ' ' && text[stop] != '\n') {
						stop++;
					}
				} else {
					while (stop < text.size() && text[stop] != '\n') {
						stop++;
					}
				}
				piece.end = uint32_t(stop);
				if (words && stop < text.size() && text[stop] == ' ') {
					// Preserved blanks beyond the first stay in the word after.
					piece.space_after = true;
					stop++;
				}
				pieces.push_back(piece);
				last_blank = piece.space_after || piece.end == piece.begin;
				if (piece.end > piece.begin) {
					last_blank = piece.space_after && collapse;
				}
				at = stop;
			}
			return;
		}
		if (c.display == Display::None) {
			child.has_box = false;
			child.box = Box();
			return;
		}
		if (IsOutOfFlow(child)) {
			absolute_stack.back().emplace_back(&child, inline_static);
			return;
		}
		if (c.display == Display::Inline) {
			Piece open;
			open.kind = Piece::Open;
			open.element = &child;
			pieces.push_back(open);
			for (int i = 0; i < child.GetNumChildren(true); i++) {
				CollectChild(*child.GetChild(i), pieces, runs, last_blank);
			}
			Piece close;
			close.kind = Piece::Close;
			close.element = &child;
			pieces.push_back(close);
			return;
		}
		// A block inside an inline box splits the box's lines around it.
		if (IsBlockLevel(child)) {
			Piece block;
			block.kind = Piece::Block;
			block.element = &child;
			pieces.push_back(block);
			last_blank = true;
			return;
		}
		Piece atomic;
		atomic.kind = Piece::Atomic;
		atomic.element = &child;
		pieces.push_back(atomic);
		last_blank = false;
}

void LayoutEngine::Formatter::LayoutInline(Element &parent, int first, int last, float content_x, float content_width,
                                           float content_height, Flow &flow) {
	// Local: the inline-blocks laid out below have runs of their own.
	Vector<Piece> pieces;
	Vector<TextRun> runs;
	bool last_blank = true;
	inline_static = Vector2f(content_x, flow.cursor + flow.pending.Value());
	for (int i = first; i < last; i++) {
		CollectChild(*parent.GetChild(i), pieces, runs, last_blank);
	}
	SpanRects rects;
	// Blocks inside inline boxes cut the pieces into runs of lines; the boxes open across a block
	// go on in the next run without their left frame, and their extents take the block in.
	Vector<Piece> segment;
	Vector<Element *> open;
	for (const Piece &piece : pieces) {
		if (piece.kind != Piece::Block) {
			if (piece.kind == Piece::Open) {
				open.push_back(piece.element);
			} else if (piece.kind == Piece::Close && !open.empty() && open.back() == piece.element) {
				open.pop_back();
			}
			segment.push_back(piece);
			continue;
		}
		LayoutPieces(parent, segment, runs, content_x, content_width, flow, rects);
		Element &block = *piece.element;
		LayoutBlock(block, content_x, content_width, content_height, flow);
		Place(flow);
		const Vector2f at = block.static_position;
		const Vector2f size = block.box.GetSize(BoxArea::Border);
		const SpanRect extent{at.x, at.y, at.x + size.x, at.y + size.y};
		for (Element *span : open) {
			auto found = rects.find(span);
			if (found == rects.end()) {
				rects.emplace(span, extent);
			} else {
				found->second.Add(extent);
			}
		}
		segment.clear();
		for (Element *span : open) {
			Piece again;
			again.kind = Piece::Open;
			again.element = span;
			again.continuation = true;
			segment.push_back(again);
		}
	}
	LayoutPieces(parent, segment, runs, content_x, content_width, flow, rects);
	for (auto &[span, rect] : rects) {
		Box &box = span->box;
		box.SetContent(Vector2f(std::max(0.0f, rect.right - rect.left - HorizontalFrame(box)),
		                        std::max(0.0f, rect.bottom - rect.top - VerticalFrame(box))));
		span->static_position = Vector2f(rect.left, rect.top);
		span->has_box = true;
	}
	for (const TextRun &run : runs) {
		Element &owner = *run.node->GetParentNode();
		run.node->static_position = owner.static_position;
		run.node->has_box = true;
		const Vector2f origin = owner.static_position + owner.box.GetPosition(BoxArea::Content);
		for (ElementText::Line &line : run.node->GetLines()) {
			line.position = line.position - origin;
		}
	}
}

void LayoutEngine::Formatter::LayoutPieces(Element &parent, Vector<Piece> &pieces, Vector<TextRun> &runs,
                                           float content_x, float content_width, Flow &flow, SpanRects &rects) {
	auto add_rect = [&](Element *span, const SpanRect &r) {
		auto found = rects.find(span);
		if (found == rects.end()) {
			rects.emplace(span, r);
		} else {
			found->second.Add(r);
		}
	};
	auto piece_frame = [&](const Piece &piece, bool opening) {
		if (piece.continuation) {
			return 0.0f;
		}
		Box box;
		ResolveEdges(*piece.element, content_width, box);
		const BoxEdge side = opening ? BoxEdge::Left : BoxEdge::Right;
		return box.GetCumulativeEdge(BoxArea::Margin, side);
	};
	bool content = false;
	for (const Piece &piece : pieces) {
		// An empty inline box with a horizontal frame still makes a line, as in browsers.
		if (piece.kind == Piece::Atomic || piece.kind == Piece::Break || (piece.kind == Piece::Word && piece.end > piece.begin) ||
		    (piece.kind == Piece::Open && piece_frame(piece, true) + piece_frame(piece, false) > 0.0f)) {
			content = true;
			break;
		}
	}
	if (!content) {
		// Empty inline boxes still sit where their line would start.
		const TextAlign align = parent.GetComputedValues().text_align;
		const float x = content_x + (align == TextAlign::Center ? content_width * 0.5f
		                             : align == TextAlign::Right ? content_width : 0.0f);
		for (const Piece &piece : pieces) {
			if (piece.kind == Piece::Open && !piece.continuation) {
				Box box;
				ResolveEdges(*piece.element, content_width, box);
				box.SetContent(Vector2f());
				// Such a line is not drawn, so the box takes no height either: its vertical
				// padding and border make no fragment, as in browsers.
				for (BoxArea area : {BoxArea::Border, BoxArea::Padding}) {
					box.SetEdge(area, BoxEdge::Top, 0.0f);
					box.SetEdge(area, BoxEdge::Bottom, 0.0f);
				}
				piece.element->box = box;
				const float top = flow.cursor + flow.pending.Value();
				add_rect(piece.element, {x, top, x + HorizontalFrame(box), top});
			}
		}
		return;
	}
	Place(flow);
	Vector<FontInfo> run_fonts(runs.size());
	for (size_t r = 0; r < runs.size(); r++) {
		run_fonts[r] = Font(*runs[r].node);
	}
	std::unordered_map<FontFaceHandle, float> space_widths;
	auto space_width = [&](uint32_t r) {
		const FontInfo &font = run_fonts[r];
		auto found = space_widths.find(font.face);
		if (found != space_widths.end()) {
			return found->second;
		}
		const float w = float(Measure(font, *runs[r].node, " "));
		space_widths.emplace(font.face, w);
		return w;
	};

	// Atomic boxes are laid out first at the origin and moved into their line afterwards.
	std::unordered_map<Element *, float> atomic_baselines;
	for (Piece &piece : pieces) {
		if (piece.kind != Piece::Atomic) {
			continue;
		}
		Element &child = *piece.element;
		const ComputedValues &c = child.GetComputedValues();
		Box box;
		ResolveEdges(child, content_width, box);
		const float frame = HorizontalFrame(box);
		const float margins = box.GetEdge(BoxArea::Margin, BoxEdge::Left) + box.GetEdge(BoxArea::Margin, BoxEdge::Right);
		float width = 0.0f;
		if (!ContentLength(c, c.width, content_width, frame, width)) {
			width = ShrinkToFit(child, content_width - frame - margins);
		}
		width = ClampSize(c, width, content_width, frame, true);
		child.box = box;
		float found = std::nanf("");
		float *saved = baseline_sink;
		float *saved_first = first_baseline_sink;
		baseline_sink = &found;
		first_baseline_sink = nullptr;
		LayoutRoot(child, Vector2f(box.GetEdge(BoxArea::Margin, BoxEdge::Left), box.GetEdge(BoxArea::Margin, BoxEdge::Top)),
		           width, indefinite, indefinite);
		baseline_sink = saved;
		first_baseline_sink = saved_first;
		const float margin_height = child.box.GetSize(BoxArea::Margin).y;
		const bool clips = c.overflow_x != Overflow::Visible || c.overflow_y != Overflow::Visible;
		// The baseline from the margin box's top: the last line's, else the bottom margin edge.
		atomic_baselines[&child] = std::isnan(found) || clips ? margin_height : Finite(found);
		piece.width = child.box.GetSize(BoxArea::Margin).x;
	}

	// Breaking: pieces go to placed, long words split where the style lets them.
	struct Line {
		size_t begin, end;
	};
	Vector<Piece> placed;
	placed.reserve(pieces.size());
	Vector<Line> lines;
	size_t line_begin = 0;
	float x = 0.0f;
	bool line_content = false;
	auto end_line = [&] {
		lines.push_back({line_begin, placed.size()});
		line_begin = placed.size();
		x = 0.0f;
		line_content = false;
	};
	// A break before content takes the inline boxes that opened just before it to the next line.
	auto break_before = [&] {
		size_t cut = placed.size();
		while (cut > line_begin && placed[cut - 1].kind == Piece::Open) {
			cut--;
		}
		lines.push_back({line_begin, cut});
		line_begin = cut;
		x = 0.0f;
		for (size_t k = cut; k < placed.size(); k++) {
			x += piece_frame(placed[k], true);
		}
		line_content = false;
	};
	Vector<char> bundle_tried(runs.size(), 0);
	// Whether the content placed last ended in a blank that lets the line break after it (1), in one
	// that does not, under nowrap or pre (0), in an inline-block or nothing (-1), or in a word with no
	// blank after it, which the next word continues (-2). A blank's own white-space decides.
	int after_blank = -1;
	for (size_t i = 0; i < pieces.size(); i++) {
		Piece piece = pieces[i];
		if (piece.kind == Piece::Open || piece.kind == Piece::Close) {
			x += piece_frame(piece, piece.kind == Piece::Open);
			placed.push_back(piece);
			continue;
		}
		if (piece.kind == Piece::Break) {
			placed.push_back(piece);
			end_line();
			after_blank = -1;
			continue;
		}
		if (piece.kind == Piece::Atomic) {
			if (line_content && after_blank != 0 && x + piece.width > content_width) {
				break_before();
			}
			after_blank = -1;
			x += piece.width;
			line_content = true;
			placed.push_back(piece);
			continue;
		}
		const TextRun &run = runs[piece.run];
		const ComputedValues &c = run.node->GetComputedValues();
		const bool wraps = c.white_space != WhiteSpace::Pre && c.white_space != WhiteSpace::Nowrap;
		if (piece.width < 0.0f) {
			// The rest of the run measured as one string first: when it fits, the whole segment
			// takes one measurement.
			// Tried once per run: measuring the rest again after every word would be quadratic.
			size_t j = i;
			if (!bundle_tried[piece.run]) {
				bundle_tried[piece.run] = 1;
				while (j + 1 < pieces.size() && pieces[j + 1].kind == Piece::Word && pieces[j + 1].run == piece.run) {
					j++;
				}
			}
			if (j > i && wraps) {
				const float whole = float(Measure(run_fonts[piece.run], *run.node,
				                                  StringView(run.text).substr(piece.begin, pieces[j].end - piece.begin)));
				if (x + whole <= content_width) {
					for (size_t k = i; k <= j; k++) {
						Piece part = pieces[k];
						part.width = 0.0f;
						part.bundle = uint32_t(j - k);
						placed.push_back(part);
					}
					placed[placed.size() - 1 - (j - i)].width = whole;
					x += whole + (pieces[j].space_after ? space_width(piece.run) : 0.0f);
					line_content = line_content || whole > 0.0f || pieces[j].end > piece.begin;
					after_blank = pieces[j].space_after ? 1 : -2;
					i = j;
					continue;
				}
			}
			piece.width = float(Measure(run_fonts[piece.run], *run.node,
			                            StringView(run.text).substr(piece.begin, piece.end - piece.begin)));
		}
		const bool may_break = after_blank == 1 || (after_blank == -1 && wraps);
		if (may_break && line_content && x + piece.width > content_width &&
		    !(c.word_break == WordBreak::BreakAll && piece.end - piece.begin > 1)) {
			break_before();
		}
		after_blank = piece.space_after ? (wraps ? 1 : 0) : piece.end > piece.begin ? -2 : after_blank;
		const bool splits = wraps && x + piece.width > content_width && piece.end - piece.begin > 1 &&
		                    (c.word_break == WordBreak::BreakAll || (c.word_break == WordBreak::BreakWord && !line_content));
		if (splits) {
			// Character by character, each measured once, as much as fits on each line.
			uint32_t at = piece.begin;
			while (at < piece.end) {
				uint32_t stop = at;
				float width = 0.0f;
				while (stop < piece.end) {
					uint32_t next = stop + 1;
					while (next < piece.end && (uint8_t(run.text[next]) & 0xc0) == 0x80) {
						next++;
					}
					const float w = float(Measure(run_fonts[piece.run], *run.node,
					                              StringView(run.text).substr(stop, next - stop)));
					if (stop > at && x + width + w > content_width) {
						break;
					}
					if (stop == at && line_content && x + w > content_width) {
						break;
					}
					width += w;
					stop = next;
				}
				if (stop == at) {
					end_line();
					continue;
				}
				Piece part = piece;
				part.begin = at;
				part.end = stop;
				part.space_after = stop == piece.end && piece.space_after;
				part.width = -1.0f;
				placed.push_back(part);
				x += width;
				line_content = true;
				at = stop;
				if (at < piece.end) {
					end_line();
				}
			}
			if (piece.space_after) {
				x += space_width(piece.run);
			}
			continue;
		}
		placed.push_back(piece);
		x += piece.width + (piece.space_after ? space_width(piece.run) : 0.0f);
		line_content = line_content || piece.end > piece.begin;
	}
	if (line_begin < placed.size()) {
		end_line();
	}

	// Placement, line by line.
	const FontInfo strut = Font(parent);
	const ComputedValues &pc = parent.GetComputedValues();
	struct SpanState {
		bool any = false;
		float left = 0, top = 0, right = 0, bottom = 0;
		Vector2f content_origin;
		bool origin_set = false;
	};
	std::unordered_map<Element *, SpanState> spans;
	const bool ellipsis = pc.text_overflow == TextOverflow::Ellipsis &&
	                      (pc.overflow_x != Overflow::Visible || pc.overflow_y != Overflow::Visible);
	Vector<Element *> open_spans;
	float y = flow.cursor;
	for (const Line &line : lines) {
		auto half = [](const FontInfo &f, float &top, float &bottom) {
			const float leading = (f.line_height - (f.ascent + f.descent)) * 0.5f;
			top = std::min(top, -(f.ascent + leading));
			bottom = std::max(bottom, f.descent + leading);
		};
		float top = 0.0f, bottom = 0.0f;
		top = std::numeric_limits<float>::max();
		bottom = -std::numeric_limits<float>::max();
		half(strut, top, bottom);
		for (Element *span : open_spans) {
			half(Font(*span), top, bottom);
		}
		float width = 0.0f;
		float trailing = 0.0f;
		for (size_t k = line.begin; k < line.end; k++) {
			const Piece &piece = placed[k];
			trailing = 0.0f;
			switch (piece.kind) {
			case Piece::Word:
				half(run_fonts[piece.run], top, bottom);
				if (piece.width < 0.0f || piece.bundle == 0 || true) {
					// Widths are settled per segment below; here only the extent matters.
				}
				break;
			case Piece::Open: half(Font(*piece.element), top, bottom); break;
			case Piece::Atomic: {
				const float baseline = atomic_baselines[piece.element];
				top = std::min(top, -baseline);
				bottom = std::max(bottom, piece.element->box.GetSize(BoxArea::Margin).y - baseline);
				break;
			}
			default: break;
			}
		}
		// A blank at the end of the line's content hangs, even inside inline boxes that close after it.
		size_t content_end = line.begin;
		for (size_t k = line.end; k > line.begin; k--) {
			const Piece &piece = placed[k - 1];
			if (piece.kind == Piece::Atomic || (piece.kind == Piece::Word && piece.end > piece.begin)) {
				content_end = k;
				break;
			}
		}
		// Segments: consecutive words of one run on the line, measured as one string.
		struct Segment {
			size_t first, last;
			float width;
		};
		Vector<Segment> segments;
		for (size_t k = line.begin; k < line.end; k++) {
			const Piece &piece = placed[k];
			if (piece.kind == Piece::Word) {
				size_t l = k;
				while (l + 1 < line.end && placed[l + 1].kind == Piece::Word && placed[l + 1].run == piece.run) {
					l++;
				}
				// Trailing empty words (blanks kept by pre-wrap) stay part of the segment.
				float w;
				if (piece.width >= 0.0f && piece.bundle == l - k) {
					w = piece.width;
				} else if (l == k && piece.width >= 0.0f) {
					w = piece.width;
				} else {
					const TextRun &run = runs[piece.run];
					w = float(Measure(run_fonts[piece.run], *run.node,
					                  StringView(run.text).substr(piece.begin, placed[l].end - piece.begin)));
				}
				segments.push_back({k, l, w});
				k = l;
			}
		}
		// Preserved blanks at the end of a line hang when the line wraps after them; before a newline
		// or at the end of the content they count as far as they fit.
		const bool ends_paragraph = &line == &lines.back() || placed[line.end - 1].kind == Piece::Break;
		size_t seg = 0;
		for (size_t k = line.begin; k < line.end; k++) {
			const Piece &piece = placed[k];
			if (piece.kind == Piece::Word) {
				const Segment &segment = segments[seg++];
				const bool preserved =
				    ends_paragraph && runs[piece.run].node->GetComputedValues().white_space == WhiteSpace::Prewrap;
				width += segment.width;
				// The blanks before the empty words that follow the content were measured with it.
				if (!preserved && segment.last >= content_end) {
					const size_t from = content_end > segment.first ? content_end - 1 : segment.first;
					width -= float(segment.last - from) * space_width(piece.run);
				}
				k = segment.last;
				if (placed[k].space_after && (k + 1 < content_end || preserved)) {
					width += space_width(placed[k].run);
				}
			} else if (piece.kind == Piece::Open || piece.kind == Piece::Close) {
				width += piece_frame(piece, piece.kind == Piece::Open);
			} else if (piece.kind == Piece::Atomic) {
				width += piece.width;
			}
		}
		const float line_height = bottom - top;
		const float baseline = y - top;
		float offset = 0.0f;
		if (pc.text_align == TextAlign::Center) {
			offset = std::max(0.0f, (content_width - width) * 0.5f);
		} else if (pc.text_align == TextAlign::Right) {
			offset = std::max(0.0f, content_width - width);
		}
		float cx = content_x + offset;
		auto span_extent = [&](Element *span, float left, float right) {
			SpanState &state = spans[span];
			const FontInfo f = Font(*span);
			const Box &b = span->box;
			const float t = baseline - f.ascent - b.GetCumulativeEdge(BoxArea::Border, BoxEdge::Top);
			const float bt = baseline + f.descent + b.GetCumulativeEdge(BoxArea::Border, BoxEdge::Bottom);
			if (!state.any) {
				state = {true, left, t, right, bt, state.content_origin, state.origin_set};
			} else {
				state.left = std::min(state.left, left);
				state.right = std::max(state.right, right);
				state.top = std::min(state.top, t);
				state.bottom = std::max(state.bottom, bt);
			}
			if (!state.origin_set) {
				state.content_origin = Vector2f(left + b.GetCumulativeEdge(BoxArea::Border, BoxEdge::Left),
				                                baseline - f.ascent);
				state.origin_set = true;
			}
		};
		Vector<float> span_left;
		for (size_t s = 0; s < open_spans.size(); s++) {
			span_left.push_back(cx);
		}
		seg = 0;
		bool clipped = false;
		for (size_t k = line.begin; k < line.end; k++) {
			const Piece &piece = placed[k];
			switch (piece.kind) {
			case Piece::Open: {
				if (piece.continuation) {
					open_spans.push_back(piece.element);
					span_left.push_back(cx);
					span_extent(piece.element, cx, cx);
					break;
				}
				Box box;
				ResolveEdges(*piece.element, content_width, box);
				piece.element->box = box;
				cx += box.GetEdge(BoxArea::Margin, BoxEdge::Left);
				open_spans.push_back(piece.element);
				span_left.push_back(cx);
				cx += box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Left);
				span_extent(piece.element, span_left.back(), cx);
				break;
			}
			case Piece::Close: {
				const Box &box = piece.element->box;
				cx += box.GetCumulativeEdge(BoxArea::Border, BoxEdge::Right);
				if (!open_spans.empty() && open_spans.back() == piece.element) {
					span_extent(piece.element, span_left.back(), cx);
					open_spans.pop_back();
					span_left.pop_back();
				}
				cx += box.GetEdge(BoxArea::Margin, BoxEdge::Right);
				break;
			}
			case Piece::Atomic: {
				Element &child = *piece.element;
				const Vector2f target(cx + child.box.GetEdge(BoxArea::Margin, BoxEdge::Left),
				                      baseline - atomic_baselines[&child] + child.box.GetEdge(BoxArea::Margin, BoxEdge::Top));
				const Vector2f delta = target - child.static_position;
				child.static_position = target;
				Shift(child, delta);
				cx += piece.width;
				break;
			}
			case Piece::Word: {
				const Segment &segment = segments[seg++];
				const TextRun &run = runs[piece.run];
				const Piece &last_piece = placed[segment.last];
				// Absolute until the inline boxes are settled; made relative to the parent below.
				const Vector2f origin;
				if (clipped) {
					k = segment.last;
					break;
				}
				ElementText::Line out;
				out.text = run.text.substr(piece.begin, last_piece.end - piece.begin);
				out.position = Vector2f(cx, baseline - run_fonts[piece.run].ascent) - origin;
				out.width = int(segment.width);
				if (ellipsis && cx + segment.width > content_x + content_width) {
					// The line ends in an ellipsis after the last character that fits with it.
					const FontInfo &font = run_fonts[piece.run];
					const String mark = "\xe2\x80\xa6";
					const float room = content_x + content_width - cx - float(Measure(font, *run.node, mark));
					size_t keep = 0;
					float used = 0.0f;
					while (keep < out.text.size()) {
						size_t next = keep + 1;
						while (next < out.text.size() && (uint8_t(out.text[next]) & 0xc0) == 0x80) {
							next++;
						}
						const float w = float(Measure(font, *run.node, StringView(out.text).substr(keep, next - keep)));
						if (used + w > room) {
							break;
						}
						used += w;
						keep = next;
					}
					out.text = out.text.substr(0, keep) + mark;
					out.width = Measure(font, *run.node, out.text);
					clipped = true;
					// What the ellipsis hides still counts as the box's overflow.
					parent.clipped_line_end = std::max(parent.clipped_line_end, offset + width);
				}
				float advance = clipped ? float(out.width) : segment.width;
				// A blank followed by more of the line belongs to the text's line; so does a preserved
				// one at its end.
				if (!clipped && last_piece.space_after &&
				    (segment.last + 1 < content_end ||
				     run.node->GetComputedValues().white_space == WhiteSpace::Prewrap)) {
					const float space = space_width(last_piece.run);
					out.text += ' ';
					out.width += int(space);
					advance += space;
				}
				run.node->GetLines().push_back(std::move(out));
				cx += advance;
				k = segment.last;
				break;
			}
			default: break;
			}
		}
		for (size_t s = 0; s < open_spans.size(); s++) {
			span_extent(open_spans[s], span_left[s], cx);
		}
		(void)trailing;
		y = Finite(y + line_height);
		if (baseline_sink != nullptr) {
			*baseline_sink = baseline;
		}
		if (first_baseline_sink != nullptr && std::isnan(*first_baseline_sink)) {
			*first_baseline_sink = baseline;
		}
	}
	for (auto &[span, state] : spans) {
		if (state.any) {
			add_rect(span, {state.left, state.top, state.right, state.bottom});
		}
	}
	flow.cursor = y;
}

void LayoutEngine::Formatter::LayoutAbsolute(Element &e, Vector2f static_position, Element &cb) {
	const ComputedValues &c = e.GetComputedValues();
	Vector2f origin;
	Vector2f size = dimensions;
	if (!(cb.is_document && !HoldsAbsolutes(cb))) {
		origin = cb.static_position + cb.box.GetPosition(BoxArea::Padding);
		size = cb.box.GetSize(BoxArea::Padding);
	}
	Box box;
	ResolveEdges(e, size.x, box);
	float left = 0, right = 0, top = 0, bottom = 0;
	const bool has_left = Resolve(c.left, size.x, left);
	const bool has_right = Resolve(c.right, size.x, right);
	const bool has_top = Resolve(c.top, size.y, top);
	const bool has_bottom = Resolve(c.bottom, size.y, bottom);
	const float hframe = HorizontalFrame(box);
	const float vframe = VerticalFrame(box);
	float ml = box.GetEdge(BoxArea::Margin, BoxEdge::Left), mr = box.GetEdge(BoxArea::Margin, BoxEdge::Right);
	const bool ml_auto = c.margin_left.type == LengthPercentageAuto::Auto;
	const bool mr_auto = c.margin_right.type == LengthPercentageAuto::Auto;
	float width = 0.0f;
	const bool has_width = ContentLength(c, c.width, size.x, hframe, width);
	if (!has_left && !has_right) {
		left = static_position.x - origin.x;
	}
	if (!has_width) {
		if (has_left && has_right) {
			width = size.x - left - right - hframe - ml - mr;
		} else {
			width = ShrinkToFit(e, size.x - (has_left ? left : 0.0f) - (has_right ? right : 0.0f) - hframe - ml - mr);
		}
	}
	width = ClampSize(c, width, size.x, hframe, true);
	if (has_left && has_right && (ml_auto || mr_auto)) {
		const float rest = size.x - left - right - hframe - width - (ml_auto ? 0.0f : ml) - (mr_auto ? 0.0f : mr);
		// Too wide to centre: the start margin is 0 and the box overflows at the end.
		if (ml_auto && mr_auto && rest < 0.0f) {
			ml = 0.0f;
			mr = rest;
		} else if (ml_auto && mr_auto) {
			ml = mr = rest * 0.5f;
		} else if (ml_auto) {
			ml = rest;
		} else {
			mr = rest;
		}
	}
	if (!has_left && has_right) {
		left = size.x - right - mr - width - hframe - ml;
	}
	box.SetEdge(BoxArea::Margin, BoxEdge::Left, Finite(ml));
	box.SetEdge(BoxArea::Margin, BoxEdge::Right, Finite(mr));
	float mt = box.GetEdge(BoxArea::Margin, BoxEdge::Top), mb = box.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
	if (!has_top && !has_bottom) {
		top = static_position.y - origin.y;
	}
	float height = indefinite;
	float specified = 0.0f;
	if (ContentLength(c, c.height, size.y, vframe, specified)) {
		height = ClampSize(c, specified, size.y, vframe, false);
	} else if (has_top && has_bottom) {
		height = ClampSize(c, size.y - top - bottom - vframe - mt - mb, size.y, vframe, false);
	}
	// Vertical auto margins between a top and a bottom share what is left, as the horizontal ones
	// do, even when it is negative.
	const bool mt_auto = c.margin_top.type == LengthPercentageAuto::Auto;
	const bool mb_auto = c.margin_bottom.type == LengthPercentageAuto::Auto;
	if (has_top && has_bottom && height >= 0.0f && (mt_auto || mb_auto)) {
		const float rest = size.y - top - bottom - vframe - height - (mt_auto ? 0.0f : mt) - (mb_auto ? 0.0f : mb);
		if (mt_auto && mb_auto) {
			mt = mb = rest * 0.5f;
		} else if (mt_auto) {
			mt = rest;
		} else {
			mb = rest;
		}
		box.SetEdge(BoxArea::Margin, BoxEdge::Top, Finite(mt));
		box.SetEdge(BoxArea::Margin, BoxEdge::Bottom, Finite(mb));
	}
	e.box = box;
	float *saved = baseline_sink;
	float *saved_first = first_baseline_sink;
	baseline_sink = nullptr;
	first_baseline_sink = nullptr;
	const Vector2f position(Finite(origin.x + left + ml), Finite(origin.y + top + mt));
	LayoutRoot(e, position, width, size.y, height);
	baseline_sink = saved;
	first_baseline_sink = saved_first;
	if (auto found = flex_statics.find(&e); found != flex_statics.end() && ((!has_left && !has_right) || (!has_top && !has_bottom))) {
		const FlexStatic &f = found->second;
		const Vector2f outer = e.box.GetSize(BoxArea::Margin);
		Vector2f target = e.static_position;
		if (!has_left && !has_right) {
			target.x = Finite(f.origin.x + FlexStaticOffset(f, true, f.size.x - outer.x) + ml);
		}
		if (!has_top && !has_bottom) {
			target.y = Finite(f.origin.y + FlexStaticOffset(f, false, f.size.y - outer.y) + e.box.GetEdge(BoxArea::Margin, BoxEdge::Top));
		}
		const Vector2f delta = target - e.static_position;
		e.static_position = target;
		Shift(e, delta);
	}
	if (!has_top && has_bottom) {
		const float y = Finite(origin.y + size.y - bottom - mb - e.box.GetSize(BoxArea::Border).y);
		const Vector2f delta(0.0f, y - e.static_position.y);
		e.static_position.y = y;
		Shift(e, delta);
	}
}

bool LayoutEngine::Formatter::DefiniteHeight(const Element &e) {
	for (const Element *a = &e; a != nullptr; a = a->GetParentNode()) {
		if (a->is_document) {
			return true;
		}
		const ComputedValues &c = a->GetComputedValues();
		if (c.height.type == LengthPercentageAuto::Length) {
			return true;
		}
		if (c.position == Position::Absolute && c.top.type != LengthPercentageAuto::Auto &&
		    c.bottom.type != LengthPercentageAuto::Auto) {
			return true;
		}
		if (c.height.type != LengthPercentageAuto::Percentage) {
			return false;
		}
	}
	return false;
}

float LayoutEngine::Formatter::FlexStaticOffset(const FlexStatic &f, bool horizontal, float free) {
	if (horizontal == f.row) {
		// The main axis: justify-content for one item; the spread ones centre it.
		switch (f.justify) {
		case JustifyContent::FlexEnd: return f.reverse ? 0.0f : free;
		case JustifyContent::Center:
		case JustifyContent::SpaceAround:
		case JustifyContent::SpaceEvenly: return free * 0.5f;
		default: return f.reverse ? free : 0.0f;
		}
	}
	switch (f.align) {
	case AlignItems::FlexEnd: return f.wrap_reverse ? 0.0f : free;
	case AlignItems::Center: return free * 0.5f;
	default: return f.wrap_reverse ? free : 0.0f;
	}
}

void LayoutEngine::Formatter::Finish(Element &e, Element *parent) {
	const ComputedValues &c = e.GetComputedValues();
	Vector2f offset;
	if (c.position == Position::Relative && parent != nullptr) {
		const Vector2f base = parent->box.GetSize(BoxArea::Content);
		float v = 0.0f;
		if (Resolve(c.left, base.x, v)) {
			offset.x = v;
		} else if (Resolve(c.right, base.x, v)) {
			offset.x = -v;
		}
		// Percentages of a height that depends on the content compute to auto.
		const float base_y = DefiniteHeight(*parent) ? base.y : indefinite;
		if (Resolve(c.top, base_y, v)) {
			offset.y = v;
		} else if (Resolve(c.bottom, base_y, v)) {
			offset.y = -v;
		}
	}
	const Vector2f from = parent != nullptr ? parent->static_position : Vector2f();
	// Text sits where its parent does; the parent may have been placed after its lines were, when
	// its top margin collapsed with what came next. So does text that made no line: its place then
	// depends on nothing a kept layout could leave behind.
	if (e.is_text && parent != nullptr) {
		e.static_position = parent->static_position;
	}
	e.relative_position = Vector2f(Finite(e.static_position.x - from.x + offset.x),
	                               Finite(e.static_position.y - from.y + offset.y));
	if (e.layout_kept) {
		// Only its place changed: what is inside stands as the last layout left it, placed from it.
		e.layout_kept = false;
		e.render_dirty = true;
		e.reported_box = e.box;
		e.OnLayout();
		return;
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Element &child = *e.GetChild(i);
		if (!child.is_text && child.GetComputedValues().display == Display::None) {
			child.has_box = false;
			child.box = Box();
			// Its subtree is laid out when it shows, which marks it again.
			child.layout_dirty = false;
			child.content_dirty = false;
			continue;
		}
		Finish(child, &e);
	}
	e.layout_dirty = false;
	e.content_dirty = false;
	e.child_layout_dirty = false;
	// Its box, place or lines may have changed; a text's are drawn by its parent.
	e.render_dirty = true;
	if (e.is_text && parent != nullptr) {
		parent->render_dirty = true;
	}
	if (statistics != nullptr) {
		statistics->elements_laid_out++;
	}
	// Content that shrank takes the scroll position back with it, once the transforms are done.
	e.ScrollText();
	e.MarkScrollCheck();
	const bool resized = e.box != e.reported_box;
	e.reported_box = e.box;
	e.OnLayout();
	if (resized) {
		e.OnResize();
	}
}

bool LayoutEngine::Formatter::IsLayoutRoot(const Element &e) {
	if (e.is_text || e.is_document || !e.has_box || e.GetParentNode() == nullptr) {
		return false;
	}
	const ComputedValues &c = e.GetComputedValues();
	// A size given in pixels depends on nothing inside; percentages and auto may, through the
	// intrinsic sizes of the boxes around it.
	if (!IsBlockLevel(e) || c.width.type != LengthPercentageAuto::Length ||
	    c.height.type != LengthPercentageAuto::Length) {
		return false;
	}
	// Visible overflow leaves a flex item its content-based minimum size.
	if (c.position != Position::Absolute && c.overflow_x == Overflow::Visible && c.overflow_y == Overflow::Visible) {
		return false;
	}
	// A baseline made inside must reach nothing outside: no box up the tree aligns its line or its
	// flex line on the baselines of what it holds.
	for (const Element *a = &e; !a->is_document && a->GetParentNode() != nullptr; a = a->GetParentNode()) {
		const ComputedValues &ac = a->GetComputedValues();
		const ComputedValues &pc = a->GetParentNode()->GetComputedValues();
		if (ac.display == Display::InlineBlock || ac.display == Display::Inline ||
		    (pc.display == Display::Flex && pc.align_items == AlignItems::Baseline && ac.position != Position::Absolute)) {
			return false;
		}
	}
	return true;
}

void LayoutEngine::Formatter::CollectRoots(Element &e, Element *root, Vector<Element *> &roots, bool &whole) {
	if (e.layout_dirty) {
		// Laid out from its parent: the nearest root above takes it.
		if (root == nullptr) {
			whole = true;
		} else {
			roots.push_back(root);
		}
		return;
	}
	if (!e.is_text && e.GetComputedValues().display == Display::None) {
		return;
	}
	const bool own_root = IsLayoutRoot(e);
	if (e.content_dirty) {
		if (own_root) {
			roots.push_back(&e);
		} else if (root == nullptr) {
			whole = true;
		} else {
			roots.push_back(root);
		}
		return;
	}
	if (!e.child_layout_dirty) {
		return;
	}
	e.child_layout_dirty = false;
	Element *inner = own_root ? &e : root;
	for (int i = 0; i < e.GetNumChildren(true) && !whole; i++) {
		CollectRoots(*e.GetChild(i), inner, roots, whole);
	}
}

bool LayoutEngine::Formatter::Relayout(Element &e) {
	const Box before = e.box;
	const Vector2f content = before.GetSize(BoxArea::Content);
	ClearLines(e, true);
	// Something inside changed: it is laid out, not kept.
	e.content_dirty = true;
	// Absolutely positioned boxes inside whose containing block is outside: only the whole
	// document places them.
	absolute_stack.emplace_back();
	LayoutRoot(e, e.static_position, content.x, e.layout_cb_height, content.y);
	const bool escaped = !absolute_stack.back().empty();
	absolute_stack.pop_back();
	// Far out, where coordinates are held or rounded, the whole document's layout places a box laid
	// out elsewhere first and moved; this one in place would not come out the same.
	if (escaped || e.box != before || !MovesExactly(e, Vector2f())) {
		return false;
	}
	Finish(e, e.GetParentNode());
	return true;
}

// A layout root that nothing inside marked, no absolutely positioned box inside whose containing
// block is outside, keeps its layout when its box comes out as it was; its lines wait for that.
bool LayoutEngine::Formatter::Keepable(const Element &e) const {
	if (!keep_roots || !e.has_box || !IsLayoutRoot(e)) {
		return false;
	}
	struct Walk {
		static bool Clean(const Element &x, bool contained) {
			if (x.layout_dirty || x.content_dirty || x.child_layout_dirty) {
				return false;
			}
			for (int i = 0; i < x.GetNumChildren(true); i++) {
				const Element &child = *x.GetChild(i);
				if (child.layout_dirty || child.content_dirty) {
					return false;
				}
				if (child.is_text || child.GetComputedValues().display == Display::None) {
					continue;
				}
				if ((!contained && IsOutOfFlow(child)) || !Clean(child, contained || HoldsAbsolutes(child))) {
					return false;
				}
			}
			return true;
		}
	};
	return Walk::Clean(e, HoldsAbsolutes(e));
}

bool LayoutEngine::Formatter::SameInside(const Box &a, const Box &b) {
	if (a.GetSize(BoxArea::Content) != b.GetSize(BoxArea::Content)) {
		return false;
	}
	for (BoxArea area : {BoxArea::Border, BoxArea::Padding}) {
		for (BoxEdge edge : {BoxEdge::Top, BoxEdge::Right, BoxEdge::Bottom, BoxEdge::Left}) {
			if (a.GetEdge(area, edge) != b.GetEdge(area, edge)) {
				return false;
			}
		}
	}
	return true;
}

void LayoutEngine::Formatter::ClearLines(Element &e, bool top) const {
	if (!top && Keepable(e)) {
		return;
	}
	e.clipped_line_end = 0.0f;
	if (e.is_text) {
		static_cast<ElementText &>(e).ClearLines();
		// Text that makes no line this time keeps no box from the last layout.
		e.has_box = false;
		e.static_position = Vector2f();
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		ClearLines(*e.GetChild(i));
	}
}

// Only what changed is laid out again: the whole document when its own box may change or the
// context's size changed, else each layout root above a dirty element. Then the transforms of
// what moved or was transformed are brought up to date.
void LayoutEngine::FormatContext(Element &root, Vector2f dimensions, bool full, UpdateStatistics *statistics) {
	for (int i = 0; i < root.GetNumChildren(true); i++) {
		Element &document = *root.GetChild(i);
		if (document.GetComputedValues().display == Display::None) {
			document.has_box = false;
			document.box = Box();
			continue;
		}
		bool whole = full || document.laid_out_in != dimensions || document.layout_dirty || document.content_dirty;
		if (!whole && !document.child_layout_dirty) {
			continue;
		}
		Vector<Element *> roots;
		if (!whole) {
			Formatter::CollectRoots(document, nullptr, roots, whole);
		}
		if (!whole) {
			// A root inside another is laid out with it; many dirty elements share a root.
			std::sort(roots.begin(), roots.end());
			roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
			for (Element *r : roots) {
				r->layout_root_scheduled = true;
			}
			Vector<Element *> outer;
			for (Element *r : roots) {
				bool inside = false;
				for (Element *a = r->GetParentNode(); a != nullptr && !inside; a = a->GetParentNode()) {
					inside = a->layout_root_scheduled;
				}
				if (!inside) {
					outer.push_back(r);
				}
			}
			for (Element *r : roots) {
				r->layout_root_scheduled = false;
			}
			for (Element *r : outer) {
				Formatter formatter(dimensions, statistics);
				formatter.keep_roots = true;
				if (!formatter.Relayout(*r)) {
					whole = true;
					break;
				}
				r->ProjectSubtree();
			}
			// Content that shrank takes the scroll positions above back with it.
			for (Element *r : whole ? Vector<Element *>() : outer) {
				for (Element *a = r->GetParentNode(); a != nullptr; a = a->GetParentNode()) {
					a->MarkScrollCheck();
				}
			}
		}
		if (whole) {
			Formatter formatter(dimensions, statistics);
			// Every element laid out again when everything was restyled or tracking is off.
			formatter.keep_roots = !full && document.laid_out_in == dimensions;
			formatter.ClearLines(document);
			formatter.FormatDocument(document);
			document.laid_out_in = dimensions;
			document.ProjectSubtree();
		}
	}
}

} // namespace velmor::rml
