/*
 * Implements the console commands that show, set, toggle, reset, restart and list cvars. Command
 * serves a line that starts with a cvar's name, while the set commands share SetWithFlags and
 * differ in the flag bits they add. Typed changes go through Set, which can refuse them;
 * SetWithFlags otherwise uses the forced SetCVarString. Listing filters the records, sorts a
 * separate list of pointers and prints it in one of four layouts. Values of private cvars are
 * replaced in printed output, and the joined argument text is wiped once it has been used.
 */
#include <cstdio>

#include "engine/cvars/CVarSystemLocal.h"
#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"

namespace {

const char *const REDACTED = "<redacted>";

const int DESCRIPTION_COLUMN_WIDTH = 44;
const char *const DESCRIPTION_INDENT = "\n                                 ";

bool IsColumnBreak(char c) {
	// As a signed char, a byte above 127 would be negative and pass the test for blanks, splitting
	// a multi-byte character.
	const unsigned char b = static_cast<unsigned char>(c);
	return b <= 32 || c == ',' || c == '/' || c == '\\';
}

// The list holds pointers, so the sort passes pointers to those pointers.
int CompareNames(const kaInternalCVar *const *a, const kaInternalCVar *const *b) {
	return kaStr::Icmp((*a)->GetName(), (*b)->GetName());
}

const char *TypeLetters(unsigned int flags) {
	if ((flags & CVAR_BOOL) != 0) {
		return "^5B ";
	}
	if ((flags & CVAR_INTEGER) != 0) {
		return "^2I ";
	}
	if ((flags & CVAR_FLOAT) != 0) {
		return "^1F ";
	}
	return "^7S ";
}

// The first matching bit wins: a cvar with both CVAR_SYSTEM and CVAR_GAME shows SYS. The results
// are padded to one width so that the flag columns after them line up.
const char *CategoryLetters(unsigned int flags) {
	if ((flags & CVAR_SYSTEM) != 0) {
		return "^7SYS  ";
	}
	if ((flags & CVAR_RENDERER) != 0) {
		return "^7RNDR ";
	}
	if ((flags & CVAR_SOUND) != 0) {
		return "^7SND  ";
	}
	if ((flags & CVAR_GUI) != 0) {
		return "^7GUI  ";
	}
	if ((flags & CVAR_GAME) != 0) {
		return "^7GAME ";
	}
	if ((flags & CVAR_TOOL) != 0) {
		return "^7TOOL ";
	}
	return "^7     ";
}

} // namespace

// The result tells whether the cvar exists, not whether it changed: a refused set still returns
// true.
bool kaCVarSystemLocal::Command(const kaCmdArgs &args) {
	kaInternalCVar *internal = FindInternal(CommandName(args.Argv(0)));
	if (internal == nullptr) {
		return false;
	}

	if (args.Argc() > 1) {
		// The words after the name are joined, so an unquoted value of several words is stored
		// whole.
		internal->Set(args.Args(1, -1, false), false, false);
		// Wiped only after Set, which still needs the joined text.
		if (internal->IsPrivate()) {
			kaCmdArgs::ClearArgsScratch();
		}
		return true;
	}

	// The default is hidden along with the current value.
	const bool hide = internal->IsPrivate();
	common->Printf("\"%s\" is:\"%s\"^7 default:\"%s\"\n", internal->GetName(), hide ? REDACTED : internal->GetString(),
	               hide ? REDACTED : internal->GetResetString());
	if (internal->GetDescription()[0] != '\0') {
		common->Printf("^7%s\n", internal->GetDescription());
	}
	return true;
}

