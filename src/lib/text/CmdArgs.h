#pragma once

#include "lib/strings/Str.h"

/*
==============================================================
	kaCmdArgs: the argument list of a console command. One fixed block with
	no heap storage, so lists are copied and queued by value.
==============================================================
*/
class kaCmdArgs {
public:
	static const int MAX_COMMAND_ARGS = 64;
	static const int MAX_COMMAND_STRING = 2048;

	kaCmdArgs() { argCount = 0; }
	kaCmdArgs(const kaCmdArgs &other) { argCount = 0; *this = other; }
	kaCmdArgs &operator=(const kaCmdArgs &other);

	int Argc() const { return argCount; }
	// The empty text for an index outside the list.
	const char *Argv(int arg) const {
		return (arg >= 0 && arg < argCount && arg < MAX_COMMAND_ARGS) ? argPointers[arg] : "";
	}

	// Joins arguments first..last (last < 0: up to the end) into a shared scratch text that stays
	// valid until the next Args or ClearArgsScratch; main thread only.
	const char *Args(int start = 1, int end = -1, bool escapeArgs = false) const;

	void TokenizeString(const char *text, bool keepAsStrings);
	void AppendArg(const char *text);
	void Clear() { argCount = 0; }
	const char **GetArgs(int *count);

	// Wipes the whole list, for lists that may have carried private values.
	void ClearSensitive();
	// Wipes and frees the scratch text of Args.
	static void ClearArgsScratch();

private:
	int argCount;
	const char *argPointers[MAX_COMMAND_ARGS];
	char argText[MAX_COMMAND_STRING];
};

// One line of a command file that is run later: `command "name"` and a line break. False, with the
// line left empty, for a name that cannot be one quoted argument: a quote or a line break in it would
// let the name run commands of its own.
bool CmdArgs_QuotedCommandLine(kaStr &line, const char *command, const char *name);
