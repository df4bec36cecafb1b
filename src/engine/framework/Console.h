#pragma once

// The console as far as shutdown reaches it. Until the console is built `console` is null and
// text goes to standard output only.
class kaConsole {
public:
	virtual ~kaConsole() {}
	virtual void Shutdown() = 0;
};

inline kaConsole *console = nullptr;
