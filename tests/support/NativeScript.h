#pragma once

// Native text collections written as compact text, for tests of native text editing. One script is
// one collection: offers separated by ';', each a commit "c:TEXT", a preedit "p:TEXT" (with its
// selection "p:TEXT@START" or "p:TEXT@START+LENGTH", in bytes) or a cancellation "x". Several entries
// joined by ',' inside one item ("p:1,c:1") make one offer. A NativeScript numbers its
// collections and offers on from the barrier it starts at, as a platform's input queue would.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextRecords.h"

namespace velmor::test {

struct NativeBatch {
	velmor::ui::NativeTextCollection collection;
	std::vector<velmor::ui::NativeTextOffer> offers;
};

class NativeScript {
public:
	explicit NativeScript(const velmor::ui::NativeTextEditorBarrier &from = {})
	    : identity(from.collection), serial(from.collectionSerial), sequence(from.sequence) {}

	// False with the reason in error for a script it cannot read; the numbering then stays.
	bool Collection(std::string_view script, NativeBatch &batch, std::string &error) {
		NativeBatch built;
		uint64_t next = sequence;
		built.collection.first = identity + 1;
		built.collection.second = serial + 1;
		for (std::string_view item : Split(script, ';')) {
			if (item.empty()) {
				continue;
			}
			velmor::ui::NativeTextOffer offer;
			offer.transaction.words[0] = built.collection.first;
			for (std::string_view part : Split(item, ',')) {
				velmor::ui::NativeTextTransaction::Entry entry;
				if (!Entry(part, entry, error)) {
					return false;
				}
				offer.transaction.entries.push_back(std::move(entry));
			}
			offer.sequence = ++next;
			built.offers.push_back(std::move(offer));
		}
		built.collection.third = next;
		identity = built.collection.first;
		serial = built.collection.second;
		sequence = next;
		batch = std::move(built);
		error.clear();
		return true;
	}

	NativeBatch Collection(std::string_view script) {
		NativeBatch batch;
		std::string error;
		Collection(script, batch, error);
		return batch;
	}

private:
	static std::vector<std::string_view> Split(std::string_view text, char separator) {
		std::vector<std::string_view> parts;
		size_t start = 0;
		while (true) {
			const size_t end = text.find(separator, start);
			parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
			if (end == std::string_view::npos) {
				return parts;
			}
			start = end + 1;
		}
	}

	static bool Number(std::string_view text, uint32_t &value) {
		if (text.empty() || text.size() > 9) {
			return false;
		}
		value = 0;
		for (char c : text) {
			if (c < '0' || c > '9') {
				return false;
			}
			value = value * 10 + static_cast<uint32_t>(c - '0');
		}
		return true;
	}

	static bool Entry(std::string_view part, velmor::ui::NativeTextTransaction::Entry &entry, std::string &error) {
		using velmor::ui::TextInputEvent;
		if (part == "x") {
			entry.kind = TextInputEvent::Cancellation;
			return true;
		}
		if (part.size() < 2 || part[1] != ':' || (part[0] != 'c' && part[0] != 'p')) {
			error = "Native script item is not c:TEXT, p:TEXT or x: " + std::string(part);
			return false;
		}
		std::string_view text = part.substr(2);
		if (part[0] == 'c') {
			entry.kind = TextInputEvent::Commit;
			entry.text = std::string(text);
			return true;
		}
		entry.kind = TextInputEvent::Preedit;
		const size_t at = text.rfind('@');
		if (at != std::string_view::npos) {
			std::string_view selection = text.substr(at + 1);
			text = text.substr(0, at);
			const size_t plus = selection.find('+');
			if (!Number(selection.substr(0, plus), entry.start) ||
			    (plus != std::string_view::npos && !Number(selection.substr(plus + 1), entry.length))) {
				error = "Native script preedit has an unreadable selection: " + std::string(part);
				return false;
			}
			entry.flags = velmor::ui::NATIVE_ENTRY_START_KNOWN |
			              (plus != std::string_view::npos ? velmor::ui::NATIVE_ENTRY_LENGTH_KNOWN : 0u);
		}
		entry.text = std::string(text);
		return true;
	}

	uint64_t identity = 0;
	uint64_t serial = 0;
	uint64_t sequence = 0;
};

} // namespace velmor::test
