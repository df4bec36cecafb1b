#pragma once

// Compares two trees of the same shape as layout and the transform pass left them: every box, its
// place, its scroll size and offset, its accumulated transform and its text lines. The empty text
// when they agree within tolerance px, else what differs first. Subtrees that are not displayed are
// left out.

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementText.h"

namespace rmlTest {

inline bool Near(float a, float b, float tolerance) {
	return std::fabs(a - b) <= tolerance || (std::isnan(a) && std::isnan(b));
}

// Past 2^24 px a float holds no longer every whole pixel, and the incremental and whole updates add
// the same offsets in different orders: there they agree only relatively.
inline bool NearPlace(float a, float b, float tolerance) {
	const float magnitude = std::max(std::fabs(a), std::fabs(b));
	return Near(a, b, tolerance) || (magnitude >= 16777216.0f && std::fabs(a - b) <= 1e-4f * magnitude);
}

inline std::string CompareFrames(const Rml::Element &a, const Rml::Element &b, float tolerance = 1e-4f,
                                 const std::string &path = "") {
	const std::string here = path + "/" + a.GetTagName() + (a.GetId().empty() ? "" : "#" + a.GetId());
	if (a.GetTagName() != b.GetTagName() || a.GetNumChildren(true) != b.GetNumChildren(true)) {
		return here + ": the trees differ";
	}
	// What is not displayed keeps whatever boxes it had.
	const bool hidden_a = a.GetComputedValues().display == Rml::Style::Display::None;
	const bool hidden_b = b.GetComputedValues().display == Rml::Style::Display::None;
	if (hidden_a != hidden_b) {
		return here + ": displayed on one side only";
	}
	if (hidden_a) {
		return "";
	}
	// The style pass left the same values where they matter to layout and drawing.
	const Rml::Style::ComputedValues &ca = a.GetComputedValues(), &cb = b.GetComputedValues();
	if (ca.position != cb.position || ca.display != cb.display || ca.font_size != cb.font_size ||
	    ca.line_height.value != cb.line_height.value || ca.white_space != cb.white_space || ca.width != cb.width ||
	    ca.height != cb.height || ca.top != cb.top || ca.left != cb.left || ca.color != cb.color ||
	    ca.opacity != cb.opacity || ca.background_color != cb.background_color) {
		return here + ": computed values";
	}
	const Rml::BoxArea areas[] = {Rml::BoxArea::Margin, Rml::BoxArea::Border, Rml::BoxArea::Padding,
	                              Rml::BoxArea::Content};
	for (Rml::BoxArea area : areas) {
		const Rml::Vector2f sa = a.GetBox().GetSize(area), sb = b.GetBox().GetSize(area);
		const Rml::Vector2f pa = a.GetAbsoluteOffset(area), pb = b.GetAbsoluteOffset(area);
		if (!NearPlace(sa.x, sb.x, tolerance) || !NearPlace(sa.y, sb.y, tolerance) ||
		    !NearPlace(pa.x, pb.x, tolerance) || !NearPlace(pa.y, pb.y, tolerance)) {
			return here + ": box " + std::to_string(int(area)) + " at " + std::to_string(pa.x) + "," +
			       std::to_string(pa.y) + " size " + std::to_string(sa.x) + "x" + std::to_string(sa.y) +
			       " against " + std::to_string(pb.x) + "," + std::to_string(pb.y) + " size " +
			       std::to_string(sb.x) + "x" + std::to_string(sb.y);
		}
	}
	if (!Near(a.GetScrollWidth(), b.GetScrollWidth(), tolerance) ||
	    !Near(a.GetScrollHeight(), b.GetScrollHeight(), tolerance) ||
	    !Near(a.GetScrollLeft(), b.GetScrollLeft(), tolerance) || !Near(a.GetScrollTop(), b.GetScrollTop(), tolerance)) {
		return here + ": scroll size or offset";
	}
	const Rml::Matrix4f *ta = a.GetTransformState()->GetTransform();
	const Rml::Matrix4f *tb = b.GetTransformState()->GetTransform();
	if ((ta == nullptr) != (tb == nullptr)) {
		return here + ": transformed on one side only";
	}
	if (ta != nullptr) {
		for (int i = 0; i < 16; i++) {
			if (!Near(ta->data()[i], tb->data()[i], tolerance * std::max(1.0f, std::fabs(tb->data()[i])))) {
				return here + ": transform";
			}
		}
	}
	const auto *texta = dynamic_cast<const Rml::ElementText *>(&a);
	const auto *textb = dynamic_cast<const Rml::ElementText *>(&b);
	if ((texta == nullptr) != (textb == nullptr)) {
		return here + ": text on one side only";
	}
	if (texta != nullptr) {
		if (texta->GetText() != textb->GetText()) {
			return here + ": text '" + texta->GetText() + "' against '" + textb->GetText() + "'";
		}
		const auto &la = texta->GetLines();
		const auto &lb = textb->GetLines();
		if (la.size() != lb.size()) {
			return here + ": line count";
		}
		for (size_t i = 0; i < la.size(); i++) {
			if (la[i].text != lb[i].text || !Near(la[i].position.x, lb[i].position.x, tolerance) ||
			    !Near(la[i].position.y, lb[i].position.y, tolerance) || la[i].width != lb[i].width) {
				return here + ": line " + std::to_string(i) + " '" + la[i].text + "' at " +
				       std::to_string(la[i].position.x) + "," + std::to_string(la[i].position.y) + " width " +
				       std::to_string(la[i].width) + " against '" + lb[i].text + "' at " +
				       std::to_string(lb[i].position.x) + "," + std::to_string(lb[i].position.y) + " width " +
				       std::to_string(lb[i].width);
			}
		}
	}
	for (int i = 0; i < a.GetNumChildren(true); i++) {
		const std::string difference = CompareFrames(*a.GetChild(i), *b.GetChild(i), tolerance, here);
		if (!difference.empty()) {
			return difference;
		}
	}
	return "";
}

// Gives the elements of to the scroll offsets of the same elements of from, where the trees have the
// same shape: a tree laid out from scratch then scrolls as far as its own content lets it.
inline void CopyScroll(const Rml::Element &from, Rml::Element &to) {
	if (from.GetNumChildren(true) != to.GetNumChildren(true)) {
		return;
	}
	if (from.GetScrollLeft() != 0.0f || from.GetScrollTop() != 0.0f) {
		to.SetScrollLeft(from.GetScrollLeft());
		to.SetScrollTop(from.GetScrollTop());
	}
	for (int i = 0; i < from.GetNumChildren(true); i++) {
		CopyScroll(*from.GetChild(i), *to.GetChild(i));
	}
}

} // namespace rmlTest