void kaCVarSystemLocal::Toggle_f(const kaCmdArgs &args) {
	const int argc = args.Argc();
	if (argc < 2) {
		common->Printf("usage:\n"
		               "   toggle <variable>  - toggles between 0 and 1\n"
		               "   toggle <variable> <value> - toggles between 0 and <value>\n"
		               "   toggle <variable> [string 1] [string 2]...[string n] - cycles through all strings\n");
		return;
	}

	kaInternalCVar *cvar = localCVarSystem.FindInternal(args.Argv(1));
	if (cvar == nullptr) {
		common->Warning("Toggle_f: cvar \"%s\" not found", args.Argv(1));
		return;
	}
	// Toggling echoes the new value to the console, which would reveal a private one.
	if (cvar->IsPrivate()) {
		common->Printf("toggle is unavailable for private CVar %s\n", cvar->GetName());
		return;
	}

	// Cycles through the strings from argument 2 on. With "toggle x low mid high" and the value
	// "mid", i is 3 and the next is argument 4, "high"; from "high" it wraps to "low". A value not
	// in the list starts at the first string. The first match wins, so a repeated string sends the
	// cycle back early: "a b a c" never moves on to "c".
	if (argc > 3) {
		const char *text = args.Argv(2);
		for (int i = 2; i < argc; i++) {
			if (kaStr::Icmp(cvar->GetString(), args.Argv(i)) == 0) {
				text = i + 1 < argc ? args.Argv(i + 1) : args.Argv(2);
				break;
			}
		}
		common->Printf("set %s = %s\n", args.Argv(1), text);
		cvar->Set(text, false, false);
		return;
	}

	// A NaN value is not 0, so it toggles to 0.
	float newValue;
	// Any value other than 0 goes to 0, not just the given one: with "toggle x 5", 0 becomes 5,
	// while 5 and 3 both become 0.
	if (cvar->GetFloat() != 0.0f) {
		newValue = 0.0f;
	} else if (argc == 3) {
		newValue = kaInternalCVar::ParseFloat(args.Argv(2));
	} else {
		newValue = 1.0f;
	}
	common->Printf("set %s = %f\n", args.Argv(1), static_cast<double>(newValue));
	cvar->Set(kaInternalCVar::FormatFloat(newValue).c_str(), false, false);
}

// Read-only and init cvars take the refusing path unless a saved value is being restored.
// Everything else, unknown names included, is set by force, which creates the record if needed.
void kaCVarSystemLocal::SetWithFlags(const kaCmdArgs &args, unsigned int extraFlags) {
	const char *name = args.Argv(1);
	kaInternalCVar *internal = localCVarSystem.FindInternal(name);
	if (internal != nullptr && (internal->flags & (CVAR_ROM | CVAR_INIT)) != 0 && !RestoresSavedValue(internal)) {
		// A console set like typing "name value": refused, with its message, and no flag added.
		internal->Set(args.Args(2, -1, false), false, false);
		if (internal->IsPrivate()) {
			kaCmdArgs::ClearArgsScratch();
		}
		return;
	}
	localCVarSystem.SetCVarString(name, args.Args(2, -1, false), 0);
	// Looked up again because the set may just have created the record, in which case the first
	// lookup gave null.
	internal = localCVarSystem.FindInternal(name);
	if (internal == nullptr) {
		return;
	}
	// Rewritten by each set that gets here, so a later one outside the configuration files clears
	// the mark again.
	internal->setByConfiguration = localCVarSystem.savedValuesDepth > 0;
	// ORed in directly: neither the cheat rule nor the modified flags see these bits.
	internal->flags |= extraFlags;
	if (internal->IsPrivate()) {
		kaCmdArgs::ClearArgsScratch();
	}
}

bool kaCVarSystemLocal::RestoresSavedValue(const kaInternalCVar *cvar) {
	// The configuration files give archived read-only and init cvars (com_guid, the job system's
	// settings) the values saved at the last quit; at any other time they are fixed.
	return (cvar->flags & CVAR_ARCHIVE) != 0 && localCVarSystem.savedValuesDepth > 0;
}

void kaCVarSystemLocal::Set_f(const kaCmdArgs &args) {
	SetWithFlags(args, 0);
}

void kaCVarSystemLocal::SetS_f(const kaCmdArgs &args) {
	SetWithFlags(args, CVAR_SERVERINFO | CVAR_ARCHIVE);
}

void kaCVarSystemLocal::SetU_f(const kaCmdArgs &args) {
	SetWithFlags(args, CVAR_USERINFO | CVAR_ARCHIVE);
}

void kaCVarSystemLocal::SetT_f(const kaCmdArgs &args) {
	SetWithFlags(args, CVAR_TOOL);
}

// Adds no flag: only a declaration, "sets" or "setu" archives a cvar.
void kaCVarSystemLocal::SetA_f(const kaCmdArgs &args) {
	SetWithFlags(args, 0);
}

void kaCVarSystemLocal::Reset_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: reset <variable>\n");
		return;
	}
	kaInternalCVar *cvar = localCVarSystem.FindInternal(args.Argv(1));
	// An unknown name is ignored without a message, unlike in toggle.
	if (cvar == nullptr) {
		return;
	}
	cvar->Reset();
}

void kaCVarSystemLocal::List_f(const kaCmdArgs &args) {
	ListByFlags(args, CVAR_ALL);
}

