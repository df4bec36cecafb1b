// Painting a number field or text field: the text it shows (a formatted number, a plain text value,
// or the text under edit with its composition in place), masking, the edit snapshot that drives
// the caret's blink, the fixed style of the parts and the validation message.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {

namespace {

// Tells Paint whether the edit differs from the stored snapshot, which restarts the caret's blink.
// With no native editor the identity and busy flag decide, so a change of text or caret counts
// there only when it comes with a new identity.
bool Moved(const NumberControlView::Entry &entry, const NumberEditView &edit) {
	if (edit.identity != entry.paintedIdentity || edit.native.has_value() != entry.nativeSnapshot.has_value() ||
	    edit.nativeBusy != entry.nativeBusy) {
		return true;
	}
	if (!edit.native.has_value()) {
		return false;
	}
	const NumberControlView::NativeSnapshot &seen = *entry.nativeSnapshot;
	const TextEditState &presented = edit.native->presented;
	return presented.text != seen.text || presented.anchor != seen.anchor || presented.caret != seen.caret ||
	       edit.native->compositions != seen.ranges;
}

// Message calls this once the notice is known to be non-zero, so the default covers the remaining
// non-zero values, 3 included.
const char *NoticeKey(NumberEditNotice notice) {
	switch (static_cast<uint32_t>(notice)) {
	case 1:
		return "#str_230001";
	case 2:
		return "#str_230002";
	case 4:
		return "#str_231129";
	default:
		return "#str_230003";
	}
}

// A bound as a message placeholder shows it; empty when it does not fit.
std::string Placeholder(const NumberControlView::Entry &entry, double value) {
	// With decimals 2, 1.5 becomes 1.50; negative decimals ask for the shortest form, and an
	// integer field prints no fraction. The fixed form of 1e40 needs 41 digits, overruns these 32
	// bytes and gives the empty string.
	char text[32];
	std::to_chars_result result{};
	if (entry.integer) {
		result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 0);
	} else if (entry.decimals < 0) {
		result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general);
	} else {
		result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, entry.decimals);
	}
	return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

// Replaces the first %s still left, so Message calls it twice, minimum first: "%s to %s" with 0
// and 10 becomes "0 to %s", then "0 to 10".
void FillPlaceholder(std::string &message, const std::string &value) {
	if (message.size() < 2) {
		return;
	}
	const size_t at = message.find("%s");
	if (at != std::string::npos) {
		message.replace(at, 2, value);
	}
}

} // namespace

// Puts one asterisk per UTF-8 scalar into mask.text and the byte offset of its start into
// mask.offsets. The bytes 61 C3 A9 give two asterisks and the offsets 0, 1, 3; empty text gives no
// asterisk and the single offset 0. Text that begins with a continuation byte is refused.
bool NumberControlView::MaskOf(std::string_view text, Mask &mask) {
	mask.text.clear();
	mask.offsets.clear();
	const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
	if (!text.empty() && continuation(text[0])) {
		return false;
	}
	for (size_t i = 0; i < text.size(); i++) {
		if (!continuation(text[i])) {
			mask.offsets.push_back(i);
			mask.text.push_back('*');
		}
	}
	// The end offset lets the caret stop after the last asterisk map back too. Offsets ascend,
	// which CaretX's binary search depends on.
	mask.offsets.push_back(text.size());
	return true;
}

// Dropping painted and the run makes Fresh refuse the field, so Geometry and Hit answer nothing
// for it until a later Layout succeeds.
bool NumberControlView::Impl::Hide(Entry &entry) {
	entry.painted = false;
	entry.run.reset();
	bool changed = Display(entry.caret, false);
	// The call stands left of || so that it runs even when changed is already true; swapped, the
	// short circuit would leave parts on screen.
	changed = Display(entry.selection, false) || changed;
	changed = Display(entry.composition, false) || changed;
	for (const Clone &clone : entry.clones) {
		changed = Display(Live(clone), entry.composition, false) || changed;
	}
	return changed;
}

// A notice wins, then comes a conflict, a non-zero status or a rejected value, worded by
// formatMessage if it is set and by the authored text if not. For these, shown stays true even
// when the resulting text is empty.
std::string NumberControlView::Impl::Message(const Entry &entry, const WidgetViewState &widget,
                                             const NumberEditView &edit, bool &shown) const {
	shown = true;
	const bool rejected = widget.rejected.has_value();
	if (static_cast<uint32_t>(edit.notice) != 0) {
		const std::string key = NoticeKey(edit.notice);
		return translate ? translate(key) : key;
	}
	if (!edit.conflict && edit.status == 0 && !rejected) {
		shown = false;
		return std::string();
	}
	if (formatMessage) {
		return formatMessage(SpecOf(entry), edit, rejected);
	}
	std::string message;
	const auto node = nodes.find(std::string_view(entry.validation));
	if (node != nodes.end()) {
		const auto authored = node->second->find("text");
		if (authored != node->second->end()) {
			message = authored->second.text;
		}
	}
	if (translate) {
		message = translate(message);
	}
	// A translated message may bring its own placeholders, so the bounds go in after translation.
	if (!entry.textField) {
		FillPlaceholder(message, Placeholder(entry, entry.minimum));
		FillPlaceholder(message, Placeholder(entry, entry.maximum));
	}
	return message;
}

