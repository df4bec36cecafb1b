// Locale settings from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG): the input, split at
// zero bytes, stands for the variables' values in order. Each preferred language is one of the
// engine's language names, listed once, and a selection only ever picks an available pack.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"

namespace {

bool IsLanguageName(const kaStr &name) {
	for (int i = 0; sysLanguageNames[i] != nullptr; i++) {
		if (name.Cmp(sysLanguageNames[i]) == 0) {
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > 8192) {
		return 0;
	}
	FuzzStartConsole();
	const std::string text(reinterpret_cast<const char *>(data), size);

	kaList<kaStr> preferred;
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = text.find('\0', start);
		if (end == std::string::npos) {
			end = text.size();
		}
		Common_AppendPreferredLanguagesFromLocaleList(text.substr(start, end - start).c_str(), preferred);
		start = end + 1;
	}

	int known = 0;
	while (sysLanguageNames[known] != nullptr) {
		known++;
	}
	Check(preferred.Num() <= known);
	for (int i = 0; i < preferred.Num(); i++) {
		Check(IsLanguageName(preferred[i]));
		for (int j = 0; j < i; j++) {
			Check(preferred[i].Icmp(preferred[j]) != 0);
		}
	}

	// The packs found on disk: every other language name, so some choices must fall through.
	kaList<kaStr> available;
	for (int i = 0; i < known; i += 2) {
		Common_AppendUniqueLanguage(available, sysLanguageNames[i]);
	}
	for (int i = 0; i < preferred.Num(); i++) {
		kaStr selected = "unchanged";
		if (Common_TrySelectLanguage(available, preferred[i].c_str(), selected)) {
			bool listed = false;
			for (int a = 0; a < available.Num(); a++) {
				listed = listed || available[a].Cmp(selected.c_str()) == 0;
			}
			Check(listed);
		} else {
			Check(selected.Cmp("unchanged") == 0);
		}
	}
	Common_FormatLanguageList(preferred);
	return 0;
}
