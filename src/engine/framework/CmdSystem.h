#pragma once

class kaCmdArgs;

typedef void (*cmdFunction_t)(const kaCmdArgs &args);
typedef void (*argCompletion_t)(const kaCmdArgs &args, void (*callback)(const char *s));

// Command flag bits.
enum cmdFlags_t {
	CMD_FL_ALL = -1,
	CMD_FL_CHEAT = 1 << 0,
	CMD_FL_SYSTEM = 1 << 1,
	CMD_FL_RENDERER = 1 << 2,
	CMD_FL_SOUND = 1 << 3,
	CMD_FL_GAME = 1 << 4,
	CMD_FL_TOOL = 1 << 5
};

// Console commands and the command buffer.
class kaCmdSystem {
public:
	virtual ~kaCmdSystem() = default;

	// A name added again with the same handler is ignored; with another handler the first stays.
	virtual void AddCommand(const char *cmdName, cmdFunction_t function, int flags, const char *description,
	                        argCompletion_t argCompletion = nullptr) = 0;
};

extern kaCmdSystem *cmdSystem;
