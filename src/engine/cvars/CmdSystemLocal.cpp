/*
 * Keeps the console command table and runs command text from one buffer, a command at a time. Text
 * enters at the head or the tail; ExecuteCommandBuffer cuts off the first command, tokenises it,
 * takes it out of the buffer and passes it to ExecuteTokenizedString, which tries the command
 * table, then the variables, then the impulses. Two lists must stay in step with the buffer:
 * argument lists waiting for their marker lines, and frames counting inserted bytes not yet used,
 * by which Exec_f keeps a file from running inside itself. Arguments found to mention private
 * variables are wiped after use.
 */
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/cvars/TypedQuit.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/ScriptCommandPolicy.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"

kaCmdSystemLocal cmdSystemLocal;
// Constant-initialised so that code running before main() finds the object.
constinit kaCmdSystem *cmdSystem = &cmdSystemLocal;

namespace {

// Stands in the buffer for an argument list queued in tokenizedCmds. BufferCommandArgs appends the
// same word as a literal, so the two spellings must match.
const char *const EXEC_TOKENIZED_MARKER = "_execTokenized";

// A wait holds everything queued behind it, typed commands included: a few seconds at most, like a
// hitch, so a mistyped count cannot stall the console for good.
constexpr int WAIT_MAX_FRAMES = 300;
constexpr int WAIT_MAX_MSEC = 5000;

int NowMilliseconds() {
	return kaLib::sys != nullptr ? kaLib::sys->Milliseconds() : 0;
}

// Base-10 integer; out-of-range values saturate instead of wrapping.
int ParseCount(const char *text) {
	// Text that does not start with a number gives 0, and "12abc" gives 12. strtoll itself
	// saturates, so a string of many digits still ends at INT_MAX.
	const long long value = std::strtoll(text, nullptr, 10);
	if (value > INT_MAX) {
		return INT_MAX;
	}
	if (value < INT_MIN) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

// The command name of argument 0: one leading slash or backslash is skipped when more follows.
const char *CommandName(const kaCmdArgs &args) {
	const char *name = args.Argv(0);
	if ((name[0] == '/' || name[0] == '\\') && name[1] != '\0') {
		name++;
	}
	return name;
}

// The argument list of a private command is wiped however the command ends, errors included.
class PrivateArgsWipe {
public:
	// Declare this after the list it refers to: destruction runs in reverse order, so the wipe
	// then happens while the list still exists.
	explicit PrivateArgsWipe(kaCmdArgs &args_) : args(args_) {}
	~PrivateArgsWipe() { Wipe(); }
	void Wipe() {
		if (isPrivate) {
			args.ClearSensitive();
			kaCmdArgs::ClearArgsScratch();
			isPrivate = false;
		}
	}
	bool isPrivate = false;

private:
	kaCmdArgs &args;
};

void Flashlight_f(const kaCmdArgs &args) {
	if (args.Argc() > 1) {
		common->Printf("usage: flashlight\n");
		return;
	}
	if (usercmdGen != nullptr) {
		usercmdGen->TriggerImpulse(50);
	}
}

int CompareCommandNames(commandDef_s *const *a, commandDef_s *const *b) {
	return kaStr::Icmp((*a)->name, (*b)->name);
}

} // namespace

// "quit" or "exit" alone, as the console sends a typed line.
bool Cmd_IsLoneQuit(const char *text) {
	// For "/quit" with a line feed, length drops from 6 to 5, one token remains and the slash is
	// skipped, which gives true. A separator left inside, as in "quit;", gives false, even between
	// quotes.
	int length = static_cast<int>(strlen(text));
	while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
		length--;
	}
	for (int i = 0; i < length; i++) {
		if (text[i] == ';' || text[i] == '\n' || text[i] == '\r') {
			return false;
		}
	}
	kaCmdArgs args;
	args.TokenizeString(std::string(text, static_cast<size_t>(length)).c_str(), false);
	if (args.Argc() != 1) {
		return false;
	}
	const char *name = args.Argv(0);
	if ((name[0] == '/' || name[0] == '\\') && name[1] != '\0') {
		name++;
	}
	return kaStr::Icmp(name, "quit") == 0 || kaStr::Icmp(name, "exit") == 0;
}

