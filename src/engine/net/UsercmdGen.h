#pragma once

// User-command generation as far as the console needs it. Until it is built `usercmdGen` is null and
// no name resolves to an impulse.
class kaUsercmdGen {
public:
	virtual ~kaUsercmdGen() {}
	// The impulse 0..127 that an impulse-form name stands for, else -1.
	virtual int ResolveImpulseCommand(const char *name) const = 0;
	// Fires the impulse once, as if its key were pressed.
	virtual void TriggerImpulse(int impulse) = 0;
};

extern kaUsercmdGen *usercmdGen;
