#pragma once

// The session and game flow. Until that subsystem is built no session exists: `session` is null,
// so nothing is ever multiplayer.
class kaSession {
public:
	virtual ~kaSession() {}
	// True while a multiplayer game runs.
	virtual bool IsMultiplayer() = 0;
};

extern kaSession *session;