kaCmdSystemLocal::kaCmdSystemLocal()
	: commands(nullptr), wait(0), waitUntil(0), textLength(0), completionParms(16), tokenizedCmds(16),
	  commandCapWarned(false), insertOverflowWarned(false), appendOverflowWarned(false),
	  commandsPerExecute(MAX_COMMANDS_PER_EXECUTE) {
	textBuf[0] = '\0';
}

void kaCmdSystemLocal::Init() {
	AddCommand("listCmds", List_f, CMD_FL_SYSTEM, "lists commands");
	AddCommand("listSystemCmds", SystemList_f, CMD_FL_SYSTEM, "lists system commands");
	AddCommand("listRendererCmds", RendererList_f, CMD_FL_SYSTEM, "lists renderer commands");
	AddCommand("listSoundCmds", SoundList_f, CMD_FL_SYSTEM, "lists sound commands");
	AddCommand("listGameCmds", GameList_f, CMD_FL_SYSTEM, "lists game commands");
	AddCommand("listToolCmds", ToolList_f, CMD_FL_SYSTEM, "lists tool commands");
	AddCommand("exec", Exec_f, CMD_FL_SYSTEM, "executes a config file", kaCmdSystem::ArgCompletion_ConfigName);
	AddCommand("vstr", Vstr_f, CMD_FL_SYSTEM, "inserts the current value of a cvar as command text",
	           ArgCompletion_VstrCvarName);
	AddCommand("echo", Echo_f, CMD_FL_SYSTEM, "prints text");
	AddCommand("parse", Parse_f, CMD_FL_SYSTEM, "prints tokenized string");
	AddCommand("wait", Wait_f, CMD_FL_SYSTEM, "delays remaining buffered commands one or more frames");
	AddCommand("waitMsec", WaitMsec_f, CMD_FL_SYSTEM, "delays remaining buffered commands by real milliseconds");
	AddCommand("flashlight", Flashlight_f, CMD_FL_SYSTEM, "toggles the flashlight");

	// Text queued before this point is dropped, while commands added earlier stay, since the list
	// is not touched.
	completionString = "*";
	wait = 0;
	waitUntil = 0;
	textLength = 0;
	textBuf[0] = '\0';
	execFrames.Clear();
	commandCapWarned = false;
	insertOverflowWarned = false;
	appendOverflowWarned = false;
}

void kaCmdSystemLocal::Shutdown() {
	while (commands != nullptr) {
		commandDef_s *cmd = commands;
		commands = cmd->next;
		FreeCommand(cmd);
	}
	completionString.FreeData();
	completionParms.Clear();
	WipeTokenizedCommands();
	tokenizedCmds.Clear();
	postReload.ClearSensitive();
	execFrames.Clear();
	// Queued text may still name private cvars.
	explicit_bzero(textBuf, sizeof(textBuf));
	textLength = 0;
	wait = 0;
	waitUntil = 0;
}

void kaCmdSystemLocal::FreeCommand(commandDef_s *cmd) {
	Mem_Free(cmd->name);
	Mem_Free(cmd->description);
	delete cmd;
}

void kaCmdSystemLocal::AddCommand(const char *cmdName, cmdFunction_t function, int flags, const char *description,
                                  argCompletion_t argCompletion) {
	if (cmdName == nullptr || cmdName[0] == '\0') {
		common->Warning("kaCmdSystemLocal::AddCommand: empty command name");
		return;
	}
	for (commandDef_s *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		// Case matters here but not when a command runs, so "Foo" and "foo" can both be added, and
		// the one nearer the head of the list is the one that runs.
		if (kaStr::Cmp(cmdName, cmd->name) == 0) {
			if (function != cmd->function) {
				common->Printf("kaCmdSystemLocal::AddCommand: %s already defined\n", cmdName);
			}
			return;
		}
	}
	commandDef_s *cmd = new commandDef_s;
	cmd->name = Mem_CopyString(cmdName);
	cmd->function = function;
	cmd->argCompletion = argCompletion;
	cmd->flags = flags;
	cmd->description = Mem_CopyString(description != nullptr ? description : "");
	cmd->next = commands;
	commands = cmd;
}

