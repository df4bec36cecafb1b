#pragma once

// The 2-D model all 2-D drawing goes into. Until the GUI model lands it collects nothing, so there
// is nothing to emit, write to a demo or draw.
class kaGuiModel {
public:
	kaGuiModel();
	void Clear();
};
