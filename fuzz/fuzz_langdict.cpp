// Language files from outside input. The first byte picks the active code page (legacy tables are
// converted on load); the rest is the file. What loads as UTF-8 must survive a save and a load.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "lib/dict/LangDict.h"

namespace {

// A carriage return is saved as a line feed, and a backslash can only be read back as a slash (the
// loader stores every backslash that reaches a text as "/"), so the saved table is compared after
// those two.
std::string Saved(const char *text) {
	std::string s(text);
	for (char &c : s) {
		if (c == '\r') {
			c = '\n';
		} else if (c == '\\') {
			c = '/';
		}
	}
	return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	MemoryFileSystem fs;
	kaLib::common = &fuzzCommon;
	kaLib::fileSystem = &fs;
	LangDict_SetActiveCodePage(static_cast<langCodePage_t>(data[0] & 3));
	fs.files["in.lang"] = std::string(reinterpret_cast<const char *>(data) + 1, size - 1);

	Guarded([&] {
		kaLangDict d;
		if (!d.Load("in.lang", true, "base")) {
			return;
		}
		for (int i = 0; i < d.GetNumKeyVals(); i++) {
			const kaLangKeyValue *kv = d.GetKeyVal(i);
			Check(kv != nullptr && strncmp(kv->key.c_str(), "#str_", 5) == 0);
			d.GetString(kv->key.c_str());
			uint32_t cp;
			const char *v = kv->value.c_str();
			for (int pos = 0; pos < kv->value.Length();) {
				const int used = LangDict_NextCodePoint(v + pos, kv->value.Length() - pos, &cp);
				Check(used > 0);
				pos += used;
			}
		}
		Check(d.GetKeyVal(d.GetNumKeyVals()) == nullptr);

		// Escapes can still leave bytes that are not UTF-8, and the saved file would then be
		// converted on reading; a text of just "}" ends the table by design.
		for (int i = 0; i < d.GetNumKeyVals(); i++) {
			const kaLangKeyValue *kv = d.GetKeyVal(i);
			if (!LangDict_IsUtf8(kv->key.c_str(), kv->key.Length()) ||
			    !LangDict_IsUtf8(kv->value.c_str(), kv->value.Length()) || kv->value == "}") {
				return;
			}
		}
		d.Save("out.lang");
		kaLangDict back;
		if (!back.Load("out.lang", true, "base")) {
			Check(d.GetNumKeyVals() == 0 && fs.files.count("out.lang") == 1);
			return;
		}
		Check(back.GetNumKeyVals() == d.GetNumKeyVals());
		for (int i = 0; i < d.GetNumKeyVals(); i++) {
			Check(Saved(d.GetKeyVal(i)->key.c_str()) == back.GetKeyVal(i)->key.c_str());
			Check(Saved(d.GetKeyVal(i)->value.c_str()) == back.GetKeyVal(i)->value.c_str());
		}
	});
	kaLib::fileSystem = nullptr;
	return 0;
}