void kaCmdSystemLocal::RemoveCommand(const char *cmdName) {
	if (cmdName == nullptr) {
		return;
	}
	// link is the address of the pointer that leads to the node, either the list head or the
	// previous node's next, so removal needs no special case for the first node.
	for (commandDef_s **link = &commands; *link != nullptr; link = &(*link)->next) {
		commandDef_s *cmd = *link;
		if (kaStr::Cmp(cmdName, cmd->name) == 0) {
			*link = cmd->next;
			FreeCommand(cmd);
			return;
		}
	}
}

void kaCmdSystemLocal::RemoveFlaggedCommands(int flags) {
	for (commandDef_s **link = &commands; *link != nullptr;) {
		commandDef_s *cmd = *link;
		if ((cmd->flags & flags) != 0) {
			*link = cmd->next;
			FreeCommand(cmd);
		} else {
			// Step on only when the node stays; after a removal link already refers to the
			// following node.
			link = &cmd->next;
		}
	}
}

void kaCmdSystemLocal::CommandCompletion(void (*callback)(const char *s)) {
	for (commandDef_s *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		callback(cmd->name);
	}
}

void kaCmdSystemLocal::ArgCompletion(const char *cmdString, void (*callback)(const char *s)) {
	kaCmdArgs args;
	args.TokenizeString(cmdString, false);
	const char *name = CommandName(args);
	for (commandDef_s *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		if (cmd->argCompletion != nullptr && kaStr::Icmp(name, cmd->name) == 0) {
			cmd->argCompletion(args, callback);
			return;
		}
	}
}

void kaCmdSystemLocal::ExecuteTokenizedString(const kaCmdArgs &args) {
	if (args.Argc() == 0 || args.Argv(0)[0] == '\0') {
		return;
	}
	const char *name = CommandName(args);

	for (commandDef_s **link = &commands; *link != nullptr; link = &(*link)->next) {
		commandDef_s *cmd = *link;
		if (kaStr::Icmp(name, cmd->name) != 0) {
			continue;
		}
		*link = cmd->next;
		// Moving the command to the head lets commands in frequent use be found early. It is done
		// before the call, and neither cmd nor link is read after the function returns, so a
		// function may add or remove commands, even its own.
		cmd->next = commands;
		commands = cmd;

		if ((cmd->flags & (CMD_FL_CHEAT | CMD_FL_TOOL)) != 0 && session != nullptr && session->IsMultiplayer() &&
		    !kaAsyncNetwork::AreCheatsEnabled()) {
			common->Printf("Command '%s' not valid in multiplayer mode.\n", cmd->name);
			return;
		}
		if (cmd->function != nullptr) {
			if (!RefusedFromScript(args, true)) {
				cmd->function(args);
			}
			return;
		}
		// A command registered without a function is tried as a variable and then as an impulse.
		break;
	}

	if (RefusedFromScript(args, false)) {
		return;
	}
	if (cvarSystem->Command(args)) {
		return;
	}

	const char *message = "Unknown command '%s'\n";
	if (usercmdGen != nullptr) {
		const int impulse = usercmdGen->ResolveImpulseCommand(name);
		if (impulse >= 0) {
			if (args.Argc() == 1) {
				usercmdGen->TriggerImpulse(impulse);
				return;
			}
			message = "Command '%s' does not take arguments.\n";
		}
	}
	common->Printf(message, name);
}

bool kaCmdSystemLocal::RefusedFromScript(const kaCmdArgs &args, bool command) {
	const char *source = velmor::CmdSystem_ScriptSource();
	kaStr reason;
	if (source == nullptr || !velmor::ScriptCommandRefused(args, command, reason)) {
		return false;
	}
	// The command's name only: its arguments may hold a private value.
	common->Warning("GUI %s may not run \"%s\": %s", source, CommandName(args), reason.c_str());
	return true;
}

