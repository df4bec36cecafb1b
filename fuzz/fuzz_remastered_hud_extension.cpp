// A remastered HUD document's extension text ("velmor" join events and readbacks), read as the
// HUD reads it after loading the document, then a few hundred (key, value) pairs cut from the rest
// of the input forwarded into a document GUI that stores them, and the readbacks run against a
// document that answers every presentation value from the input. Whatever the bytes: no crash, no
// readback longer than the document's node limit, and each forwarded value is stored converted.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ui/hud/RemasteredHudImpl.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/RetainedStandIn.h"

#include "FuzzSupport.h"

namespace {

// Answers every presentation value with one text of the input.
class AnsweringDocument : public kaUserInterfaceRetained {
public:
	AnsweringDocument() : kaUserInterfaceRetained(false) {}
	bool GetPresentationValue(const char *, kaStr &value) const override {
		lookups++;
		value = answer.c_str();
		return true;
	}
	std::string answer;
	mutable long lookups = 0;
};

velmor::ui::DocumentModel Model(std::string extensions) {
	velmor::ui::DocumentModel model;
	model.id = "velmor.hud";
	model.extensions = std::move(extensions);
	// A declaration's type is its initial value's alternative.
	const struct {
		const char *name;
		velmor::ui::StateValue initial;
	} states[] = {{"a", 0.0}, {"b", false}, {"c", std::string()}, {"ammoIcon", std::string()},
		{"weapicon", std::string()}, {"n", 0.0}};
	for (const auto &state : states) {
		model.state[state.name].initial = state.initial;
	}
	return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	const char *bytes = reinterpret_cast<const char *>(data);
	// The extension runs to the first NUL; the pairs follow, each field ended by a NUL.
	const size_t cut = strnlen(bytes, size);
	kaRemasteredHud::Impl hud;
	hud.document = "guis/hud/remastered_marine.rui";
	hud.ReadTypes(Model(std::string(bytes, cut)));
	for (const auto &readback : hud.readbacks) {
		Check(readback.count <= kaRemasteredHud::Impl::MAX_READBACK_COUNT);
	}

	AnsweringDocument doc;
	hud.ui = &doc;
	static const char *const keys[] = {"a", "b", "c", "ammoIcon", "weapicon", "n", "unknown"};
	size_t at = cut < size ? cut + 1 : size;
	for (int pair = 0; pair < 300 && at < size; pair++) {
		const uint8_t which = data[at++];
		const size_t length = at < size ? strnlen(bytes + at, size - at) : 0;
		const std::string value(bytes + at, length);
		at += length + 1;
		const char *key = keys[which % (sizeof(keys) / sizeof(keys[0]))];
		hud.Forward(key, value.c_str());
		const auto found = hud.values.find(key);
		if (found != hud.values.end()) {
			Check(found->second.known && found->second.raw == value);
			Check(std::string(doc.GetStateString(key, "")) == found->second.converted);
		}
		if (pair == 0) {
			doc.answer = value;
		}
	}
	const long before = doc.lookups;
	hud.RunReadbacks();
	// At most a few lookups per item of each readback.
	Check(doc.lookups - before <= static_cast<long>(hud.readbacks.size()) * (4L * kaRemasteredHud::Impl::MAX_READBACK_COUNT + 4));
	hud.ui = nullptr;
	return 0;
}
