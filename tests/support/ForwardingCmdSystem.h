/*
 * Passes command calls through one pointer to another command system, so a derived class overrides
 * a few and the rest keep their real effect. The wrapper holds no commands or buffered text
 * itself. The one variadic call cannot be passed on as it is and gets its argument list rebuilt.
 */
#pragma once

#include <cstdarg>

#include "engine/cvars/CmdSystemLocal.h"

// A command system that hands every call to a real one; tests derive from it and override only
// the calls they record or refuse.
class ForwardingCmdSystem : public kaCmdSystem {
public:
	// The pointer is not checked or owned: it must not be null and must outlive the wrapper.
	explicit ForwardingCmdSystem(kaCmdSystem *real = &cmdSystemLocal) : real(real) {}

	void Init() override { real->Init(); }
	void Shutdown() override { real->Shutdown(); }
	void AddCommand(const char *name, cmdFunction_t function, int flags, const char *description,
	                argCompletion_t completion) override {
		real->AddCommand(name, function, flags, description, completion);
	}
	void RemoveCommand(const char *name) override { real->RemoveCommand(name); }
	void RemoveFlaggedCommands(int flags) override { real->RemoveFlaggedCommands(flags); }
	void CommandCompletion(void (*callback)(const char *s)) override { real->CommandCompletion(callback); }
	void ArgCompletion(const char *text, void (*callback)(const char *s)) override {
		real->ArgCompletion(text, callback);
	}
	void BufferCommandText(cmdExecution_t exec, const char *text) override { real->BufferCommandText(exec, text); }
	void ExecuteCommandBuffer() override { real->ExecuteCommandBuffer(); }
	void ArgCompletion_FolderExtension(const kaCmdArgs &args, void (*callback)(const char *s), const char *folder,
	                                   int stripFolder, ...) override {
		// Every caller in the engine passes exactly one extension.
		va_list extensions;
		va_start(extensions, stripFolder);
		// Variable arguments cannot be forwarded directly, so one is read here and passed on with
		// a closing nullptr: ".cfg" goes out as ".cfg", nullptr. At least one extension must be
		// given, and a second would not be passed on.
		const char *extension = va_arg(extensions, const char *);
		va_end(extensions);
		real->ArgCompletion_FolderExtension(args, callback, folder, stripFolder, extension, nullptr);
	}
	void ArgCompletion_DeclName(const kaCmdArgs &args, void (*callback)(const char *s), int type) override {
		real->ArgCompletion_DeclName(args, callback, type);
	}
	void BufferCommandArgs(cmdExecution_t exec, const kaCmdArgs &args) override { real->BufferCommandArgs(exec, args); }
	void SetupReloadEngine(const kaCmdArgs &args) override { real->SetupReloadEngine(args); }
	void SetupReloadGameModule(const kaCmdArgs &args) override { real->SetupReloadGameModule(args); }
	bool PostReloadEngine() override { return real->PostReloadEngine(); }
	void SetupReloadEngineMenu(const kaCmdArgs &args) override { real->SetupReloadEngineMenu(args); }

	kaCmdSystem *real;
};