void kaCmdSystemLocal::ExecuteCommandText(const char *text) {
	kaCmdArgs args;
	PrivateArgsWipe wipe(args);
	// The flag is set before tokenising, so the tokens are wiped even when the command leaves by
	// an exception. The caller's text itself is not wiped.
	wipe.isPrivate = cvarSystem->IsInitialized() && cvarSystem->CommandContainsPrivateCVar(text);
	args.TokenizeString(text, false);
	ExecuteTokenizedString(args);
}

bool kaCmdSystemLocal::InsertCommandText(const char *text) {
	if (text == nullptr) {
		text = "";
	}
	const int len = kaLib::SizeToInt(strlen(text), "kaCmdSystemLocal::InsertCommandText");
	if (!InsertAtHead(text, len, true)) {
		return false;
	}
	// The extra one is the newline added at insertion, so "echo a" gives a frame of 7 bytes. The
	// name stays empty unless Exec_f fills it in.
	execFrames.Append(execFrame_t{kaStr(), len + 1});
	return true;
}

bool kaCmdSystemLocal::InsertAtHead(const char *text, int len, bool newline) {
	const int total = len + (newline ? 1 : 0);
	if (textLength + total > MAX_CMD_BUFFER) {
		// Once until the buffer drains: a loop that fans out would print it thousands of times a second.
		if (!insertOverflowWarned) {
			common->Printf("kaCmdSystemLocal::InsertText: buffer overflow\n");
			insertOverflowWarned = true;
		}
		return false;
	}
	// The queued text has to move up before the new text overwrites it. With the newline,
	// inserting "echo a" in front of "echo b" gives two commands and not one run together.
	memmove(textBuf + total, textBuf, static_cast<size_t>(textLength));
	memcpy(textBuf, text, static_cast<size_t>(len));
	if (newline) {
		textBuf[len] = '\n';
	}
	textLength += total;
	textBuf[textLength] = '\0';
	return true;
}

bool kaCmdSystemLocal::AppendCommandText(const char *text) {
	if (text == nullptr) {
		text = "";
	}
	const int len = kaLib::SizeToInt(strlen(text), "kaCmdSystemLocal::AppendCommandText");
	if (textLength + len > MAX_CMD_BUFFER - 1) {
		if (!appendOverflowWarned) {
			common->Printf("kaCmdSystemLocal::AppendText: buffer overflow\n");
			appendOverflowWarned = true;
		}
		return false;
	}
	// No separator is added, so the caller ends the text with one: "echo a" followed by "echo b"
	// would be read as the single command "echo aecho b".
	memcpy(textBuf + textLength, text, static_cast<size_t>(len));
	textLength += len;
	textBuf[textLength] = '\0';
	return true;
}

void kaCmdSystemLocal::BufferCommandText(cmdExecution_t exec, const char *text) {
	switch (exec) {
	case CMD_EXEC_NOW:
		ExecuteCommandText(text);
		break;
	case CMD_EXEC_INSERT:
		InsertCommandText(text);
		break;
	case CMD_EXEC_APPEND:
		AppendCommandText(text);
		break;
	default:
		common->FatalError("kaCmdSystemLocal::BufferCommandText: bad exec type");
	}
}

void kaCmdSystemLocal::BufferCommandArgs(cmdExecution_t exec, const kaCmdArgs &args) {
	switch (exec) {
	case CMD_EXEC_NOW:
		ExecuteTokenizedString(args);
		break;
	case CMD_EXEC_APPEND:
		// Only a marker that made it into the buffer may take a queue entry; otherwise the
		// arguments would run in place of the next caller's marker.
		if (AppendCommandText("_execTokenized\n")) {
			PushTokenizedCommand(args);
		}
		break;
	// CMD_EXEC_INSERT ends here too: lists are taken from the front of the queue, and a marker put
	// at the head of the buffer would pick up the oldest list instead of its own.
	default:
		common->FatalError("kaCmdSystemLocal::BufferCommandArgs: bad exec type");
	}
}

