// A peer's dictionary applied to cvars: key and value pieces split at zero bytes, applied with the
// authority the first byte chooses (or any 32-bit value). Only a cvar carrying that authority may
// change; a private, local or unknown name never does, and no cvar is ever created.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/cvars/CVarSystemLocal.h"
#include "lib/dict/Dict.h"

namespace {

// No count is passed along with this list, so the closing null marks its end.
const char *enumValues[] = {"alpha", "beta", nullptr};

kaCVar t_user("t_user", "u", CVAR_USERINFO, "");
kaCVar t_server("t_server", "s", CVAR_SERVERINFO, "");
kaCVar t_sync("t_sync", "3", CVAR_NETWORKSYNC | CVAR_INTEGER, "", 0.0f, 10.0f);
kaCVar t_bool("t_bool", "0", CVAR_USERINFO | CVAR_BOOL, "");
kaCVar t_float("t_float", "0.5", CVAR_SERVERINFO | CVAR_FLOAT, "", -1.0f, 1.0f);
kaCVar t_enum("t_enum", "alpha", CVAR_SERVERINFO, "", enumValues);
// Carries all three network flags, so CVAR_PRIVATE alone has to keep it from being set or sent.
kaCVar t_private("t_private", "hunter2", CVAR_USERINFO | CVAR_SERVERINFO | CVAR_NETWORKSYNC | CVAR_PRIVATE, "");
kaCVar t_rom("t_rom", "rom", CVAR_SERVERINFO | CVAR_ROM, "");
kaCVar t_local("t_local", "local", CVAR_ARCHIVE, "");

// Runs parallel to defaults: the reset loop and the before snapshot both go by index, so a new
// cvar needs an entry at the same position in each array.
kaCVar *const all[] = {&t_user, &t_server, &t_sync, &t_bool, &t_float, &t_enum, &t_private, &t_rom, &t_local};
const char *const defaults[] = {"u", "s", "3", "0", "0.5", "alpha", "hunter2", "rom", "local"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > 8192) {
		return 0;
	}
	FuzzStartConsole();
	kaCVar::RegisterStaticVars();
	// Each input starts from the declared values, whatever the last one left.
	for (size_t i = 0; i < sizeof(all) / sizeof(all[0]); i++) {
		cvarSystem->SetCVarString(all[i]->GetName(), defaults[i]);
	}

	size_t at = 1;
	int authority;
	switch (data[0] & 7) {
	case 0:
		authority = CVAR_USERINFO;
		break;
	case 1:
		authority = CVAR_SERVERINFO;
		break;
	case 2:
		authority = CVAR_NETWORKSYNC;
		break;
	default:
		// Selectors 3 to 7 build the value from up to four bytes, lowest first, and at moves past
		// them. Bytes 07 01 02 give 0x0201 and leave at equal to 3, so the text is empty; missing
		// bytes count as zero.
		authority = 0;
		for (int i = 0; i < 4 && at < size; i++, at++) {
			authority |= static_cast<int>(data[at]) << (8 * i);
		}
		break;
	}

	kaDict dict;
	std::vector<std::string> pieces;
	const std::string text(reinterpret_cast<const char *>(data + at), size - at);
	size_t start = 0;
	// The <= lets an empty text, or one ending in a zero byte, yield a last empty piece. For
	// "a\0b", start goes 0, 2, 4 and the pieces are "a" and "b".
	while (start <= text.size()) {
		size_t end = text.find('\0', start);
		if (end == std::string::npos) {
			end = text.size();
		}
		pieces.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	// A key left without a value at the end is dropped.
	for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
		dict.Set(pieces[i].c_str(), pieces[i + 1].c_str());
	}

	std::vector<std::string> before;
	for (kaCVar *cvar : all) {
		before.push_back(cvar->GetString());
	}
	const int count = localCVarSystem.NumCVars();
	// Exactly one flag is accepted; raw bytes may happen to form one, but a combination of two
	// must be refused.
	const bool valid = authority == CVAR_USERINFO || authority == CVAR_SERVERINFO || authority == CVAR_NETWORKSYNC;

	Guarded([&] {
		Check(cvarSystem->SetCVarsFromDictByFlags(dict, authority) == valid);
		for (size_t i = 0; i < sizeof(all) / sizeof(all[0]); i++) {
			const kaCVar *cvar = all[i];
			// One-sided: a cvar that may change is not required to, so t_rom passes either way.
			const bool mayChange = valid && (cvar->GetFlags() & authority) != 0 && (cvar->GetFlags() & CVAR_PRIVATE) == 0;
			if (!mayChange) {
				Check(before[i] == cvar->GetString());
			}
		}
		Check(t_sync.GetInteger() >= 0 && t_sync.GetInteger() <= 10);
		Check(t_float.GetFloat() >= -1.0f && t_float.GetFloat() <= 1.0f);
		Check(t_bool.GetInteger() == 0 || t_bool.GetInteger() == 1);

		// This call names no authority, so the snapshot no longer applies and only the private and
		// local cvars are compared, against their starting values.
		cvarSystem->SetCVarsFromDict(dict);
		Check(strcmp(t_private.GetString(), "hunter2") == 0);
		Check(strcmp(t_local.GetString(), "local") == 0);
		Check(localCVarSystem.NumCVars() == count);

		const kaDict *out = cvarSystem->MoveCVarsToDict(CVAR_USERINFO | CVAR_SERVERINFO | CVAR_NETWORKSYNC);
		Check(out->FindKey("t_private") == nullptr);
	});
	return 0;
}
