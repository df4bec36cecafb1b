/*
 * Binds console commands to handlers that list, print, reload, resave and touch declarations, and
 * builds the text reports the manager gives to other code. RegisterDeclCommands is the entry
 * point: it adds the general commands one by one, then a list and a print command for each row of
 * a table. The handlers in the unnamed namespace check their arguments and pass the work to
 * declManagerLocal, and the two reload handlers do so inside a scope object that puts the engine
 * state back. Reports read the records directly, and WritePrecacheCommands emits "touch" lines in
 * the form that the touch handler here accepts.
 */
#include <cstring>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"

// The declaration console commands and the reports other code asks the manager for.

namespace {

// Bytes of a record and of the object it lends out, as the listings count them.
size_t RecordSize(const kaDeclLocal *decl) {
	size_t size = decl->Size();
	// A record may have no object allocated yet; it then counts for its own size only.
	if (decl->self != nullptr) {
		size += decl->self->Size();
	}
	return size;
}

void PrintValidTypes() {
	common->Printf("valid types: ");
	for (int i = 0; i < declManagerLocal.GetNumDeclTypes(); i++) {
		// Type numbers may have gaps with no type registered, so a null entry is skipped here and
		// in the listings below.
		if (declManagerLocal.GetDeclType(i) != nullptr) {
			common->Printf("%s ", declManagerLocal.GetDeclNameFromType(i));
		}
	}
	common->Printf("\n");
}

// Reloads read files the file system may otherwise refuse mid-game, and would stutter any sound.
class ReloadScope {
public:
	// The old setting is saved before it is overwritten, and loading is allowed before the guides
	// are parsed. Building the scope therefore already does work: guides are parsed ahead of
	// whatever reload follows.
	ReloadScope() : wasAllowed(fileSystem->GetIsFileLoadingAllowed()) {
		fileSystem->SetIsFileLoadingAllowed(true);
		declManagerLocal.ParseGuides();
	}
	// Kept apart from the constructor, so a caller chooses when the sound stops. The flag records
	// that this scope did the muting; without it the destructor leaves the sound alone.
	void Mute() {
		if (soundSystem != nullptr) {
			soundSystem->SetMute(true);
			muted = true;
		}
	}
	// Runs however the handler is left. The saved value is put back rather than a plain false, so
	// loading stays allowed if it was allowed before.
	~ReloadScope() {
		if (muted && soundSystem != nullptr) {
			soundSystem->SetMute(false);
		}
		fileSystem->SetIsFileLoadingAllowed(wasAllowed);
	}
	// A copy would run the destructor a second time, ending the mute and restoring the loading
	// flag while a reload could still be under way.
	ReloadScope(const ReloadScope &) = delete;
	ReloadScope &operator=(const ReloadScope &) = delete;

private:
	bool wasAllowed;
	bool muted = false;
};

void ListDecls_f(const kaCmdArgs &) {
	int totalDecls = 0;
	size_t totalStructs = 0;
	for (int t = 0; t < declManagerLocal.GetNumDeclTypes(); t++) {
		if (declManagerLocal.GetDeclType(t) == nullptr) {
			continue;
		}
		const int num = declManagerLocal.GetNumDecls(t);
		size_t size = 0;
		for (int i = 0; i < num; i++) {
			size += RecordSize(declManagerLocal.RecordByIndex(t, i));
		}
		// Sizes are summed in bytes and cut to whole KB only when printed, so the lines need not
		// add up to the total: two types of 1600 bytes show 1k each, but 3200 bytes give 3KB.
		common->Printf("%4zuk %4i %s\n", size >> 10, num, declManagerLocal.GetDeclNameFromType(t));
		totalDecls += num;
		totalStructs += size;
	}
	// Summed in 64 bits because many int file sizes together can exceed an int; the cast to int
	// comes after the shift to KB.
	int64_t textBytes = 0;
	for (int i = 0; i < declManagerLocal.GetNumLoadedFiles(); i++) {
		textBytes += declManagerLocal.GetLoadedFile(i)->fileSize;
	}
	common->Printf("%i total decls is %i decl files\n", totalDecls, declManagerLocal.GetNumLoadedFiles());
	common->Printf("%iKB in text, %zuKB in structures\n", static_cast<int>(textBytes >> 10), totalStructs >> 10);
}

void ListAllDecls_f(const kaCmdArgs &) {
	for (int t = 0; t < declManagerLocal.GetNumDeclTypes(); t++) {
		if (declManagerLocal.GetDeclType(t) == nullptr) {
			continue;
		}
		common->Printf("Starting %s\n----\n", declManagerLocal.GetDeclNameFromType(t));
		for (int i = 0; i < declManagerLocal.GetNumDecls(t); i++) {
			common->Printf("%s\n", declManagerLocal.RecordByIndex(t, i)->GetName());
		}
		common->Printf("----\n");
	}
}

void ReloadDecls_f(const kaCmdArgs &args) {
	// Only the word "all", in upper or lower case, forces every file; any other argument reloads
	// just the changed ones.
	const bool force = kaStr::Icmp(args.Argv(1), "all") == 0;
	ReloadScope scope;
	common->Printf(force ? "reloading all decl files:\n" : "reloading changed decl files:\n");
	scope.Mute();
	declManagerLocal.Reload(force);
}

void ReloadFile_f(const kaCmdArgs &args) {
	if (args.Argv(1)[0] == '\0') {
		common->Printf("usage: reloadFile <fileName>\n");
		return;
	}
	// A name no loaded file has is no reload at all: nothing is read again, nothing printed.
	bool loaded = false;
	for (int i = 0; i < declManagerLocal.GetNumLoadedFiles() && !loaded; i++) {
		loaded = declManagerLocal.GetLoadedFile(i)->fileName.Icmp(args.Argv(1)) == 0;
	}
	if (!loaded) {
		return;
	}
	// Built only once the name has matched, so an unknown name neither parses the guides nor mutes
	// the sound.
	ReloadScope scope;
	scope.Mute();
	declManagerLocal.ReloadFile(args.Argv(1), true);
}

// The order matters: ReplaceSourceFileText writes the text the record holds, so the rebuild has to
// come first or the old text would be saved. Its result is not used here because it prints its own
// warning on failure, and one failed record does not stop the others of its type.
void Resave(const kaDecl *decl) {
	if (decl == nullptr) {
		return;
	}
	kaDecl *editable = const_cast<kaDecl *>(decl);
	common->Printf("...resaving: %s\n", editable->GetName());
	// Classes that cannot regenerate their text keep the one they were read from.
	editable->RebuildTextSource();
	editable->base->ReplaceSourceFileText();
}

void ResaveDecl_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		common->Printf("usage: resaveDecl <type> [name]\n");
		PrintValidTypes();
		return;
	}
	const declType_t type = declManagerLocal.GetDeclTypeFromName(args.Argv(1));
	// MAX_DECL_TYPES is the answer for an unknown name and not a usable type, so it must be caught
	// before any lookup.
	if (type == MAX_DECL_TYPES) {
		common->Printf("unknown decl type '%s'\n", args.Argv(1));
		return;
	}
	if (args.Argc() >= 3) {
		Resave(declManagerLocal.FindType(type, args.Argv(2), true));
		return;
	}
	// Parsing may add records (a material names its material type, ...): the count is read anew.
	for (int i = 0; i < declManagerLocal.GetNumDecls(type); i++) {
		Resave(declManagerLocal.DeclByIndex(type, i, true));
	}
}