void kaCmdSystemLocal::PushTokenizedCommand(const kaCmdArgs &args) {
	if (tokenizedCmds.Num() == tokenizedCmds.NumAllocated()) {
		// Grow by hand so the array given up is wiped first: entries may carry private values.
		kaList<kaCmdArgs> grown(tokenizedCmds.GetGrowthStep());
		grown.Resize(tokenizedCmds.NumAllocated() + tokenizedCmds.GetGrowthStep());
		for (const kaCmdArgs &queued : tokenizedCmds) {
			grown.Append(queued);
		}
		// The entries have been copied by now. After the swap grown holds the wiped old array and
		// releases it at the end of the block.
		WipeTokenizedCommands();
		tokenizedCmds.Swap(grown);
	}
	tokenizedCmds.Append(args);
}

void kaCmdSystemLocal::WipeTokenizedCommands() {
	kaCmdArgs *slots = tokenizedCmds.Ptr();
	// Runs over allocated slots, not just those in use, because a slot given up can still hold old
	// arguments.
	for (int i = 0; i < tokenizedCmds.NumAllocated(); i++) {
		slots[i].ClearSensitive();
	}
}

void kaCmdSystemLocal::ExecuteCommandBuffer() {
	// One list for the whole call: each command's tokens overwrite the last one's, and a private
	// command's list is wiped before the next command runs.
	kaCmdArgs args;
	PrivateArgsWipe wipe(args);
	int executed = 0;

	while (textLength > 0) {
		// The time limit is tested before the frame count, so frames are not counted down while it
		// runs. After "wait 2" this same call stops with wait at 1, the next takes it to 0 and
		// stops, and the one after runs the rest.
		if (waitUntil > 0) {
			if (NowMilliseconds() < waitUntil) {
				return;
			}
			waitUntil = 0;
		}
		if (wait != 0) {
			wait--;
			return;
		}
		// Tested before a command is cut off, so the one that would exceed the cap stays queued
		// for the next call.
		if (executed >= commandsPerExecute) {
			if (!commandCapWarned) {
				common->Warning("more than %d buffered commands in one frame, the rest runs next frame "
				                "(does a vstr run itself?)",
				                commandsPerExecute);
				commandCapWarned = true;
			}
			return;
		}

		int end = 0;
		int quotes = 0;
		// A semicolon ends a command only after an even number of quotes, a line break always. In
		// echo "a;b";quit the one at 7 follows one quote and is passed over, and the one at 10
		// ends the command.
		for (; end < textLength; end++) {
			const char c = textBuf[end];
			if (c == '"') {
				quotes++;
			}
			if ((c == ';' && (quotes & 1) == 0) || c == '\n' || c == '\r') {
				break;
			}
		}
		textBuf[end] = '\0';

		wipe.isPrivate = cvarSystem->IsInitialized() && cvarSystem->CommandContainsPrivateCVar(textBuf);

		if (strcmp(textBuf, EXEC_TOKENIZED_MARKER) == 0) {
			if (tokenizedCmds.Num() > 0) {
				args = tokenizedCmds[0];
				// The other lists move down one place: with three queued, two remain and slot 2 is
				// the one given up.
				tokenizedCmds.RemoveIndex(0);
				tokenizedCmds.Ptr()[tokenizedCmds.Num()].ClearSensitive(); // the slot given up
				// The marker line names no variable, so the check above says nothing about the
				// queued arguments; they are searched here.
				if (!wipe.isPrivate && cvarSystem->IsInitialized()) {
					for (int i = 0; i < args.Argc(); i++) {
						if (cvarSystem->CommandContainsPrivateCVar(args.Argv(i))) {
							wipe.isPrivate = true;
							break;
						}
					}
				}
			} else {
				common->Warning("ignored unmatched internal tokenized-command marker");
				// args still holds the previous command, which would otherwise run a second time.
				// ExecuteTokenizedString ignores an empty list.
				args.Clear();
			}
		} else {
			args.TokenizeString(textBuf, false);
		}

		// Take the command out before it runs: it may queue more text.
		ConsumeExecFrames(end >= textLength ? textLength : end + 1);
		if (end >= textLength) {
			explicit_bzero(textBuf, static_cast<size_t>(textLength) + 1);
			textLength = 0;
		} else {
			// For "a;bc", end is 1, so used and rest are both 2: "bc" moves to the front and the
			// two bytes behind it are zeroed, which also ends the string there.
			const int used = end + 1;
			const int rest = textLength - used;
			memmove(textBuf, textBuf + used, static_cast<size_t>(rest));
			explicit_bzero(textBuf + rest, static_cast<size_t>(used));
			textLength = rest;
		}

		executed++;
		ExecuteTokenizedString(args);
		wipe.Wipe();
	}
	commandCapWarned = false;
	insertOverflowWarned = false;
	appendOverflowWarned = false;
	// Drained: no file is running any more.
	execFrames.Clear();
}