void kaCVarSystemLocal::Restart_f(const kaCmdArgs &) {
	kaCVarSystemLocal &system = localCVarSystem;
	// The index moves on only past a record that stays. After a removal the next record has slid
	// into position i and must be looked at there.
	for (int i = 0; i < system.cvars.Num();) {
		kaInternalCVar *cvar = system.cvars[i];
		if ((cvar->flags & (CVAR_INIT | CVAR_ROM)) != 0) {
			i++;
			continue;
		}
		// A declaration in code still points at this record through internalVar, so the record is
		// reset and not deleted. Records without this bit came from a set on an unknown name and
		// can go.
		if ((cvar->flags & CVAR_STATIC) != 0) {
			cvar->Reset();
			i++;
			continue;
		}
		// Taken before the delete, because the name goes with the record. Removing it from the
		// list shifts the later positions, so the hash index has to be renumbered in the same
		// step.
		const int hash = NameHash(cvar->GetName());
		delete cvar;
		system.cvars.RemoveIndex(i);
		system.cvarHash.UnlinkAndRenumber(hash, i);
	}
}

// Wraps text into lines of at most columnWidth characters, with indent put in at each break.
// lineStart marks the first character not yet copied and i the one being measured. With a width of
// 5, "ab cdef" fills up at i = 5, goes back to the blank at 2, emits "ab" and carries on from
// "cdef".
void kaCVarSystemLocal::CreateColumn(const char *text, int columnWidth, const char *indent, kaStr &string) {
	string.Empty();
	// With a width of 0 the cut below would copy nothing and leave i where it was, so the loop
	// would never end.
	if (columnWidth < 1) {
		columnWidth = 1;
	}
	int lineStart = 0;
	int i = 0;
	while (text[i] != '\0') {
		if (i - lineStart < columnWidth && text[i] != '\n') {
			i++;
			continue;
		}
		// The search starts at i itself, so a word that exactly fills the column stays whole. A
		// newline counts as a break character and ends its line at once.
		int breakAt = i;
		while (breakAt >= lineStart && !IsColumnBreak(text[breakAt])) {
			breakAt--;
		}
		if (breakAt < lineStart) {
			// A run longer than the column: cut it at the width rather than search back into the
			// line already laid out.
			string.Append(text + lineStart, i - lineStart);
			string.Append(indent);
			lineStart = i;
			continue;
		}
		string.Append(text + lineStart, breakAt - lineStart);
		string.Append(indent);
		// Steps over the break character. i goes back with it, so characters carried over count
		// towards the new line's width.
		lineStart = breakAt + 1;
		i = lineStart;
	}
	string.Append(text + lineStart);
}