void TouchDecl_f(const kaCmdArgs &args) {
	// Exactly one name is taken, so a name containing spaces has to arrive quoted as a single
	// argument.
	if (args.Argc() != 3) {
		common->Printf("usage: touch <type> <name>\n");
		PrintValidTypes();
		return;
	}
	const declType_t type = declManagerLocal.GetDeclTypeFromName(args.Argv(1));
	if (type == MAX_DECL_TYPES) {
		common->Printf("unknown decl type '%s'\n", args.Argv(1));
		return;
	}
	declManagerLocal.FindType(type, args.Argv(2), true, false);
}

// A command handler receives nothing but its arguments, so the type is built into the function
// itself: ListType_f<DECL_SKIN> calls ListType with DECL_SKIN. The print handler below works the
// same way.
template<declType_t type>
void ListType_f(const kaCmdArgs &args) {
	declManagerLocal.ListType(args, type);
}

template<declType_t type>
void PrintType_f(const kaCmdArgs &args) {
	declManagerLocal.PrintType(args, type);
}

// Completion choices for the list commands, ended by the null entry. ListType tests only for "all"
// and "ever"; "current" gives the same result as no argument.
const char *listArguments[] = {"current", "all", "ever", nullptr};

// One row makes two commands. Rows are filled by position, so the field order must match the
// initializer in the macro below.
struct TypeCommands {
	const char *listName;
	const char *listDescription;
	const char *printName;
	const char *printDescription;
	cmdFunction_t list;
	cmdFunction_t print;
	argCompletion_t printCompletion;
};

// The type is used as a template argument and so must be a compile-time constant. Naming it once
// per row keeps the list handler, print handler and name completion on the same type.
#define DECL_TYPE_COMMANDS(type, list, listText, print, printText) \
	{list, listText, print, printText, ListType_f<type>, PrintType_f<type>, kaCmdSystem::ArgCompletion_Decl<type>}

