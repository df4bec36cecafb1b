/*
 * Builds the candidate lines offered while a command's argument is being completed, each made of
 * the command word, a blank and a cvar name, file or folder. The cvar variants park the callback
 * and command word in file-level slots, because the cvar system calls back with a bare name, and a
 * forwarder joins the parts again. The file variants share one folder listing, which is kept in
 * the command system and replayed while the typed line stays the same.
 */
#include <cstdarg>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"

namespace {

// The cvar system hands out bare names; these carry the request's callback and command word to
// the forwarders for the length of one request.
void (*s_cvarNameArgCompletionCallback)(const char *s) = nullptr;
const char *s_cvarNameArgCompletionCommand = nullptr;
void (*s_vstrArgCompletionCallback)(const char *s) = nullptr;
const char *s_vstrArgCompletionCommand = nullptr;

// With the command "reset" and the name "r_mode" the callback receives "reset r_mode". Without an
// open request the slots are null and the name is dropped.
void ForwardCandidate(void (*callback)(const char *s), const char *command, const char *name) {
	if (callback == nullptr || command == nullptr || command[0] == '\0') {
		return;
	}
	kaStr line = command;
	line += ' ';
	line += name;
	callback(line.c_str());
}

void CVarNameArgCompletionForward(const char *name) {
	ForwardCandidate(s_cvarNameArgCompletionCallback, s_cvarNameArgCompletionCommand, name);
}

void ArgCompletion_VstrCvarNameForward(const char *name) {
	ForwardCandidate(s_vstrArgCompletionCallback, s_vstrArgCompletionCommand, name);
}

// Sets a callback/command pair for one request and clears it again, even when a callback throws.
class ScopedCompletionRequest {
public:
	ScopedCompletionRequest(void (*&callbackSlot_)(const char *), const char *&commandSlot_,
	                        void (*callback)(const char *), const char *command)
		: callbackSlot(callbackSlot_), commandSlot(commandSlot_) {
		callbackSlot = callback;
		commandSlot = command;
	}
	// Clears the slots instead of restoring earlier contents, so two requests on the same pair
	// must not nest: the outer one would lose its callback.
	~ScopedCompletionRequest() {
		callbackSlot = nullptr;
		commandSlot = nullptr;
	}

private:
	void (*&callbackSlot)(const char *);
	const char *&commandSlot;
};

void StripFolder(kaStr &name, bool stripFolder, const char *folder) {
	// Without stripFolder the folder stays part of the candidate and only slashes at the ends go.
	const char *strip = stripFolder ? folder : "/";
	if (strip == nullptr || strip[0] == '\0') {
		return;
	}
	name.StripLeading(strip);
	name.StripTrailing(strip);
}

} // namespace

void ArgCompletion_CvarName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	// One argument is the bare command word, two add a partly typed name. With more, the name is
	// already complete and there is nothing to offer.
	if (callback == nullptr || args.Argc() < 1 || args.Argc() > 2) {
		return;
	}
	ScopedCompletionRequest request(s_cvarNameArgCompletionCallback, s_cvarNameArgCompletionCommand, callback,
	                                args.Argv(0));
	cvarSystem->CommandCompletion(CVarNameArgCompletionForward);
}

void ArgCompletion_VstrCvarName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	if (callback == nullptr || args.Argc() < 1 || args.Argc() > 2) {
		return;
	}
	ScopedCompletionRequest request(s_vstrArgCompletionCallback, s_vstrArgCompletionCommand, callback, args.Argv(0));
	cvarSystem->CommandCompletion(ArgCompletion_VstrCvarNameForward);
}

void kaCmdSystem::ArgCompletion_ConfigName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", true, ".cfg", nullptr);
}

void kaCmdSystem::ArgCompletion_FileName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", true, "", nullptr);
}

// The trailing arguments are extensions and must end with a null pointer, which is what stops the
// loop below. stripFolder is an int because va_start may not follow a parameter that default
// promotion changes, such as a bool.
void kaCmdSystemLocal::ArgCompletion_FolderExtension(const kaCmdArgs &args, void (*callback)(const char *s),
                                                     const char *folder, int stripFolder, ...) {
	if (folder == nullptr) {
		folder = "";
	}
	// The key holds just the command word and first argument, so a command should pass the same
	// folder and extensions on each call.
	kaStr request = args.Argv(0);
	request += ' ';
	if (args.Argc() >= 2) {
		request += args.Argv(1);
	}

	// The list stays valid for the same line, so cycling through candidates does not list again.
	if (request.Icmp(completionString.c_str()) != 0) {
		completionString = request;
		completionParms.Clear();

		const kaStr typed = args.Argv(1);
		kaStr path;
		typed.ExtractFilePath(path);
		// With stripFolder the typed path is relative to folder: "maps/" and a typed "game/mp"
		// list "maps/game". Otherwise the typed path is used as it stands, and folder serves only
		// when no path was typed.
		if (stripFolder) {
			path = kaStr(folder) + path;
		} else if (path.IsEmpty()) {
			path = folder;
		}
		path.StripTrailing('/');

		kaFileSystem *fs = kaLib::fileSystem;
		if (fs != nullptr) {
			kaFileList *names = fs->ListFiles(path.c_str(), "/", true, true);
			for (int i = 0; names != nullptr && i < names->GetNumFiles(); i++) {
				kaStr name = names->GetFile(i);
				StripFolder(name, stripFolder, folder);
				kaStr candidate = args.Argv(0);
				candidate += ' ';
				candidate += name;
				// The closing slash makes the folder part of the typed path, so the next
				// completion lists its contents.
				candidate += '/';
				completionParms.Append(candidate);
			}
			fs->FreeFileList(names);

			va_list extensions;
			va_start(extensions, stripFolder);
			for (const char *extension = va_arg(extensions, const char *); extension != nullptr;
			     extension = va_arg(extensions, const char *)) {
				kaFileList *files = fs->ListFiles(path.c_str(), extension, true, true);
				for (int i = 0; files != nullptr && i < files->GetNumFiles(); i++) {
					kaStr name = files->GetFile(i);
					StripFolder(name, stripFolder, folder);
					kaStr candidate = args.Argv(0);
					candidate += ' ';
					candidate += name;
					completionParms.Append(candidate);
				}
				fs->FreeFileList(files);
			}
			va_end(extensions);
		}
	}

	// A null callback still refreshes the stored list; only the sending is skipped.
	if (callback == nullptr) {
		return;
	}
	for (int i = 0; i < completionParms.Num(); i++) {
		callback(completionParms[i].c_str());
	}
}
