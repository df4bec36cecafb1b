// Menu texts the loading screen shows before the menus that own them are built.

#include "ui/SessionLoadingMenus.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"

namespace {

// Turns a game type or the current skill level into translated text, by looking up a string key in
// a fixed table and passing it to Session_Translate. An unknown game type is returned as the
// caller's own pointer.
struct gameTypeName_t {
	const char *type;
	const char *key;
};

const gameTypeName_t longGameTypeNames[] = {
	{"Tourney", "#str_107676"},      {"Team DM", "#str_107677"},      {"CTF", "#str_107678"},
	{"DM", "#str_107679"},           {"One Flag CTF", "#str_107680"}, {"Arena CTF", "#str_107681"},
	{"Arena One Flag CTF", "#str_107682"}, {"DeadZone", "#str_122001"}, {"Duel", "#str_41300"},
	{"Clan Arena", "#str_41301"},    {"Freeze Tag", "#str_41302"},    {"Red Rover", "#str_41303"},
	{"Overload", "#str_41304"},      {"Harvester", "#str_41305"},     {"Domination", "#str_41306"},
	{"Attack Defend", "#str_41307"},
};

// Indexed by skill level, so the order matters and the length must match the clamp in
// Session_GetSkillName.
const char *const skillNameKeys[] = {"#str_200014", "#str_200015", "#str_200016", "#str_200017", "#str_41117"};

} // namespace

const char *Session_GetLongMPGameTypeName(const char *gameType) {
	if (gameType == nullptr || gameType[0] == '\0') {
		return "";
	}
	for (const gameTypeName_t &row : longGameTypeNames) {
		// Compares whole names without case: "ctf" finds "CTF" and never "Arena CTF".
		if (kaStr::Icmp(row.type, gameType) == 0) {
			return Session_Translate(row.key);
		}
	}
	return gameType;
}

const char *Session_GetSkillName() {
	int skill = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("g_skill") : 0;
	// Keeps the index inside the table: -2 becomes 0 and 7 becomes 4.
	skill = skill < 0 ? 0 : skill > 4 ? 4 : skill;
	return Session_Translate(skillNameKeys[skill]);
}