bool NumberControlView::Paint(Interaction &interaction, float dpRatio, double now, bool steadyCaret) {
	Impl &view = *impl;
	if (view.document == nullptr) {
		return false;
	}
	bool changed = false;
	if (!std::isfinite(dpRatio) || !(dpRatio > 0.0f) || !std::isfinite(now)) {
		for (auto &[id, entry] : view.entries) {
			changed = view.Hide(entry) || changed;
		}
		return changed;
	}
	const bool layoutPending = interaction.layoutInvalid || interaction.modalChangePending;
	for (auto &[id, entry] : view.entries) {
		// Cleared before the early exits below, so a field that is skipped or still waits for
		// layout cannot answer from an older pass.
		entry.painted = false;
		entry.run.reset();
		entry.maskOffsets.clear();
		const std::optional<WidgetViewState> widget = interaction.Widget(id);
		if (!widget.has_value()) {
			changed = view.Hide(entry) || changed;
			continue;
		}
		const NumberEditView *edit = widget->number.has_value() ? &*widget->number : nullptr;
		std::string display;
		bool focused = false;
		if (edit == nullptr) {
			if (entry.textField) {
				const std::string *value = std::get_if<std::string>(&widget->value);
				if (value == nullptr || value->size() > entry.maxBytes) {
					changed = view.Hide(entry) || changed;
					continue;
				}
				display = *value;
			} else {
				const double *value = std::get_if<double>(&widget->value);
				std::string error;
				const TextNumberPolicy policy{entry.minimum, entry.maximum, entry.exponent, entry.integer,
				                              entry.decimals};
				if (value == nullptr || !FormatTextNumber(*value, policy, display, error)) {
					changed = view.Hide(entry) || changed;
					continue;
				}
			}
		} else {
			const bool typeMatches = entry.textField ? std::holds_alternative<std::string>(widget->value)
			                                         : std::holds_alternative<double>(widget->value);
			if (!typeMatches) {
				changed = view.Hide(entry) || changed;
				continue;
			}
			// While a layout or modal change is pending the text is still shown, but the caret is
			// held back.
			focused = edit->active && interaction.focused == id && !layoutPending && interaction.Eligible(id);
			if (edit->native.has_value()) {
				display = edit->native->presented.text;
			} else if (edit->active && edit->composition.has_value()) {
				// Offsets past the text (which the edit buffer never hands out) clamp to its end.
				const size_t first = static_cast<size_t>(std::min({edit->anchor, edit->caret, uint64_t(edit->text.size())}));
				// The composition stands in place of the selection: text 1234 with anchor 3, caret
				// 1 and a composition of 9 shows 194.
				const size_t last = static_cast<size_t>(std::min(std::max(edit->anchor, edit->caret),
				                                                 uint64_t(edit->text.size())));
				display = edit->text.substr(0, first) + edit->composition->text + edit->text.substr(last);
			} else {
				display = edit->text;
			}
		}
		// Masking follows the merge, so composed text is covered as well. From here display holds
		// asterisks, and CaretX turns byte offsets into asterisk positions through maskOffsets.
		if (entry.masked) {
			Mask mask;
			if (!MaskOf(display, mask)) {
				changed = view.Hide(entry) || changed;
				continue;
			}
			display = std::move(mask.text);
			entry.maskOffsets = std::move(mask.offsets);
		}
		if (edit != nullptr) {
			// Compared before the snapshot below is overwritten; afterwards both sides would match
			// and native changes would go unseen.
			const bool moved = Moved(entry, *edit);
			if (edit->native.has_value()) {
				entry.nativeSnapshot =
				    NativeSnapshot{edit->native->presented.text, edit->native->presented.anchor,
				                   edit->native->presented.caret, edit->native->compositions};
			} else {
				entry.nativeSnapshot.reset();
			}
			entry.nativeBusy = edit->nativeBusy;
			if (moved) {
				entry.paintedIdentity = edit->identity;
				entry.blinkArmed = focused;
				if (focused) {
					entry.blinkEpoch = now;
				}
			} else if (!focused) {
				// Losing focus disarms the blink, so the next focused pass restarts it with a
				// solid caret even if the edit has not moved.
				entry.blinkArmed = false;
			} else if (!entry.blinkArmed) {
				entry.blinkArmed = true;
				entry.blinkEpoch = now;
			}
		} else {
			// Forgetting the identity makes a later edit with a non-default identity count as
			// moved.
			entry.nativeSnapshot.reset();
			entry.nativeBusy = false;
			entry.blinkArmed = false;
			entry.paintedIdentity = NumberEditIdentity();
		}
		// Layout expects one unwrapped line and hides the caret when it finds more, so these
		// styles are written before it runs.
		changed = view.Property(entry.viewport, "overflow-x", "hidden") || changed;
		changed = view.Property(entry.viewport, "overflow-y", "hidden") || changed;
		changed = view.Property(entry.viewport, "clip", "always") || changed;
		changed = view.Property(entry.text, "white-space", "pre") || changed;
		changed = view.Property(entry.text, "text-align", "left") || changed;
		changed = view.Property(entry.text, "text-transform", "none") || changed;
		for (const std::string *part : {&entry.text, &entry.selection, &entry.caret, &entry.composition}) {
			changed = view.Property(*part, "position", "absolute") || changed;
			changed = view.Property(*part, "transform", "none") || changed;
		}
		bool shown = false;
		const std::string message = edit != nullptr ? view.Message(entry, *widget, *edit, shown) : std::string();
		changed = view.Text(entry.validation, message) || changed;
		changed = view.Display(entry.validation, shown) || changed;
		if (view.Text(entry.text, display)) {
			// The caret cannot be placed before the new text is laid out; the write already makes the
			// pass report a change, so the next pass places it.
			changed = view.Hide(entry) || true;
			continue;
		}
		changed = view.Layout(entry, edit, display, focused, dpRatio, now, steadyCaret) || changed;
	}
	return changed;
}

} // namespace velmor::ui
