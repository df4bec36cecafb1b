#pragma once

#include "engine/decls/DeclPlain.h"

// The playback declaration until playbacks are built: it keeps its text and records nothing.
class moDeclPlayback : public kaDeclPlain {
public:
	bool Start() { return false; }
	bool SetCurrentData(float /*time*/, int /*control*/, void * /*data*/) { return false; }
	bool GetCurrentData(int /*control*/, float /*now*/, float /*last*/, void * /*data*/) { return false; }
	bool Finish(float /*time*/) { return false; }
};
