#pragma once

struct sysEvent_s;

// The session and game flow. Until that subsystem is built no session exists: `session` is null,
// so nothing is ever multiplayer and events the event loop hands on go nowhere.
class kaSession {
public:
	virtual ~kaSession() {}
	// True while a multiplayer game runs.
	virtual bool IsMultiplayer() = 0;
	// Hands a key, character, mouse, joystick, retained-UI or empty event to the console, game and
	// interfaces. The payload stays the caller's: it must not be kept.
	virtual void ProcessEvent(const sysEvent_s *event) = 0;
};

extern kaSession *session;