const TypeCommands typeCommands[] = {
    DECL_TYPE_COMMANDS(DECL_TABLE, "listTables", "lists tables", "printTable", "prints a table"),
    DECL_TYPE_COMMANDS(DECL_MATERIAL, "listMaterials", "lists materials", "printMaterial", "prints a material"),
    DECL_TYPE_COMMANDS(DECL_SKIN, "listSkins", "lists skins", "printSkin", "prints a skin"),
    DECL_TYPE_COMMANDS(DECL_SOUND, "listSoundShaders", "lists sound shaders", "printSoundShader",
                       "prints a sound shader"),
    DECL_TYPE_COMMANDS(DECL_ENTITYDEF, "listEntityDefs", "lists entity defs", "printEntityDef",
                       "prints an entity def"),
    DECL_TYPE_COMMANDS(DECL_AF, "listAF", "lists articulated figures", "printAF", "prints an articulated figure"),
    DECL_TYPE_COMMANDS(DECL_PDA, "listPDAs", "lists PDAs", "printPDA", "prints an PDA"),
    DECL_TYPE_COMMANDS(DECL_EMAIL, "listEmails", "lists Emails", "printEmail", "prints an Email"),
    DECL_TYPE_COMMANDS(DECL_VIDEO, "listVideos", "lists Videos", "printVideo", "prints an Video"),
    DECL_TYPE_COMMANDS(DECL_AUDIO, "listAudios", "lists Audios", "printAudio", "prints a Audio"),
    DECL_TYPE_COMMANDS(DECL_MATERIALTYPE, "listMaterialTypes", "lists material types", "printMaterialTypes",
                       "prints material types"),
    DECL_TYPE_COMMANDS(DECL_LIPSYNC, "listLipsyncs", "lists lip sync decls", "printLipsyncs", "prints lip syncs"),
    DECL_TYPE_COMMANDS(DECL_PLAYBACK, "listPlaybacks", "lists playback decls", "printPlaybacks", "prints playbacks"),
    DECL_TYPE_COMMANDS(DECL_EFFECT, "listEffects", "lists effects", "printEffects", "prints effects"),
};

#undef DECL_TYPE_COMMANDS

} // namespace

// Uses cmdSystem straight away, so the command system has to exist before this is called.
void kaDeclManagerLocal::RegisterDeclCommands() {
	cmdSystem->AddCommand("listDecls", ListDecls_f, CMD_FL_SYSTEM, "lists all decls");
	cmdSystem->AddCommand("listAllDecls", ListAllDecls_f, CMD_FL_SYSTEM, "lists every decl name grouped by type");
	cmdSystem->AddCommand("reloadDecls", ReloadDecls_f, CMD_FL_SYSTEM, "reloads decls");
	cmdSystem->AddCommand("reloadFile", ReloadFile_f, CMD_FL_SYSTEM, "reloads a single decl file");
	cmdSystem->AddCommand("resaveDecl", ResaveDecl_f, CMD_FL_SYSTEM, "resaves one decl or every decl of a type");
	cmdSystem->AddCommand("touch", TouchDecl_f, CMD_FL_SYSTEM, "touches a decl");
	for (const TypeCommands &commands : typeCommands) {
		cmdSystem->AddCommand(commands.listName, commands.list, CMD_FL_SYSTEM, commands.listDescription,
		                      kaCmdSystem::ArgCompletion_String<listArguments>);
		cmdSystem->AddCommand(commands.printName, commands.print, CMD_FL_SYSTEM, commands.printDescription,
		                      commands.printCompletion);
	}
	RegisterFingerprintCommand();
}

// Reads the records without asking for a parse, so listing does not change the states it reports.
void kaDeclManagerLocal::ListType(const kaCmdArgs &args, declType_t type) {
	const char *argument = args.Argv(1);
	const bool all = kaStr::Icmp(argument, "all") == 0;
	const bool ever = kaStr::Icmp(argument, "ever") == 0;

	common->Printf("--------------------\n");
	int printed = 0;
	const int count = GetNumDecls(type);
	for (int i = 0; i < count; i++) {
		const kaDeclLocal *decl = typeDecls[type][i];
		const bool loaded = decl->declState != DECL_STATE_UNPARSED;
		// By default only parsed records referenced this level pass. One parsed for an earlier
		// level appears with "ever" or "all"; an unparsed one appears with "all" alone.
		if (!all && (!loaded || (!ever && !decl->referencedThisLevel))) {
			continue;
		}
		// '*' means referenced this level, '.' only earlier, blank never. A defaulted record with
		// index 12 in use now starts "*D  12: ".
		const char referenced = decl->referencedThisLevel ? '*' : (decl->everReferenced ? '.' : ' ');
		const char defaulted = decl->declState == DECL_STATE_DEFAULTED ? 'D' : ' ';
		common->Printf("%c%c%4i: ", referenced, defaulted, decl->index);
		// An object describes itself only once its record is parsed; otherwise the record's name
		// is all that is printed.
		if (loaded && decl->self != nullptr) {
			decl->self->List();
		} else {
			common->Printf("%s\n", decl->name.c_str());
		}
		printed++;
	}
	common->Printf("--------------------\n");
	common->Printf("%i of %i %s\n", printed, count, GetDeclNameFromType(type));
}

