// The system check's texts from a language file: the tier list and the formats the screen fills
// with numbers and texts, and a GPU name as the renderer reports it. Fields are separated by line
// feeds: the tier list, the GPU name, then the dictionary texts of the keys below in order; the
// last eight bytes (when present) give the machine's numbers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/NeutralGui.h"
#include "FuzzSupport.h"
#include "engine/session/PresetCheck.h"
#include "ui/UserInterface.h"

namespace {

const char *const formatKeys[] = {"#str_232014", "#str_232017", "#str_232018", "#str_232019", "#str_232020",
                                  "#str_232021", "#str_232023", "#str_200009", "#str_229900", "#str_232024",
                                  "#str_232016", "#str_232001"};

class StateGui : public NeutralGui {
public:
	void SetStateString(const char *key, const char *value) override { strings[key] = value; }
	void SetStateInt(const char *, int) override {}
	void SetStateBool(const char *, bool) override {}
	void StateChanged(int, bool) override {}
	void HandleNamedEvent(const char *) override {}
	std::map<std::string, std::string> strings;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	FuzzStartConsole();
	fuzzCommon.languageDict.Clear();

	std::string input(reinterpret_cast<const char *>(data), size);
	int32_t numbers[2] = {};
	if (input.size() >= sizeof(numbers)) {
		std::memcpy(numbers, input.data() + input.size() - sizeof(numbers), sizeof(numbers));
		input.resize(input.size() - sizeof(numbers));
	}
	std::vector<std::string> fields;
	for (size_t start = 0;;) {
		const size_t end = input.find('\n', start);
		fields.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos) {
			break;
		}
		start = end + 1;
	}
	// The dictionary keeps texts up to their first zero byte, as a loaded file would.
	if (!fields.empty()) {
		fuzzCommon.languageDict.AddKeyVal("#str_229977", fields[0].c_str());
	}
	for (size_t i = 2; i < fields.size() && i - 2 < sizeof(formatKeys) / sizeof(formatKeys[0]); i++) {
		fuzzCommon.languageDict.AddKeyVal(formatKeys[i - 2], fields[i].c_str());
	}
	const std::string gpu = fields.size() > 1 ? fields[1] : "";

	Guarded([&] {
		for (int tier = -1; tier <= velmor::PERFORMANCE_PRESET_COUNT; tier++) {
			const std::string name = velmor::PresetTierName(tier);
			Check(!name.empty() || tier < 0 || tier >= velmor::PERFORMANCE_PRESET_COUNT);
			Check(name.find(';') == std::string::npos || tier < 0 || tier >= velmor::PERFORMANCE_PRESET_COUNT);
		}
		const std::string shown = velmor::PresetCheckGpuText(gpu.c_str());
		Check(shown.size() <= 44 || shown == velmor::PresetCheckText("#str_232016"));

		velmor::PerformancePresetCheck check;
		check.renderer = gpu.c_str();
		check.videoMemoryMiB = numbers[0];
		check.systemMemoryMiB = numbers[1];
		check.logicalCpus = numbers[0] ^ numbers[1];
		check.drawableWidth = numbers[1];
		check.drawableHeight = numbers[0];
		check.displayHz = numbers[0] & 0xff;
		check.currentIndex = numbers[0] % 11 - 1;
		check.recommendedIndex = numbers[1] % 11 - 1;
		check.sceneScale = numbers[1] & 0x7f;
		check.frameCap = numbers[0] & 0x1ff;
		check.matches = (numbers[1] & 1) != 0;
		check.firstCheck = (numbers[1] & 2) != 0;
		StateGui gui;
		velmor::PresetCheckFillState(gui, check, (numbers[0] & 1) != 0);
		Check(gui.strings.size() == 13);
		Check(velmor::PresetCheckGiB(numbers[0]) >= 0);
	});
	return 0;
}