void kaCmdSystemLocal::ConsumeExecFrames(int used) {
	// Frames the previous command finished are left now that the next one starts.
	while (execFrames.Num() > 0 && execFrames[execFrames.Num() - 1].remaining <= 0) {
		execFrames.RemoveIndex(execFrames.Num() - 1);
	}
	// The last frame covers the buffer's head. With frames of 10 and 4, using 6 bytes removes the
	// last and leaves 8 in the other. A frame that ends at exactly 0 stays while its command runs,
	// so a file whose last line execs itself is still seen as running.
	while (used > 0 && execFrames.Num() > 0) {
		execFrame_t &head = execFrames[execFrames.Num() - 1];
		const int taken = used < head.remaining ? used : head.remaining;
		head.remaining -= taken;
		used -= taken;
		if (used > 0) {
			execFrames.RemoveIndex(execFrames.Num() - 1);
		}
	}
}

bool kaCmdSystemLocal::IsExecRunning(const kaStr &name, int &depth) const {
	depth = 0;
	bool running = false;
	for (const execFrame_t &frame : execFrames) {
		// Plain inserted text has a frame without a name and does not count towards the depth.
		if (frame.name.IsEmpty()) {
			continue;
		}
		depth++;
		if (frame.name.Icmp(name) == 0) {
			running = true;
		}
	}
	return running;
}

// Text, argument lists and frames leave together, since markers and byte counts make sense only
// with their own buffer. A pending wait or time limit stays in force.
void kaCmdSystemLocal::HoldQueuedCommands(heldCommands_t &held) {
	held.text.Empty();
	held.text.Append(textBuf, textLength);
	explicit_bzero(textBuf, static_cast<size_t>(textLength) + 1);
	textLength = 0;
	held.tokenized.Swap(tokenizedCmds);
	held.frames.Swap(execFrames);
	tokenizedCmds.Clear();
	execFrames.Clear();
}

void kaCmdSystemLocal::ReleaseHeldCommands(heldCommands_t &held) {
	const int len = held.text.Length();
	if (len > 0) {
		// Put back without an extra newline, so the byte counts in the held frames still fit. If
		// there is no room, the held commands are dropped, and the wipe below runs all the same.
		if (InsertAtHead(held.text.c_str(), len, false)) {
			// The held commands' tokenized entries come first, as their markers do.
			kaList<kaCmdArgs> merged(tokenizedCmds.GetGrowthStep());
			merged.Resize(held.tokenized.Num() + tokenizedCmds.Num() + tokenizedCmds.GetGrowthStep());
			for (const kaCmdArgs &queued : held.tokenized) {
				merged.Append(queued);
			}
			for (const kaCmdArgs &queued : tokenizedCmds) {
				merged.Append(queued);
			}
			WipeTokenizedCommands();
			tokenizedCmds.Swap(merged);

			// Frames run from the buffer's tail to its head: the held text is now the head.
			for (const execFrame_t &frame : held.frames) {
				execFrames.Append(frame);
			}
		}
	}
	kaCmdArgs *slots = held.tokenized.Ptr();
	for (int i = 0; i < held.tokenized.NumAllocated(); i++) {
		slots[i].ClearSensitive();
	}
	held.tokenized.Clear();
	held.frames.Clear();
	if (held.text.Allocated() > 0) {
		explicit_bzero(&held.text[0], static_cast<size_t>(held.text.Allocated()));
	}
	held.text.Empty();
}