// Reads an optional mode word and a name filter, then prints the matching cvars. argNum is the
// index of the first filter word: 3 after a typed "-flags", which arrives as two words, 2 when it
// came as one, and 1 without a mode.
void kaCVarSystemLocal::ListByFlags(const kaCmdArgs &args, cvarFlags_t flags) {
	enum show_t { SHOW_VALUE, SHOW_DESCRIPTION, SHOW_TYPE, SHOW_FLAGS };

	int argNum = 1;
	show_t show = SHOW_VALUE;
	// Typed, the tokeniser splits "-flags" into "-" and "flags"; from the program's command line it
	// arrives as one word.
	const char *first = args.Argv(1);
	const char *mode = nullptr;
	int modeArgs = 0;
	if (kaStr::Icmp(first, "-") == 0 || kaStr::Icmp(first, "/") == 0) {
		mode = args.Argv(2);
		modeArgs = 3;
	} else if ((first[0] == '-' || first[0] == '/') && first[1] != '\0') {
		mode = first + 1;
		modeArgs = 2;
	}
	// An unknown mode word leaves argNum at 1, so "-foo" becomes the name filter and values are
	// shown.
	if (mode != nullptr) {
		if (kaStr::Icmp(mode, "help") == 0 || kaStr::Icmp(mode, "?") == 0) {
			argNum = modeArgs;
			show = SHOW_DESCRIPTION;
		} else if (kaStr::Icmp(mode, "type") == 0 || kaStr::Icmp(mode, "range") == 0) {
			argNum = modeArgs;
			show = SHOW_TYPE;
		} else if (kaStr::Icmp(mode, "flags") == 0) {
			argNum = modeArgs;
			show = SHOW_FLAGS;
		}
	}

	// The tokeniser splits "r_*" into "r_" and "*"; the filter wants them whole again.
	kaStr match;
	if (args.Argc() > argNum) {
		// Dropping the blanks also fuses separate words: "r_ s_" filters as "r_s_".
		for (const char *c = args.Args(argNum, -1, false); *c != '\0'; c++) {
			if (*c != ' ') {
				match += *c;
			}
		}
	}

	kaList<const kaInternalCVar *> list;
	for (int i = 0; i < localCVarSystem.cvars.Num(); i++) {
		const kaInternalCVar *cvar = localCVarSystem.cvars[i];
		// One shared bit is enough to be listed; the cvar need not carry all the requested flags.
		if ((cvar->flags & static_cast<unsigned int>(flags)) == 0) {
			continue;
		}
		if (match.Length() != 0 && !kaStr::Filter(match.c_str(), cvar->GetName(), false)) {
			continue;
		}
		list.Append(cvar);
	}
	// Sorts the local pointers only. The order of cvars itself must stay, since the hash index
	// refers to positions in it.
	list.Sort(CompareNames);

	for (int i = 0; i < list.Num(); i++) {
		const kaInternalCVar *cvar = list[i];
		const unsigned int f = cvar->flags;
		switch (show) {
		case SHOW_VALUE:
			common->Printf("%-32s ^7\"%s\"\n", cvar->GetName(), cvar->IsPrivate() ? REDACTED : cvar->GetString());
			break;
		case SHOW_DESCRIPTION: {
			kaStr column;
			CreateColumn(cvar->GetDescription(), DESCRIPTION_COLUMN_WIDTH, DESCRIPTION_INDENT, column);
			common->Printf("%-32s ^7%s\n", cvar->GetName(), column.c_str());
			break;
		}
		case SHOW_TYPE: {
			// False for the 1 and -1 of a declaration without a range, and also when both limits
			// are equal.
			const bool bounded = cvar->GetMaxValue() > cvar->GetMinValue();
			if ((f & CVAR_BOOL) != 0) {
				common->Printf("%-32s ^5bool\n", cvar->GetName());
			} else if ((f & CVAR_INTEGER) != 0) {
				if (bounded) {
					// The limits are stored as floats and need converting to match %d.
					common->Printf("%-32s ^2int ^7[%d, %d]\n", cvar->GetName(),
					               kaInternalCVar::TruncateFloat(cvar->GetMinValue()),
					               kaInternalCVar::TruncateFloat(cvar->GetMaxValue()));
				} else {
					common->Printf("%-32s ^2int\n", cvar->GetName());
				}
			} else if ((f & CVAR_FLOAT) != 0) {
				if (bounded) {
					common->Printf("%-32s ^1float ^7[%s, %s]\n", cvar->GetName(),
					               kaInternalCVar::FormatFloat(cvar->GetMinValue()).c_str(),
					               kaInternalCVar::FormatFloat(cvar->GetMaxValue()).c_str());
				} else {
					common->Printf("%-32s ^1float\n", cvar->GetName());
				}
			} else if (cvar->GetValueStrings() != nullptr) {
				common->Printf("%-32s ^7string ^7[", cvar->GetName());
				const char **strings = cvar->GetValueStrings();
				// The value list ends with a null pointer, and a comma goes before each string but
				// the first.
				for (int j = 0; strings[j] != nullptr; j++) {
					common->Printf(j == 0 ? "^7%s" : "^7, %s", strings[j]);
				}
				common->Printf("^7]\n");
			} else {
				common->Printf("%-32s ^7string\n", cvar->GetName());
			}
			break;
		}
		case SHOW_FLAGS: {
			common->Printf("%-32s ", cvar->GetName());
			kaStr line = TypeLetters(f);
			line += CategoryLetters(f);
			// An absent flag is written as three blanks, as wide as a present one, so each flag
			// keeps its column from row to row.
			line += (f & CVAR_USERINFO) != 0 ? "UI " : "   ";
			line += (f & CVAR_SERVERINFO) != 0 ? "SI " : "   ";
			line += (f & CVAR_STATIC) != 0 ? "ST " : "   ";
			line += (f & CVAR_CHEAT) != 0 ? "CH " : "   ";
			line += (f & CVAR_INIT) != 0 ? "IN " : "   ";
			line += (f & CVAR_ROM) != 0 ? "RO " : "   ";
			line += (f & CVAR_ARCHIVE) != 0 ? "AR " : "   ";
			line += (f & CVAR_MODIFIED) != 0 ? "MO " : "   ";
			line += '\n';
			common->Printf("%s", line.c_str());
			break;
		}
		}
	}

	// Counts the cvars that passed the flag and name filters, not the registered total.
	common->Printf("\n%i cvars listed\n\n", list.Num());
	common->Printf("listCvar [search string]          = list cvar values\n"
	               "listCvar -help [search string]    = list cvar descriptions\n"
	               "listCvar -type [search string]    = list cvar types\n"
	               "listCvar -flags [search string]   = list cvar flags\n");
}