void kaDeclManagerLocal::PrintType(const kaCmdArgs &args, declType_t type) {
	if (args.Argc() < 2) {
		common->Printf("USAGE: Print<decl type> <decl name> [type specific parms]\n");
		return;
	}
	// Looked up without parsing and without creating, so a mistyped name adds no record and the
	// state printed below is the one the record already had.
	kaDeclLocal *decl = FindTypeWithoutParsing(type, args.Argv(1), false);
	if (decl == nullptr) {
		common->Printf("%s '%s' not found.\n", GetDeclNameFromType(type), args.Argv(1));
		return;
	}

	common->Printf("%s %s:\n", GetDeclNameFromType(type), decl->GetName());
	common->Printf("source: %s:%i\n", decl->GetFileName(), decl->sourceLine);
	common->Printf("----------\n");
	if (decl->textLength > 0) {
		// One byte beyond the text for the terminator, which is set again after GetText so that
		// strlen is sure to stop inside the buffer.
		std::vector<char> text(static_cast<size_t>(decl->textLength) + 1, '\0');
		decl->GetText(text.data());
		text[static_cast<size_t>(decl->textLength)] = '\0';
		// In pieces: one print holds a bounded number of characters, a declaration does not.
		const int length = static_cast<int>(std::strlen(text.data()));
		// A text of 2500 characters goes out as 1024, 1024 and 452. The text is passed as an
		// argument, not as the format, so a percent sign in it prints as itself.
		for (int at = 0; at < length; at += 1024) {
			common->Printf("%.*s", length - at < 1024 ? length - at : 1024, text.data() + at);
		}
		common->Printf("\n");
	} else {
		common->Printf("NO SOURCE\n");
	}
	common->Printf("----------\n");

	if (decl->declState == DECL_STATE_DEFAULTED) {
		common->Printf("<DEFAULTED>\n");
	} else if (decl->declState == DECL_STATE_PARSED) {
		common->Printf("Parsed.\n");
	} else {
		common->Printf("Unparsed.\n");
	}
	if (decl->referencedThisLevel) {
		common->Printf("Currently referenced this level.\n");
	} else if (decl->everReferenced) {
		common->Printf("Referenced in a previous level.\n");
	} else {
		common->Printf("Never referenced.\n");
	}

	if (decl->self != nullptr) {
		decl->self->Print();
	}
}

void kaDeclManagerLocal::ListDeclSummary(const kaCmdArgs &) {
	int count = 0;
	size_t size = 0;
	// Stops at whichever is lower, the number of type slots or MAX_DECL_TYPES. The sum covers
	// records and their objects, not the size of the source files.
	for (int t = 0; t < types.Num() && t < MAX_DECL_TYPES; t++) {
		if (types[t] == nullptr) {
			continue;
		}
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			size += RecordSize(typeDecls[t][i]);
		}
		count += typeDecls[t].Num();
	}
	common->Printf("Decls           - %dK in %d decl structs\n", static_cast<int>(size >> 10), count);
}

// Each line goes to the console and, when a file is given, to that file too; a null file means
// console only.
void kaDeclManagerLocal::WritePrecacheCommands(kaFile *file) {
	for (int t = 0; t < types.Num() && t < MAX_DECL_TYPES; t++) {
		if (types[t] == nullptr) {
			continue;
		}
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			const kaDeclLocal *decl = typeDecls[t][i];
			// Only what the current level has referenced is written, so running the lines later
			// touches that same set.
			if (!decl->referencedThisLevel) {
				continue;
			}
			kaStr line;
			// Quoting keeps the name one argument, as the touch command requires. A name for which
			// no such line can be built is left out of both outputs.
			if (!CmdArgs_QuotedCommandLine(line, (kaStr("touch ") + types[t]->typeName).c_str(), decl->name.c_str())) {
				continue;
			}
			common->Printf("%s", line.c_str());
			if (file != nullptr) {
				file->Printf("%s", line.c_str());
			}
		}
	}
}