void kaCmdSystemLocal::ArgCompletion_DeclName(const kaCmdArgs &args, void (*callback)(const char *s), int type) {
	// Before the manager starts (or for a type it never had) there are no names to offer.
	if (declManager == nullptr || type < 0 || type >= declManager->GetNumDeclTypes()) {
		return;
	}
	const int count = declManager->GetNumDecls(type);
	for (int i = 0; i < count; i++) {
		const char *name = declManager->DeclByIndex(type, i, false)->GetName();
		// Slots a packed file holds open have no name to complete with.
		if (name[0] != '\0') {
			CmdSystem_CompletionLine(args, name, callback);
		}
	}
}

void kaCmdSystemLocal::SetupReloadEngine(const kaCmdArgs &args) {
	BufferCommandText(CMD_EXEC_APPEND, "reloadEngine\n");
	// Kept until PostReloadEngine runs it; a second setup before then replaces it.
	postReload = args;
}

void kaCmdSystemLocal::SetupReloadEngineMenu(const kaCmdArgs &args) {
	BufferCommandText(CMD_EXEC_APPEND, "reloadEngine menu\n");
	postReload = args;
}

void kaCmdSystemLocal::SetupReloadGameModule(const kaCmdArgs &args) {
	BufferCommandText(CMD_EXEC_APPEND, "reloadGameModule\n");
	postReload = args;
}

bool kaCmdSystemLocal::PostReloadEngine() {
	if (postReload.Argc() <= 0) {
		return false;
	}
	// Copied and cleared before it runs, so that a command which sets up another reload does not
	// have its new arguments cleared afterwards.
	kaCmdArgs cmd = postReload;
	postReload.Clear();
	ExecuteTokenizedString(cmd);
	return true;
}

void kaCmdSystemLocal::ListByFlags(const kaCmdArgs &args, int flags) {
	kaStr match;
	if (args.Argc() > 1) {
		match = args.Args(1, -1);
		match.Replace(" ", "");
	}

	kaList<commandDef_s *> list;
	for (commandDef_s *cmd = cmdSystemLocal.commands; cmd != nullptr; cmd = cmd->next) {
		// CMD_FL_ALL is -1 with all bits set, so it matches any command that has a flag; one with
		// flags of 0 is not listed.
		if ((cmd->flags & flags) == 0) {
			continue;
		}
		if (match.Length() > 0 && !kaStr::Filter(match.c_str(), cmd->name, false)) {
			continue;
		}
		list.Append(cmd);
	}
	list.Sort(CompareCommandNames);
	for (commandDef_s *cmd : list) {
		common->Printf("  %-21s %s\n", cmd->name, cmd->description);
	}
	common->Printf("%i commands\n", list.Num());
}

void kaCmdSystemLocal::List_f(const kaCmdArgs &args) {
	ListByFlags(args, CMD_FL_ALL);
}

void kaCmdSystemLocal::SystemList_f(const kaCmdArgs &args) {
	ListByFlags(args, CMD_FL_SYSTEM);
}

void kaCmdSystemLocal::RendererList_f(const kaCmdArgs &args) {
	ListByFlags(args, CMD_FL_RENDERER);
}

void kaCmdSystemLocal::SoundList_f(const kaCmdArgs &args) {
	ListByFlags(args, CMD_FL_SOUND);
}

void kaCmdSystemLocal::GameList_f(const kaCmdArgs &args) {
	ListByFlags(args, CMD_FL_GAME);
}

void kaCmdSystemLocal::ToolList_f(const kaCmdArgs &args) {
	ListByFlags(args, CMD_FL_TOOL);
}

void kaCmdSystemLocal::Exec_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("exec <filename> : execute a script file\n");
		return;
	}
	kaStr filename = args.Argv(1);
	// With the extension and slashes made uniform, "exec sub\a" and "exec sub/a.cfg" count as the
	// same running file.
	filename.DefaultFileExtension(".cfg");
	kaStr running = filename;
	running.BackSlashesToSlashes();
	int depth = 0;
	if (cmdSystemLocal.IsExecRunning(running, depth)) {
		common->Warning("exec %s: the file is already running, so it was not run again inside itself",
		                filename.c_str());
		return;
	}
	if (depth >= MAX_EXEC_DEPTH) {
		common->Warning("exec %s: more than %d configuration files run inside one another; not run",
		                filename.c_str(), MAX_EXEC_DEPTH);
		return;
	}
	void *buffer = nullptr;
	int length = -1;
	if (kaLib::fileSystem != nullptr) {
		length = kaLib::fileSystem->ReadFile(filename.c_str(), &buffer, nullptr);
	}
	if (buffer == nullptr) {
		common->Printf("couldn't exec %s\n", args.Argv(1));
		return;
	}
	common->Printf("execing %s\n", args.Argv(1));
	// The text goes in at the head, so the file's commands run before whatever follows the exec.
	// Its length is taken with strlen, which relies on ReadFile ending the buffer with a zero
	// byte. On success the new frame is the last one, and naming it makes the file count as
	// running.
	if (cmdSystemLocal.InsertCommandText(static_cast<const char *>(buffer))) {
		cmdSystemLocal.execFrames[cmdSystemLocal.execFrames.Num() - 1].name = running;
	}
	// The file may set a private cvar: its text must not outlive it in freed memory.
	if (length > 0) {
		explicit_bzero(buffer, static_cast<size_t>(length));
	}
	kaLib::fileSystem->FreeFile(buffer);
}

void kaCmdSystemLocal::Vstr_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("vstr <variablename> : execute a variable command\n");
		return;
	}
	const char *name = args.Argv(1);
	const kaCVar *cvar = cvarSystem->Find(name);
	// Refused here because the value alone would be queued, without the name that marks a line as
	// private for wiping.
	if (cvar != nullptr && (cvar->GetFlags() & CVAR_PRIVATE) != 0) {
		common->Printf("vstr is unavailable for private CVar %s\n", name);
		return;
	}
	kaStr text = cvarSystem->GetCVarString(name);
	text += '\n';
	// The value goes to the tail and runs after all that is queued already; the newline added
	// above closes it, as appending adds none.
	cmdSystemLocal.AppendCommandText(text.c_str());
}

void kaCmdSystemLocal::Echo_f(const kaCmdArgs &args) {
	for (int i = 1; i < args.Argc(); i++) {
		common->Printf("%s ", args.Argv(i));
	}
	common->Printf("\n");
}

void kaCmdSystemLocal::Parse_f(const kaCmdArgs &args) {
	for (int i = 0; i < args.Argc(); i++) {
		common->Printf("%i: %s\n", i, args.Argv(i));
	}
}

void kaCmdSystemLocal::Wait_f(const kaCmdArgs &args) {
	if (args.Argc() == 2) {
		int frames = ParseCount(args.Argv(1));
		if (frames > WAIT_MAX_FRAMES) {
			common->Printf("wait: a wait lasts at most %d frames\n", WAIT_MAX_FRAMES);
			frames = WAIT_MAX_FRAMES;
		}
		// A negative count, 0 or text without a number means no wait. Any number of arguments
		// other than one waits a single frame.
		cmdSystemLocal.wait = frames > 0 ? frames : 0;
	} else {
		cmdSystemLocal.wait = 1;
	}
}

void kaCmdSystemLocal::WaitMsec_f(const kaCmdArgs &args) {
	int msec = 1;
	if (args.Argc() == 2) {
		msec = ParseCount(args.Argv(1));
		if (msec < 0) {
			msec = 0;
		}
		if (msec > WAIT_MAX_MSEC) {
			common->Printf("waitMsec: a wait lasts at most %d msec\n", WAIT_MAX_MSEC);
			msec = WAIT_MAX_MSEC;
		}
	}
	// At 1000, a wait of 250 gives a limit of 1250, and ExecuteCommandBuffer returns without
	// running anything until the clock reaches it.
	const int now = NowMilliseconds();
	// Saturate: a huge wait must not wrap around into the past.
	cmdSystemLocal.waitUntil = msec > INT_MAX - now ? INT_MAX : now + msec;
}
